// One HTTPS connection to a CPU's web server, kept open for the calls of a
// session: connect, the TLS handshake and the certificate checked before a
// byte of a request is sent, then POSTs of JSON bodies. Every step ends by
// the deadline given to it, whatever the server does (a slow drip, a body
// without end); an answer larger than the bound is refused, not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "webclient/certificate_check.h"

namespace qzn::web {

using Deadline = std::chrono::steady_clock::time_point;

// Why a connection or a request failed, in kind (its text says more).
enum class TransportFailure {
  None,
  Unreachable,  // no connection, or it broke: the name, a refusal, a reset, no TLS
  NotTrusted,   // the certificate failed its check, or the CA file cannot be used:
                // nothing is sent to such a server
  NotHttp,      // an answer came that is no HTTP answer, or one too large
  Timeout,      // no connection or no answer within the deadline
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// The largest answer body read (a diagnostic buffer of 50 entries with all
// its texts is about 60 KiB).
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

class HttpsClient {
 public:
  HttpsClient(std::string host, std::uint16_t port, TlsCheck check);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Resolves, connects, shakes hands and checks the certificate
  // (JudgeCertificate). False with why in error and its kind in failure.
  bool Connect(Deadline deadline, std::string& error, TransportFailure& failure);
  // POSTs a JSON body to the path, with the session's token when one is
  // given; the answer's status and body. False with why in error and its
  // kind in failure (the connection is then closed).
  bool Post(const std::string& path, const std::string& token, const std::string& body,
            Deadline deadline, HttpAnswer& answer, std::string& error,
            TransportFailure& failure);
  bool connected() const;
  // The check made of the certificate, in words for the trace ("chain to
  // CA file /etc/qzn/ca.crt and name 10.0.0.7", "fingerprint", "none").
  const std::string& checked() const;
  void Close();
  // Closes and frees all the connection holds (its descriptors, its
  // buffers): a kept session idle between probes holds nothing. The next
  // Connect starts afresh.
  void Release();
  // The host the next connection goes to and its certificate is checked
  // for (another spelling of one CPU): a connection to another is released.
  void SetHost(const std::string& host);
  const std::string& host() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qzn::web
