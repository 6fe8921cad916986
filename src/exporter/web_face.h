// The exporter's web face as its web configuration sets it: whether a
// connection speaks TLS (and with which context), whether a request's
// basic authentication lets it in, the headers of every answer. The file
// is read at start (a bad one stops the start), read again when it changed
// (looked at on every request and every new connection, so a renewed
// certificate or a changed password needs no restart) and on reload. A file
// that turned bad is logged once and every request is answered 500 until it
// is good again: never served with less protection than it asks for.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "exporter/log.h"
#include "exporter/web_config.h"

namespace qzn::exporter {

struct WebState {
  WebConfig config;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  std::string error;  // not empty: the file is refused now; requests get a 500
};

// The file read and judged whole, as promtool does: its text, then its TLS
// files made into the context; WebConfigError when refused.
WebState LoadWebState(const std::string& path);

class WebFace {
 public:
  // path empty: plain HTTP, no authentication, nothing read.
  // WebConfigError when the file is refused at start.
  WebFace(std::string path, Log& log);

  // The state for a new connection or request, the file read again first
  // when it changed.
  std::shared_ptr<const WebState> Current();
  // Reads the file again whether or not it changed (reload); false with why
  // when it is refused (the state then answers 500).
  bool Reload(std::string& error);
  // Whether the Authorization header's user and password are among the
  // state's users. Without users, always. A bcrypt check per user,
  // password and hash is done once: the verdict is kept (good and bad, at
  // most 100, the oldest going first). One bcrypt runs at a time, and a
  // request that needs one while another runs is Busy at once instead of
  // waiting: the exporter has two I/O threads, and clients that send wrong
  // passwords must not hold both, while a kept verdict needs no bcrypt. An
  // unknown user costs a bcrypt too, so timing does not tell users apart.
  enum class Verdict { Allowed, Refused, Busy };
  Verdict Allowed(const WebState& state, std::string_view authorization);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Stamp& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modified_ns == other.modified_ns;
    }
  };
  bool StampOf(Stamp& stamp) const;
  void Read(const Stamp& stamp);  // with mutex_ held
  std::shared_ptr<const WebState> Load();  // the file, its warnings logged; throws
  // The verdict, kept or found now; absent when another bcrypt runs.
  std::optional<bool> Check(const std::string& user, const std::string& password,
                            const std::string& hash);

  const std::string path_;
  Log& log_;
  std::mutex mutex_;
  std::shared_ptr<const WebState> state_;
  Stamp stamp_;

  std::mutex cache_mutex_;
  std::map<std::string, bool> verdicts_;  // SHA-256 of user, hash and password
  std::list<std::string> order_;           // oldest first
  std::mutex bcrypt_mutex_;
  std::string fake_hash_;  // an unknown user's password is checked against it
};

// The user and password of a "Basic" Authorization header; false when it
// is none.
bool ParseBasicAuthorization(std::string_view header, std::string& user, std::string& password);

}  // namespace qzn::exporter
