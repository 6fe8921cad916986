// The readings over a CPU's Web API, one class each: the same readings as
// over S7 where the Web API has them, with the same channels, values and
// judgements (the decoders in webapi/).
#include <algorithm>
#include <utility>

#include "probe/web_reading.h"
#include "webapi/decode.h"

namespace qzn {

using Json = nlohmann::json;
using webapi::Reply;

// ---- What the readings share ------------------------------------------

std::size_t WebCalls::Add(std::vector<webapi::Call>& calls, std::string method, Json params) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].method == method && calls[i].params == params) return i;
  }
  calls.push_back({std::move(method), std::move(params)});
  return calls.size() - 1;
}

std::size_t WebCalls::First(std::string method, Json params) {
  return Add(first, std::move(method), std::move(params));
}

std::size_t WebCalls::Second(std::string method, Json params) {
  return Add(second, std::move(method), std::move(params));
}

void WebCalls::NeedLanguage() {
  if (probe.plan.web->language.empty() && languages_ == kNone) {
    languages_ = First("Project.ReadLanguages");
  }
}

void WebCalls::NeedTree() {
  if (tree_ == kNone) tree_ = First("Modules.Browse", {{"mode", "children"}});
}

namespace {

// The right a method needs of the user.
const char* RightFor(const std::string& method) {
  return method.rfind("PlcProgram.", 0) == 0 ? "read_value" : "read_diagnostics";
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

// The modules of a tree as Modules.Browse gives it (nodes and the children
// it lists), each once, level by level, at most kMaxModules; the CPU's
// hardware id when a node is one. Level by level, so that a tree larger
// than the bound still has every top-level node read, whose "subordinate"
// state speaks for what lies below it. Why the tree cannot be judged (empty
// when it can): even the top-level nodes do not fit, or a node cannot be
// read (no object, no numeric hwid): a module left out could be the faulty
// one.
constexpr std::size_t kMaxModules = 64;
std::string CollectModules(const Json& nodes, std::vector<WebCalls::Module>& modules,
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
                        [id](const WebCalls::Module& m) { return m.hwid == id; })) {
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

}  // namespace

void WebCalls::Understand() {
  language = LanguageOf(languages_ != kNone && languages_ < first_replies.size()
                            ? &first_replies[languages_]
                            : nullptr,
                        probe.plan.web->language);
  modules.clear();
  cpu_hwid.reset();
  tree_unread = "the answer holds no module tree";
  if (tree_ != kNone && tree_ < first_replies.size() && first_replies[tree_].ok &&
      first_replies[tree_].result.is_object()) {
    tree_unread = CollectModules(first_replies[tree_].result.value("nodes", Json::array()),
                                 modules, cpu_hwid);
  }
}

bool WebCalls::Usable(const Reply& reply, const std::string& method, bool leave_out_missing) {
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

bool WebCalls::TreeUsable(bool leave_out_missing) {
  if (!Usable(first_replies[tree_], "Modules.Browse", leave_out_missing)) return false;
  if (!tree_unread.empty()) {
    Decode("WebAPI Modules.Browse", [this](WalkOutput& out) { out.NoData(tree_unread); });
    return false;
  }
  return true;
}

bool WebCalls::Lists(const std::string& method) const {
  return listed != nullptr && std::find(listed->begin(), listed->end(), method) != listed->end();
}

void WebCalls::AskRedundancy() {
  if (rh_state_ != kNone || !Lists("Redundancy.ReadSystemState")) return;
  rh_state_ = First("Redundancy.ReadSystemState");
  if (Lists("Redundancy.ReadSystemInformation")) {
    rh_information_ = First("Redundancy.ReadSystemInformation");
  }
  if (Lists("Redundancy.ReadSyncupProgress")) rh_syncup_ = First("Redundancy.ReadSyncupProgress");
}

void WebCalls::ReadRedundancy() {
  if (rh_state_ == kNone) return;
  const Reply& state = first_replies[rh_state_];
  if (!Usable(state, "Redundancy.ReadSystemState", false)) return;
  // The pairing and the syncup phase only tell more: without them the
  // state stands alone.
  const auto optional = [this](std::size_t at) {
    return at != kNone && first_replies[at].ok ? first_replies[at].result : Json();
  };
  Decode("WebAPI Redundancy.ReadSystemState", [&](WalkOutput& out) {
    webapi::DecodeRedundancy(state.result, optional(rh_information_), optional(rh_syncup_), out);
  });
}

void WebCalls::AskLeds() {
  if (cpu_hwid) leds_ = Second("Modules.ReadLeds", {{"hwid", *cpu_hwid}});
}

void WebCalls::ReadLeds(bool in_health) {
  if (leds_ == kNone) {
    Decode("WebAPI Modules.Browse",
           [](WalkOutput& out) { out.NoData("the module tree names no CPU"); });
  } else if (Usable(second_replies[leds_], "Modules.ReadLeds", in_health)) {
    Decode("WebAPI Modules.ReadLeds", [&](WalkOutput& out) {
      webapi::DecodeLeds(second_replies[leds_].result, out, in_health);
    });
  }
}

void WebCalls::AskStates() {
  states_.clear();
  for (const Module& module : modules) {
    states_.push_back(
        Second("Modules.ReadStatus", {{"hwid", module.hwid}, {"language", language}}));
  }
}

void WebCalls::ReadStates(bool in_health) {
  if (states_.empty()) {
    // Not "none is faulty": the CPU itself is a module of its tree.
    Decode("WebAPI Modules.Browse",
           [](WalkOutput& out) { out.NoData("the module tree names no module"); });
    return;
  }
  std::vector<webapi::ModuleStatus> states;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (!Usable(second_replies[states_[i]], "Modules.ReadStatus", in_health)) return;
    states.push_back({modules[i].name, second_replies[states_[i]].result});
  }
  Decode("WebAPI Modules.ReadStatus",
         [&](WalkOutput& out) { webapi::DecodeModuleStatus(states, out); });
}

namespace {

// The entries a probe asks of the diagnostic buffer, and the alarms:
// enough to judge the unacknowledged ones of every CPU but one in alarm
// storm (then they are no data).
constexpr std::size_t kEntriesAsked = 50;
constexpr std::size_t kAlarmsAsked = 50;

// A reading of one call of the first request, decoded by one decoder.
class OneCall : public WebReading {
 public:
  using Decoder = void (*)(const Json& result, WalkOutput& out);
  OneCall(const char* method, Decoder decode) : method_(method), decode_(decode) {}
  void Ask(WebCalls& calls) override { at_ = calls.First(method_); }
  void Read(WebCalls& calls) override {
    const Reply& reply = calls.first_replies[at_];
    if (calls.Usable(reply, method_, false)) {
      calls.Decode(std::string("WebAPI ") + method_,
                   [&](WalkOutput& out) { decode_(reply.result, out); });
    }
  }

