// The exporter's HTTP side (Boost.Beast): connections, their requests and
// the routes. /probe queues a module's probe of one target and answers its
// metrics, /metrics the exporter's own, / the page of recent probes and
// /logs one probe's log, POST /-/reload reads the configuration again,
// /-/healthy and /-/ready say it serves. Connections are bounded: at the
// limit the oldest idle one makes room, and with none idle a new one gets
// a 503 that says why at once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "exporter/config_holder.h"
#include "exporter/log.h"
#include "exporter/own_metrics.h"
#include "exporter/probe_pool.h"
#include "exporter/recent_probes.h"
#include "exporter/server.h"
#include "exporter/web_face.h"

namespace qzn::exporter {

// Connections waiting for a request (one that has sent nothing yet, or kept
// alive between requests), oldest first, each with how to close it. When
// all connections are taken, the oldest idle one makes room: idle
// connections cannot lock out a scrape.
class IdleConnections {
 public:
  std::uint64_t Mark(std::function<void()> close);
  void Unmark(std::uint64_t id);
  // Closes the oldest idle connection; false when none is idle.
  bool CloseOldest();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> idle_;
  std::uint64_t next_ = 0;
};

// What the connections serve, from the server's other parts. It and all it
// names outlive the I/O context: a connection can still be ended with it.
struct HttpParts {
  const ServerOptions& options;
  Log& log;
  OwnFigures& figures;
  ConfigHolder& config;
  ProbePool& probes;
  RecentProbes& recent;
  IdleConnections& idle;
  WebFace& web;
};

// The listening socket and its accepts, on a strand of its own (the context
// runs on two threads: the next accept and the close at the end must not
// meet).
class HttpListener {
 public:
  HttpListener(boost::asio::io_context& io, const HttpParts& parts);
  // Binds host:port (port 0: one the system chooses, then port() names
  // it); false with why.
  bool Listen(const std::string& host, unsigned short port, std::string& error);
  unsigned short port() const;
  void Accept();
  // Closes the socket, on its strand; then stops the context.
  void Close(boost::asio::io_context& io);

 private:
  void Refuse(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context& io_;
  const HttpParts& parts_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace qzn::exporter
