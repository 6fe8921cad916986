// One probe of a target by a module, run on a worker: the controller leased
// for it (one probe at a time per controller, whatever the target's
// spelling), over S7 or through the Web API session kept for the module at
// the CPU, bounded by the scrape's deadline; its outcome counted, logged,
// kept among the recent probes and given as the metrics (or, with
// debug=true, as its log, its metrics and its module).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exporter/log.h"
#include "exporter/own_metrics.h"
#include "exporter/probe_pool.h"
#include "exporter/recent_probes.h"
#include "exporter/web_sessions.h"
#include "plc/snap7_api.h"
#include "probe/probe.h"

namespace qzn::exporter {

// The controllers' addresses (IPv4:port) a probe runs against now: a target
// written two ways (a name and its address) is still one controller,
// reached by one probe at a time.
class ControllerLeases {
 public:
  // The addresses the target stands for, taken for its probe once no other
  // probe runs against any of them. A name is resolved here, once, within
  // the probe's time: the probe connects to what it resolved to, or reports
  // why it resolved to nothing, without asking the resolver again. Waiting
  // ends at the deadline (or at Stop); the probe then finds no time left.
  // Empty when nothing was taken.
  std::vector<std::string> Lease(ConnectionSettings& settings, Clock::time_point deadline);
  void Return(const std::vector<std::string>& keys);
  // No lease is waited for any more.
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::set<std::string> leased_;
  bool stopping_ = false;
};

class ProbeRunner {
 public:
  ProbeRunner(const Snap7Api& api, WebSessions& web_sessions, OwnFigures& figures,
              RecentProbes& recent, Log& log)
      : api_(api), web_sessions_(web_sessions), figures_(figures), recent_(recent), log_(log) {}

  // The job's answer: its metrics, or its debug text.
  std::string Run(const ProbeJob& job);
  void Stop() { leases_.Stop(); }

 private:
  const Snap7Api& api_;
  WebSessions& web_sessions_;
  OwnFigures& figures_;
  RecentProbes& recent_;
  Log& log_;
  ControllerLeases leases_;
};

}  // namespace qzn::exporter
