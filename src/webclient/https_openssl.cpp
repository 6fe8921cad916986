// The HTTPS library (libqzn-https.so): Boost.Beast over OpenSSL (Asio's
// TLS stream), behind the C interface of https_library.h. Each step is an
// asynchronous operation of the connection's own I/O context, run until it
// completes; the TCP stream's expiry ends it by the deadline (a server that
// sends one byte a second is cut off at the deadline like one that sends
// nothing).
#include "webclient/https_client.h"
#include "webclient/https_library.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/platform.h"

namespace qzn::web {

// One connection, as HttpsClient describes it (hidden in the library, as
// everything but the C interface).
class TlsConnection {
 public:
  TlsConnection(std::string host, std::uint16_t port, TlsCheck check);
  ~TlsConnection();
  bool Connect(Deadline deadline, std::string& error, TransportFailure& failure);
  bool Post(const std::string& path, const std::string& token, const std::string& body,
            Deadline deadline, HttpAnswer& answer, std::string& error,
            TransportFailure& failure);
  bool connected() const;
  const std::string& checked() const;
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

using Stream = beast::ssl_stream<beast::tcp_stream>;

// The SHA-256 of a certificate as 64 lower-case hex digits.
std::string Sha256Of(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// Whether the certificate names any DNS name or IP address of its own
// (subjectAltName).
bool NamesAnAddress(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool any = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS || name->type == GEN_IPADD) any = true;
  }
  GENERAL_NAMES_free(names);
  return any;
}

X509* PeerCertificate(SSL* ssl) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  return SSL_get1_peer_certificate(ssl);
#else
  return SSL_get_peer_certificate(ssl);
#endif
}

