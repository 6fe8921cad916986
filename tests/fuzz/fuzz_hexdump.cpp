// The hex text and the dump lines of the trace, fed any bytes.
#include <cstddef>
#include <cstdint>

#include "szl/hex_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int count = static_cast<int>(size);
  if (qzn::HexDigits(data, count).size() != 2 * size) __builtin_trap();
  if (qzn::DumpLines(data, count).size() != (size + 15) / 16) __builtin_trap();
  return 0;
}
