// The exporter's server: its parts put together (the HTTP side in
// http_server, the probe queue and its workers in probe_pool, one probe with
// its leases in probe_run, the kept Web API sessions in web_sessions, its
// own metrics in own_metrics, the configuration held and reloaded in
// config_holder), started, and ended on SIGTERM or SIGINT; SIGHUP reloads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "exporter/config.h"
#include "exporter/log.h"
#include "plc/snap7_api.h"

namespace qzn::exporter {

struct ServerOptions {
  std::string host = "0.0.0.0";
  unsigned short port = 9716;
  std::size_t probe_workers = 16;     // probes in flight at most
  std::size_t max_queued = 256;       // probes waiting for a worker or their target
  // So often, workers beyond the most that were busy at once in the
  // interval past (and a quarter more) end.
  std::chrono::milliseconds trim_interval{20000};
  std::size_t max_connections = 512;  // open HTTP connections; more are closed at once
  std::chrono::milliseconds request_timeout{10000};  // to send a whole request
  double timeout_offset_seconds = 0.5;  // taken from Prometheus' scrape timeout
  std::string config_file;  // read again on POST /-/reload and SIGHUP; empty: never
  // TLS, basic authentication and headers (web_config.h); empty: plain HTTP
  // for everyone. Read again when it changed and on reload.
  std::string web_config_file;
  bool enable_lifecycle = false;  // POST /-/reload allowed (SIGHUP always is)
  // Recent probes kept for the page at /: successes, and failures apart.
  std::size_t history_limit = 100;
  std::size_t history_failure_limit = 100;
  std::size_t max_web_sessions = 256;  // Web API sessions kept at once
};

class Server {
 public:
  // WebConfigError when the web configuration file is refused.
  Server(Config config, ServerOptions options, const Snap7Api& api, Log& log);
  ~Server();
  // Binds the listening socket; false with why.
  bool Listen(std::string& error);
  // Serves until SIGTERM or SIGINT (or Stop); returns when it has stopped.
  void Run();
  void Stop();
  // Waits until no probe runs, at most longest; false when one still does.
  bool WaitIdle(std::chrono::milliseconds longest);
  // Logs out every kept Web API session that is free within a few seconds
  // (those a probe still uses are left to the CPU's own timeout); done by
  // the destructor too.
  void EndSessions();

  struct Impl;  // the server's state, in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qzn::exporter