bool IsNumericAddress(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

struct TlsConnection::State {
  std::string host;
  std::uint16_t port;
  TlsCheck check;
  net::io_context io;
  ssl::context context{ssl::context::tls_client};
  std::optional<Stream> stream;
  // What is read of an answer beyond its body (the status line, headers,
  // chunk sizes and extensions) is bounded too: a chunk extension without
  // end fills this and fails, it does not grow.
  static constexpr std::size_t kMaxBuffer = kMaxAnswerBytes + 64 * 1024;
  beast::flat_buffer buffer{kMaxBuffer};
  std::string checked;

  // Runs the operation started by start(handler) to its end; its error.
  template <class Start>
  beast::error_code Run(Deadline deadline, Start start) {
    beast::error_code result = net::error::would_block;
    beast::get_lowest_layer(*stream).expires_at(deadline);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    return result;
  }
};

TlsConnection::TlsConnection(std::string host, std::uint16_t port, TlsCheck check)
    : state_(std::make_unique<State>()) {
  state_->host = std::move(host);
  state_->port = port;
  state_->check = std::move(check);
}

TlsConnection::~TlsConnection() { Close(); }

bool TlsConnection::connected() const { return state_->stream.has_value(); }

const std::string& TlsConnection::checked() const { return state_->checked; }

void TlsConnection::Close() {
  if (!state_->stream) return;
  beast::error_code ignored;
  beast::get_lowest_layer(*state_->stream).socket().shutdown(net::ip::tcp::socket::shutdown_both,
                                                            ignored);
  beast::get_lowest_layer(*state_->stream).close();
  state_->stream.reset();
  // Its memory given back, not only emptied: a kept session lives on.
  state_->buffer = beast::flat_buffer(State::kMaxBuffer);
}

bool TlsConnection::Connect(Deadline deadline, std::string& error, TransportFailure& failure) {
  State& s = *state_;
  failure = TransportFailure::None;
  Close();
  // TLS 1.2 at least; what the CPU's certificate is checked by.
  s.context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                        ssl::context::no_tlsv1_1);
  beast::error_code ec;
  if (s.check.mode == TlsCheck::Mode::CaFile) {
    s.context.load_verify_file(s.check.ca_file, ec);
    if (ec) {
      // OpenSSL says only "asio.ssl error" of a file it cannot open.
      std::FILE* file = std::fopen(s.check.ca_file.c_str(), "rb");
      const std::string why = file == nullptr
                                  ? std::string(std::strerror(errno))
                                  : "no PEM certificate in it (" + ec.message() + ")";
      if (file != nullptr) std::fclose(file);
      error = CaFileUnusable(s.check.ca_file, why);
      failure = TransportFailure::NotTrusted;
      return false;
    }
    s.context.set_verify_mode(ssl::verify_peer);
  } else {
    s.context.set_verify_mode(ssl::verify_none);
  }

  // The server's addresses: a name by the system's resolver, within the
  // time left (a resolver that hangs is not waited for).
  std::vector<std::string> addresses;
  if (IsNumericAddress(s.host)) {
    addresses.push_back(s.host);
  } else {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string why;
    addresses = platform::ResolveIPv4(s.host, why, std::max(left, std::chrono::milliseconds(1)));
    if (addresses.empty()) {
      error = s.host + ": " + why;
      failure = TransportFailure::Unreachable;
      return false;
    }
  }
  std::vector<net::ip::tcp::endpoint> endpoints;
  for (const std::string& address : addresses) {
    endpoints.emplace_back(net::ip::make_address(address, ec), s.port);
  }

  s.stream.emplace(s.io, s.context);
  ec = s.Run(deadline, [&](auto handler) {
    beast::get_lowest_layer(*s.stream).async_connect(endpoints, std::move(handler));
  });
  const std::string where = s.host + ":" + std::to_string(s.port);
  const auto fail = [&](TransportFailure kind, const std::string& why) {
    error = where + ": " + why;
    failure = kind;
    Close();
    return false;
  };
  if (ec == beast::error::timeout) {
    return fail(TransportFailure::Timeout, "no connection within the time limit");
  }
  if (ec) return fail(TransportFailure::Unreachable, ec.message());
  SSL* ssl = s.stream->native_handle();
  // The name the client asks for (a name only: an address is sent as none).
  if (!IsNumericAddress(s.host)) SSL_set_tlsext_host_name(ssl, s.host.c_str());
  ec = s.Run(deadline, [&](auto handler) {
    s.stream->async_handshake(ssl::stream_base::client, std::move(handler));
  });
  SeenCertificate seen;
  if (ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (s.check.mode != TlsCheck::Mode::CaFile || verify == X509_V_OK) {
      return fail(ec == beast::error::timeout ? TransportFailure::Timeout
                                              : TransportFailure::Unreachable,
                  "TLS handshake failed: " +
                      (ec == beast::error::timeout ? std::string("no answer within the time limit")
                                                   : ec.message()));
    }
    // The chain failed OpenSSL's check during the handshake.
    seen.sent = true;
    seen.ca_failure = std::string(X509_verify_cert_error_string(verify)) + " (checked against " +
                      s.check.ca_file + ")";
  } else if (X509* certificate = PeerCertificate(ssl)) {
    seen.sent = true;
    seen.sha256 = Sha256Of(certificate);
    seen.names_an_address = NamesAnAddress(certificate);
    seen.names_host = IsNumericAddress(s.host)
                          ? X509_check_ip_asc(certificate, s.host.c_str(), 0) == 1
                          : X509_check_host(certificate, s.host.c_str(), s.host.size(), 0,
                                            nullptr) == 1;
    X509_free(certificate);
  }
  const CertificateVerdict verdict = JudgeCertificate(s.check, s.host, seen);
  if (!verdict.trusted) return fail(TransportFailure::NotTrusted, verdict.error);
  s.checked = verdict.checked;
  return true;
}

bool TlsConnection::Post(const std::string& path, const std::string& token, const std::string& body,
                       Deadline deadline, HttpAnswer& answer, std::string& error,
                       TransportFailure& failure) {
  State& s = *state_;
  failure = TransportFailure::None;
  if (!s.stream) {
    error = "not connected";
    failure = TransportFailure::Unreachable;
    return false;
  }
  http::request<http::string_body> request{http::verb::post, path, 11};
  request.set(http::field::host, s.host);
  request.set(http::field::content_type, "application/json");
  request.set(http::field::user_agent, "qzn");
  if (!token.empty()) request.set("X-Auth-Token", token);
  request.keep_alive(true);
  request.body() = body;
  request.prepare_payload();
  beast::error_code ec = s.Run(deadline, [&](auto handler) {
    http::async_write(*s.stream, request, std::move(handler));
  });
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  if (!ec) {
    ec = s.Run(deadline, [&](auto handler) {
      http::async_read(*s.stream, s.buffer, parser, std::move(handler));
    });
  }
  if (ec) {
    failure = ec == beast::error::timeout ? TransportFailure::Timeout
              : ec.category() == http::make_error_code(http::error::body_limit).category()
                  ? TransportFailure::NotHttp
                  : TransportFailure::Unreachable;
    error = ec == beast::error::timeout ? "no answer within the time limit"
            : ec == http::error::body_limit || ec == http::error::buffer_overflow
                ? "the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes"
                : "the answer is no HTTP answer: " + ec.message();
    Close();
    return false;
  }
  answer.status = static_cast<int>(parser.get().result_int());
  answer.body = std::move(parser.get().body());
  if (!parser.get().keep_alive()) {
    Close();
  } else if (s.buffer.capacity() > 64 * 1024) {
    // A kept connection keeps no large answer's room between requests.
    s.buffer.shrink_to_fit();
  }
  return true;
}

}  // namespace qzn::web

