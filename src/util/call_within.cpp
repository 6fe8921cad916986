/*
 * Keeps one process-wide atomic count of late calls, by which CallWithin decides whether another
 * may start.
 */
#include "util/call_within.h"

#include <atomic>

namespace qzn::call_within_detail {

namespace {
std::atomic<int> late_calls{0};
}  // namespace

bool MayStart() {
  return late_calls.load() < kMaxLateCalls;
}

void LateCallStarted() {
  ++late_calls;
}

void LateCallEnded() {
  --late_calls;
}

}  // namespace qzn::call_within_detail
