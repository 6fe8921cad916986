// The exporter's web face from outside: a request's Authorization header
// (the first line) and a web configuration file's text (the rest). Whatever
// they hold, the parsers end with a verdict, and what they accept keeps the
// rules: a Basic header's user holds no colon; an accepted file's TLS has
// its certificate and key, its users' hashes are bcrypt hashes as the
// toolkit checks them, its headers are among the five and hold no line
// break. A broken rule aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exporter/web_config.h"
#include "exporter/web_face.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzn::exporter;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string header = input.substr(0, newline);
  std::string user, password;
  if (ParseBasicAuthorization(header, user, password) && user.find(':') != std::string::npos) {
    std::abort();
  }
  if (newline == std::string::npos) return 0;
  try {
    const WebConfig config = ParseWebConfig(input.substr(newline + 1), "/etc/qzn");
    if (config.tls && (config.tls->cert_file.empty() || config.tls->key_file.empty())) std::abort();
    for (const auto& entry : config.users) {
      if (!BcryptHashProblem(entry.second).empty()) std::abort();
    }
    for (const auto& [name, value] : config.headers) {
      if (name != "Strict-Transport-Security" && name != "X-Content-Type-Options" &&
          name != "X-Frame-Options" && name != "X-XSS-Protection" &&
          name != "Content-Security-Policy") {
        std::abort();
      }
      if (value.find_first_of("\r\n") != std::string::npos) std::abort();
    }
  } catch (const WebConfigError&) {
    // refused, with why
  }
  return 0;
}
