#include "run/run_deadline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qzn {

namespace {

std::atomic<int> g_bounded_end_status{1};

// Runs the ending on a thread of its own and gives it kClosingBoundMs: a
// writer stuck in a lock or a write must not keep the process alive.
[[noreturn]] void EndBounded(const std::function<void()>& end) {
  std::thread(end).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(kClosingBoundMs));
  const int status = g_bounded_end_status.load();
  if (status != 0) std::fputs("qzn: the run could not be closed in time\r\n", stderr);
  std::_Exit(status);
}

}  // namespace

void SetBoundedEndStatus(int status) {
  g_bounded_end_status.store(status);
}

RunDeadline::RunDeadline(int limit_ms, std::function<void()> on_limit,
                         std::function<void()> on_end_request)
    : on_limit_(std::move(on_limit)), on_end_request_(std::move(on_end_request)) {
  // The endings are members the thread reads, not moved into its lambda:
  // older compilers warned of the moved std::function as uninitialised.
  thread_ = std::thread([this, limit_ms] {
    switch (watch_.Wait(limit_ms)) {
      case platform::EndWatch::Outcome::Woken:
        return;
      case platform::EndWatch::Outcome::TimedOut:
        EndBounded(on_limit_);
      case platform::EndWatch::Outcome::EndRequested:
        EndBounded(on_end_request_);
    }
  });
}

void RunDeadline::Disarm() {
  watch_.Wake();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qzn
