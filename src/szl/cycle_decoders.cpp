// The cycle time (0x0222 of OB1 and OB80): the last, shortest and longest cycle against the watchdog.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

// Takes the shortest and longest cycle from the OB1 record and the limit from the OB80 record.
// Both are checked before the first Measure, so if either is unusable no cycle channel is emitted.
void DecodeCycleTime(const std::uint8_t* ob1, int ob1_count, const std::uint8_t* ob80,
                     int ob80_count, WalkOutput& out) {
  // Word(10) spans bytes 10 and 11, so this length makes the unchecked dereferences below valid.
  constexpr std::size_t kCycleBytes = 12;  // the start information up to the longest cycle
  const std::optional<Record> cycle = FirstRecord(ob1, ob1_count);
  const std::optional<Record> monitoring = FirstRecord(ob80, ob80_count);
  if (!cycle || cycle->size() < kCycleBytes) {
    out.NoData(cycle ? TooShort("the OB1 record", *cycle, kCycleBytes)
                     : "the answer held no OB1 record");
    return;
  }
  if (!monitoring || monitoring->size() < kCycleBytes) {
    out.NoData(monitoring ? TooShort("the OB80 record", *monitoring, kCycleBytes)
                          : "the answer held no OB80 record");
    return;
  }
  const std::uint16_t min_cycle = *cycle->Word(8);
  const std::uint16_t max_cycle = *cycle->Word(10);
  const std::uint16_t watchdog = *monitoring->Word(10);
  out.Measure("cycle_min", {}, "Min Cycle", min_cycle, Unit::Milliseconds, "ms");
  out.Measure("cycle_max", {}, "Max Cycle", max_cycle, Unit::Milliseconds, "ms");
  out.Measure("cycle_monitoring", {}, "Cycle Monitoring Time", watchdog, Unit::Milliseconds, "ms");
  // Guards the division below; the three times already measured stay in the output.
  if (watchdog == 0) {
    out.NoData("Max Cycle Load: a cycle monitoring time of 0 ms");
    return;
  }
  // Whole percent, rounded down: 100 ms of 150 ms gives 66. The product is at most 6553500, so it
  // fits unsigned, and a cycle longer than the limit gives more than 100.
  Channel load = WalkOutput::Measurement("cycle_max_load", {}, "Max Cycle Load",
                                         static_cast<unsigned>(max_cycle) * 100u / watchdog,
                                         Unit::Percent, "PerCent");
  load.percentage = true;
  out.Emit(std::move(load));
  out.Find("longest cycle " + std::to_string(max_cycle) + " ms of " + std::to_string(watchdog) +
           " ms");
}

}  // namespace qzn
