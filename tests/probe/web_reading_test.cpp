// The Web API's readings as units, with canned answers and no HTTPS: what
// each asks in which request, a call two readings need sent once, what the
// second request takes from the first answers, and the measurements (or
// no data) each makes of the answers.
#include "probe/web_reading.h"

#include <gtest/gtest.h>

#include "probe/readings.h"

namespace qzn {
namespace {

using Json = nlohmann::json;

class Collected : public ProbeReport {
 public:
  bool on() const override { return false; }
  void Trace(std::string_view) override {}
  void Step(const std::string&) override {}
  void Channel(const qzn::Channel& channel) override {
    channels.push_back(channel.name + "=" + channel.value);
  }
  void Part(const std::string& part) override { parts.push_back(part); }
  void Error(const std::string& text, Failure, const std::string&) override {
    errors.push_back(text);
  }
  void TracedFailure(const std::string& text) override { errors.push_back(text); }
  void EmptyReason(const std::string&) override {}
  void Measured(const std::string&) override {}
  void Abort(const std::string& message) override { errors.push_back(message); }
  std::vector<std::string> channels, parts, errors;
};

webapi::Reply Ok(Json result) { return {true, std::move(result), 0, ""}; }
webapi::Reply Missing() { return {false, nullptr, webapi::kMethodNotFound, "Method not found"}; }

std::vector<std::string> Methods(const std::vector<webapi::Call>& calls) {
  std::vector<std::string> methods;
  for (const webapi::Call& call : calls) {
    methods.push_back(call.method + (call.params.is_null() ? "" : " " + call.params.dump()));
  }
  return methods;
}

// A plan over the Web API asking for the readings of these keywords.
ProbePlan WebPlan(std::initializer_list<const char*> keywords) {
  ProbePlan plan;
  plan.web.emplace();
  plan.web->user = "monitor";
  for (const char* keyword : keywords) {
    for (const Reading& reading : Readings()) {
      if (std::string(reading.keyword) == keyword) AddToPlan(reading, plan);
    }
  }
  return plan;
}

// The units of the plan's readings (as the Web probe makes them), asked,
// answered with `first`, asked again, answered with `second`, read.
struct WebRun {
  ProbePlan plan;
  Collected report;
  ProbeSession probe{plan, report, nullptr, false, {}, {}, {}, {}, {}, {}};
  WebCalls calls{probe};
  std::vector<std::pair<const char*, std::unique_ptr<WebReading>>> units;

  explicit WebRun(ProbePlan p) : plan(std::move(p)) {
    WebReadings wanted = WebReadingsOf(plan);
    EXPECT_TRUE(wanted.without_source.empty());
    units = std::move(wanted.readings);
    for (auto& unit : units) unit.second->Ask(calls);
  }
  void Answer(std::vector<webapi::Reply> first) {
    calls.first_replies = std::move(first);
    calls.Understand();
    for (auto& unit : units) unit.second->AskLater(calls);
  }
  void Read(std::vector<webapi::Reply> second) {
    calls.second_replies = std::move(second);
    for (auto& [part, unit] : units) {
      if (probe.errors_reported) break;
      EnterPart(probe, part);
      unit->Read(calls);
    }
  }
};

// As the CPU's text parses (a positive number is unsigned).
const Json kTree = Json::parse(R"({"nodes": [
    {"hwid": 49, "name": "PLC_1", "subtype": "cpu"},
    {"hwid": 270, "name": "ET200SP", "children": [{"hwid": 271, "name": "DI 8"}]}]})");
const Json kLanguages = {
    {"languages", {{{"language", "en-US"}}, {{"language", "de-DE"}, {"active", true}}}}};
const Json kGood = Json::parse(R"({"status": {"own": "good", "subordinate": "good"}, "messages": []})");

