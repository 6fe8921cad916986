#include "szl/decoders.h"

#include <string>

#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {

struct CodeName {
  const char* code;
  const char* name;
  const char* unit;
};

template <std::size_t N>
const CodeName* FindCode(std::string_view code, const CodeName (&table)[N]) {
  for (const CodeName& row : table) {
    if (code == row.code) return &row;
  }
  return nullptr;
}

const CodeName kLeds[] = {
    {"01", "SF (Group Error)", "On/Off"},
    {"02", "INTF (Internal Error)", "On/Off"},
    {"03", "EXTF (External Error)", "On/Off"},
    {"04", "RUN", "On/Off"},
    {"05", "STOP", "On/Off"},
    {"06", "FRCE (Force)", "On/Off"},
    {"07", "CRST (Restart)", "On/Off"},
    {"08", "BAF (Batterie Error)", "On/Off"},
    {"09", "USR (User Defined)", "On/Off"},
    {"0A", "USR1 (User Defined)", "On/Off"},
    {"0B", "BUS1F (Bus Error Int)", "On/Off"},
    {"0C", "BUS2F (Bus Error Int)", "On/Off"},
    {"0D", "REDF (Redundancy Error)", "On/Off"},
    {"0E", "MSTR (Master)", "On/Off"},
    {"0F", "RACK0 (Rack No 0)", "On/Off"},
    {"10", "RACK1 (Rack No 1)", "On/Off"},
    {"11", "RACK2 (Rack No 2)", "On/Off"},
    {"12", "IFM1F (Interface Error)", "On/Off"},
    {"13", "IFM2F (Interface Error)", "On/Off"},
};

const CodeName kAreas[] = {
    {"01", "No of PII.s", "Bytes"},
    {"02", "No of PIQ.s", "Bytes"},
    {"04", "No of Timers", ""},
    {"05", "No of Counters", ""},
    {"06", "Logical Addr Area", "Bytes"},
    {"07", "Entire Local Data", "Bytes"},
    {"08", "Memory", "Bytes"},
    {"09", "Entire local Data", "KBytes"},
};

const CodeName kBlocks[] = {
    {"08", "Max. Org-Blocks", "Entries"},      {"0A", "Max. Data-Blocks", "Entries"},
    {"0B", "Max. SysData-Blocks", "Entries"},  {"0C", "Max. Functions", "Entries"},
    {"0E", "Max. Function-Blocks", "Entries"},
};

// A 32-bit field of the record, most significant byte first, read whole;
// 0 when the record ends before the field does.
std::uint64_t Field32(std::string_view record_hex, std::size_t first_byte) {
  const std::string_view digits = Digits(record_hex, 2 * first_byte + 1, 2 * first_byte + 8);
  if (digits.size() != 8) return 0;
  return static_cast<std::uint64_t>(HexToInt4(digits.substr(0, 4))) << 16 |
         static_cast<std::uint64_t>(HexToInt4(digits.substr(4, 4)));
}

std::uint64_t Percent(std::uint64_t used, std::uint64_t total) {
  return used == 0 || total == 0 ? 0 : used * 100 / total;
}

bool MemorySelected(std::string_view code, const std::string& selector) {
  if (code == "01" && selector == "Working-Memory") return true;
  if (code == "02" && selector == "Loading-Memory") return true;
  if (code == "04" && selector == "Eprom-Memory") return true;
  const std::size_t type = selector.find("Memory,Type=");
  return type != std::string::npos && selector.substr(type + 12, 2) == code;
}

// A record whose code (digits code_at, code_at + 1) picks a row of the table
// and whose 16-bit field at digits value_at to value_at + 3 is the value;
// other codes give no channel.
template <std::size_t N>
void DecodeCodedCount(std::string_view record_hex, std::size_t code_at, std::size_t value_at,
                      const CodeName (&table)[N], WalkOutput& out) {
  const CodeName* row = FindCode(Digits(record_hex, code_at, code_at + 1), table);
  if (row == nullptr) return;
  const std::int32_t value =
      HexToInt6("00" + std::string(Digits(record_hex, value_at, value_at + 3)));
  out.Emit(row->name, std::to_string(value), row->unit);
}

}  // namespace

void DecodeLedRecord(std::string_view record_hex, const WalkOptions&, WalkOutput& out) {
  // A code without a name gives an empty name, which the output replaces by
  // a numbered placeholder.
  const CodeName* led = FindCode(Digits(record_hex, 3, 4), kLeds);
  std::string name = led != nullptr ? led->name : "";
  if (out.tracing()) out.Trace("LED " + std::string(Digits(record_hex, 1, 8)) + " - " + name);
  out.Emit(std::move(name), Digits(record_hex, 5, 6) == "00" ? "0" : "1", "On/Off");
}

void DecodeMemoryRecord(std::string_view record_hex, const WalkOptions& options,
                        WalkOutput& out) {
  if (out.tracing()) {
    auto raw = [&](std::size_t p, std::size_t q) { return std::string(Digits(record_hex, p, q)); };
    out.Trace("MEM Type: " + raw(1, 4));
    out.Trace("MEM Total: " + raw(27, 32));
    out.Trace("MEM Used: " + raw(35, 40));
    out.Trace("MEM Largest: " + raw(43, 48));
    out.Trace("MEM NonVol: " + raw(51, 56));
    out.Trace("MEM NonVol: " + raw(59, 64));
  }
  if (!MemorySelected(Digits(record_hex, 3, 4), options.selector)) return;

  const std::uint64_t total = Field32(record_hex, 12);
  const std::uint64_t used = Field32(record_hex, 16);
  const std::uint64_t largest = Field32(record_hex, 20);
  const std::uint64_t non_volatile_total = Field32(record_hex, 24);
  const std::uint64_t non_volatile_used = Field32(record_hex, 28);
  const std::int64_t free_bytes =
      static_cast<std::int64_t>(total) - static_cast<std::int64_t>(used);
  out.Emit("Total Memory", std::to_string(total), "Bytes");
  out.Emit("Free Memory", std::to_string(free_bytes), "Bytes");
  out.Emit("Used Memory", std::to_string(used), "Bytes");
  out.Emit("Usage Memory", std::to_string(Percent(used, total)), "PerCent");
  out.Emit("Largest free Block", std::to_string(largest), "Bytes");
  out.Emit("Avail None Volatile", std::to_string(non_volatile_total), "Bytes");
  out.Emit("Used None Volatile", std::to_string(non_volatile_used), "Bytes");
  out.Emit("Usage None Volatile", std::to_string(Percent(non_volatile_used, non_volatile_total)),
           "PerCent");
}

void DecodeSysAreaRecord(std::string_view record_hex, const WalkOptions&, WalkOutput& out) {
  // Area index in byte 1, number of elements in bytes 4-5.
  DecodeCodedCount(record_hex, 3, 9, kAreas, out);
}

void DecodeBlockRecord(std::string_view record_hex, const WalkOptions&, WalkOutput& out) {
  // Block type in byte 0, maximum number in bytes 2-3.
  DecodeCodedCount(record_hex, 1, 5, kBlocks, out);
}

}  // namespace qzn
