// The probe over a CPU's Web API, the way in: one session (its own, or one
// an exporter keeps), what the CPU lists (Api.Browse), the readings' calls
// in two requests at most (what needs nothing first, then what needs
// those: each reading's unit in web_readings.cpp says which), a new login
// when a kept session's token has ended, the monitor's password expiry.
// The readings themselves, their channels, values and judgements, are the
// units' and the decoders' in webapi/. The session is logged out on every
// path: every login writes a security event into the CPU's diagnostic
// buffer and holds one of its few sessions until it times out.
#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "probe/probe_session.h"
#include "probe/readings.h"
#include "probe/web_reading.h"
#include "util/text.h"
#include "webapi/decode.h"
#include "webclient/web_session.h"

namespace qzn {

namespace {

using webapi::Call;
using webapi::Reply;
using Json = nlohmann::json;

// What a failure of the way in is to the monitor: a certificate that failed
// its check is the settings' to mend (the CA file, the pin); a CPU not
// reached, or not answering in time, is unreachable; otherwise the kind
// the step gives.
Failure FailureOf(web::TransportFailure transport, Failure otherwise) {
  switch (transport) {
    case web::TransportFailure::NotTrusted:
      return Failure::Configuration;
    case web::TransportFailure::Unreachable:
    case web::TransportFailure::Timeout:
      return Failure::Unreachable;
    case web::TransportFailure::NotHttp:
    case web::TransportFailure::None:
      break;
  }
  return otherwise;
}

// The session of a one-shot run that is open now, for LogOutOnEnd: where
// it is and its token, all a logout needs (not the user's password).
struct OpenSession {
  std::mutex mutex;
  std::string host;
  std::uint16_t port = 0;
  web::TlsCheck tls;
  std::string token;
};
OpenSession& TheOpenSession() {
  static OpenSession open;
  return open;
}
void SetOpenSession(const WebAccess* access, const std::string& token) {
  OpenSession& open = TheOpenSession();
  std::lock_guard<std::mutex> lock(open.mutex);
  open.host = access != nullptr ? access->host : std::string();
  open.port = access != nullptr ? access->port : 0;
  open.tls = access != nullptr ? access->tls : web::TlsCheck{};
  open.token = token;
}

// The methods the CPU lists (Api.Browse), when it told.
using Listed = std::optional<std::vector<std::string>>;

// A request and its replies; false (reported) when it gave none. A method
// the CPU does not list is not sent: its reply is -32601, as the CPU would
// answer it.
bool Request(ProbeSession& probe, web::WebSession& session, const std::vector<Call>& calls,
             web::Deadline deadline, std::vector<Reply>& replies, const Listed& listed) {
  std::vector<Call> sent;
  std::vector<std::size_t> sent_at;
  replies.assign(calls.size(),
                 Reply{false, nullptr, webapi::kMethodNotFound, "not listed by the CPU"});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (listed && std::find(listed->begin(), listed->end(), calls[i].method) == listed->end()) {
      probe.report.Trace("WebAPI " + calls[i].method +
                         ": not listed by the CPU's Api.Browse, not sent");
      continue;
    }
    sent.push_back(calls[i]);
    sent_at.push_back(i);
  }
  if (sent.empty()) return true;
  probe.report.Step("WebAPI Request");
  web::SessionError error;
  std::vector<Reply> got;
  if (session.Bulk(sent, deadline, got, error)) {
    for (std::size_t j = 0; j < got.size() && j < sent_at.size(); ++j) {
      replies[sent_at[j]] = std::move(got[j]);
    }
    return true;
  }
  const std::string text = "WebAPI request failed: " + error.text;
  probe.report.Trace(text);
  // Not reached in time is the CPU unreachable; an answer that is none is
  // no data.
  Fail(probe, text, FailureOf(error.transport, Failure::NoData), Told::Always);
  return false;
}

// The least time a kept session's login is given, whatever the scrape left:
// a CPU hashes the password slowly, and a login given up before its answer
// leaves a session open on the CPU that no one can log out.
constexpr std::chrono::seconds kKeptLoginTime{10};
// How long a kept session tries no login after the CPU refused one.
constexpr std::chrono::minutes kLoginBackOff{10};

// Logs in; a failure reported. True when logged in.
bool LogIn(ProbeSession& probe, web::WebSession& session, web::Deadline deadline,
           web::KeptSession* kept) {
  const WebAccess& access = *probe.plan.web;
  probe.report.Step("Login");
  const auto now = std::chrono::steady_clock::now();
  if (kept != nullptr && !kept->login_refused.empty() && now < kept->no_login_until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(kept->no_login_until - now).count() + 1;
    const std::string text = "WebAPI " + kept->login_refused + "; no new login for " +
                             std::to_string(left) +
                             " s (a refused login is not tried at every scrape)";
    probe.report.Trace(text);
    Fail(probe, text, Failure::Configuration, Told::Always);
    return false;
  }
  web::SessionError error;
  if (session.Login(access.user, access.password ? *access.password : std::string(),
                    kept != nullptr ? std::max(deadline, now + kKeptLoginTime) : deadline,
                    error)) {
    if (kept == nullptr) SetOpenSession(&access, session.token());
    if (kept != nullptr) {
      kept->login_refused.clear();
      // A new login may follow a restart, a firmware update among them.
      kept->methods_asked = false;
    }
    return true;
  }
  const std::string text = "WebAPI " + error.text;
  probe.report.Trace(text);
  if (kept != nullptr && (error.code == webapi::kLoginFailed || error.code == webapi::kPasswordExpired)) {
    kept->login_refused = error.text;
    kept->no_login_until = std::chrono::steady_clock::now() + kLoginBackOff;
  }
  const bool settings = error.code == webapi::kLoginFailed ||
                        error.code == webapi::kPermissionDenied || error.code == webapi::kPasswordExpired;
  Fail(probe, text,
       settings ? Failure::Configuration
       : error.code == webapi::kNoResources || error.code == webapi::kSystemBusy
           ? Failure::Unreachable
           : FailureOf(error.transport, Failure::NoData),
       Told::Always);
  return false;
}

bool AnyDenied(const std::vector<Reply>& replies) {
  return std::any_of(replies.begin(), replies.end(),
                     [](const Reply& r) { return r.code == webapi::kPermissionDenied; });
}

// The session a probe reads through: its own, or one kept between probes;
// for a kept one, whether a new login may be tried on code 2.
struct SessionUse {
  web::WebSession& session;
  web::KeptSession* kept;
  bool reused;  // logged in by an earlier probe
};

void Measure(ProbeSession& probe, WebReadings& wanted, SessionUse use, web::Deadline deadline) {
  web::WebSession& session = use.session;
  const ProbePlan& plan = probe.plan;
  if (!wanted.without_source.empty()) {
    std::string names;
    for (const std::string& name : wanted.without_source) {
      names += (names.empty() ? "" : ", ") + name;
    }
    Fail(probe,
         names + ": not read over the CPU's Web API (it has no source for " +
             (wanted.without_source.size() == 1 ? "it" : "them") +
             "); read over S7 (SPS-Access.: S7)",
         Failure::Configuration, Told::Always);
    return;
  }
  for (const TagDefinition& tag : plan.tags) {
    const std::string mismatch = TagWayMismatch(tag, true, "SPS-Access.: WebAPI");
    if (!mismatch.empty()) {
      Fail(probe, "Tag " + tag.name + " (" + tag.address_text + "): " + mismatch,
           Failure::Configuration, Told::Always);
      return;
    }
  }
  // What the CPU has (Api.Browse, no right needed), once per session: a
  // method it does not list is never sent. A CPU that cannot tell (a
  // firmware before it) is sent every method, and answers -32601 to one it
  // lacks.
  bool own_asked = false;
  Listed own_methods;
  bool& asked = use.kept != nullptr ? use.kept->methods_asked : own_asked;
  Listed& listed = use.kept != nullptr ? use.kept->methods : own_methods;
  if (!asked) {
    std::vector<Reply> answer;
    // A kept session learns how many sessions the CPU allows, so that the
    // exporter holds no more of them than operators can spare.
    std::vector<Call> browse = {{"Api.Browse", nullptr}};
    if (use.kept != nullptr) browse.push_back({"Api.GetQuantityStructures", nullptr});
    if (!Request(probe, session, browse, deadline, answer, std::nullopt)) return;
    if (use.kept != nullptr && answer.size() > 1 && answer[1].ok &&
        answer[1].result.is_object()) {
      const auto most = answer[1].result.find("webapi_max_parallel_user_sessions");
      if (most != answer[1].result.end() && most->is_number_unsigned() &&
          most->get<std::uint64_t>() > 0 && most->get<std::uint64_t>() < 100000) {
        use.kept->max_user_sessions = static_cast<long long>(most->get<std::uint64_t>());
      }
    }
    asked = true;
    listed.reset();
    if (answer[0].ok && answer[0].result.is_array()) {
      listed.emplace();
      for (const Json& entry : answer[0].result) {
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        if (entry.is_object() && name != entry.end() && name->is_string()) {
          listed->push_back(name->get<std::string>());
        }
      }
      // A list without the methods every CPU has is none to go by.
      if (std::find(listed->begin(), listed->end(), "Plc.ReadOperatingMode") == listed->end()) {
        listed.reset();
      }
    }
    if (!listed) probe.report.Trace("WebAPI Api.Browse told nothing: every method is sent");
  }
  WebCalls calls(probe);
  calls.listed = listed ? &*listed : nullptr;
  for (auto& reading : wanted.readings) reading.second->Ask(calls);
  // When the monitor's own password expires (firmware 4.0), told in every
  // run: a monitor whose login stops working stops watching.
  const bool session_info_listed =
      !listed || std::find(listed->begin(), listed->end(), "Api.GetSessionInfo") != listed->end();
  const std::size_t session_info =
      session_info_listed ? calls.First("Api.GetSessionInfo") : WebCalls::kNone;
  // A kept session's token may have ended (the CPU restarted, or it sat
  // idle too long): the first request tells, so it is never empty then.
  if (use.reused && calls.first.empty()) calls.First("Plc.ReadOperatingMode");
  std::vector<Reply>& replies = calls.first_replies;
  if (!calls.first.empty() &&
      !Request(probe, session, calls.first, deadline, replies, listed)) {
    return;
  }
  // This host's clock as close to the CPU's answer as can be.
  calls.host_utc = platform::UtcCalendarTime();
  const auto now_steady = std::chrono::steady_clock::now();
  if (use.reused && AnyDenied(replies) && now_steady >= use.kept->no_login_before) {
    probe.report.Trace("WebAPI permission denied with the kept session: logging in again");
    session.Forget();
    if (!LogIn(probe, session, deadline, use.kept)) return;
    if (!Request(probe, session, calls.first, deadline, replies, listed)) return;
    calls.host_utc = platform::UtcCalendarTime();
    // Still denied: the user lacks a right; not a login for every probe.
    if (AnyDenied(replies)) use.kept->no_login_before = now_steady + std::chrono::minutes(10);
  }
  // What the second request needs from the first.
  calls.Understand();
  for (auto& reading : wanted.readings) reading.second->AskLater(calls);
  if (!calls.second.empty() &&
      !Request(probe, session, calls.second, deadline, calls.second_replies, listed)) {
    return;
  }
  calls.now_utc = platform::UtcCalendarTime();
  if (session_info != WebCalls::kNone) {
    const Reply& info = replies[session_info];
    if (info.ok) {
      calls.Decode("WebAPI Api.GetSessionInfo", [&](WalkOutput& out) {
        webapi::DecodeSessionInfo(info.result, calls.host_utc, out);
      });
    } else {
      probe.report.Trace("WebAPI Api.GetSessionInfo: " + webapi::ErrorText(info) +
                         ", the password's expiry not known");
    }
  }
  // The readings in turn, each part named; after a failure the rest are
  // not read.
  for (auto& [part, reading] : wanted.readings) {
    if (probe.errors_reported) break;
    EnterPart(probe, part);
    reading->Read(calls);
  }
}

}  // namespace

