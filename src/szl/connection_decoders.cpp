// The communication status (0x0132): connections in use and their limits.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

void DecodeConnectionList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // index, reserved PG and OS connections, PG and OS connections in use,
  // configured connections and those established, free connections, free
  // ones in use, the communication load set (%): 20 bytes of the record.
  constexpr std::size_t kStatusBytes = 20;
  if (records.empty()) out.NoData("the answer held no communication status record");
  for (const Record& record : records) {
    if (record.size() < kStatusBytes) {
      out.NoData(TooShort("the communication status record", record, kStatusBytes));
      continue;
    }
    // Another index of 0x0132 (diagnostics, time system) is no connection
    // status, whatever its length.
    if (record.Word(0) != 0x0001) {
      out.NoData("the answer is the record of index " + std::to_string(*record.Word(0)));
      continue;
    }
    const int pg = *record.Word(6), os = *record.Word(8);
    const int free = *record.Word(14), free_used = *record.Word(16);
    out.Measure("connections", {{"kind", "pg"}}, "PG Connections", pg, Unit::Count, "");
    out.Measure("connections", {{"kind", "os"}}, "OP Connections", os, Unit::Count, "");
    out.Measure("connections", {{"kind", "free"}}, "Free Connections", free, Unit::Count, "");
    out.Measure("connections", {{"kind", "free_used"}}, "Free Connections Used", free_used,
                Unit::Count, "");
    out.Find("connections: PG " + std::to_string(pg) + " (" + std::to_string(*record.Word(2)) +
             " reserved), OP " + std::to_string(os) + " (" + std::to_string(*record.Word(4)) +
             " reserved), " + std::to_string(free_used) + " of " + std::to_string(free) +
             " free ones used, " + std::to_string(*record.Word(12)) + " of " +
             std::to_string(*record.Word(10)) + " configured established");
  }
}

}  // namespace qzn
