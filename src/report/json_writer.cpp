// One JSON document per run, for scripts and for monitors that take JSON
// (Zabbix dependent items, Telegraf): the controller, the lists asked for,
// every channel with its judgement, the findings, the failures with their
// step, and the state of the run as a plugin would give it. Made at the end,
// in one line; the schema is doc/qzn-json.schema.json.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/platform.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"
#include "report/run_state.h"
#include "util/version.h"

namespace qzn {

namespace {

using Json = nlohmann::ordered_json;

// Texts from outside (profile, controller) may be in any code page: JSON
// takes UTF-8.
Json Text(std::string_view text) { return Utf8Text(text); }

const char* KindName(Failure kind) {
  switch (kind) {
    case Failure::Unreachable:
      return "unreachable";
    case Failure::NoData:
      return "no data";
    case Failure::Configuration:
      return "configuration";
    case Failure::Ended:
      return "ended";
  }
  return "no data";
}

const char* OutcomeName(ListOutcome outcome) {
  switch (outcome) {
    case ListOutcome::Read:
      return "read";
    case ListOutcome::Refused:
      return "refused";
    case ListOutcome::Replaced:
      return "replaced";
    case ListOutcome::Failed:
      return "failed";
  }
  return "failed";
}

// "0x0424": the way lists are named in the controller's documentation.
std::string Hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

// A channel value as a number; null for a text that is none.
Json NumberOf(const std::string& value) {
  if (value.empty()) return nullptr;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size() || !std::isfinite(number)) return nullptr;
  if (value.find_first_of(".eE") == std::string::npos) {
    const long long whole = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() + value.size()) return whole;
  }
  return number;
}

// A channel's value: its number when the reading gave one (a whole one
// as an integer unless the value is a REAL), else its text read.
Json ValueOf(const qzn::Channel& channel) {
  if (!channel.number) return NumberOf(channel.value);
  const double number = *channel.number;
  if (!std::isfinite(number)) return nullptr;
  if (!channel.real && number == std::floor(number) && std::fabs(number) < 9.0e15) {
    return static_cast<long long>(number);
  }
  return number;
}

std::string Lower(const char* name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

class JsonWriter : public StateWriter {
 public:
  explicit JsonWriter(Thresholds thresholds) : StateWriter(std::move(thresholds)) {}

  void Facts(const RunFacts& facts) override { facts_ = facts; }
  void List(const ListRead& list) override { lists_.push_back(list); }
  void Finding(std::string_view text) override { findings_.emplace_back(text); }
  // The document carries the state; the exit status says only whether the
  // run ended as it should (1 when it was ended).
  int ExitStatus(const Verdict& verdict) const override { return verdict.Ended() ? 1 : 0; }

 private:
  std::string Document(const Verdict& verdict) const override {
    const RunJudgement judged = Judge(verdict);
    Json document;
    document["version"] = kVersion;
    document["service"] = Text(facts_.service);
    document["controller"] = {{"profile", Text(facts_.profile)},
                              {"address", Text(facts_.address)},
                              {"description", Text(facts_.description)}};
    document["state"] = RunStateName(judged.state);
    document["state_code"] = static_cast<int>(judged.state);
    document["text"] = Text(judged.text);
    Json lists = Json::array();
    for (const ListRead& list : lists_) {
      lists.push_back(
          {{"id", Hex4(static_cast<std::uint32_t>(list.id))}, {"index", Hex4(list.index)},
           {"outcome", OutcomeName(list.outcome)}});
    }
    document["lists"] = std::move(lists);
    Json channels = Json::array();
    for (const qzn::Channel& channel : channels_) {
      const ChannelState judged_channel = JudgeChannel(channel, thresholds_);
      Json entry = {{"name", Text(channel.name)},
                    {"value", ValueOf(channel)},
                    {"unit", Text(channel.unit)},
                    {"judgement", Lower(RunStateName(judged_channel.state))}};
      if (!channel.tag.empty()) entry["tag"] = Text(channel.tag);
      if (!judged_channel.cause.empty()) entry["reason"] = Text(judged_channel.cause);
      if (entry["value"].is_null()) entry["text"] = Text(channel.value);
      channels.push_back(std::move(entry));
    }
    document["channels"] = std::move(channels);
    Json findings = Json::array();
    for (const std::string& finding : findings_) findings.push_back(Text(finding));
    document["findings"] = std::move(findings);
    Json failures = Json::array();
    for (const ReportedFailure& failure : verdict.failures) {
      Json entry = {{"step", Text(failure.step)},
                    {"kind", KindName(failure.kind)},
                    {"message", Text(failure.message)}};
      if (!failure.cause.empty()) entry["cause"] = Text(failure.cause);
      failures.push_back(std::move(entry));
    }
    document["failures"] = std::move(failures);
    document["summary"] = Text(summary_);
    return document.dump() + platform::PluginLineEnd();
  }

  RunFacts facts_;
  std::vector<ListRead> lists_;
  std::vector<std::string> findings_;
};

}  // namespace

std::unique_ptr<MonitorWriter> MakeJsonWriter(const Thresholds& thresholds) {
  return std::make_unique<JsonWriter>(thresholds);
}

}  // namespace qzn
