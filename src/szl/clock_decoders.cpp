// The clock: the controller's against the host's.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

void DecodeClockOffset(const std::tm& controller, const std::tm& host, WalkOutput& out) {
  // Positive means the controller is ahead: 12:00:05 against a host at 12:00:00 gives 5. Both
  // times must be in the same zone, or the zone difference counts as offset.
  const long long offset = Seconds(controller) - Seconds(host);
  out.Measure("clock_offset", {}, "Clock Offset", offset, Unit::Seconds, "s");
  out.Find(offset == 0 ? std::string("clock in step")
                       : "clock " + std::to_string(offset < 0 ? -offset : offset) + " s " +
                             (offset > 0 ? "ahead" : "behind"));
}

}  // namespace qzn
