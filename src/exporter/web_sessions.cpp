#include "exporter/web_sessions.h"

#include <algorithm>
#include <utility>

namespace qzn::exporter {

namespace {

using Clock = std::chrono::steady_clock;

// How the keeper treats a session idle for so long: pinged within the
// token's lifetime (a CPU ends a session idle for 120 s), logged out when
// no scrape has used it for ten minutes.
constexpr std::chrono::seconds kPingAfter{50};
constexpr std::chrono::seconds kLogOutAfter{600};
// Each logout or ping the keeper sends is bounded by this.
constexpr std::chrono::seconds kKeeperCall{5};

// The same access but for the host and port (the CPU, which the session's
// key names).
bool SameAccess(const WebAccess& a, const WebAccess& b) {
  return a.user == b.user && a.password && b.password && *a.password == *b.password &&
         a.tls.mode == b.tls.mode && a.tls.ca_file == b.tls.ca_file &&
         a.tls.fingerprint == b.tls.fingerprint;
}

// Logs out (when logged in) and releases what the session holds; the
// caller has taken it.
void End(web::KeptSession& kept, Clock::time_point by) {
  kept.session.Logout(by);
  kept.client.Release();
}

}  // namespace

WebSessions::WebSessions(std::size_t most) : most_(std::max<std::size_t>(most, 1)) {
  keeper_ = std::thread([this] { Keep(); });
}

WebSessions::~WebSessions() { EndAll(Clock::now() + std::chrono::seconds(3)); }

std::shared_ptr<web::KeptSession> WebSessions::For(const std::string& module,
                                                   const std::string& cpu,
                                                   const WebAccess& access,
                                                   std::string& refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Key(module, cpu);
  const auto it = kept_.find(key);
  if (it != kept_.end()) {
    if (SameAccess(it->second.access, access)) return it->second.kept;
    // The module's access changed (a reload the keeper has not seen yet).
    retired_.push_back(std::move(it->second.kept));
    kept_.erase(it);
    retire_ = true;
    wake_.notify_all();
  }
  std::vector<std::string> here;
  const std::string suffix = "|" + cpu;
  for (const auto& [other, entry] : kept_) {
    if (other.size() > suffix.size() &&
        other.compare(other.size() - suffix.size(), suffix.size(), suffix) == 0) {
      here.push_back(other.substr(0, other.size() - suffix.size()));
    }
  }
  // At most kPerCpu, and no more than a quarter of the sessions the CPU
  // allows (at least one) once a session there learned how many.
  std::size_t room = kPerCpu;
  std::optional<long long> allowed;
  for (const auto& [other, entry] : kept_) {
    if (other.size() > suffix.size() &&
        other.compare(other.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        entry.kept->max_user_sessions > 0) {
      allowed = entry.kept->max_user_sessions.load();
    }
  }
  if (allowed) room = std::min(room, static_cast<std::size_t>(std::max(1LL, *allowed / 4)));
  if (here.size() >= room) {
    std::string modules;
    for (const std::string& name : here) modules += (modules.empty() ? "" : ", ") + name;
    refused = "the exporter keeps " + std::to_string(here.size()) +
              " Web API sessions at " + cpu + " already (modules " + modules + ")" +
              (allowed ? ", a quarter of the " + std::to_string(*allowed) + " the CPU allows"
                       : std::string()) +
              ": a CPU allows few, and operators need theirs";
    if (warned_.size() >= 1024) warned_.clear();
    if (warned_.insert(key).second && warn_) {
      warn_("module " + module + " needs one more Web API session at " + cpu + " than " +
            (allowed ? "a quarter of the " + std::to_string(*allowed) + " sessions it allows"
                     : "the " + std::to_string(kPerCpu) + " kept at one CPU") +
            ": its probes fail; read that CPU with fewer modules");
    }
    return nullptr;
  }
  if (kept_.size() >= most_) {
    refused = "the exporter keeps " + std::to_string(kept_.size()) +
              " Web API sessions already, as many as it keeps at once";
    return nullptr;
  }
  Entry entry{std::make_shared<web::KeptSession>(access.host, access.port, access.tls, NoTrace()),
              access};
  auto kept = entry.kept;
  kept_.emplace(key, std::move(entry));
  return kept;
}

void WebSessions::Done(const std::string& module, const std::string& cpu,
                       const std::shared_ptr<web::KeptSession>& kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = kept_.find(Key(module, cpu));
  // Only when no one else holds it (another probe waiting for it, the
  // keeper): the map's reference and the caller's.
  if (it == kept_.end() || it->second.kept != kept || kept.use_count() > 2) return;
  if (kept->session.logged_in()) return;
  if (kept->login_refused.empty()) {
    kept_.erase(it);  // its last reference is the caller's
  } else {
    kept->client.Release();  // the refusal is remembered, nothing else held
  }
}

void WebSessions::Reloaded(const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    const std::string module = it->first.substr(0, it->first.find('|'));
    const auto found = config.modules.find(module);
    const bool same = found != config.modules.end() && found->second.plan.web &&
                      SameAccess(*found->second.plan.web, it->second.access);
    // A session that is not logged in (one that remembers a refused login)
    // goes too: the next probe may log in at once. (One a probe uses now is
    // asked only whether its access changed.)
    web::KeptSession& kept = *it->second.kept;
    bool keep = same;
    if (same && kept.TryTake()) {
      keep = kept.session.logged_in();
      kept.Give();
    }
    if (keep) {
      ++it;
    } else {
      retired_.push_back(std::move(it->second.kept));
      it = kept_.erase(it);
      retire_ = true;
    }
  }
  wake_.notify_all();
}

void WebSessions::Keep() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Every 15 s, and at once when sessions were retired.
    wake_.wait_for(lock, std::chrono::seconds(15), [this] { return stop_ || retire_; });
    if (stop_) return;
    retire_ = false;
    // Logged out and pinged outside the lock: a probe looking up its
    // session does not wait for another CPU's answer.
    std::vector<std::shared_ptr<web::KeptSession>> retired;
    retired.swap(retired_);
    std::vector<std::pair<std::string, std::shared_ptr<web::KeptSession>>> sessions;
    for (const auto& [key, entry] : kept_) sessions.emplace_back(key, entry.kept);
    lock.unlock();
    std::vector<std::shared_ptr<web::KeptSession>> still_in_use;
    for (const auto& kept : retired) {
      if (!kept->TryTake()) {
        still_in_use.push_back(kept);
        continue;
      }
      End(*kept, Clock::now() + kKeeperCall);
      kept->Give();
    }
    std::vector<std::string> ended;
    for (const auto& [key, kept] : sessions) {
      if (!kept->TryTake()) continue;  // a probe uses it
      const auto now = Clock::now();
      const auto unused = now - kept->last_used;
      if (kept->session.logged_in() && unused > kLogOutAfter) {
        End(*kept, now + kKeeperCall);
        ended.push_back(key);
      } else if (kept->session.logged_in() && unused > kPingAfter) {
        kept->session.Ping(now + kKeeperCall);
      } else if (!kept->session.logged_in() &&
                 (kept->login_refused.empty() || now >= kept->no_login_until)) {
        kept->client.Release();
        ended.push_back(key);
      }
      kept->Give();
    }
    lock.lock();
    retired_.insert(retired_.end(), still_in_use.begin(), still_in_use.end());
    for (const std::string& key : ended) {
      const auto it = kept_.find(key);
      // Not when a probe took it since (it logs in again and keeps it):
      // the map's reference and the one in `sessions`.
      if (it == kept_.end() || it->second.kept.use_count() > 2) continue;
      if (!it->second.kept->session.logged_in()) kept_.erase(it);
    }
    // (A retired session still in use is logged out at the next round.)
    sessions.clear();
  }
}

void WebSessions::EndAll(Clock::time_point by) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (keeper_.joinable()) keeper_.join();
  std::vector<std::shared_ptr<web::KeptSession>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, entry] : kept_) all.push_back(std::move(entry.kept));
    all.insert(all.end(), retired_.begin(), retired_.end());
    kept_.clear();
    retired_.clear();
  }
  // One bound for them all: CPUs that answer are logged out in moments,
  // many that do not cannot hold the end (the CPU ends a session idle for
  // 120 s itself).
  for (const auto& kept : all) {
    if (!kept->Take(by)) continue;
    End(*kept, by);
    kept->Give();
  }
}

std::size_t WebSessions::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

}  // namespace qzn::exporter
