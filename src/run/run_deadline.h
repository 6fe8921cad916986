// The bound on a whole run: once the run has opened its document, it talks
// to the controller for at most kRunLimitSeconds. When the limit passes, the
// step that is running is reported as timed out, the document is closed and
// the process ends with status 0, whatever the controller or the library is
// doing at that moment.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qzn {

// Long enough for the connection retries (five waits of 2 s and six
// attempts), well under the 60 s a monitor usually grants a sensor.
constexpr int kRunLimitSeconds = 25;

class RunDeadline {
 public:
  // Calls on_expiry on a thread of its own when the limit passes before
  // Disarm; on_expiry does not return (it ends the process).
  RunDeadline(int limit_ms, std::function<void()> on_expiry);
  ~RunDeadline() { Disarm(); }
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  void Disarm();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  std::thread thread_;
};

// The step of the run that talks to the controller, for the timeout report.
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
  std::string what_;
};

}  // namespace qzn
