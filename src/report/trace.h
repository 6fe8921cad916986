// The diagnostic trace of one run: Profiler.Trc in the home directory, one
// time-stamped line per event, written only when the command line asks for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "report/line_sink.h"
#include "util/trace_sink.h"

namespace qzn {

class TraceLog : public TraceSink {
 public:
  using Clock = std::function<platform::TimeOfDay()>;

  explicit TraceLog(Clock clock = platform::LocalTimeOfDay) : clock_(std::move(clock)) {}
  ~TraceLog() override;

  // Creates the file anew (binary, so lines keep their CR LF); false when it
  // cannot be created or is not a regular file (a symbolic link is not
  // followed).
  bool Open(const std::string& path);
  // Why the last Open failed: the path and the system's reason.
  const std::string& open_error() const { return open_error_; }
  // Sends the trace to a sink of the caller's (tests, tools).
  void Attach(LineSink& sink) { sink_ = &sink; }

  bool on() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_ != nullptr;
  }
  // "hh:mm:ss " + text, when the trace is on; nothing otherwise.
  void Trace(std::string_view text) override;
  void Close();

 private:
  Clock clock_;
  mutable std::mutex mutex_;  // the run and its time limit may both trace
  std::unique_ptr<FileSink> file_;
  LineSink* sink_ = nullptr;
  std::string open_error_;
};

// Profiler.Trc in the given directory.
std::string TraceFilePath(const std::string& home_dir);

}  // namespace qzn
