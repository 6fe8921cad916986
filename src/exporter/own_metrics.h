// The exporter's own figures (probes run, their time, HTTP answers, the
// last reload, what runs now) and the process's from /proc, as the
// exposition of /metrics.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qzn::exporter {

// Now, in seconds since the epoch.
double EpochSeconds();

class OwnFigures {
 public:
  OwnFigures();  // started now, with the configuration read at start as a good reload

  void CountProbe(const std::string& module, bool success, double seconds);
  void CountRequest(int status);
  // A reload of the configuration succeeded (now) or was refused.
  void Reloaded(bool successful);

  // Gauges kept by the parts that know them.
  std::atomic<int> in_flight{0};    // probes running
  std::atomic<int> workers{0};      // probe workers
  std::atomic<int> queued{0};       // probes waiting
  std::atomic<int> connections{0};  // open HTTP connections

  // The exposition of /metrics.
  std::string Text();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, double> probes_;  // (module, outcome) -> count
  std::map<std::string, std::pair<double, double>> durations_;    // module -> (sum, count)
  std::map<int, double> requests_;                                // HTTP status -> count
  double start_time_ = 0;
  bool reload_successful_ = true;
  double reload_success_time_ = 0;
};

}  // namespace qzn::exporter
