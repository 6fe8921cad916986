// A call that cannot be interrupted (the system's name resolver), bounded
// all the same: it runs on a thread of its own and the caller waits for it
// at most a given time. A call that is late is left to finish alone and its
// result is dropped; its thread ends when the call does.
//
// Late calls cost a thread each, so their number is bounded: while
// kMaxLateCalls of them still run, a new call is refused at once instead of
// started (a resolver that never answers must not cost a thread per probe).
// Calls already under way when the bound is reached may still turn late,
// so the bound can be passed by at most one call per caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace qzn {

enum class CallWithinOutcome { Done, Late, Refused };

constexpr int kMaxLateCalls = 32;

namespace call_within_detail {
// Counts the late calls that still run; false when no more may start.
bool MayStart();
void LateCallStarted();
void LateCallEnded();
}  // namespace call_within_detail

// Runs call() and puts its value in result when it returns within `within`.
// The call may outlive the caller: it must own what it uses (capture by
// value), and should not throw (a call that throws counts as Refused).
template <typename T, typename Call>
CallWithinOutcome CallWithin(Call call, std::chrono::milliseconds within, T& result) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool late = false;  // the caller stopped waiting
    std::optional<T> value;
  };
  if (!call_within_detail::MayStart()) return CallWithinOutcome::Refused;
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call)] {
      std::optional<T> value;
      try {
        value = call();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->value = std::move(value);
      shared->done = true;
      if (shared->late) call_within_detail::LateCallEnded();
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had
    return CallWithinOutcome::Refused;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, within, [&] { return shared->done; })) {
    shared->late = true;
    call_within_detail::LateCallStarted();
    return CallWithinOutcome::Late;
  }
  if (!shared->value) return CallWithinOutcome::Refused;  // it threw
  result = std::move(*shared->value);
  return CallWithinOutcome::Done;
}

}  // namespace qzn
