#include "exporter/server.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <thread>

#include "exporter/config_holder.h"
#include "exporter/http_server.h"
#include "exporter/own_metrics.h"
#include "exporter/probe_pool.h"
#include "exporter/probe_run.h"
#include "exporter/recent_probes.h"
#include "exporter/web_face.h"
#include "exporter/web_sessions.h"
#include "util/version.h"

namespace qzn::exporter {

namespace net = boost::asio;

// The exporter's parts, each a job of its own; in the order they are built
// and, backwards, ended.
struct Server::Impl {
  Impl(Config first, ServerOptions o, const Snap7Api& api, Log& l)
      : options(std::move(o)),
        log(l),
        web_sessions(options.max_web_sessions),
        web(options.web_config_file, log),
        config(std::move(first), options.config_file, log, figures,
               [this](const Config& fresh) { web_sessions.Reloaded(fresh); },
               [this](std::string& error) { return web.Reload(error); }),
        recent(options.history_limit, options.history_failure_limit),
        runner(api, web_sessions, figures, recent, log),
        probes(options.probe_workers, options.max_queued, options.trim_interval, figures, log,
               [this](const ProbeJob& job) { return runner.Run(job); }),
        parts{options, log, figures, config, probes, recent, idle, web},
        listener(io, parts) {
    web_sessions.OnNoRoom([this](const std::string& text) {
      log.Write(Level::Warn, "web api sessions", {{"problem", text}});
    });
  }

  ServerOptions options;
  Log& log;
  OwnFigures figures;
  WebSessions web_sessions;  // kept between probes (web_sessions.h)
  WebFace web;
  ConfigHolder config;
  RecentProbes recent;
  ProbeRunner runner;
  ProbePool probes;
  IdleConnections idle;
  HttpParts parts;
  std::atomic<bool> stopped{false};
  // After the parts the connections use, so destroyed before them: a
  // probe's answer can still be queued in the context when the server ends
  // (its worker posted it after the context stopped), and the connection it
  // holds is ended with it, touching the figures and the idle connections.
  // (Connections that wait for a probe that never ran are ended before, by
  // ~Server, while the context is there.)
  net::io_context io;
  HttpListener listener;
};

Server::Server(Config config, ServerOptions options, const Snap7Api& api, Log& log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(options), api, log)) {}

Server::~Server() {
  Stop();
  // Probes that never ran hold the connections waiting for them: those end
  // here, while the I/O context their streams belong to is still there.
  impl_->probes.End();
  EndSessions();
}

void Server::EndSessions() {
  impl_->web_sessions.EndAll(Clock::now() + std::chrono::seconds(3));
}

bool Server::Listen(std::string& error) {
  Impl& s = *impl_;
  if (!s.listener.Listen(s.options.host, s.options.port, error)) return false;
  s.options.port = s.listener.port();  // port 0: the one the system chose
  return true;
}

void Server::Run() {
  Impl& s = *impl_;
  s.probes.StartFirst();  // a few to begin with; more as probes come
  net::signal_set signals(s.io, SIGINT, SIGTERM);
  signals.async_wait([this](boost::system::error_code ec, int signal) {
    if (ec) return;
    impl_->log.Write(Level::Info, "shutting down", {{"signal", std::to_string(signal)}});
    Stop();
  });
  // SIGHUP reads the configuration file again, as POST /-/reload does.
  struct Hangup {
    net::signal_set& signals;
    ConfigHolder& config;
    void operator()(boost::system::error_code ec, int) const {
      if (ec) return;
      std::string error;
      config.Reload(error);  // logged either way
      signals.async_wait(*this);
    }
  };
  net::signal_set hangup(s.io, SIGHUP);
  hangup.async_wait(Hangup{hangup, s.config});
  s.listener.Accept();
  s.log.Write(Level::Info, "listening",
              {{"address", s.options.host + ":" + std::to_string(s.options.port)},
               {"version", kVersion},
               {"probe_concurrency", std::to_string(s.options.probe_workers)},
               {"max_connections", std::to_string(s.options.max_connections)}});
  std::thread second([&s] { s.io.run(); });
  s.io.run();
  second.join();
}

bool Server::WaitIdle(std::chrono::milliseconds longest) {
  return impl_->probes.WaitIdle(longest);
}

void Server::Stop() {
  Impl& s = *impl_;
  if (s.stopped.exchange(true)) return;
  s.probes.Stop();
  s.runner.Stop();
  s.listener.Close(s.io);
}

}  // namespace qzn::exporter
