#include "exporter/http_server.h"

#include <array>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

#include "exporter/http_query.h"
#include "plc/address.h"
#include "probe/web_access.h"
#include "util/convert.h"
#include "util/version.h"

namespace qzn::exporter {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 8192;  // request line and headers together
constexpr char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";

// One connection, plain (beast::tcp_stream) or TLS (ssl_stream over it).
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  Session(tcp::socket socket, const HttpParts& server, std::shared_ptr<const WebState> web)
      : web_(std::move(web)), stream_(MakeStream(std::move(socket), *web_)), server_(server) {
    ++server_.figures.connections;
  }
  ~Session() {
    if (idle_id_ != 0) server_.idle.Unmark(idle_id_);
    --server_.figures.connections;
  }

  void Start() {
    if constexpr (kTls) {
      net::dispatch(stream_.get_executor(),
                    beast::bind_front_handler(&Session::Handshake, this->shared_from_this()));
    } else {
      net::dispatch(stream_.get_executor(),
                    beast::bind_front_handler(&Session::Read, this->shared_from_this()));
    }
  }

 private:
  static Stream MakeStream(tcp::socket socket, const WebState& web) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *web.tls);
    } else {
      return Stream(std::move(socket));
    }
  }

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // Until the handshake is done the connection is idle (the first to go
  // when connections run out) and bounded as a request is.
  void MarkIdle() {
    std::weak_ptr<Session> weak = this->shared_from_this();
    idle_id_ = server_.idle.Mark([weak, executor = stream_.get_executor()] {
      net::post(executor, [weak] {
        if (const std::shared_ptr<Session> self = weak.lock()) self->Close();
      });
    });
  }

  void Handshake() {
    if constexpr (kTls) {
      Lowest().expires_after(server_.options.request_timeout);
      MarkIdle();
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                self->server_.idle.Unmark(self->idle_id_);
                                self->idle_id_ = 0;
                                if (ec) {
                                  self->Close();
                                  return;
                                }
                                self->Read();
                              });
    }
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(4096);
    // What the buffer holds after the last request is the next one (a
    // pipelining client's): it stays.
    Lowest().expires_after(server_.options.request_timeout);
    // Waiting for a request: idle, the first to go when connections run out.
    MarkIdle();
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    server_.idle.Unmark(idle_id_);
    idle_id_ = 0;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      Close();
      return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Answer(431, "text/plain", "request line and headers over " +
                                    std::to_string(kHeaderLimit) + " bytes\n", false);
      return;
    }
    if (ec == http::error::body_limit) {
      Answer(413, "text/plain", "request body too large\n", false);
      return;
    }
    if (ec) {
      Answer(400, "text/plain", "malformed request: " + ec.message() + "\n", false);
      return;
    }
    Handle(parser_->get());
  }

  void Handle(const http::request<http::string_body>& request) {
    keep_alive_ = request.keep_alive();
    // The web configuration as it is now (read again if it changed): a
    // refused one answers nothing else, a user not let in gets a 401.
    web_ = server_.web.Current();
    if constexpr (!kTls) {
      // TLS turned on since this connection came: it is not served in
      // plain text any more (the client connects again, over TLS).
      if (web_->tls) {
        Close();
        return;
      }
    }
    if (!web_->error.empty()) {
      Answer(500, "text/plain", "the web configuration is refused: " + web_->error + "\n",
             keep_alive_);
      return;
    }
    const auto authorization = request[http::field::authorization];
    switch (server_.web.Allowed(*web_,
                                std::string_view(authorization.data(), authorization.size()))) {
      case WebFace::Verdict::Allowed:
        break;
      case WebFace::Verdict::Refused:
        Answer(401, "text/plain", "Unauthorized\n", keep_alive_);
        return;
      case WebFace::Verdict::Busy:
        Answer(503, "text/plain",
               "another password is being checked: try again (a password checked once is "
               "answered at once)\n",
               keep_alive_);
        return;
    }
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    if (path == "/-/reload") {
      // As Prometheus: POST (or PUT) reads the configuration file again.
      if (!server_.options.enable_lifecycle) {
        Answer(403, "text/plain",
               "reload over HTTP is not enabled (--web.enable-lifecycle); SIGHUP reloads\n",
               keep_alive_);
        return;
      }
      if (request.method() != http::verb::post && request.method() != http::verb::put) {
        Answer(405, "text/plain", "only POST\n", keep_alive_);
        return;
      }
      std::string error;
      if (server_.config.Reload(error)) {
        Answer(200, "text/plain", "reloaded\n", keep_alive_);
      } else {
        Answer(500, "text/plain",
               "configuration refused, the one in use goes on: " + error + "\n", keep_alive_);
      }
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      Answer(405, "text/plain", "only GET\n", keep_alive_);
      return;
    }
    head_ = request.method() == http::verb::head;
    if (path == "/") {
      Answer(200, "text/html; charset=utf-8", server_.recent.Page(), keep_alive_);
    } else if (path == "/logs") {
      std::string error;
      const std::optional<std::string> id = QueryValue(query, "id", error);
      const std::optional<std::int32_t> number = id ? TextToInt(*id) : std::nullopt;
      const std::optional<std::string> log =
          number && *number > 0 ? server_.recent.Log(static_cast<std::uint64_t>(*number))
                                : std::nullopt;
      if (log) {
        Answer(200, "text/plain; charset=utf-8", *log, keep_alive_);
      } else {
        Answer(404, "text/plain", "no such probe among the recent ones (/logs?id=N, N from /)\n",
               keep_alive_);
      }
    } else if (path == "/metrics") {
      Answer(200, kExposition, server_.figures.Text(), keep_alive_);
    } else if (path == "/-/healthy" || path == "/-/ready") {
      // Serving: a configuration is in use (a bad reload keeps the last
      // good one), the server answers.
      Answer(200, "text/plain", path == "/-/healthy" ? "Healthy\n" : "Ready\n", keep_alive_);
    } else if (path == "/probe") {
      Probe(request, query);
    } else {
      Answer(404, "text/plain",
             "not found: /, /metrics, /probe, /logs, /-/healthy and /-/ready are\n",
             keep_alive_);
    }
  }

  void Probe(const http::request<http::string_body>& request, const std::string& query) {
    std::string error;
    const std::optional<std::string> target = QueryValue(query, "target", error);
    const std::optional<std::string> module_name =
        error.empty() ? QueryValue(query, "module", error) : std::nullopt;
    if (!error.empty()) {
      Answer(400, "text/plain", error + "\n", keep_alive_);
      return;
    }
    if (!target || target->empty()) {
      Answer(400, "text/plain", "target parameter is missing\n", keep_alive_);
      return;
    }
    if (!module_name || module_name->empty()) {
      Answer(400, "text/plain", "module parameter is missing\n", keep_alive_);
      return;
    }
    const std::optional<std::string> debug_value = QueryValue(query, "debug", error);
    if (!error.empty() || (debug_value && *debug_value != "true" && *debug_value != "false")) {
      Answer(400, "text/plain", "debug parameter is neither true nor false\n", keep_alive_);
      return;
    }
    const bool debug = debug_value && *debug_value == "true";
    std::shared_ptr<const LoadedConfig> loaded = server_.config.Loaded();
    const Config& config = loaded->config;
    const auto module = config.modules.find(*module_name);
    if (module == config.modules.end()) {
      Answer(400, "text/plain", "unknown module '" + Printable(*module_name) + "'\n", keep_alive_);
      return;
    }
    const std::optional<PlcAddress> address = ParsePlcAddress(*target, error);
    if (!address) {
      Answer(400, "text/plain", "target '" + Printable(*target) + "': " + error + "\n",
             keep_alive_);
      return;
    }
    if (!TargetAllowed(config, address->host)) {
      Answer(403, "text/plain",
             "target '" + Printable(*target) + "' is not in allowed_targets\n", keep_alive_);
      return;
    }
    // The scrape's own timeout, less the offset, bounds the probe; the
    // module's timeout when Prometheus sends none, and at most.
    auto timeout = std::chrono::duration<double>(module->second.timeout);
    const auto header = request.find("X-Prometheus-Scrape-Timeout-Seconds");
    if (header != request.end()) {
      char* end = nullptr;
      const std::string text(header->value());
      const double seconds = std::strtod(text.c_str(), &end);
      if (end != text.c_str() && seconds > 0 && seconds < 3600) {
        const double left = std::max(0.1, seconds - server_.options.timeout_offset_seconds);
        timeout = std::min(timeout, std::chrono::duration<double>(left));
      }
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    Lowest().expires_never();  // the probe has its own bound
    auto self = this->shared_from_this();
    // A Web API module's target without a port is the CPU's port 443, not
    // the S7 default the address holds.
    const std::uint16_t port =
        module->second.plan.web ? WebApiPort(*address) : address->port;
    const bool queued = server_.probes.Submit(
        address->host + ":" + std::to_string(port), std::move(loaded), module->second,
        deadline, debug,
        [self, debug](const std::string& answer) {
          net::post(self->stream_.get_executor(), [self, answer, debug] {
            self->Answer(200, debug ? "text/plain; charset=utf-8" : kExposition, answer,
                         self->keep_alive_);
          });
        });
    if (!queued) {
      Answer(503, "text/plain",
             "too many probes waiting: " + std::to_string(server_.options.max_queued) +
                 " wait for a worker (--probe.queue, --probe.concurrency)\n",
             keep_alive_);
    }
  }

  // A text from the request for an answer: printable ASCII only, at most
  // 100 characters.
  static std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 100)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return text.size() > 100 ? out + "..." : out;
  }

  void Answer(int status, const std::string& type, std::string body, bool keep_alive) {
    server_.figures.CountRequest(status);
    // A request refused for what it asks (a bad parameter, a target not
    // allowed) is worth a line: whoever sent it may be misconfigured.
    if (status == 400 || status == 403) {
      server_.log.Write(Level::Info, "request refused",
                        {{"code", std::to_string(status)}, {"reason", body.substr(0, body.find('\n'))}});
    }
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), 11);
    response->set(http::field::server, std::string("qzn-exporter/") + kVersion);
    response->set(http::field::content_type, type);
    for (const auto& [name, value] : web_->config.headers) response->set(name, value);
    if (status == 401) response->set(http::field::www_authenticate, "Basic");
    response->keep_alive(keep_alive);
    response->body() = head_ ? std::string() : std::move(body);
    response->prepare_payload();
    Lowest().expires_after(server_.options.request_timeout);
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) {
                          self->Close();
                          return;
                        }
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    Lowest().socket().close(ignored);
  }

  std::shared_ptr<const WebState> web_;  // the connection's, then its last request's
  Stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit + 4096};
  std::optional<http::request_parser<http::string_body>> parser_;
  const HttpParts& server_;
  bool keep_alive_ = false;
  bool head_ = false;
  std::uint64_t idle_id_ = 0;  // while waiting for a request
};

}  // namespace

