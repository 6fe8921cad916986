/*
 * Turns the web configuration file into a checked WebConfig, or throws WebConfigError at the first
 * thing it refuses. LoadWebConfig reads the bytes up to a limit and hands them, with the file's
 * folder, to ParseWebConfig, which parses the YAML and goes through the TLS, HTTP and user
 * sections in that order. Each section's keys are checked against a fixed list before its values
 * are read, so a misspelt key is an error and not a setting silently ignored. Absent and null
 * values count alike and leave the defaults. A user hash that is well formed but of an unsupported
 * kind only adds a warning.
 */
#include "exporter/web_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "exporter/yaml_file.h"

namespace qzn::exporter {

namespace {

// A file larger than this is refused before it is parsed (a users list of
// about 15,000 users fits).
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// A mapping's keys must be known ones, as the toolkit's strict decoding
// demands; a key given twice is refused too.
void OnlyKeys(const YAML::Node& map, const std::set<std::string>& known, const char* type) {
  // The map must be a mapping already: callers check that first. The unknown key is tested before
  // the repeated one, so an unknown key given twice is reported as not found.
  std::set<std::string> seen;
  for (const auto& entry : map) {
    const std::string key = entry.first.Scalar();
    if (known.count(key) == 0) {
      throw WebConfigError(Where(entry.first) + ": field " + key + " not found in type " + type);
    }
    if (!seen.insert(key).second) {
      throw WebConfigError(Where(entry.first) + ": field " + key + " given twice");
    }
  }
}

// An absent section passes as well, so callers must still test for a mapping before they read from
// the node.
bool IsMapOrNull(const YAML::Node& node) { return !node || node.IsNull() || node.IsMap(); }

// Absent and null both give empty text; a list or mapping is refused. Numbers and booleans come
// back as they were written, since YAML scalars are text until converted.
std::string Text(const YAML::Node& node, const std::string& what) {
  if (!node || node.IsNull()) return "";
  if (!node.IsScalar()) throw WebConfigError(Where(node) + ": " + what + " is no text");
  return node.Scalar();
}

std::vector<std::string> TextList(const YAML::Node& node, const std::string& what) {
  std::vector<std::string> out;
  if (!node || node.IsNull()) return out;
  if (!node.IsSequence()) throw WebConfigError(Where(node) + ": " + what + " is no list");
  // A null item becomes an empty string in the list and is left to the caller's check of names.
  for (const YAML::Node& item : node) out.push_back(Text(item, what));
  return out;
}

// Gives the caller's default when the key is absent or null. Otherwise yaml-cpp's own conversion
// decides, so words such as yes and off count as well as true and false.
bool Truth(const YAML::Node& node, const std::string& what, bool absent) {
  if (!node || node.IsNull()) return absent;
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    throw WebConfigError(Where(node) + ": " + what + ": '" + node.Scalar() + "' is no bool");
  }
  return value;
}

int TlsVersion(const YAML::Node& node, int absent) {
  const std::string text = Text(node, "a TLS version");
  // Only an absent or null version keeps the default; one written as an empty string goes on to
  // the lookup and is refused as unknown.
  if (text.empty() && (!node || node.IsNull())) return absent;
  static const std::map<std::string, int> kVersions = {
      {"TLS10", 0x0301}, {"TLS11", 0x0302}, {"TLS12", 0x0303}, {"TLS13", 0x0304}};
  const auto found = kVersions.find(text);
  if (found == kVersions.end()) throw WebConfigError("unknown TLS version: " + text);
  return found->second;
}

// Absent when the section asks for no TLS.
std::optional<TlsServerConfig> ParseTls(const YAML::Node& node, const std::string& folder) {
  // Reads and checks every value first and decides only afterwards whether TLS is wanted, so an
  // unknown version, cipher or curve refuses the file even when no certificate is named.
  OnlyKeys(node, {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version",
                  "max_version", "cipher_suites", "curve_preferences",
                  "prefer_server_cipher_suites"},
           "web.TLSConfig");
  TlsServerConfig tls;
  tls.cert_file = FromFolder(Text(node["cert_file"], "cert_file"), folder);
  tls.key_file = FromFolder(Text(node["key_file"], "key_file"), folder);
  tls.client_ca_file = FromFolder(Text(node["client_ca_file"], "client_ca_file"), folder);
  // Kept as text until the end, because a policy that was written and one left out must be told
  // apart: "NoClientCert" maps to the same policy as no entry, yet it counts as asking for TLS and
  // so demands a certificate and key.
  const std::string auth = Text(node["client_auth_type"], "client_auth_type");
  static const std::map<std::string, ClientAuth> kAuth = {
      {"", ClientAuth::None},
      {"NoClientCert", ClientAuth::None},
      {"RequestClientCert", ClientAuth::Request},
      {"RequireAnyClientCert", ClientAuth::RequireAny},
      {"RequireClientCert", ClientAuth::RequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify}};
  tls.min_version = TlsVersion(node["min_version"], tls.min_version);
  tls.max_version = TlsVersion(node["max_version"], tls.max_version);
  // Only checks that the name is a listed suite; the name is stored as the file spells it, not in
  // OpenSSL's form.
  for (const std::string& name : TextList(node["cipher_suites"], "cipher_suites")) {
    bool known = false;
    OpenSslCipherName(name, known);
    if (!known) throw WebConfigError("unknown cipher: " + name);
    tls.cipher_suites.push_back(name);
  }
  for (const std::string& name : TextList(node["curve_preferences"], "curve_preferences")) {
    if (name != "CurveP256" && name != "CurveP384" && name != "CurveP521" && name != "X25519") {
      throw WebConfigError("unknown curve: " + name);
    }
    tls.curve_preferences.push_back(name);
  }
  tls.prefer_server_cipher_suites =
      Truth(node["prefer_server_cipher_suites"], "prefer_server_cipher_suites", true);
  // TLS is off only when none of these is given; otherwise it needs its pair.
  if (tls.cert_file.empty() && tls.key_file.empty() && auth.empty() &&
      tls.client_ca_file.empty()) {
    return std::nullopt;
  }
  if (tls.cert_file.empty()) throw WebConfigError("missing cert_file");
  if (tls.key_file.empty()) throw WebConfigError("missing key_file");
  const auto found = kAuth.find(auth);
  if (found == kAuth.end()) throw WebConfigError("Invalid ClientAuth: " + auth);
  tls.client_auth = found->second;
  // With no policy no client certificate is asked for, so the CA file would have no effect;
  // refusing it shows the mistake at load time.
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::None) {
    throw WebConfigError("Client CA's have been configured without a Client Auth Policy");
  }
  return tls;
}

