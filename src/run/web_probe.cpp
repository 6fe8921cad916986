// The probe over a CPU's Web API: the same readings as over S7 where the
// Web API has them, with the same channels, values and judgements (the
// decoders in webapi/), from one session. The calls go in two requests at
// most: what needs nothing first (operating mode, the module tree, the
// project's languages, the tags), then what needs those (the diagnostic
// buffer and alarms in the project's language, the CPU's LEDs by its
// hardware id, the modules' states). The session is logged out on every
// path: every login writes a security event into the CPU's diagnostic
// buffer and holds one of its few sessions until it times out.
#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/probe_session.h"
#include "run/readings.h"
#include "util/text.h"
#include "webapi/decode.h"
#include "webclient/web_session.h"

namespace qzn {

void RefuseWebOnly(ProbeSession& probe) {
  Fail(probe,
       std::string(probe.plan.alarms ? "Alarms" : "Modules") +
           ": read over the CPU's Web API only (profile SPS-Access.: WebAPI)",
       Failure::Configuration, Told::Always);
}

namespace {

using webapi::Call;
using webapi::Reply;
using Json = nlohmann::json;

// The readings a plan asks for, as the Web API gives them, and the
// keywords it has no source for.
struct WebReadings {
  bool cpu = false, protection = false, module = false, diag = false, leds = false;
  bool alarms = false, modules = false, health = false, tags = false, clock = false;
  bool cycle = false, work_memory = false, load_memory = false;
  std::vector<std::string> without_source;
};

WebReadings ReadingsOf(const ProbePlan& plan) {
  WebReadings wanted;
  const auto mark = [&wanted](const std::string& part, const std::string& keyword) {
    if (part == "cpu") wanted.cpu = true;
    else if (part == "protection") wanted.protection = true;
    else if (part == "module") wanted.module = true;
    else if (part == "diag") wanted.diag = true;
    else if (part == "leds") wanted.leds = true;
    else if (part == "memory work") wanted.work_memory = true;
    else if (part == "memory load") wanted.load_memory = true;
    else wanted.without_source.push_back(keyword);
  };
  for (const Reading& reading : Readings()) {
    // The memory keywords share one S7 list; the run's selector says which.
    const bool memory = std::string_view(reading.part).rfind("memory ", 0) == 0;
    if (reading.way == ReadingWay::List &&
        (plan.lists & ListsNamedIn(" " + std::string(reading.keyword))) != 0 &&
        (!memory || Contains(plan.selector, reading.keyword))) {
      mark(reading.part, reading.keyword);
    }
  }
  for (const ListChoice& choice : plan.each) mark(choice.part, choice.selector);
  if (plan.lists == 0 && plan.each.empty() && (plan.szl_id != 0 || plan.bad_szl_number)) {
    wanted.without_source.push_back("Szl=");
  }
  if (plan.analyse) wanted.without_source.push_back("Analyse");
  if (plan.stations) wanted.without_source.push_back("Stations");
  wanted.cycle = plan.cycle_time;
  wanted.health = plan.health;
  wanted.alarms = plan.alarms;
  wanted.modules = plan.modules;
  wanted.tags = !plan.tags.empty();
  wanted.clock = plan.clock;
  return wanted;
}

// The calls of one request, each remembered by where it stands.
struct Batch {
  std::vector<Call> calls;
  std::size_t Add(std::string method, Json params = nullptr) {
    calls.push_back({std::move(method), std::move(params)});
    return calls.size() - 1;
  }
};
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The alarms a probe asks for: enough to judge the unacknowledged ones of
// every CPU but one in alarm storm (then they are no data).
constexpr std::size_t kAlarmsAsked = 50;

// The right a method needs of the user.
const char* RightFor(const std::string& method) {
  return method.rfind("PlcProgram.", 0) == 0 ? "read_value" : "read_diagnostics";
}

// Whether a reply holds a result; when not, the monitor is told, except for
// a method the firmware lacks within a health run (left out, as a list the
// controller refuses).
bool Usable(ProbeSession& probe, const Reply& reply, const std::string& method,
            bool leave_out_missing) {
  if (reply.ok) return true;
  if (reply.code == webapi::kMethodNotFound && leave_out_missing) {
    probe.report.Trace("WebAPI " + method + ": not supported by this CPU's firmware, left out");
    return false;
  }
  std::string text = "WebAPI " + method + ": " + webapi::ErrorText(reply);
  Failure kind = Failure::NoData;
  if (reply.code == webapi::kPermissionDenied) {
    text = "WebAPI " + method + ": permission denied (code 2): user " + probe.plan.web->user +
           " lacks the right " + RightFor(method);
    kind = Failure::Configuration;
  } else if (reply.code == webapi::kSystemBusy || reply.code == webapi::kNoResources) {
    kind = Failure::Unreachable;
  }
  probe.report.Trace(text);
  Fail(probe, text, kind, Told::Always);
  return false;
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

// A decoder's items to the report, no data named by what was read.
template <class Decoder>
void Decode(ProbeSession& probe, const std::string& what, Decoder decode) {
  Replay replay(probe, what);
  WalkOutput out(true, replay);
  decode(out);
}

// The modules of a tree as Modules.Browse gives it (nodes and the children
// it lists), each once, level by level, at most kMaxModules; the CPU's
// hardware id when a node is one. Level by level, so that a tree larger
// than the bound still has every top-level node read, whose "subordinate"
// state speaks for what lies below it. Why the tree cannot be judged (empty
// when it can): even the top-level nodes do not fit, or a node cannot be
// read (no object, no numeric hwid): a module left out could be the faulty
// one.
struct Module {
  std::uint64_t hwid;
  std::string name;
};
constexpr std::size_t kMaxModules = 64;
std::string CollectModules(const Json& nodes, std::vector<Module>& modules,
                           std::optional<std::uint64_t>& cpu) {
  if (!nodes.is_array()) return "the answer holds no module tree";
  std::vector<const Json*> level = {&nodes};
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    std::vector<const Json*> below;
    for (const Json* list : level) {
      if (!list->is_array()) return "a module node's children are no list";
      for (const Json& node : *list) {
        if (!node.is_object()) return "a module node that is no object";
        const auto hwid = node.find("hwid");
        if (hwid == node.end() || !hwid->is_number_unsigned()) {
          return "a module node without a numeric hwid";
        }
        const std::uint64_t id = hwid->get<std::uint64_t>();
        const auto subtype = node.find("subtype");
        if (!cpu && subtype != node.end() && subtype->is_string() && *subtype == "cpu") cpu = id;
        const auto children = node.find("children");
        if (children != node.end()) below.push_back(&*children);
        if (std::any_of(modules.begin(), modules.end(),
                        [id](const Module& m) { return m.hwid == id; })) {
          continue;
        }
        if (modules.size() == kMaxModules) {
          if (depth == 0) {
            return "the module tree has more top-level nodes than the " +
                   std::to_string(kMaxModules) + " read";
          }
          continue;
        }
        const auto name = node.find("name");
        modules.push_back({id, name != node.end() && name->is_string()
                                   ? name->get<std::string>()
                                   : "hwid " + std::to_string(id)});
      }
    }
    level = std::move(below);
  }
  return std::string();
}

// The language of the texts: the profile's, else the project's (its
// active one, else its first), else en-US.
std::string LanguageOf(const Reply* languages, const std::string& chosen) {
  if (!chosen.empty()) return chosen;
  if (languages != nullptr && languages->ok && languages->result.is_object()) {
    const Json& list = languages->result.value("languages", Json::array());
    std::string first;
    for (const Json& entry : list) {
      if (!entry.is_object() || !entry.contains("language") || !entry["language"].is_string()) {
        continue;
      }
      const std::string language = entry["language"].get<std::string>();
      if (first.empty()) first = language;
      const auto active = entry.find("active");
      if (active != entry.end() && active->is_boolean() && active->get<bool>()) return language;
    }
    if (!first.empty()) return first;
  }
  return "en-US";
}

// The methods the CPU lists (Api.Browse), when it told.
using Listed = std::optional<std::vector<std::string>>;

// A request and its replies; false (reported) when it gave none. A method
// the CPU does not list is not sent: its reply is -32601, as the CPU would
// answer it.
bool Request(ProbeSession& probe, web::WebSession& session, const Batch& batch,
             web::Deadline deadline, std::vector<Reply>& replies, const Listed& listed) {
  std::vector<Call> sent;
  std::vector<std::size_t> sent_at;
  replies.assign(batch.calls.size(),
                 Reply{false, nullptr, webapi::kMethodNotFound, "not listed by the CPU"});
  for (std::size_t i = 0; i < batch.calls.size(); ++i) {
    if (listed && std::find(listed->begin(), listed->end(), batch.calls[i].method) ==
                      listed->end()) {
      probe.report.Trace("WebAPI " + batch.calls[i].method +
                         ": not listed by the CPU's Api.Browse, not sent");
      continue;
    }
    sent.push_back(batch.calls[i]);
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
  Fail(probe, text, error.transport ? Failure::Unreachable : Failure::NoData, Told::Always);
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
  if (kept != nullptr && (error.code == webapi::kLoginFailed || error.code == 102)) {
    kept->login_refused = error.text;
    kept->no_login_until = std::chrono::steady_clock::now() + kLoginBackOff;
  }
  const bool settings = error.code == webapi::kLoginFailed ||
                        error.code == webapi::kPermissionDenied || error.code == 102;
  Fail(probe, text,
       settings ? Failure::Configuration
       : error.transport || error.code == webapi::kNoResources ||
               error.code == webapi::kSystemBusy
           ? Failure::Unreachable
           : Failure::NoData,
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

void Measure(ProbeSession& probe, const WebReadings& wanted, SessionUse use,
             web::Deadline deadline) {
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
    if (tag.symbol.empty()) {
      Fail(probe,
           "Tag " + tag.name + " (" + tag.address_text +
               "): over the CPU's Web API a tag is read by its symbolic name "
               "(\"Tank\".\"Level\"), not by an address",
           Failure::Configuration, Told::Always);
      return;
    }
  }
  const bool health = wanted.health;
  const bool language_needed = wanted.diag || wanted.alarms || wanted.modules || health;
  const bool tree_needed = wanted.leds || wanted.modules || health;

  Batch first;
  const std::size_t mode = wanted.cpu || health ? first.Add("Plc.ReadOperatingMode") : kNone;
  const std::size_t selector = wanted.protection ? first.Add("Plc.ReadModeSelectorState") : kNone;
  const std::size_t cpu_type = wanted.module ? first.Add("Plc.ReadCpuType") : kNone;
  const std::size_t system_time = wanted.clock ? first.Add("Plc.ReadSystemTime") : kNone;
  const std::size_t runtime = wanted.cycle ? first.Add("Plc.ReadRuntimeInformation") : kNone;
  const std::size_t work_memory =
      wanted.work_memory ? first.Add("Plc.ReadMemoryInformation") : kNone;
  const std::size_t load_memory =
      wanted.load_memory ? first.Add("Plc.ReadLoadMemoryInformation") : kNone;
  const std::size_t tree = tree_needed ? first.Add("Modules.Browse", {{"mode", "children"}}) : kNone;
  const std::size_t languages = language_needed && plan.web->language.empty()
                                    ? first.Add("Project.ReadLanguages")
                                    : kNone;
  std::vector<std::size_t> tag_calls;
  for (const TagDefinition& tag : plan.tags) {
    tag_calls.push_back(first.Add("PlcProgram.Read", {{"var", tag.symbol}}));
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
    Batch browse;
    browse.Add("Api.Browse");
    std::vector<Reply> answer;
    if (!Request(probe, session, browse, deadline, answer, std::nullopt)) return;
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
  // A kept session's token may have ended (the CPU restarted, or it sat
  // idle too long): the first request tells, so it is never empty then.
  if (use.reused && first.calls.empty()) first.Add("Plc.ReadOperatingMode");
  std::vector<Reply> replies;
  if (!first.calls.empty() && !Request(probe, session, first, deadline, replies, listed)) return;
  // This host's clock as close to the CPU's answer as can be.
  std::tm host_utc = platform::UtcCalendarTime();
  const auto now_steady = std::chrono::steady_clock::now();
  if (use.reused && AnyDenied(replies) && now_steady >= use.kept->no_login_before) {
    probe.report.Trace("WebAPI permission denied with the kept session: logging in again");
    session.Forget();
    if (!LogIn(probe, session, deadline, use.kept)) return;
    if (!Request(probe, session, first, deadline, replies, listed)) return;
    host_utc = platform::UtcCalendarTime();
    // Still denied: the user lacks a right; not a login for every probe.
    if (AnyDenied(replies)) use.kept->no_login_before = now_steady + std::chrono::minutes(10);
  }

  // What the second request needs from the first.
  const std::string language =
      LanguageOf(languages != kNone ? &replies[languages] : nullptr, plan.web->language);
  std::vector<Module> modules;
  std::optional<std::uint64_t> cpu_hwid;
  std::string tree_unread = "the answer holds no module tree";
  if (tree != kNone && replies[tree].ok && replies[tree].result.is_object()) {
    tree_unread = CollectModules(replies[tree].result.value("nodes", Json::array()), modules,
                                 cpu_hwid);
  }
  Batch second;
  const std::size_t diag =
      wanted.diag || health
          ? second.Add("DiagnosticBuffer.Browse", {{"language", language}, {"count", 50}})
          : kNone;
  const std::size_t alarms =
      wanted.alarms
          ? second.Add("Alarms.Browse", {{"language", language}, {"count", kAlarmsAsked}})
          : kNone;
  const std::size_t leds = (wanted.leds || health) && cpu_hwid
                               ? second.Add("Modules.ReadLeds", {{"hwid", *cpu_hwid}})
                               : kNone;
  std::vector<std::size_t> status_calls;
  if (wanted.modules || health) {
    for (const Module& module : modules) {
      status_calls.push_back(
          second.Add("Modules.ReadStatus", {{"hwid", module.hwid}, {"language", language}}));
    }
  }
  std::vector<Reply> later;
  if (!second.calls.empty() && !Request(probe, session, second, deadline, later, listed)) return;

  const std::tm now = platform::UtcCalendarTime();
  // The module tree, for the readings made of it: its failure reported once.
  const auto tree_usable = [&](bool leave_out_missing) {
    if (!Usable(probe, replies[tree], "Modules.Browse", leave_out_missing)) return false;
    if (!tree_unread.empty()) {
      Decode(probe, "WebAPI Modules.Browse",
             [&tree_unread](WalkOutput& out) { out.NoData(tree_unread); });
      return false;
    }
    return true;
  };
  // The CPU's LEDs and the modules' states, from the tree read first; in a
  // health run only the fault LEDs' count, and a method the firmware lacks
  // left out.
  const auto read_leds = [&](bool in_health) {
    if (leds == kNone) {
      Decode(probe, "WebAPI Modules.Browse",
             [](WalkOutput& out) { out.NoData("the module tree names no CPU"); });
    } else if (Usable(probe, later[leds], "Modules.ReadLeds", in_health)) {
      Decode(probe, "WebAPI Modules.ReadLeds",
             [&](WalkOutput& out) { webapi::DecodeLeds(later[leds].result, out, in_health); });
    }
  };
  const auto read_states = [&](bool in_health) {
    if (status_calls.empty()) {
      // Not "none is faulty": the CPU itself is a module of its tree.
      Decode(probe, "WebAPI Modules.Browse",
             [](WalkOutput& out) { out.NoData("the module tree names no module"); });
      return;
    }
    std::vector<webapi::ModuleStatus> states;
    for (std::size_t i = 0; i < status_calls.size(); ++i) {
      if (!Usable(probe, later[status_calls[i]], "Modules.ReadStatus", in_health)) return;
      states.push_back({modules[i].name, later[status_calls[i]].result});
    }
    Decode(probe, "WebAPI Modules.ReadStatus",
           [&](WalkOutput& out) { webapi::DecodeModuleStatus(states, out); });
  };
  if (health) {
    EnterPart(probe, "health");
    if (Usable(probe, replies[mode], "Plc.ReadOperatingMode", false)) {
      Decode(probe, "WebAPI Plc.ReadOperatingMode",
             [&](WalkOutput& out) { webapi::DecodeOperatingMode(replies[mode].result, out); });
    }
    if (probe.errors_reported) return;
    if (tree_usable(true)) {
      read_leds(true);
      read_states(true);
    }
    if (!probe.errors_reported && Usable(probe, later[diag], "DiagnosticBuffer.Browse", true)) {
      Decode(probe, "WebAPI DiagnosticBuffer.Browse", [&](WalkOutput& out) {
        webapi::DecodeDiagnosticBuffer(later[diag].result, now, out);
      });
    }
  }
  const auto part = [&](bool wanted_part, const char* name, std::size_t at,
                        const std::vector<Reply>& from, const char* method, auto decode) {
    if (!wanted_part || probe.errors_reported) return;
    EnterPart(probe, name);
    if (Usable(probe, from[at], method, false)) {
      Decode(probe, std::string("WebAPI ") + method,
             [&](WalkOutput& out) { decode(from[at].result, out); });
    }
  };
  part(wanted.cpu && !health, "cpu", mode, replies, "Plc.ReadOperatingMode",
       [](const Json& r, WalkOutput& out) { webapi::DecodeOperatingMode(r, out); });
  part(wanted.protection, "protection", selector, replies, "Plc.ReadModeSelectorState",
       [](const Json& r, WalkOutput& out) { webapi::DecodeModeSelector(r, out); });
  part(wanted.module, "module", cpu_type, replies, "Plc.ReadCpuType",
       [](const Json& r, WalkOutput& out) { webapi::DecodeCpuType(r, out); });
  part(wanted.diag, "diag", diag, later, "DiagnosticBuffer.Browse",
       [&now](const Json& r, WalkOutput& out) { webapi::DecodeDiagnosticBuffer(r, now, out); });
  if (wanted.leds && !probe.errors_reported) {
    EnterPart(probe, "leds");
    if (tree_usable(false)) read_leds(false);
  }
  if (wanted.clock && !probe.errors_reported) {
    EnterPart(probe, "clock");
    if (Usable(probe, replies[system_time], "Plc.ReadSystemTime", false)) {
      // Judged by the plan's ranges only, as over S7.
      CollectedItems items;
      WalkOutput out(probe.report.on(), items);
      webapi::DecodeSystemTime(replies[system_time].result, host_utc, out);
      for (WalkItem& item : items.items) {
        if (item.kind == WalkItem::Kind::Channel) item.channel.limits = plan.clock_limits;
        Deliver(probe, item, "WebAPI Plc.ReadSystemTime");
      }
    }
  }
  part(wanted.cycle, "cycle", runtime, replies, "Plc.ReadRuntimeInformation",
       [](const Json& r, WalkOutput& out) { webapi::DecodeRuntimeInformation(r, out); });
  part(wanted.work_memory, "memory work", work_memory, replies, "Plc.ReadMemoryInformation",
       [](const Json& r, WalkOutput& out) { webapi::DecodeMemoryInformation(r, out); });
  part(wanted.load_memory, "memory load", load_memory, replies, "Plc.ReadLoadMemoryInformation",
       [](const Json& r, WalkOutput& out) { webapi::DecodeLoadMemoryInformation(r, out); });
  part(wanted.alarms, "alarms", alarms, later, "Alarms.Browse",
       [](const Json& r, WalkOutput& out) { webapi::DecodeAlarms(r, kAlarmsAsked, out); });
  if (wanted.modules && !probe.errors_reported) {
    EnterPart(probe, "modules");
    if (tree_usable(false)) read_states(false);
  }
  if (wanted.tags && !probe.errors_reported) {
    EnterPart(probe, "tags");
    for (std::size_t i = 0; i < plan.tags.size(); ++i) {
      const TagDefinition& tag = plan.tags[i];
      const Reply& reply = replies[tag_calls[i]];
      std::string why;
      std::optional<double> value;
      if (reply.ok) {
        value = webapi::TagNumber(reply.result, why);
      } else if (reply.code == webapi::kPermissionDenied) {
        why = "permission denied (code 2): user " + plan.web->user + " lacks the right read_value";
      } else {
        why = webapi::ErrorText(reply);
      }
      if (!value) {
        const std::string message = "Tag " + tag.name + " (" + tag.symbol + "): " + why;
        probe.report.Trace("WebAPI " + message);
        probe.report.TagFailed(tag.name);
        Fail(probe, message, Failure::NoData, Told::Always);
        continue;
      }
      Channel channel = TagChannel(tag, *value, reply.result.is_number_float());
      EmitChannel(probe, channel);
    }
  }
}

}  // namespace

bool RunWebProbe(const ProbePlan& plan, std::optional<Deadline> deadline, ProbeReport& report,
                 web::KeptSession* kept) {
  const WebAccess& access = *plan.web;
  // Without a deadline of the caller's, the library's own: 25 s.
  const Deadline by = deadline.value_or(std::chrono::steady_clock::now() + std::chrono::seconds(25));
  ProbeSession probe{plan, report, nullptr, false, {}, {}, {}, {}, {}, {}};
  const WebReadings wanted = ReadingsOf(plan);
  const bool any = wanted.cpu || wanted.protection || wanted.module || wanted.diag ||
                   wanted.leds || wanted.alarms || wanted.modules || wanted.health ||
                   wanted.tags || wanted.clock || wanted.cycle || wanted.work_memory ||
                   wanted.load_memory || !wanted.without_source.empty();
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
    bool trust_failed = false;
    if (!client->Connect(by, error, trust_failed)) {
      const std::string text = "WebAPI " + error;
      report.Trace(text);
      Fail(probe, text, trust_failed ? Failure::Configuration : Failure::Unreachable,
           Told::Always, error);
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
  bool trust_failed = false;
  web::HttpAnswer answer;
  bool not_http = false;
  if (client.Connect(by, error, trust_failed)) {
    client.Post(web::kApiPath, token, webapi::CallBody({"Api.Logout", nullptr}), by, answer, error,
                not_http);
  }
}

}  // namespace qzn
