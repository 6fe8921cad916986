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

namespace qzn::web {

using Deadline = std::chrono::steady_clock::time_point;

// How the server's certificate is checked: against a CA certificate file
// (PEM), by the SHA-256 fingerprint of the server's own certificate, or
// not at all (only when the user asked for it in so many words).
struct TlsCheck {
  enum class Mode { CaFile, Fingerprint, Insecure };
  Mode mode = Mode::CaFile;
  std::string ca_file;      // Mode::CaFile
  std::string fingerprint;  // Mode::Fingerprint: 64 hex digits, colons and case as given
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

  // Resolves, connects, shakes hands and checks the certificate. False with
  // why in error; `trust_failed` tells a certificate that failed the check
  // (nothing may be sent to such a server) from a server not reached.
  bool Connect(Deadline deadline, std::string& error, bool& trust_failed);
  // POSTs a JSON body to the path, with the session's token when one is
  // given; the answer's status and body. False with why in error (the
  // connection is then closed).
  // A failed POST whose answer came but was no HTTP answer, or too large
  // (not_http true), or that got no answer in time (false).
  bool Post(const std::string& path, const std::string& token, const std::string& body,
            Deadline deadline, HttpAnswer& answer, std::string& error, bool& not_http);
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

// A fingerprint as given (colons or blanks between the bytes, either case)
// as 64 lower-case hex digits, or "" when it is none.
std::string NormalisedFingerprint(const std::string& text);

}  // namespace qzn::web
