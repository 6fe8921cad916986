// The memory areas (0x0013): work, load and EPROM memory, their usage.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {

// The memory area the selector names: by name, or by its type code in
// upper-case hex ("Memory,Type=04").
bool MemorySelected(const Record& record, const std::string& selector) {
  const std::optional<std::uint8_t> code = record.Byte(1);
  if (!code) return false;
  if (*code == 0x01 && selector == "Working-Memory") return true;
  if (*code == 0x02 && selector == "Loading-Memory") return true;
  if (*code == 0x04 && selector == "Eprom-Memory") return true;
  const std::size_t type = selector.find("Memory,Type=");
  return type != std::string::npos && selector.substr(type + 12, 2) == record.hex().substr(2, 2);
}

// The memory area of a memory record by its type code: work (1), load (2),
// eprom (4), or the code in hex.
std::string MemoryArea(const Record& record) {
  switch (record.Byte(1).value_or(0)) {
    case 0x01:
      return "work";
    case 0x02:
      return "load";
    case 0x04:
      return "eprom";
    default:
      return "type " + std::string(record.hex().substr(2, 2));
  }
}

// A usage percentage from the 32-bit total at total_at and used at used_at:
// no data when the record ends before them or more is used than there is.
void EmitUsage(const char* name, MeasureLabels labels, const Record& record,
               std::size_t total_at, std::size_t used_at, const char* what, WalkOutput& out) {
  const std::optional<std::uint32_t> total = record.Dword(total_at);
  const std::optional<std::uint32_t> used = record.Dword(used_at);
  if (!total || !used) {
    out.NoData(std::string(name) + ": " + TooShort(what, record, used_at + 4));
  } else if (*used > *total) {
    out.NoData(std::string(name) + ": " + std::to_string(*used) + " bytes used of " +
               std::to_string(*total));
  } else {
    Channel channel =
        WalkOutput::Measurement("memory_usage", std::move(labels), name,
                                static_cast<long long>(Percent(*used, *total)), Unit::Percent,
                                "PerCent");
    channel.percentage = true;
    out.Emit(std::move(channel));
  }
}

}  // namespace

void DecodeWorkMemoryList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  for (const Record& record : records) {
    if (record.Byte(1) != 0x01) continue;
    EmitUsage("Work Memory Usage", {{"area", "work"}, {"kind", "all"}}, record, 12, 16,
              "the work memory record", out);
    return;
  }
  out.NoData("the answer held no work memory record");
}

void DecodeMemoryRecord(const Record& record, const WalkOptions& options, WalkOutput& out) {
  if (out.tracing()) {
    // The trace shows raw digit ranges of the record, as it always did.
    auto raw = [&](std::size_t p, std::size_t q) {
      return std::string(Digits(record.hex(), p, q));
    };
    out.Trace("MEM Type: " + raw(1, 4));
    out.Trace("MEM Total: " + raw(27, 32));
    out.Trace("MEM Used: " + raw(35, 40));
    out.Trace("MEM Largest: " + raw(43, 48));
    out.Trace("MEM NonVol: " + raw(51, 56));
    out.Trace("MEM NonVol: " + raw(59, 64));
  }
  if (!MemorySelected(record, options.selector)) return;

  // Each byte count comes from its field only: a record too short for it
  // gives no value (never 0), and the percentages that need the missing
  // fields say so as no data.
  const std::string area = MemoryArea(record);
  const auto size = [&](const char* kind, const char* name, std::optional<std::uint32_t> bytes) {
    if (bytes) out.Measure("memory_bytes", {{"area", area}, {"kind", kind}}, name, *bytes,
                           Unit::Bytes, "Bytes");
  };
  const std::optional<std::uint32_t> total = record.Dword(12);
  const std::optional<std::uint32_t> used = record.Dword(16);
  size("total", "Total Memory", total);
  if (total && used && *used <= *total) size("free", "Free Memory", *total - *used);
  size("used", "Used Memory", used);
  EmitUsage("Usage Memory", {{"area", area}, {"kind", "all"}}, record, 12, 16, "the memory record",
            out);
  size("largest_free_block", "Largest free Block", record.Dword(20));
  size("retentive_total", "Avail None Volatile", record.Dword(24));
  size("retentive_used", "Used None Volatile", record.Dword(28));
  EmitUsage("Usage None Volatile", {{"area", area}, {"kind", "retentive"}}, record, 24, 28,
            "the memory record", out);
}

}  // namespace qzn