TEST(WebReadings, ReadingsShareTheirCallsAndTheSecondRequestUsesTheFirstAnswers) {
  WebRun run(WebPlan({"Health", "LED-States", "Modules"}));
  // The operating mode, the project's languages and the tree, each once,
  // though three readings need the tree and two the language.
  EXPECT_EQ(Methods(run.calls.first),
            (std::vector<std::string>{"Plc.ReadOperatingMode", "Project.ReadLanguages",
                                      "Modules.Browse {\"mode\":\"children\"}"}));
  run.Answer({Ok("run"), Ok(kLanguages), Ok(kTree)});
  // In the project's active language; the CPU's LEDs by its hwid; every
  // module of the tree, the one below a station too, each once.
  EXPECT_EQ(Methods(run.calls.second),
            (std::vector<std::string>{
                "DiagnosticBuffer.Browse {\"count\":50,\"language\":\"de-DE\"}",
                "Modules.ReadLeds {\"hwid\":49}",
                "Modules.ReadStatus {\"hwid\":49,\"language\":\"de-DE\"}",
                "Modules.ReadStatus {\"hwid\":270,\"language\":\"de-DE\"}",
                "Modules.ReadStatus {\"hwid\":271,\"language\":\"de-DE\"}"}));
  const Json leds = {{"leds",
                      {{{"type", "run_stop"}, {"color", "green"}, {"status", "on"}},
                       {{"type", "error"}, {"color", "off"}, {"status", "off"}}}}};
  run.Read({Ok({{"entries", Json::array()}, {"count_current", 0}, {"count_max", 3200}}), Ok(leds),
            Ok(kGood), Ok(kGood), Ok(kGood)});
  EXPECT_TRUE(run.report.errors.empty()) << run.report.errors.front();
  EXPECT_EQ(run.report.parts, (std::vector<std::string>{"health", "leds", "modules"}));
}

TEST(WebReadings, WhatTheAnswersLackIsNoDataOrLeftOutNeverAValue) {
  const struct {
    const char* what;
    std::initializer_list<const char*> keywords;
    Json tree;
    bool leds_missing;  // the firmware lacks Modules.ReadLeds (-32601)
    const char* error;  // "" when none
  } cases[] = {
      {"a tree without a CPU: no LEDs to read", {"LED-States"},
       Json::parse(R"({"nodes": [{"hwid": 270, "name": "ET200SP"}]})"), false,
       "the module tree names no CPU"},
      {"a tree that is no list", {"Modules"}, {{"nodes", "PLC_1"}}, false,
       "the answer holds no module tree"},
      {"a node without its hwid", {"Health"}, {{"nodes", {{{"name", "PLC_1"}}}}}, false,
       "a module node without a numeric hwid"},
      {"LEDs the firmware lacks, asked for", {"LED-States"}, kTree, true, "Method not found"},
      {"LEDs the firmware lacks, in a health run: left out", {"Health"}, kTree, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WebRun run(WebPlan(c.keywords));
    std::vector<webapi::Reply> first;
    for (const webapi::Call& call : run.calls.first) {
      first.push_back(call.method == "Modules.Browse"          ? Ok(c.tree)
                      : call.method == "Project.ReadLanguages" ? Ok(kLanguages)
                                                               : Ok("run"));
    }
    run.Answer(first);
    std::vector<webapi::Reply> second;
    for (const webapi::Call& call : run.calls.second) {
      if (call.method == "Modules.ReadLeds" && c.leds_missing) {
        second.push_back(Missing());
      } else if (call.method == "DiagnosticBuffer.Browse") {
        second.push_back(Ok({{"entries", Json::array()}, {"count_current", 0}}));
      } else {
        second.push_back(Ok(call.method == "Modules.ReadLeds" ? Json{{"leds", Json::array()}}
                                                              : kGood));
      }
    }
    run.Read(second);
    if (*c.error == '\0') {
      EXPECT_TRUE(run.report.errors.empty()) << run.report.errors.front();
      EXPECT_FALSE(run.report.channels.empty());
    } else {
      ASSERT_EQ(run.report.errors.size(), 1u);
      EXPECT_NE(run.report.errors[0].find(c.error), std::string::npos) << run.report.errors[0];
    }
  }
}

TEST(WebReadings, EachReadingTheWebApiLacksHasNoUnit) {
  for (const Reading& reading : Readings()) {
    const bool web = reading.web != nullptr;
    const std::string keyword = reading.keyword;
    const bool s7_only = keyword == "Stations" || keyword == "Connections" ||
                         keyword == "Eprom-Memory" || keyword == "Sys-Areas" ||
                         keyword == "Block-Types";
    EXPECT_NE(web, s7_only) << keyword;
  }
  // A health run reads the operating mode: CPU-State beside it asks nothing more.
  WebRun run(WebPlan({"Health", "CPU-State"}));
  EXPECT_EQ(run.units.size(), 1u);
}

}  // namespace
}  // namespace qzn
