#include "run/run_deadline.h"

#include <chrono>

namespace qzn {

RunDeadline::RunDeadline(int limit_ms, std::function<void()> on_expiry) {
  thread_ = std::thread([this, limit_ms, on_expiry = std::move(on_expiry)] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(limit_ms), [this] { return disarmed_; })) {
      return;
    }
    lock.unlock();
    on_expiry();
  });
}

void RunDeadline::Disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qzn
