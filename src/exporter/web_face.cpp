/*
 * Keeps one immutable state made from the web configuration and swaps in a new one when the file's
 * stamp differs, so a request that holds the old pointer goes on with it undisturbed. A caller
 * takes the state from Current, looks at its error, then hands it to Allowed with the
 * Authorization header. Allowed decodes the header and has Check find the verdict. State, verdict
 * cache and bcrypt have a mutex each, and no two of them are held together.
 */
#include "exporter/web_face.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "exporter/web_tls.h"

namespace qzn::exporter {

namespace {

constexpr std::size_t kCachedVerdicts = 100;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string Sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

// On false, user and password are left as they were. "Basic YTpi" gives user "a" and password "b".
bool ParseBasicAuthorization(std::string_view header, std::string& user, std::string& password) {
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return false;
    }
  }
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  // At most two "=" are taken off as padding; a third stays and is refused below as no Base64
  // character.
  std::size_t end = encoded.size();
  while (end > 0 && encoded[end - 1] == '=' && encoded.size() - end < 2) --end;
  if (encoded.size() % 4 != 0 || end == 0) return false;
  std::string decoded;
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int value = Base64Value(encoded[i]);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    // After "YT" there are 12 bits: the upper 8 are 97, "a", and 4 wait for the next character. At
    // most 12 bits are ever unread, so older ones may fall off the top of bits.
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Split at the first colon, so a password may hold colons: "a:b:c" is user "a" with password
  // "b:c".
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

WebState LoadWebState(const std::string& path) {
  WebState state;
  state.config = LoadWebConfig(path);
  if (state.config.tls) state.tls = MakeTlsContext(*state.config.tls);
  return state;
}

WebFace::WebFace(std::string path, Log& log) : path_(std::move(path)), log_(log) {
  if (path_.empty()) {
    state_ = std::make_shared<const WebState>();
    return;
  }
  // Stamped before the load: a file changed while it is being read then differs from this stamp,
  // and the next Current reads it again.
  Stamp stamp;
  StampOf(stamp);
  // At start a refused file stops the exporter: thrown on.
  state_ = Load();
  stamp_ = stamp;
}

std::shared_ptr<const WebState> WebFace::Load() {
  auto state = std::make_shared<const WebState>(LoadWebState(path_));
  for (const std::string& warning : state->config.warnings) {
    log_.Write(Level::Warn, "web configuration", {{"file", path_}, {"warning", warning}});
  }
  return state;
}

// Device and inode tell a file renamed into place from the old one even when size and time agree.
bool WebFace::StampOf(Stamp& stamp) const {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return false;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

void WebFace::Read(const Stamp& stamp) {
  try {
    state_ = Load();
    log_.Write(Level::Info, "web configuration read again", {{"file", path_}});
  } catch (const WebConfigError& failure) {
    // This state has no users, so Allowed would let everyone in: error must be looked at first.
    auto state = std::make_shared<WebState>();
    state->error = failure.what();
    log_.Write(Level::Error, "web configuration refused; requests are answered 500 until it is good",
               {{"file", path_}, {"error", state->error}});
    state_ = std::move(state);
  }
  // Recorded for a refused file too, so it is read and logged once, not on every request.
  stamp_ = stamp;
}

std::shared_ptr<const WebState> WebFace::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return state_;
  Stamp stamp;
  if (!StampOf(stamp)) {
    // Only the first failure is logged; while error is set, later calls return the same state.
    if (state_->error.empty()) {
      auto state = std::make_shared<WebState>();
      state->error = "cannot read " + path_;
      log_.Write(Level::Error, "web configuration refused; requests are answered 500 until it is good",
                 {{"file", path_}, {"error", state->error}});
      state_ = std::move(state);
      // An empty stamp makes the file count as changed when it is back, even if it is the very
      // same one.
      stamp_ = Stamp{};
    }
    return state_;
  }
  if (!(stamp == stamp_)) Read(stamp);
  return state_;
}

bool WebFace::Reload(std::string& error) {
  if (path_.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  Stamp stamp;
  StampOf(stamp);
  Read(stamp);
  error = state_->error;
  return error.empty();
}

std::optional<bool> WebFace::Check(const std::string& user, const std::string& password,
                                   const std::string& hash) {
  // With the hash in the key, a verdict found before a user's hash changed no longer matches. The
  // map holds digests, not passwords.
  const std::string key = Sha256(user + '\0' + hash + '\0' + password);
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto found = verdicts_.find(key);
    if (found != verdicts_.end()) return found->second;
  }
  bool good = false;
  {
    // bcrypt takes its time on purpose: one at a time, and none waits.
    std::unique_lock<std::mutex> lock(bcrypt_mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    // On the heap because crypt_data is large for a thread's stack, and zeroed as crypt_r needs
    // it.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r reports failure as null or a text starting with "*". The lengths must agree first,
    // since CRYPTO_memcmp reads hash.size() bytes of both.
    good = out != nullptr && out[0] != '*' && std::strlen(out) == hash.size() &&
           CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  }
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // Another thread may have stored the same key meanwhile; queuing only new keys keeps order_ and
  // verdicts_ in step.
  if (verdicts_.emplace(key, good).second) {
    order_.push_back(key);
    while (order_.size() > kCachedVerdicts) {
      verdicts_.erase(order_.front());
      order_.pop_front();
    }
  }
  return good;
}

WebFace::Verdict WebFace::Allowed(const WebState& state, std::string_view authorization) {
  const std::map<std::string, std::string>& users = state.config.users;
  if (users.empty()) return Verdict::Allowed;
  std::string user, password;
  if (!ParseBasicAuthorization(authorization, user, password)) return Verdict::Refused;
  const auto found = users.find(user);
  if (found != users.end()) {
    const std::optional<bool> good = Check(user, password, found->second);
    return !good ? Verdict::Busy : *good ? Verdict::Allowed : Verdict::Refused;
  }
  {
    // Held only in this block: Check takes the same mutex again, and it is not recursive.
    std::unique_lock<std::mutex> lock(bcrypt_mutex_, std::try_to_lock);
    if (!lock) return Verdict::Busy;
    if (fake_hash_.empty()) {
      char salt[CRYPT_GENSALT_OUTPUT_SIZE];
      if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) != nullptr) {
        auto data = std::make_unique<crypt_data>();
        if (const char* out = crypt_r("not a password", salt, data.get())) fake_hash_ = out;
      }
    }
  }
  // The same time as a known user's; refused whatever its verdict.
  return Check(user, password, fake_hash_).has_value() ? Verdict::Refused : Verdict::Busy;
}

}  // namespace qzn::exporter
