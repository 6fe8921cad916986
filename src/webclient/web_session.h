// A session with a CPU's Web API over one HTTPS connection: login, bulk
// requests with the session's token, logout. The password goes into the
// login request and nowhere else: no trace line, no message holds it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/trace_sink.h"
#include "webapi/jsonrpc.h"
#include "webclient/https_client.h"

namespace qzn::web {

// The path of the Web API's JSON-RPC endpoint.
constexpr const char* kApiPath = "/api/jsonrpc";

// Why a step of the session failed: in words, and the CPU's error code when
// it sent one (0 otherwise).
struct SessionError {
  std::string text;
  int code = 0;
  // How the transport failed (None: the server answered, the answer failed).
  TransportFailure transport = TransportFailure::None;
};

class WebSession {
 public:
  WebSession(HttpsClient& client, TraceSink& trace) : client_(client), trace_(&trace) {}
  ~WebSession() = default;
  // Where the session's trace lines go from now (a kept session serves one
  // probe after the other).
  void SetTrace(TraceSink& trace) { trace_ = &trace; }

  // Api.Login as the user: the token kept for the calls that follow.
  bool Login(const std::string& user, const std::string& password, Deadline deadline,
             SessionError& error);
  // One request of all the calls; a reply per call, in their order.
  bool Bulk(const std::vector<webapi::Call>& calls, Deadline deadline,
            std::vector<webapi::Reply>& replies, SessionError& error);
  // Api.Logout, when logged in; what comes back is only traced.
  void Logout(Deadline deadline);
  // Api.Ping with the token: keeps the session alive (a CPU ends one idle
  // for 120 s). False when the CPU did not answer.
  bool Ping(Deadline deadline);
  // The token is no longer valid (the CPU answered code 2): a new login is
  // needed; nothing is sent.
  void Forget() { token_.clear(); }
  bool logged_in() const { return !token_.empty(); }
  const std::string& user() const { return user_; }
  const std::string& token() const { return token_; }

 private:
  // One POST of a body, its answer's body when the server answered 200.
  // again: a request that only reads, sent once more on a new connection
  // when a kept one fails before its answer (never a login's).
  bool Exchange(const std::string& body, Deadline deadline, std::string& answer,
                SessionError& error, bool again = false);

  HttpsClient& client_;
  TraceSink* trace_;
  std::string token_;
  std::string user_;
};

// A session kept open between the probes of one CPU (an exporter's): one
// login serves them all, as every login writes a security event into the
// CPU's diagnostic buffer and holds one of its sessions. One user at a time
// (a probe, or the keep-alive) takes it, and gives it back.
struct KeptSession {
  KeptSession(const std::string& host, std::uint16_t port, const TlsCheck& check,
              TraceSink& trace)
      : client(host, port, check), session(client, trace) {}
  // Taken when free by then (false: still in use); taken only if free now.
  bool Take(std::chrono::steady_clock::time_point by) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_until(lock, by, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  bool TryTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    free_.notify_one();
  }

  HttpsClient client;
  WebSession session;
  std::chrono::steady_clock::time_point last_used{};
  // When a login did not help against code 2 (the user lacks a right): no
  // new login for every probe until this time.
  std::chrono::steady_clock::time_point no_login_before{};
  // When the CPU refused the login itself (a wrong user or password, code
  // 100; a password to change, 102): why, and no new login until then (each
  // failed login is a security event in the CPU's diagnostic buffer).
  std::string login_refused;
  std::chrono::steady_clock::time_point no_login_until{};
  // The methods the CPU lists (Api.Browse), asked once per login; absent
  // when it could not tell.
  bool methods_asked = false;
  std::optional<std::vector<std::string>> methods;
  // The user sessions the CPU allows at once (Api.GetQuantityStructures,
  // asked with Api.Browse), 0 until it told; read by the exporter's
  // bookkeeping while a probe may be using the session.
  std::atomic<long long> max_user_sessions{0};

 private:
  // A flag and a condition rather than a timed mutex: its timed lock is
  // one ThreadSanitizer does not see, which would hide the order it gives.
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

}  // namespace qzn::web
