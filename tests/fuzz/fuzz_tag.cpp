// Tag addresses and values, any text and bytes: the address parser, its
// text, the value of any bytes for it, and the grouping of reads by PDU.
// A parsed address must read back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plc/tag_address.h"
#include "plc/tag_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<qzn::TagAddress> address = qzn::ParseTagAddress(text, error);
  if (!address) return 0;
  const std::string written = qzn::TagAddressText(*address);
  const std::optional<qzn::TagAddress> again = qzn::ParseTagAddress(written, error);
  if (!again || qzn::TagAddressText(*again) != written) __builtin_trap();
  qzn::TagValue(*address, data, size < 4 ? size : 4);
  const std::vector<qzn::TagAddress> tags(size % 64, *address);
  std::size_t grouped = 0;
  for (std::size_t count : qzn::GroupTagReads(tags, static_cast<int>(size * 7 % 1000))) {
    if (count == 0 || count > qzn::kMaxItemsPerRead) __builtin_trap();
    grouped += count;
  }
  if (grouped != tags.size()) __builtin_trap();
  return 0;
}