 private:
  const char* method_;
  Decoder decode_;
  std::size_t at_ = 0;
};

Json Browse(const WebCalls& calls, std::size_t count) {
  return {{"language", calls.language}, {"count", count}};
}

// CPU-State: the operating mode; of an R/H system its state too.
class CpuState : public WebReading {
 public:
  void Ask(WebCalls& calls) override {
    mode_ = calls.First("Plc.ReadOperatingMode");
    calls.AskRedundancy();
  }
  void Read(WebCalls& calls) override {
    const Reply& mode = calls.first_replies[mode_];
    if (!calls.Usable(mode, "Plc.ReadOperatingMode", false)) return;
    calls.Decode("WebAPI Plc.ReadOperatingMode",
                 [&](WalkOutput& out) { webapi::DecodeOperatingMode(mode.result, out); });
    if (!calls.probe.errors_reported) calls.ReadRedundancy();
  }

 private:
  std::size_t mode_ = 0;
};

// Health: the operating mode, the fault LEDs, the modules' states and the
// diagnostic buffer; a method the firmware lacks is left out, as a list
// the controller refuses.
class Health : public WebReading {
 public:
  void Ask(WebCalls& calls) override {
    mode_ = calls.First("Plc.ReadOperatingMode");
    calls.AskRedundancy();
    calls.NeedLanguage();
    calls.NeedTree();
  }
  void AskLater(WebCalls& calls) override {
    diag_ = calls.Second("DiagnosticBuffer.Browse", Browse(calls, kEntriesAsked));
    calls.AskLeds();
    calls.AskStates();
  }
  void Read(WebCalls& calls) override {
    ProbeSession& probe = calls.probe;
    const Reply& mode = calls.first_replies[mode_];
    if (calls.Usable(mode, "Plc.ReadOperatingMode", false)) {
      calls.Decode("WebAPI Plc.ReadOperatingMode",
                   [&](WalkOutput& out) { webapi::DecodeOperatingMode(mode.result, out); });
    }
    if (!probe.errors_reported) calls.ReadRedundancy();
    if (probe.errors_reported) return;
    if (calls.TreeUsable(true)) {
      calls.ReadLeds(true);
      calls.ReadStates(true);
    }
    const Reply& diag = calls.second_replies[diag_];
    if (!probe.errors_reported && calls.Usable(diag, "DiagnosticBuffer.Browse", true)) {
      calls.Decode("WebAPI DiagnosticBuffer.Browse", [&](WalkOutput& out) {
        webapi::DecodeDiagnosticBuffer(diag.result, calls.now_utc, out);
      });
    }
  }