void ParseHttp(const YAML::Node& node, WebConfig& config) {
  OnlyKeys(node, {"http2", "headers"}, "web.HTTPConfig");
  // Set before the early return below, so http2 is taken over also when no headers are given.
  config.http2 = Truth(node["http2"], "http2", true);
  const YAML::Node headers = node["headers"];
  if (!IsMapOrNull(headers)) throw WebConfigError(Where(headers) + ": headers is no mapping");
  if (!headers || headers.IsNull()) return;
  // The headers the toolkit lets a file set, with the values it allows
  // (none listed: any).
  static const std::map<std::string, std::vector<std::string>> kAllowed = {
      {"Strict-Transport-Security", {}},
      {"X-Content-Type-Options", {"nosniff"}},
      {"X-Frame-Options", {"deny", "sameorigin"}},
      {"X-XSS-Protection", {}},
      {"Content-Security-Policy", {}}};
  std::set<std::string> seen;
  for (const auto& entry : headers) {
    const std::string name = entry.first.Scalar();
    const std::string value = Text(entry.second, "header " + name);
    // Names and values are compared exactly, case included: "x-frame-options" is refused, and so
    // is the value "DENY".
    const auto allowed = kAllowed.find(name);
    if (allowed == kAllowed.end()) {
      throw WebConfigError("HTTP header \"" + name + "\" can not be configured");
    }
    if (!seen.insert(name).second) {
      throw WebConfigError(Where(entry.first) + ": header " + name + " given twice");
    }
    const std::vector<std::string>& values = allowed->second;
    // The error lists the choices in quotes, parted by a space: for X-Frame-Options it reads
    // ["deny" "sameorigin"].
    if (!values.empty() && std::find(values.begin(), values.end(), value) == values.end()) {
      std::string list;
      for (const std::string& v : values) list += (list.empty() ? "\"" : " \"") + v + "\"";
      throw WebConfigError("invalid value for " + name + ". Expected one of: [" + list +
                           "], but got: \"" + value + "\"");
    }
    // A value with a line break would end the header: no such value is
    // written.
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw WebConfigError(Where(entry.second) + ": header " + name + " holds a line break");
    }
    config.headers.emplace_back(name, value);
  }
}

}  // namespace

