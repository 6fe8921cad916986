#include "exporter/probe_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qzn::exporter {

ProbePool::ProbePool(std::size_t most_workers, std::size_t most_queued,
                     std::chrono::milliseconds trim_interval, OwnFigures& figures, Log& log,
                     Runner run)
    : most_workers_(most_workers),
      most_queued_(most_queued),
      trim_interval_(trim_interval),
      figures_(figures),
      log_(log),
      run_(std::move(run)),
      trim_at_(Clock::now() + trim_interval) {}

ProbePool::~ProbePool() {
  Stop();
  End();
}

void ProbePool::StartFirst() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (workers_.size() < std::min(most_workers_, kFirstWorkers) && !worker_start_failed_) {
    StartWorker();
  }
}

bool ProbePool::Submit(const std::string& target, std::shared_ptr<const LoadedConfig> config,
                       const Module& module, Clock::time_point deadline, bool debug,
                       std::function<void(const std::string&)> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  auto& queue = by_target_[target];
  for (const auto& job : queue) {
    if (job->module == &module && job->debug == debug) {  // the same probe: share its answer
      job->waiters.push_back(std::move(done));
      return true;
    }
  }
  if (waiting_ >= most_queued_) {
    if (queue.empty()) by_target_.erase(target);
    return false;
  }
  auto job = std::make_shared<ProbeJob>();
  job->target = target;
  job->loaded = std::move(config);
  job->module = &module;
  job->deadline = deadline;
  job->debug = debug;
  job->waiters.push_back(std::move(done));
  queue.push_back(job);
  ++waiting_;
  figures_.queued = static_cast<int>(waiting_);
  if (queue.size() == 1) MakeReady(job);
  return true;
}

// A job whose target is free goes to a worker: an idle one, or one started
// for it while fewer than the most run. With mutex_ held.
void ProbePool::MakeReady(const std::shared_ptr<ProbeJob>& job) {
  ready_.push_back(job);
  if (ready_.size() > idle_workers_) {
    to_end_ = 0;  // the load is back
    if (workers_.size() < most_workers_) StartWorker();
  }
  ready_cv_.notify_one();
}

// With mutex_ held.
void ProbePool::StartWorker() {
  if (worker_start_failed_) return;
  try {
    std::thread worker([this] { Work(); });
    const std::thread::id id = worker.get_id();
    workers_.emplace(id, std::move(worker));
    figures_.workers = static_cast<int>(workers_.size());
  } catch (const std::system_error& error) {
    // The system gives no more threads: the started ones serve.
    worker_start_failed_ = true;
    log_.Write(Level::Warn, "no more probe workers: the system refused a thread",
               {{"workers", std::to_string(workers_.size())}, {"error", error.what()}});
  }
}

// With mutex_ held: once the interval is over, the idle workers beyond the
// most busy at once in it (and a quarter more, and never fewer than the
// first few) are asked to end.
void ProbePool::Trim(Clock::time_point now) {
  if (now < trim_at_) return;
  const std::size_t keep = std::max(kFirstWorkers, busy_most_ + busy_most_ / 4 + 1);
  to_end_ = workers_.size() > keep ? std::min(workers_.size() - keep, idle_workers_) : 0;
  busy_most_ = workers_.size() - idle_workers_;
  trim_at_ = now + trim_interval_;
  if (to_end_ > 0) ready_cv_.notify_all();
}

void ProbePool::Work() {
  for (;;) {
    std::shared_ptr<ProbeJob> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_workers_;
      while (!stopping_ && ready_.empty() && to_end_ == 0) {
        if (ready_cv_.wait_until(lock, trim_at_) == std::cv_status::timeout) {
          Trim(Clock::now());
        }
      }
      --idle_workers_;
      if (stopping_) return;
      if (ready_.empty()) {
        // Asked to end: the thread of the one that ended before is joined
        // (it has left this function), this one waits for the next.
        --to_end_;
        std::thread before = std::move(ended_worker_);
        const auto self = workers_.find(std::this_thread::get_id());
        ended_worker_ = std::move(self->second);
        workers_.erase(self);
        figures_.workers = static_cast<int>(workers_.size());
        lock.unlock();
        if (before.joinable()) before.join();
        return;
      }
      job = ready_.front();
      ready_.pop_front();
      --waiting_;
      figures_.queued = static_cast<int>(waiting_);
      busy_most_ = std::max(busy_most_, workers_.size() - idle_workers_);
      Trim(Clock::now());
      ++running_;
    }
    ++figures_.in_flight;
    const std::string answer = run_(*job);
    std::vector<std::function<void(const std::string&)>> waiters;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --figures_.in_flight;
      --running_;
      auto& queue = by_target_[job->target];
      queue.pop_front();
      if (queue.empty()) {
        by_target_.erase(job->target);
      } else {
        MakeReady(queue.front());
      }
      waiters.swap(job->waiters);
      idle_cv_.notify_all();
    }
    for (const auto& waiter : waiters) waiter(answer);
  }
}

bool ProbePool::WaitIdle(std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_cv_.wait_for(lock, longest, [this] { return running_ == 0; });
}

void ProbePool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_cv_.notify_all();
}

void ProbePool::End() {
  // Stopping, no worker ends on its own any more: every thread is in one of
  // these two.
  std::map<std::thread::id, std::thread> workers;
  std::thread ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
    ended = std::move(ended_worker_);
  }
  for (auto& [id, worker] : workers) worker.join();
  if (ended.joinable()) ended.join();
  std::map<std::string, std::deque<std::shared_ptr<ProbeJob>>> queued;
  std::deque<std::shared_ptr<ProbeJob>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued.swap(by_target_);
    ready.swap(ready_);
  }
}

}  // namespace qzn::exporter
