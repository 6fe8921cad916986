// The SZL record walk with every decoder and the analyse listing, fed any
// reply bytes. The first byte picks the selector, the trace and the analyse
// listing, the second which rows of the known-list table act on the records.
#include <cstddef>
#include <cstdint>

#include "szl/known_lists.h"
#include "szl/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const kSelectors[] = {"Working-Memory", "Loading-Memory", "Eprom-Memory",
                                           "Memory,Type=03", "Szl=0.25",       "x"};
  const std::uint8_t pick = data[0];
  qzn::WalkOptions options;
  options.selector = kSelectors[pick % 6];
  options.trace = (pick & 0x80) != 0;
  options.analyse = (pick & 0x40) != 0;
  options.lists = data[1] == 0xFF ? ~qzn::ListSet{0} : qzn::ListSet{data[1]};
  qzn::WalkReply(data + 2, static_cast<int>(size - 2), options);
  return 0;
}
