#include "report/trace.h"

#include <cerrno>
#include <cstdio>

namespace qzn {

TraceLog::~TraceLog() {
  // A run that ends normally has closed the trace; one that ends through a
  // fatal error leaves it as it stands, without a closing line.
  if (file_) {
    try {
      file_->Close();
    } catch (...) {
    }
  }
}

bool TraceLog::Open(const std::string& path) {
  errno = 0;
  std::FILE* file = platform::CreateRegularFile(path);
  if (file == nullptr) {
    open_error_ = path + ": " +
                  (errno != 0 ? platform::ErrorText(errno) : "cannot be created as a regular file");
    return false;
  }
  file_ = std::make_unique<FileSink>(file, "trace file " + path);
  sink_ = file_.get();
  return true;
}

void TraceLog::Trace(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ == nullptr) return;
  platform::TimeOfDay now = clock_();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.hour % 100, now.minute % 100,
                now.second % 100);
  std::string line(stamp);
  line.append(text);
  LineBlock().Line(line).WriteTo(*sink_);
}

void TraceLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) file_->Close();
  file_.reset();
  sink_ = nullptr;
}

std::string TraceFilePath(const std::string& home_dir) {
  return home_dir + platform::PathSeparator() + "Profiler.Trc";
}

}  // namespace qzn
