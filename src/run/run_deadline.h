// The bound on a whole run: from its start, a run lasts at most
// kRunLimitSeconds. When the limit passes, or the process is asked to end
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT), the step that is running is reported, the document is
// closed and the process ends, whatever the controller, the library or a
// writer is doing at that moment.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace qzn {

// Long enough for the connection retries (five waits of 2 s and six
// attempts), well under the 60 s a monitor usually grants a sensor.
constexpr int kRunLimitSeconds = 25;
// How long the closing lines of a run that is being ended may take; a writer
// that is stuck longer (a stalled pipe or share) does not hold the end.
constexpr int kClosingBoundMs = 2000;

class RunDeadline {
 public:
  // Construct on the main thread before any other thread starts. on_limit
  // and on_end_request run on a thread of their own and end the process
  // themselves; if one has not done so after kClosingBoundMs, the process
  // ends with status 1.
  RunDeadline(int limit_ms, std::function<void()> on_limit, std::function<void()> on_end_request);
  ~RunDeadline() { Disarm(); }
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  void Disarm();

 private:
  std::function<void()> on_limit_;
  std::function<void()> on_end_request_;
  platform::EndWatch watch_;
  std::thread thread_;
};

// The exit status of a run whose ending ran out of kClosingBoundMs: 1 unless
// the ending got as far as closing the document and says so.
void SetBoundedEndStatus(int status);

// The step of the run that is running, for the report of a run ended on the
// way.
class RunStep {
 public:
  void Set(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = std::move(what);
  }
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return what_;
  }

 private:
  mutable std::mutex mutex_;
  std::string what_ = "Profile";
};

}  // namespace qzn
