// The probe queue and its workers: one probe at a time per target (the
// others wait behind it), a second scrape of the same probe shares its
// answer, at most a bound waiting. A probe runs on a worker thread from
// start to end (Snap7's client blocks), so workers start as probes need
// them, up to a bound, and every trim interval the idle ones beyond the
// most that were busy at once in the interval past (and a quarter more,
// never fewer than the first few) end: memory follows the probes in flight,
// not the highest peak ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/config_holder.h"
#include "exporter/log.h"
#include "exporter/own_metrics.h"

namespace qzn::exporter {

using Clock = std::chrono::steady_clock;

struct ProbeJob {
  std::string target;
  std::shared_ptr<const LoadedConfig> loaded;  // holds the module while it runs
  const Module* module = nullptr;
  Clock::time_point deadline;
  bool debug = false;  // answered with its log, its metrics and its module
  // Everyone waiting for this probe's answer (a second scrape of the same
  // target and module shares it).
  std::vector<std::function<void(const std::string&)>> waiters;
};

class ProbePool {
 public:
  // Runs one job on a worker and gives its answer.
  using Runner = std::function<std::string(const ProbeJob&)>;
  // Workers started at once, and kept however idle.
  static constexpr std::size_t kFirstWorkers = 4;

  ProbePool(std::size_t most_workers, std::size_t most_queued,
            std::chrono::milliseconds trim_interval, OwnFigures& figures, Log& log, Runner run);
  ~ProbePool();  // End()

  // The first few workers; more start as probes come.
  void StartFirst();
  // Queues a probe; false when too many wait already or the pool stopped.
  bool Submit(const std::string& target, std::shared_ptr<const LoadedConfig> config,
              const Module& module, Clock::time_point deadline, bool debug,
              std::function<void(const std::string&)> done);
  // Waits until no probe runs, at most longest; false when one still does.
  bool WaitIdle(std::chrono::milliseconds longest);
  // No probe starts any more; idle workers end.
  void Stop();
  // After Stop: joins every worker and drops the probes that never ran
  // (and with them what waits for their answers).
  void End();

 private:
  void MakeReady(const std::shared_ptr<ProbeJob>& job);
  void StartWorker();
  void Trim(Clock::time_point now);
  void Work();

  const std::size_t most_workers_, most_queued_;
  const std::chrono::milliseconds trim_interval_;
  OwnFigures& figures_;
  Log& log_;
  const Runner run_;

  std::mutex mutex_;
  std::condition_variable ready_cv_, idle_cv_;
  // Per target, the one running first, then those waiting.
  std::map<std::string, std::deque<std::shared_ptr<ProbeJob>>> by_target_;
  std::deque<std::shared_ptr<ProbeJob>> ready_;
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> workers_;
  std::thread ended_worker_;      // the last to end: joined by the next one, or at the end
  std::size_t idle_workers_ = 0;  // waiting for a job
  std::size_t busy_most_ = 0;     // most workers busy at once in this interval
  std::size_t to_end_ = 0;        // idle workers asked to end
  Clock::time_point trim_at_;
  bool worker_start_failed_ = false;
};

}  // namespace qzn::exporter