// The C interface.
struct QznHttps {
  QznHttps(const char* host, unsigned short port, const qzn::web::TlsCheck& check)
      : connection(host, port, check) {}
  qzn::web::TlsConnection connection;
  std::string error;
  qzn::web::HttpAnswer answer;
};

namespace {

qzn::web::Deadline DeadlineOf(std::int64_t nanoseconds) {
  return qzn::web::Deadline(std::chrono::nanoseconds(nanoseconds));
}

// Nothing thrown crosses the C interface (it would end the process): an
// exception (descriptors or memory used up) is the call's failure, the
// connection closed.
template <class Call>
int Guarded(QznHttps* https, Call call) {
  try {
    return call();
  } catch (const std::exception& error) {
    https->error = std::string("the connection failed: ") + error.what();
  } catch (...) {
    https->error = "the connection failed";
  }
  try {
    https->connection.Close();
  } catch (...) {
  }
  return 0;
}

}  // namespace

#define QZN_HTTPS_EXPORT extern "C" __attribute__((visibility("default")))

// Null when it cannot be made (the I/O context needs descriptors).
QZN_HTTPS_EXPORT QznHttps* qzn_https_new(const char* host, unsigned short port, int mode,
                                         const char* ca_file, const char* fingerprint) {
  try {
    qzn::web::TlsCheck check;
    check.mode = mode == 0   ? qzn::web::TlsCheck::Mode::CaFile
                 : mode == 1 ? qzn::web::TlsCheck::Mode::Fingerprint
                             : qzn::web::TlsCheck::Mode::Insecure;
    check.ca_file = ca_file;
    check.fingerprint = fingerprint;
    return new QznHttps(host, port, check);
  } catch (...) {
    return nullptr;
  }
}

QZN_HTTPS_EXPORT int qzn_https_connect(QznHttps* https, std::int64_t deadline_ns,
                                       int* failure) {
  *failure = static_cast<int>(qzn::web::TransportFailure::Unreachable);
  return Guarded(https, [&] {
    qzn::web::TransportFailure kind = qzn::web::TransportFailure::None;
    https->error.clear();
    const bool ok = https->connection.Connect(DeadlineOf(deadline_ns), https->error, kind);
    *failure = static_cast<int>(kind);
    return ok ? 1 : 0;
  });
}

QZN_HTTPS_EXPORT int qzn_https_post(QznHttps* https, const char* path, const char* token,
                                    const char* body, std::size_t body_size,
                                    std::int64_t deadline_ns, int* status, int* failure) {
  *status = 0;
  *failure = static_cast<int>(qzn::web::TransportFailure::Unreachable);
  return Guarded(https, [&] {
    qzn::web::TransportFailure kind = qzn::web::TransportFailure::None;
    https->error.clear();
    https->answer = {};
    const bool ok = https->connection.Post(path, token, std::string(body, body_size),
                                           DeadlineOf(deadline_ns), https->answer, https->error,
                                           kind);
    *status = https->answer.status;
    *failure = static_cast<int>(kind);
    return ok ? 1 : 0;
  });
}

QZN_HTTPS_EXPORT const char* qzn_https_answer(QznHttps* https, std::size_t* size) {
  *size = https->answer.body.size();
  return https->answer.body.data();
}

QZN_HTTPS_EXPORT const char* qzn_https_error(QznHttps* https) { return https->error.c_str(); }

QZN_HTTPS_EXPORT const char* qzn_https_checked(QznHttps* https) {
  return https->connection.checked().c_str();
}

QZN_HTTPS_EXPORT int qzn_https_connected(QznHttps* https) {
  return https->connection.connected() ? 1 : 0;
}

QZN_HTTPS_EXPORT void qzn_https_close(QznHttps* https) {
  Guarded(https, [&] {
    https->connection.Close();
    return 1;
  });
}

// The last answer's body forgotten (the caller has its copy): a kept
// connection holds no answer between requests.
QZN_HTTPS_EXPORT void qzn_https_drop_answer(QznHttps* https) {
  https->answer.body = std::string();
}

QZN_HTTPS_EXPORT void qzn_https_delete(QznHttps* https) { delete https; }
