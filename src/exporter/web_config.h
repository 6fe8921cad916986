// The web configuration (--web.config.file) in the format of Prometheus'
// exporter-toolkit, which promtool check web-config judges: TLS on the
// listening port (tls_server_config), extra response headers
// (http_server_config.headers) and basic authentication with bcrypt hashes
// (basic_auth_users). A file is accepted or refused as that toolkit does:
// unknown keys, a half TLS set-up, a key pair that does not load, values
// outside their lists and passwords that are no bcrypt hash are refused.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qzn::exporter {

class WebConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ClientAuth {
  None,              // NoClientCert (or empty)
  Request,           // RequestClientCert: asked for, not checked
  RequireAny,        // RequireAnyClientCert (RequireClientCert): one needed, not checked
  VerifyIfGiven,     // VerifyClientCertIfGiven
  RequireAndVerify,  // RequireAndVerifyClientCert: the one to use
};

struct TlsServerConfig {
  std::string cert_file, key_file, client_ca_file;  // paths as read: relative to the file's folder
  ClientAuth client_auth = ClientAuth::None;
  int min_version = 0x0303, max_version = 0x0304;  // TLS 1.2, 1.3 (the record's numbers)
  std::vector<std::string> cipher_suites;          // Go's names; empty: the default
  std::vector<std::string> curve_preferences;      // CurveP256, CurveP384, CurveP521, X25519
  bool prefer_server_cipher_suites = true;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;  // absent: plain HTTP
  bool http2 = true;                   // taken and ignored: the exporter speaks HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // on every answer
  std::map<std::string, std::string> users;                  // user -> bcrypt hash; empty: no auth
  std::vector<std::string> warnings;                         // accepted, but worth saying
};

// Reads and judges the file's text; WebConfigError says what is refused and
// where. The TLS files it names are judged when the TLS context is made of
// them (LoadWebState in web_face.h: the key pair loads and matches, the CA
// file reads).
WebConfig LoadWebConfig(const std::string& path);
// The same from the file's text; folder is where relative paths start.
WebConfig ParseWebConfig(const std::string& text, const std::string& folder);

// Why a text is no bcrypt hash as the toolkit checks it (empty when it is
// one): at least 59 bytes, "$", a version of at most 2, an optional minor
// letter, "$", a cost of 4 to 31.
std::string BcryptHashProblem(const std::string& hash);

// The OpenSSL name of a TLS 1.2 cipher suite Go names; empty for the TLS
// 1.3 suites (not configurable, as in Go) and for names Go does not know.
// known is set for every name Go's list holds.
std::string OpenSslCipherName(const std::string& go_name, bool& known);

}  // namespace qzn::exporter
