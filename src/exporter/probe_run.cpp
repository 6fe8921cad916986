#include "exporter/probe_run.h"

#include <cctype>
#include <exception>
#include <memory>
#include <optional>

#include "exporter/metrics.h"
#include "plc/address.h"
#include "probe/web_access.h"

namespace qzn::exporter {

namespace {

// A host name in lower case (names are the same in any case).
std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> ControllerLeases::Lease(ConnectionSettings& settings,
                                                 Clock::time_point deadline) {
  const std::optional<PlcAddress>& address = settings.parsed_address;
  if (!address) return {};
  std::vector<std::string> ips = {address->host};
  if (address->is_name) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    std::string error;
    ips = ResolvePlcAddress(*address, error, left);
    settings.resolved = ips;
    settings.resolve_error = error;
  }
  std::vector<std::string> keys;
  for (const std::string& ip : ips) keys.push_back(ip + ":" + std::to_string(address->port));
  std::unique_lock<std::mutex> lock(mutex_);
  const auto free = [&] {
    for (const std::string& key : keys) {
      if (leased_.count(key) != 0) return false;
    }
    return true;
  };
  if (!returned_.wait_until(lock, deadline, [&] { return stopping_ || free(); }) || !free()) {
    return {};
  }
  leased_.insert(keys.begin(), keys.end());
  return keys;
}

void ControllerLeases::Return(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : keys) leased_.erase(key);
  }
  returned_.notify_all();
}

void ControllerLeases::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  returned_.notify_all();
}

std::string ProbeRunner::Run(const ProbeJob& job) {
  const Module& module = *job.module;
  const auto start = Clock::now();
  const double started_at = EpochSeconds();
  ProbeMetrics metrics;
  metrics.UseTags(&module.plan.tags);
  // Its steps for the page of recent probes (unless it keeps none); every
  // trace line too when asked for its debug answer.
  if (job.debug || recent_.Keeps()) metrics.KeepLog(job.debug);
  if (start >= job.deadline) {
    metrics.NotRun("the scrape's time was up before a worker was free");
  } else {
    ProbePlan plan = module.plan;
    plan.settings.SetAddress(job.target, "target");
    const std::vector<std::string> leased_keys = leases_.Lease(plan.settings, job.deadline);
    try {
      if (plan.web && plan.settings.parsed_address) {
        // The CPU's Web API (the target names its port: see the HTTP side),
        // through the session kept for the module at the CPU's address,
        // whatever the spelling (a name in any case, or its address).
        const PlcAddress& address = *plan.settings.parsed_address;
        plan.web->host = address.is_name ? Lowercase(address.host) : address.host;
        plan.web->port = WebApiPort(address);
        const std::string cpu = leased_keys.empty()
                                    ? plan.web->host + ":" + std::to_string(plan.web->port)
                                    : leased_keys.front();
        std::string refused;
        std::shared_ptr<web::KeptSession> kept =
            web_sessions_.For(module.name, cpu, *plan.web, refused);
        if (!kept) {
          metrics.NotRun(refused);
        } else if (kept->Take(job.deadline)) {
          {
            // Given back also when the probe throws.
            struct GiveBack {
              web::KeptSession& kept;
              ~GiveBack() { kept.Give(); }
            } give_back{*kept};
            kept->client.SetHost(plan.web->host);
            RunWebProbe(plan, job.deadline, metrics, kept.get());
          }
          web_sessions_.Done(module.name, cpu, kept);
        } else {
          metrics.NotRun("the CPU's Web API session was busy until the scrape's deadline");
        }
      } else {
        RunProbe(api_, plan, job.deadline, metrics);
      }
    } catch (const std::exception& error) {
      metrics.NotRun(error.what());
    }
    leases_.Return(leased_keys);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool success = metrics.Success();
  figures_.CountProbe(module.name, success, seconds);
  if (success) {
    log_.Write(Level::Debug, "probe succeeded",
               {{"target", job.target}, {"module", module.name},
                {"duration_seconds", std::to_string(seconds)}});
  } else {
    // Debug, as the answer says it already: a plant with a dead controller
    // would otherwise log it at every scrape.
    log_.Write(Level::Debug, "probe failed",
               {{"target", job.target}, {"module", module.name},
                {"duration_seconds", std::to_string(seconds)},
                {"reason", metrics.FailureReason()}});
  }
  const std::string text = metrics.Text(seconds);
  recent_.Remember(RecentProbe{started_at, job.target, module.name, seconds, success,
                               metrics.FailureReason(), metrics.log()});
  if (!job.debug) return text;
  // As blackbox_exporter answers debug=true: the log, the metrics, the
  // module.
  return "Logs for the probe:\n" + metrics.log() +
         (success ? "Probe succeeded" : "Probe failed: " + metrics.FailureReason()) +
         ", duration_seconds=" + std::to_string(seconds) +
         "\n\n\n\nMetrics that would have been returned:\n" + text +
         "\n\n\nModule configuration:\n" + ModuleText(module);
}

}  // namespace qzn::exporter