bool RunWebProbe(const ProbePlan& plan, std::optional<Deadline> deadline, ProbeReport& report,
                 web::KeptSession* kept) {
  const WebAccess& access = *plan.web;
  // Without a deadline of the caller's, the library's own: 25 s.
  const Deadline by = deadline.value_or(std::chrono::steady_clock::now() + std::chrono::seconds(25));
  ProbeSession probe{plan, report, nullptr, false, {}, {}, {}, {}, {}, {}};
  WebReadings wanted = WebReadingsOf(plan);
  const bool any = !wanted.readings.empty() || !wanted.without_source.empty();
  probe.report.EmptyReason(any ? "the CPU's answers held no value to judge"
                               : "no reading keyword on the command line (keywords, case "
                                 "matters: " + KeywordsText() + ")");
  probe.selector = plan.selector;
  std::optional<web::HttpsClient> own_client;
  std::optional<web::WebSession> own_session;
  web::HttpsClient* client = nullptr;
  web::WebSession* session = nullptr;
  if (kept != nullptr) {
    client = &kept->client;
    session = &kept->session;
    session->SetTrace(report);
  } else {
    client = &own_client.emplace(access.host, access.port, access.tls);
    session = &own_session.emplace(*client, report);
  }
  const bool reused = session->logged_in();
  report.Step("Unit Connection");
  const std::string where = access.host + ":" + std::to_string(access.port);
  if (reused) {
    report.Trace("WebAPI session of user " + session->user() + " at " + where +
                 " kept from an earlier probe");
  } else if (!client->connected() &&
             !(kept != nullptr && !kept->login_refused.empty() &&
               std::chrono::steady_clock::now() < kept->no_login_until)) {
    // (A kept session that may not log in yet is not connected: its login
    // step says why.)
    report.Trace("WebAPI connecting to https://" + where + web::kApiPath);
    std::string error;
    web::TransportFailure failure = web::TransportFailure::None;
    if (!client->Connect(by, error, failure)) {
      const std::string text = "WebAPI " + error;
      report.Trace(text);
      Fail(probe, text, FailureOf(failure, Failure::Unreachable), Told::Always, error);
      return true;
    }
    report.Trace("WebAPI connected to " + where + ", certificate checked: " + client->checked());
  }
  if (access.tls.mode == web::TlsCheck::Mode::Insecure) {
    // Said where the monitor shows it, not only in the trace.
    report.Finding("certificate not checked (SPS-TLS....: insecure)");
    probe.findings = "certificate not checked (SPS-TLS....: insecure)";
  }
  if (reused || LogIn(probe, *session, by, kept)) {
    Measure(probe, wanted, SessionUse{*session, kept, reused}, by);
    if (!probe.errors_reported) {
      report.Measured(probe.selector + (probe.findings.empty() ? "" : " " + probe.findings));
    }
  }
  if (kept != nullptr) {
    // Kept for the next probe; its trace lines go nowhere in between.
    kept->last_used = std::chrono::steady_clock::now();
    session->SetTrace(NoTrace());
    return true;
  }
  report.Step("Disconnect");
  // Logged out also after the deadline passed: a moment of its own.
  session->Logout(std::max(by, std::chrono::steady_clock::now() + std::chrono::seconds(2)));
  SetOpenSession(nullptr, std::string());
  return true;
}

void LogOutOnEnd(std::chrono::milliseconds within) {
  OpenSession& open = TheOpenSession();
  std::string host, token;
  std::uint16_t port = 0;
  web::TlsCheck tls;
  {
    std::lock_guard<std::mutex> lock(open.mutex);
    if (open.token.empty()) return;
    host = open.host;
    port = open.port;
    tls = open.tls;
    token = std::exchange(open.token, std::string());
  }
  const Deadline by = std::chrono::steady_clock::now() + within;
  web::HttpsClient client(host, port, tls);
  std::string error;
  web::TransportFailure failure = web::TransportFailure::None;
  web::HttpAnswer answer;
  if (client.Connect(by, error, failure)) {
    client.Post(web::kApiPath, token, webapi::CallBody({"Api.Logout", nullptr}), by, answer, error,
                failure);
  }
}

}  // namespace qzn
