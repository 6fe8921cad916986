// The SZL record walk with every decoder and the analyse listing, and the
// decoders of lists read together (stations, cycle time), fed any reply
// bytes. The first byte picks the selector, the trace and the analyse
// listing, the next two the SZL ID that was read (big-endian): every row of
// the known-list table acts, so the decoders of that list see the records.
#include <cstddef>
#include <cstdint>

#include "szl/decoders.h"
#include "szl/known_lists.h"
#include "szl/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const kSelectors[] = {"Working-Memory", "Loading-Memory", "Eprom-Memory",
                                           "Memory,Type=03", "Szl=0.25",       "x"};
  const std::uint8_t pick = data[0];
  qzn::WalkOptions options;
  options.selector = kSelectors[(pick & 0x3F) % 6];
  options.trace = (pick & 0x80) != 0;
  options.analyse = (pick & 0x40) != 0;
  options.id = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  options.lists = ~qzn::ListSet{0};
  // A controller clock for the diagnostic buffer's last hour.
  if ((pick & 0x08) != 0) {
    std::tm clock = {};
    clock.tm_year = 124;
    clock.tm_mon = 2;
    clock.tm_mday = 5;
    clock.tm_hour = 14;
    options.clock = clock;
  }
  qzn::WalkReply(data + 3, static_cast<int>(size - 3), options);
  // The station lists are decoded together, one system of three replies:
  // here the same bytes three times.
  const std::uint8_t* reply = data + 3;
  const int count = static_cast<int>(size - 3);
  qzn::CollectedItems items;
  qzn::WalkOutput out(false, items);
  qzn::DecodeStations({{options.id, reply, count, reply, count, reply, count}}, out);
  qzn::DecodeCycleTime(reply, count, reply, count, out);
  return 0;
}
