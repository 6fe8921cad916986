// The diagnostic buffer (0x00A0): its entries, the recent ones counted, the latest named.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {

// Short names of common diagnostic events (mode changes and memory resets).
const char* EventName(int id) {
  switch (id) {
    case 0x4300:
      return "power on backed up";
    case 0x4301:
      return "STOP to STARTUP";
    case 0x4302:
      return "STARTUP to RUN";
    case 0x4303:
      return "STOP by mode switch";
    case 0x4304:
      return "STOP by PG or SFB 20";
    case 0x4305:
      return "HOLD: breakpoint reached";
    case 0x4306:
      return "HOLD: breakpoint left";
    case 0x4307:
      return "memory reset by PG";
    case 0x4308:
      return "memory reset by switch";
    case 0x4309:
      return "memory reset at power on";
    default:
      return nullptr;
  }
}

}  // namespace

void DecodeDiagnosticList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out) {
  // A record shorter than an entry is no entry: the answer that holds it is
  // no data.
  constexpr std::size_t kEntryBytes = 20;
  for (const Record& record : records) {
    if (record.size() < kEntryBytes) {
      out.NoData(TooShort("a diagnostic entry", record, kEntryBytes));
      return;
    }
  }
  out.Measure("diagnostic_entries", {}, "Diagnostic Entries",
              static_cast<long long>(records.size()), Unit::Count, "Entries");
  if (options.clock) {
    const long long now = Seconds(*options.clock);
    int recent = 0;
    for (const Record& record : records) {
      const std::optional<std::tm> stamp = BcdDateTime(record, 12);
      if (stamp && Seconds(*stamp) <= now && Seconds(*stamp) > now - 3600) ++recent;
    }
    out.Measure("diagnostic_events_last_hour", {}, "Events last hour", recent, Unit::Count,
                "Events");
  }
  if (records.empty()) return;
  const int id = *records.front().Word(0);
  out.Measure("diagnostic_newest_event_id", {}, "Newest Event", id, Unit::None, "");
  char code[16];
  std::snprintf(code, sizeof code, "16#%04X", static_cast<unsigned>(id));
  std::string finding = std::string("newest event ") + code;
  if (const char* name = EventName(id)) finding += std::string(" ") + name;
  if (const std::optional<std::tm> stamp = BcdDateTime(records.front(), 12)) {
    finding += " at " + DateTimeText(*stamp);
  }
  out.Find(finding);
}

}  // namespace qzn