std::uint64_t IdleConnections::Mark(std::function<void()> close) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.emplace(++next_, std::move(close));
  return next_;
}

void IdleConnections::Unmark(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.erase(id);
}

bool IdleConnections::CloseOldest() {
  // Taken out of the map as its node (GCC 10 takes a moved std::function
  // for one that may be used uninitialized).
  decltype(idle_)::node_type oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return false;
    oldest = idle_.extract(idle_.begin());
  }
  oldest.mapped()();
  return true;
}

HttpListener::HttpListener(net::io_context& io, const HttpParts& parts)
    : io_(io), parts_(parts), acceptor_(net::make_strand(io)) {}

bool HttpListener::Listen(const std::string& host, unsigned short port, std::string& error) {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address(host), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  return true;
}

unsigned short HttpListener::port() const { return acceptor_.local_endpoint().port(); }

void HttpListener::Accept() {
  acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      // Full: the oldest idle connection makes room; with none idle (every
      // connection waits for a probe or is being answered) the new one is
      // refused at once, so a flood of connections cannot take the
      // descriptors the probes need.
      if (static_cast<std::size_t>(parts_.figures.connections.load()) <
              parts_.options.max_connections ||
          parts_.idle.CloseOldest()) {
        std::shared_ptr<const WebState> web = parts_.web.Current();
        if (web->tls) {
          std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket),
                                                                          parts_, std::move(web))
              ->Start();
        } else {
          std::make_shared<Session<beast::tcp_stream>>(std::move(socket), parts_, std::move(web))
              ->Start();
        }
      } else {
        Refuse(socket);
      }
    } else if (ec == net::error::no_descriptors) {
      parts_.log.Write(Level::Warn, "out of file descriptors; accepting again in 100 ms");
      auto timer = std::make_shared<net::steady_timer>(acceptor_.get_executor(),
                                                       std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) { Accept(); });
      return;
    }
    Accept();
  });
}

// A 503 that says why, in one write that never waits (it fits the buffer of
// a new socket), and the connection closed. What the client has sent
// already (a request: up to 16 KiB) is read first: a close with unread data
// resets the connection, and the client might lose the answer.
void HttpListener::Refuse(tcp::socket& socket) {
  beast::error_code ignored;
  parts_.figures.CountRequest(503);
  if (parts_.web.Current()->tls) {
    // A TLS client reads no plain answer: closed.
    socket.close(ignored);
    return;
  }
  const std::string body = "too many open connections: all " +
                           std::to_string(parts_.options.max_connections) +
                           " wait for a probe or an answer (--web.max-connections)\n";
  const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n"
                             "Connection: close\r\n\r\n" + body;
  socket.non_blocking(true, ignored);
  std::array<char, 4096> sent;
  for (int i = 0; i < 4 && socket.read_some(net::buffer(sent), ignored) > 0; ++i) {
  }
  socket.write_some(net::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

void HttpListener::Close(net::io_context& io) {
  net::post(acceptor_.get_executor(), [this, &io] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    io.stop();
  });
}

}  // namespace qzn::exporter
