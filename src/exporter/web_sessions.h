// The Web API sessions the exporter keeps between probes: one login serves
// every probe of a module at a CPU (each login is a security event in the
// CPU's diagnostic buffer and holds one of its few sessions). Every kept
// session is bounded: one per module and CPU, the CPU named by its address
// (the spellings of one CPU share it), at most kPerCpu modules' sessions at
// one CPU, at most a total given; a session that is not logged in after its
// probe holds nothing (no connection, no descriptor) and is dropped at once
// unless it remembers a refused login; a logged-in one is pinged while
// scrapes use it and logged out ten minutes after the last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/config.h"
#include "probe/probe.h"
#include "webclient/web_session.h"

namespace qzn::exporter {

class WebSessions {
 public:
  // Sessions kept at one CPU at most, of different modules (a CPU allows
  // few sessions, and its operators need theirs).
  static constexpr std::size_t kPerCpu = 2;

  explicit WebSessions(std::size_t most);
  ~WebSessions();  // every session logged out (within a few seconds)
  WebSessions(const WebSessions&) = delete;
  WebSessions& operator=(const WebSessions&) = delete;

  // The session for a probe of the module at the CPU (its address and port:
  // "10.0.0.7:443"); the host as the target spells it is where its next
  // connection goes and what its certificate is checked for. Null, with why
  // in refused, when a bound leaves no room.
  std::shared_ptr<web::KeptSession> For(const std::string& module, const std::string& cpu,
                                        const WebAccess& access, std::string& refused);
  // After the probe that took it gave it back: one that is not logged in
  // releases what it holds, and is dropped unless it remembers a refused
  // login.
  void Done(const std::string& module, const std::string& cpu,
            const std::shared_ptr<web::KeptSession>& kept);
  // A configuration was loaded: the sessions of modules whose access
  // (user, password, certificate check) is unchanged are kept; the others
  // are logged out by the keeper. Refused logins are forgotten: the next
  // probe tries again.
  void Reloaded(const Config& config);
  // Logs out every session that is free by `by` (the exporter ends; one in
  // use by a probe that outlives the bound is left to the CPU's own
  // timeout). Stops the keeper first.
  void EndAll(std::chrono::steady_clock::time_point by);
  // Told once per module and CPU when a module finds no room for its
  // session there (a configuration that needs more than the CPU spares).
  // (Copied, not moved: GCC 10 takes a moved std::function for one that may
  // be used uninitialized.)
  void OnNoRoom(const std::function<void(const std::string&)>& warn) { warn_ = warn; }
  // Sessions kept now (logged in or remembering a refused login).
  std::size_t size();

 private:
  struct Entry {
    std::shared_ptr<web::KeptSession> kept;
    WebAccess access;  // its host is not part of it (a spelling)
  };
  void Keep();
  static std::string Key(const std::string& module, const std::string& cpu) {
    return module + "|" + cpu;
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::map<std::string, Entry> kept_;
  std::vector<std::shared_ptr<web::KeptSession>> retired_;  // to be logged out
  std::condition_variable wake_;
  bool stop_ = false;
  bool retire_ = false;  // sessions were retired: the keeper logs them out now
  std::thread keeper_;
  std::function<void(const std::string&)> warn_;
  std::set<std::string> warned_;  // module|cpu told of no room (bounded)
};

}  // namespace qzn::exporter