 private:
  std::size_t mode_ = 0, diag_ = 0;
};

// A list the CPU gives in the project's language (the diagnostic buffer,
// the alarms), asked in the second request, decoded by one decoder.
class InLanguage : public WebReading {
 public:
  using Decoder = void (*)(const Json& result, const WebCalls& calls, WalkOutput& out);
  InLanguage(const char* method, std::size_t count, Decoder decode)
      : method_(method), count_(count), decode_(decode) {}
  void Ask(WebCalls& calls) override { calls.NeedLanguage(); }
  void AskLater(WebCalls& calls) override {
    at_ = calls.Second(method_, Browse(calls, count_));
  }
  void Read(WebCalls& calls) override {
    const Reply& reply = calls.second_replies[at_];
    if (calls.Usable(reply, method_, false)) {
      calls.Decode(std::string("WebAPI ") + method_,
                   [&](WalkOutput& out) { decode_(reply.result, calls, out); });
    }
  }

 private:
  const char* method_;
  std::size_t count_;
  Decoder decode_;
  std::size_t at_ = 0;
};

class Leds : public WebReading {
 public:
  void Ask(WebCalls& calls) override { calls.NeedTree(); }
  void AskLater(WebCalls& calls) override { calls.AskLeds(); }
  void Read(WebCalls& calls) override {
    if (calls.TreeUsable(false)) calls.ReadLeds(false);
  }
};

class Modules : public WebReading {
 public:
  void Ask(WebCalls& calls) override {
    calls.NeedLanguage();
    calls.NeedTree();
  }
  void AskLater(WebCalls& calls) override { calls.AskStates(); }
  void Read(WebCalls& calls) override {
    if (calls.TreeUsable(false)) calls.ReadStates(false);
  }
};

// The CPU's clock against this host's, judged by the plan's ranges only,
// as over S7.
class Clock : public WebReading {
 public:
  void Ask(WebCalls& calls) override { at_ = calls.First("Plc.ReadSystemTime"); }
  void Read(WebCalls& calls) override {
    ProbeSession& probe = calls.probe;
    const Reply& reply = calls.first_replies[at_];
    if (!calls.Usable(reply, "Plc.ReadSystemTime", false)) return;
    CollectedItems items;
    WalkOutput out(probe.report.on(), items);
    webapi::DecodeSystemTime(reply.result, calls.host_utc, out);
    for (WalkItem& item : items.items) {
      if (item.kind == WalkItem::Kind::Channel) item.channel.limits = probe.plan.clock_limits;
      Deliver(probe, item, "WebAPI Plc.ReadSystemTime");
    }
  }

 private:
  std::size_t at_ = 0;
};

// Module-Id: the CPU's type; with firmware 4.1 its I&M0 as read from it and
// as configured too (firmware, serial number, the module fitted against
// the one configured), by the CPU's hardware id from the module tree. A
// firmware without the tree or I&M gives the type alone, as before.
class ModuleId : public WebReading {
 public:
  void Ask(WebCalls& calls) override {
    type_ = calls.First("Plc.ReadCpuType");
    calls.NeedTree();
  }
  void AskLater(WebCalls& calls) override {
    if (!calls.cpu_hwid) return;
    actual_ = calls.Second("Modules.ReadIdentificationMaintenance",
                           {{"hwid", *calls.cpu_hwid}, {"number", 0}, {"type", "actual"}});
    configured_ = calls.Second("Modules.ReadIdentificationMaintenance",
                               {{"hwid", *calls.cpu_hwid}, {"number", 0}, {"type", "configured"}});
  }
  void Read(WebCalls& calls) override {
    const Reply& type = calls.first_replies[type_];
    if (!calls.Usable(type, "Plc.ReadCpuType", false)) return;
    const Reply* actual = actual_ != WebCalls::kNone ? &calls.second_replies[actual_] : nullptr;
    const Reply& tree = calls.first_replies[calls.tree()];
    if (actual == nullptr || (!actual->ok && actual->code == webapi::kMethodNotFound)) {
      // The firmware has no module tree or no I&M (before 4.1): the type.
      if (!tree.ok && tree.code != webapi::kMethodNotFound) {
        calls.Usable(tree, "Modules.Browse", false);
        return;
      }
      if (actual == nullptr && tree.ok && !calls.tree_unread.empty()) {
        calls.TreeUsable(false);
        return;
      }
      calls.probe.report.Trace("WebAPI Module-Id: no I&M data from this CPU's firmware, its type only");
      calls.Decode("WebAPI Plc.ReadCpuType",
                   [&](WalkOutput& out) { webapi::DecodeCpuType(type.result, out); });
      return;
    }
    if (!calls.Usable(*actual, "Modules.ReadIdentificationMaintenance", false)) return;
    // The configured data only compares; without it there is no comparison.
    const Reply& configured = calls.second_replies[configured_];
    calls.Decode("WebAPI Modules.ReadIdentificationMaintenance", [&](WalkOutput& out) {
      webapi::DecodeIdentification(type.result, actual->result,
                                   configured.ok ? configured.result : Json(), out);
    });
  }

