// The hex dump of the trace, fed any bytes.
#include <cstddef>
#include <cstdint>

#include "report/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qzn::TraceLog trace([] { return qzn::platform::TimeOfDay{1, 2, 3}; });
  qzn::StringSink sink;
  trace.Attach(sink);
  const std::string hex = qzn::HexDump(trace, data, static_cast<int>(size));
  if (hex.size() != 2 * size) __builtin_trap();
  return 0;
}