// Checks the form of a hash, not whether a password fits it. An empty answer means no problem was
// found; otherwise the text says what is wrong and never contains the whole hash, so it can be
// shown in an error.
std::string BcryptHashProblem(const std::string& hash) {
  // The length check comes first because the fixed positions read below rely on it.
  if (hash.size() < 59) return "hashedSecret too short to be a bcrypted password";
  if (hash[0] != '$') return "invalid hash prefix";
  // Compared as characters, so '3' is refused here while '1' goes on; ParseWebConfig then warns
  // about such a hash.
  if (hash[1] > '2') {
    return std::string("bcrypt algorithm version '") + hash[1] +
           "' requested is newer than current version '2'";
  }
  // The cost starts after the version and its optional letter: in "$2a$10$..." position 2 is 'a',
  // so it is read from position 4 and gives "10"; in "$2$10$..." position 2 is '$' and it is read
  // from position 3.
  std::size_t at = 3;
  if (hash[2] != '$') ++at;
  const std::string cost = hash.substr(at, 2);
  std::size_t digits = 0;
  int number = 0;
  bool negative = false;
  for (std::size_t i = 0; i < cost.size(); ++i) {
    const char c = cost[i];
    // A sign is taken only in front of a digit place: "+5" counts as 5, and "-5" becomes -5 and
    // fails the range check below. Two characters at most keep the number under 100, so it can't
    // overflow.
    if (i == 0 && (c == '+' || c == '-') && cost.size() > 1) {
      negative = c == '-';
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return "the cost is no number";
    number = number * 10 + (c - '0');
    ++digits;
  }
  if (digits == 0) return "the cost is no number";
  if (negative) number = -number;
  if (number < 4 || number > 31) {
    return "cost " + std::to_string(number) + " is outside allowed range (4,31)";
  }
  return "";
}

// The caller must judge by known, not by the returned text: a listed suite can map to an empty
// name, and an unlisted one returns an empty text too.
std::string OpenSslCipherName(const std::string& go_name, bool& known) {
  // Go's tls.CipherSuites(): the suites it calls secure.
  static const std::map<std::string, std::string> kSuites = {
      {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
      {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
      {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
      {"TLS_AES_128_GCM_SHA256", ""},
      {"TLS_AES_256_GCM_SHA384", ""},
      {"TLS_CHACHA20_POLY1305_SHA256", ""},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
      {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
      {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
      {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
  };
  const auto found = kSuites.find(go_name);
  known = found != kSuites.end();
  return known ? found->second : "";
}

// Works on text alone and reads no file; the folder only serves the certificate, key and CA paths
// of the TLS section.
WebConfig ParseWebConfig(const std::string& text, const std::string& folder) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    // yaml-cpp counts lines from 0, people from 1.
    throw WebConfigError("yaml: line " + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
  WebConfig config;
  if (!root || root.IsNull()) return config;  // an empty file: no TLS, no authentication
  if (!root.IsMap()) throw WebConfigError(Where(root) + ": the file is no mapping");
  // Nodes can also throw while they are read, after parsing has succeeded; those errors leave here
  // as WebConfigError too, so callers have one type to catch.
  try {
    OnlyKeys(root, {"tls_server_config", "http_server_config", "basic_auth_users"},
             "web.Config");
    const YAML::Node tls = root["tls_server_config"];
    if (!IsMapOrNull(tls)) throw WebConfigError(Where(tls) + ": tls_server_config is no mapping");
    if (tls && tls.IsMap()) {
      config.tls = ParseTls(tls, folder);
    }
    const YAML::Node http = root["http_server_config"];
    if (!IsMapOrNull(http)) {
      throw WebConfigError(Where(http) + ": http_server_config is no mapping");
    }
    if (http && http.IsMap()) ParseHttp(http, config);
    const YAML::Node users = root["basic_auth_users"];
    if (!IsMapOrNull(users)) throw WebConfigError(Where(users) + ": basic_auth_users is no mapping");
    if (users && users.IsMap()) {
      for (const auto& entry : users) {
        const std::string user = entry.first.Scalar();
        // A user with no hash gives empty text, which fails the length check below, so the file is
        // refused and no user is left without a hash.
        const std::string hash = Text(entry.second, "the hash of user " + user);
        const std::string problem = BcryptHashProblem(hash);
        // The toolkit's words (its bcrypt library's), without the hash.
        if (!problem.empty()) throw WebConfigError("crypto/bcrypt: " + problem);
        // emplace leaves the first entry alone and reports the clash, so a repeated user refuses
        // the file instead of one hash quietly winning.
        if (!config.users.emplace(user, hash).second) {
          throw WebConfigError(Where(entry.first) + ": user " + user + " given twice");
        }
        // Reached only by hashes that passed the form check, for example one starting "$2x$". The
        // user stays in the list, so the name is configured but can't log in, and the file still
        // loads.
        if (hash.compare(0, 4, "$2a$") != 0 && hash.compare(0, 4, "$2b$") != 0 &&
            hash.compare(0, 4, "$2y$") != 0) {
          config.warnings.push_back("the hash of user " + user +
                                    " is no $2a$, $2b$ or $2y$ hash: no password matches it");
        }
      }
    }
  } catch (const YAML::Exception& error) {
    throw WebConfigError("yaml: line " + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
  return config;
}

WebConfig LoadWebConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw WebConfigError("cannot read " + path);
  std::string text;
  // One byte more than allowed is asked for: a file of exactly 1048576 bytes passes, while any
  // longer one fills the extra byte and is refused, without being read to its end.
  text.resize(kMaxFileBytes + 1);
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  // Reaching the end of the file early is the normal case; gcount tells how many bytes came, and
  // the unused rest is cut off before parsing.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) {
    throw WebConfigError("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  return ParseWebConfig(text, FolderOf(path));
}

}  // namespace qzn::exporter