 private:
  std::size_t type_ = 0, actual_ = WebCalls::kNone, configured_ = WebCalls::kNone;
};

// The process values by their symbolic names; one that gives no value is
// that tag's error, the others still read.
class Tags : public WebReading {
 public:
  void Ask(WebCalls& calls) override {
    for (const TagDefinition& tag : calls.probe.plan.tags) {
      at_.push_back(calls.First("PlcProgram.Read", {{"var", tag.symbol}}));
    }
  }
  void Read(WebCalls& calls) override {
    ProbeSession& probe = calls.probe;
    const ProbePlan& plan = probe.plan;
    for (std::size_t i = 0; i < plan.tags.size(); ++i) {
      const TagDefinition& tag = plan.tags[i];
      const Reply& reply = calls.first_replies[at_[i]];
      std::string why;
      std::optional<double> value;
      if (reply.ok) {
        value = webapi::TagNumber(reply.result, why);
      } else if (reply.code == webapi::kPermissionDenied) {
        why = "permission denied (code 2): user " + plan.web->user +
              " lacks the right read_value";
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

 private:
  std::vector<std::size_t> at_;
};

}  // namespace

std::unique_ptr<WebReading> MakeWebHealth(const ProbePlan&) {
  return std::make_unique<Health>();
}
std::unique_ptr<WebReading> MakeWebCpuState(const ProbePlan& plan) {
  // A health run reads the operating mode already.
  if (plan.asks(ReadingId::Health)) return nullptr;
  return std::make_unique<CpuState>();
}
std::unique_ptr<WebReading> MakeWebProtection(const ProbePlan&) {
  return std::make_unique<OneCall>(
      "Plc.ReadModeSelectorState", [](const Json& r, WalkOutput& out) { webapi::DecodeModeSelector(r, out); });
}
std::unique_ptr<WebReading> MakeWebModuleId(const ProbePlan&) {
  return std::make_unique<ModuleId>();
}
std::unique_ptr<WebReading> MakeWebDiagBuffer(const ProbePlan&) {
  return std::make_unique<InLanguage>(
      "DiagnosticBuffer.Browse", kEntriesAsked,
      [](const Json& r, const WebCalls& calls, WalkOutput& out) {
        webapi::DecodeDiagnosticBuffer(r, calls.now_utc, out);
      });
}
std::unique_ptr<WebReading> MakeWebLeds(const ProbePlan&) { return std::make_unique<Leds>(); }
std::unique_ptr<WebReading> MakeWebClock(const ProbePlan&) { return std::make_unique<Clock>(); }
std::unique_ptr<WebReading> MakeWebCycleTime(const ProbePlan&) {
  return std::make_unique<OneCall>("Plc.ReadRuntimeInformation", [](const Json& r, WalkOutput& out) {
    webapi::DecodeRuntimeInformation(r, out);
  });
}
std::unique_ptr<WebReading> MakeWebWorkMemory(const ProbePlan&) {
  return std::make_unique<OneCall>("Plc.ReadMemoryInformation", [](const Json& r, WalkOutput& out) {
    webapi::DecodeMemoryInformation(r, out);
  });
}
std::unique_ptr<WebReading> MakeWebLoadMemory(const ProbePlan&) {
  return std::make_unique<OneCall>("Plc.ReadLoadMemoryInformation",
                                   [](const Json& r, WalkOutput& out) {
                                     webapi::DecodeLoadMemoryInformation(r, out);
                                   });
}
std::unique_ptr<WebReading> MakeWebHmiResources(const ProbePlan&) {
  return std::make_unique<OneCall>("Communication.ReadProtocolResources",
                                   [](const Json& r, WalkOutput& out) {
                                     webapi::DecodeProtocolResources(r, out);
                                   });
}
std::unique_ptr<WebReading> MakeWebAlarms(const ProbePlan&) {
  return std::make_unique<InLanguage>("Alarms.Browse", kAlarmsAsked,
                                      [](const Json& r, const WebCalls&, WalkOutput& out) {
                                        webapi::DecodeAlarms(r, kAlarmsAsked, out);
                                      });
}
std::unique_ptr<WebReading> MakeWebModules(const ProbePlan&) {
  return std::make_unique<Modules>();
}
std::unique_ptr<WebReading> MakeWebTags(const ProbePlan&) { return std::make_unique<Tags>(); }

}  // namespace qzn
