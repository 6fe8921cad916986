// A session with a CPU's Web API over one HTTPS connection: login, bulk
// requests with the session's token, logout. The password goes into the
// login request and nowhere else: no trace line, no message holds it.
#pragma once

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
  bool transport = false;  // the server was not reached or did not answer in time
};

class WebSession {
 public:
  WebSession(HttpsClient& client, TraceSink& trace) : client_(client), trace_(trace) {}
  ~WebSession() = default;

  // Api.Login as the user: the token kept for the calls that follow.
  bool Login(const std::string& user, const std::string& password, Deadline deadline,
             SessionError& error);
  // One request of all the calls; a reply per call, in their order.
  bool Bulk(const std::vector<webapi::Call>& calls, Deadline deadline,
            std::vector<webapi::Reply>& replies, SessionError& error);
  // Api.Logout, when logged in; what comes back is only traced.
  void Logout(Deadline deadline);
  bool logged_in() const { return !token_.empty(); }

 private:
  // One POST of a body, its answer's body when the server answered 200.
  bool Exchange(const std::string& body, Deadline deadline, std::string& answer,
                SessionError& error);

  HttpsClient& client_;
  TraceSink& trace_;
  std::string token_;
  std::string user_;
};

}  // namespace qzn::web
