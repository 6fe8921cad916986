#include "webclient/web_session.h"

namespace qzn::web {

bool WebSession::Exchange(const std::string& body, Deadline deadline, std::string& answer,
                          SessionError& error, bool again) {
  HttpAnswer http;
  std::string why;
  // A connection kept from an earlier request may have been closed by the
  // server meanwhile (a CPU that restarted, an idle timeout).
  const bool reused = client_.connected();
  if (!client_.connected()) {
    // The server closed the connection after an answer: again, checked again.
    if (!client_.Connect(deadline, why, error.transport)) {
      error.text = why;
      return false;
    }
  }
  TransportFailure failure = TransportFailure::None;
  if (!client_.Post(kApiPath, token_, body, deadline, http, why, failure)) {
    // Sent once more on a new connection, as HTTP clients do for a request
    // that changes nothing, when the kept one broke without an answer and
    // time is left.
    if (again && reused && failure == TransportFailure::Unreachable &&
        std::chrono::steady_clock::now() < deadline) {
      trace_->Trace("WebAPI the kept connection failed (" + why + "): sent again on a new one");
      return Exchange(body, deadline, answer, error, false);
    }
    error.text = "the web server: " + why;
    error.transport = failure;
    return false;
  }
  if (http.status != 200) {
    error.text = "the web server answered HTTP status " + std::to_string(http.status) +
                 " (not 200) to " + kApiPath;
    return false;
  }
  answer = std::move(http.body);
  return true;
}

bool WebSession::Login(const std::string& user, const std::string& password, Deadline deadline,
                       SessionError& error) {
  trace_->Trace("WebAPI Api.Login as user " + user);
  std::string body =
      webapi::CallBody({"Api.Login", {{"user", user}, {"password", password}}});
  std::string answer;
  const bool exchanged = Exchange(body, deadline, answer, error);
  // The request held the password: not kept longer than needed.
  std::fill(body.begin(), body.end(), '\0');
  if (!exchanged) return false;
  std::string why;
  const webapi::Reply reply = webapi::ParseAnswer(answer, why);
  if (!why.empty()) {
    error.text = "login: " + why;
    return false;
  }
  if (!reply.ok) {
    error.code = reply.code;
    error.text = reply.code == webapi::kLoginFailed || reply.code == webapi::kPasswordExpired
                     ? "login failed for user " + user + ": " + webapi::ErrorText(reply)
                     : "login as user " + user + ": " + webapi::ErrorText(reply);
    return false;
  }
  const auto field = reply.result.is_object() ? reply.result.find("token") : reply.result.end();
  const std::string token = reply.result.is_object() && field != reply.result.end() &&
                                    field->is_string()
                                ? field->get<std::string>()
                                : std::string();
  if (token.empty() || token.size() > 256) {
    error.text = "login: the answer holds no token";
    return false;
  }
  token_ = token;
  user_ = user;
  trace_->Trace("WebAPI logged in as user " + user);
  return true;
}

bool WebSession::Bulk(const std::vector<webapi::Call>& calls, Deadline deadline,
                      std::vector<webapi::Reply>& replies, SessionError& error) {
  // A monitor only reads: a method off the list is not sent, nor is any
  // call of its request.
  for (const webapi::Call& call : calls) {
    if (!webapi::MethodAllowed(call.method)) {
      error.text = "the method " + call.method +
                   " is not one a monitor sends (it only reads): the request was not sent";
      trace_->Trace("WebAPI " + error.text);
      return false;
    }
  }
  std::string methods;
  for (const webapi::Call& call : calls) methods += (methods.empty() ? "" : ", ") + call.method;
  trace_->Trace("WebAPI request: " + methods);
  std::string answer;
  if (!Exchange(webapi::BulkBody(calls), deadline, answer, error, true)) return false;
  std::string why;
  replies = webapi::ParseBulkAnswer(answer, calls.size(), why);
  if (!why.empty()) {
    error.text = why;
    return false;
  }
  return true;
}

bool WebSession::Ping(Deadline deadline) {
  std::string answer;
  SessionError error;
  if (!Exchange(webapi::CallBody({"Api.Ping", nullptr}), deadline, answer, error, true)) {
    trace_->Trace("WebAPI keep-alive of user " + user_ + " failed: " + error.text);
    return false;
  }
  return true;
}

void WebSession::Logout(Deadline deadline) {
  if (token_.empty()) return;
  std::string answer;
  SessionError error;
  const bool done = Exchange(webapi::CallBody({"Api.Logout", nullptr}), deadline, answer, error);
  token_.clear();
  trace_->Trace(done ? "WebAPI logged out user " + user_
                    : "WebAPI logout of user " + user_ + " failed: " + error.text);
}

}  // namespace qzn::web
