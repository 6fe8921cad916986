#include "szl/decoders.h"

#include <string>

#include "run/command_line.h"
#include "run/convert.h"

namespace qzn {

namespace {

struct CodeName {
  const char* code;
  const char* name;
  const char* unit;
};

const CodeName* FindCode(std::string_view code, const CodeName* table, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (code == table[i].code) return &table[i];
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

}  // namespace

std::string_view Digits(std::string_view hex, std::size_t p, std::size_t q) {
  if (p < 1 || p > hex.size() || q < p) return std::string_view();
  return hex.substr(p - 1, q - p + 1);
}

void DecodeLedRecord(RunState& run, std::string_view record_hex) {
  if (!Contains(run.ParamLine, " LED-States")) return;
  // A code without a name gives an empty name, which the output replaces by
  // a numbered placeholder.
  const CodeName* led = FindCode(Digits(record_hex, 3, 4), kLeds, std::size(kLeds));
  const std::string name = led != nullptr ? led->name : "";
  run.trace.Trace("LED " + std::string(Digits(record_hex, 1, 8)) + " - " + name);
  run.output.EmitChannel(name, Digits(record_hex, 5, 6) == "00" ? "0" : "1", "On/Off");
}

void DecodeMemoryRecord(RunState& run, std::string_view record_hex) {
  if (!Contains(run.ParamLine, "Memory")) return;
  auto raw = [&](std::size_t p, std::size_t q) { return std::string(Digits(record_hex, p, q)); };
  run.trace.Trace("MEM Type: " + raw(1, 4));
  run.trace.Trace("MEM Total: " + raw(27, 32));
  run.trace.Trace("MEM Used: " + raw(35, 40));
  run.trace.Trace("MEM Largest: " + raw(43, 48));
  run.trace.Trace("MEM NonVol: " + raw(51, 56));
  run.trace.Trace("MEM NonVol: " + raw(59, 64));

  const std::uint64_t total = Field32(record_hex, 12);
  const std::uint64_t used = Field32(record_hex, 16);
  const std::uint64_t largest = Field32(record_hex, 20);
  const std::uint64_t non_volatile_total = Field32(record_hex, 24);
  const std::uint64_t non_volatile_used = Field32(record_hex, 28);
  if (!MemorySelected(Digits(record_hex, 3, 4), run.Selector)) return;

  const std::int64_t free_bytes =
      static_cast<std::int64_t>(total) - static_cast<std::int64_t>(used);
  auto emit = [&](const char* name, const std::string& value, const char* unit) {
    run.output.EmitChannel(name, value, unit);
  };
  emit("Total Memory", std::to_string(total), "Bytes");
  emit("Free Memory", std::to_string(free_bytes), "Bytes");
  emit("Used Memory", std::to_string(used), "Bytes");
  emit("Usage Memory", std::to_string(Percent(used, total)), "PerCent");
  emit("Largest free Block", std::to_string(largest), "Bytes");
  emit("Avail None Volatile", std::to_string(non_volatile_total), "Bytes");
  emit("Used None Volatile", std::to_string(non_volatile_used), "Bytes");
  emit("Usage None Volatile", std::to_string(Percent(non_volatile_used, non_volatile_total)),
       "PerCent");
}

void DecodeSysAreaRecord(RunState& run, std::string_view record_hex) {
  if (!Contains(run.ParamLine, "Sys-Areas")) return;
  static const CodeName kAreas[] = {
      {"01", "No of PII.s", "Bytes"},
      {"02", "No of PIQ.s", "Bytes"},
      {"04", "No of Timers", ""},
      {"05", "No of Counters", ""},
      {"06", "Logical Addr Area", "Bytes"},
      {"07", "Entire Local Data", "Bytes"},
      {"08", "Memory", "Bytes"},
      {"09", "Entire local Data", "KBytes"},
  };
  const CodeName* area = FindCode(Digits(record_hex, 3, 4), kAreas, std::size(kAreas));
  if (area == nullptr) return;
  const std::int32_t value = HexToInt6("00" + std::string(Digits(record_hex, 9, 12)));
  run.output.EmitChannel(area->name, std::to_string(value), area->unit);
}

void DecodeBlockRecord(RunState& run, std::string_view record_hex) {
  if (!Contains(run.ParamLine, "Block-Types")) return;
  static const CodeName kBlocks[] = {
      {"08", "Max. Org-Blocks", "Entries"},      {"0A", "Max. Data-Blocks", "Entries"},
      {"0B", "Max. SysData-Blocks", "Entries"},  {"0C", "Max. Functions", "Entries"},
      {"0E", "Max. Function-Blocks", "Entries"},
  };
  const CodeName* block = FindCode(Digits(record_hex, 1, 2), kBlocks, std::size(kBlocks));
  if (block == nullptr) return;
  const std::int32_t value = HexToInt6("00" + std::string(Digits(record_hex, 5, 8)));
  run.output.EmitChannel(block->name, std::to_string(value), block->unit);
}

void DecodeRecord(RunState& run, std::string_view record_hex) {
  DecodeLedRecord(run, record_hex);
  DecodeMemoryRecord(run, record_hex);
  DecodeSysAreaRecord(run, record_hex);
  DecodeBlockRecord(run, record_hex);
}

}  // namespace qzn
