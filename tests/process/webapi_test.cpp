// The sensors over a CPU's Web API, against a test CPU (JSON-RPC over HTTPS
// on loopback, with a CA made here): every reading in every format, and
// every way a run could say good about a CPU it did not read (a certificate
// that fails, wrong credentials, missing rights, older firmware, a hostile
// server) ends in the monitor's own "not good", with the session logged out
// whenever one was opened.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/monitor_formats.h"
#include "support/process.h"
#include "support/test_cpu.h"
#include "webclient/web_session.h"

namespace qzn::test {
namespace {

// A profile of the Web API way in, with the password in a file of its
// own (600) beside it; extra lines replace the defaults' certificate check.
std::string WriteProfile(const TempDir& dir, int port, const std::string& lines,
                         const std::string& password = "Secret-1") {
  dir.Write("line1.pw", password + "\n");
  chmod(dir.File("line1.pw").c_str(), 0600);
  dir.Write("W.Prf", "IP-Addr....: 127.0.0.1:" + std::to_string(port) +
                         "\r\nSPS-Access.: WebAPI\r\nDescription: Line 1\r\n" + lines +
                         "Tag........: Level; \"Tank\".\"Level\"; m; 80; 90\r\n"
                         "Tag........: Speed; \"MotorSpeed\"\r\n");
  return "W.Prf";
}
std::string Trusted() {
  return "SPS-User...: monitor\r\nSPS-PwFile.: line1.pw\r\nSPS-CA.....: " +
         Certificates().File("ca.crt") + "\r\n";
}

ProcessResult RunSensor(const std::string& exe, const TempDir& dir, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.cwd = dir.path();
  return RunProcess(SensorPath(exe), args, options);
}

// Every reading the Web API gives, in the six formats: each format shows
// the values the CPU holds and judges them as over S7. Under wine, where
// what differs is the transport, not the writers, every reading goes through
// the plugin and PRTG and the first through all six (a Windows process
// starts in about a second there).
TEST(WebApi, EveryReadingInEveryFormat) {
  TestCpu cpu({"--alarms"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  const std::string profile = WriteProfile(dir, cpu.port(), Trusted());
  struct Case {
    const char* keyword;
    int plugin_state;
    std::vector<std::string> plugin_texts;  // in the plugin's output
    std::string prtg_text;                  // in the PRTG document
  };
  const std::vector<Case> cases = {
      {"CPU-State", 0, {"'CPU State'=8", "RUN (run)"}, "<Value>8</Value>"},
      {"LED-States", 0, {"'RUN/STOP'=1", "'ERROR'=0", "'Fault LEDs'=0"}, "<Channel>ERROR</Channel>"},
      {"Health", 0, {"'CPU State'=8", "'Fault LEDs'=0", "'Modules Not Good'=0", "'Diagnostic Entries'=1234"},
       "<Channel>Modules Not Good</Channel>"},
      {"Diag-Buffer", 0, {"'Diagnostic Entries'=1234", "'Events last hour'=1", "Module fault"},
       "<Value>1234</Value>"},
      {"Protection", 0, {"'Mode Selector'=1"}, "<Channel>Mode Selector</Channel>"},
      {"Alarms", 1, {"'Active Alarms'=2", "'Unacknowledged Alarms'=1", "id 9947888669857808000"},
       "<Channel>Unacknowledged Alarms</Channel>"},
      {"Modules", 0, {"'Modules Not Good'=0"}, "<Channel>Modules Not Good</Channel>"},
      {"Tags", 0, {"'Level'=73.25;80;90", "'Speed'=-42"}, "<Float>1</Float>"},
      {"Clock", 0, {"'Clock Offset'="}, "<Channel>Clock Offset</Channel>"},
      // The memory keywords take the area from the word after them, as over
      // S7 (a PRTG sensor's "#1").
      {"Working-Memory #1", 0,
       {"'Code Work Memory Total'=12582912B", "'Data Work Memory Usage'=5%",
        "'Retentive Memory Free'=4704634B", "code work memory 6 % used"},
       "<Channel>Code Work Memory Usage</Channel>"},
      {"Loading-Memory #1", 0,
       {"'Load Memory Usage'=31%", "'Card Service Life Used'=12%;~:79;",
        "memory card service life 12 % used (the CPU warns at 80 %)"},
       "<LimitMaxWarning>79</LimitMaxWarning>"},
      // The CPU's firmware, serial number and hardware revision from its
      // I&M0 (4.1), and the module fitted against the one configured.
      {"Module-Id", 0,
       {"'Firmware Version'=40102", "'Wrong Module'=0;~:0",
        "6ES7 518-3AP00-0AB0 CPU 1518-3 PN V4.1.2, serial number S C-X4U421302021, hardware "
        "revision 3"},
       "<Channel>Wrong Module</Channel>"},
      // The HMI's subscriptions, their attributes and memory (4.1).
      {"HMI-Resources", 0,
       {"'HMI Subscriptions Used'=0", "'HMI Subscriptions Max'=750",
        "'HMI Subscription Memory Max'=2097152B", "'HMI Subscription Attributes Usage'=0%",
        "HMI subscriptions 0 % used, subscription attributes 0 % used"},
       "<Channel>HMI Subscriptions Usage</Channel>"},
      {"Cycle-Time", 0,
       {"'Min Cycle'=0.206ms", "'Max Cycle'=12ms", "'Cycle Monitoring Time'=150ms",
        "'Max Cycle Load'=8%", "'Cyclic Program Load'=12%", "longest cycle 12 ms of 150 ms"},
       "<Channel>Max Cycle Load</Channel>"},
  };
  std::vector<std::string> documents;
  long runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const ProcessResult plugin = RunSensor("qzn-nagios", dir, {profile, c.keyword});
    EXPECT_EQ(plugin.exit_status, c.plugin_state) << plugin.out << plugin.err;
    for (const std::string& text : c.plugin_texts) {
      EXPECT_NE(plugin.out.find(text), std::string::npos) << text << "\n" << plugin.out;
    }
    const ProcessResult prtg = RunSensor("qzn", dir, {profile, c.keyword});
    EXPECT_EQ(prtg.exit_status, 0) << prtg.err;
    EXPECT_NE(prtg.out.find(c.prtg_text), std::string::npos) << prtg.out;
    EXPECT_EQ(prtg.out.find("<Error>"), std::string::npos) << prtg.out;
    runs += 2;
    if (UnderWine() && &c != &cases.front()) continue;
    runs += 4;
    const ProcessResult sam = RunSensor("qzn-statistic", dir, {profile, c.keyword});
    EXPECT_EQ(sam.exit_status, 0) << sam.out;
    EXPECT_NE(sam.out.find("Statistic."), std::string::npos) << sam.out;
    const ProcessResult context = RunSensor("qzn-context", dir, {profile, c.keyword});
    EXPECT_EQ(context.exit_status, 0) << context.out;
    EXPECT_NE(context.out.find("ConText."), std::string::npos) << context.out;
    const ProcessResult checkmk = RunSensor("qzn-checkmk", dir, {profile, c.keyword});
    std::string why;
    const std::optional<CheckmkLine> line = ParseCheckmkLine(checkmk.out, why);
    ASSERT_TRUE(line) << why << checkmk.out;
    EXPECT_EQ(line->state == "P" ? CheckmkComputedState(*line) : std::stoi(line->state),
              c.plugin_state)
        << checkmk.out;
    const ProcessResult json = RunSensor("qzn-json", dir, {profile, c.keyword});
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    EXPECT_EQ(document.value("state_code", -1), c.plugin_state) << json.out;
    documents.push_back(json.out);
  }
  EXPECT_EQ(SchemaErrors(documents), "");
  // One session a run, each logged out.
  EXPECT_EQ(cpu.Count("login monitor ok"), runs);
  EXPECT_EQ(cpu.Count("logout monitor"), cpu.Count("login monitor ok"));
}

// No false OK over the Web API: each case a way a run could say good
// without knowing. The plugin's state, and what the CPU was sent.
TEST(WebApi, NoRunSaysGoodAboutWhatItDidNotRead) {
  std::string fingerprint;
  {
    std::ifstream in(Certificates().File("server.sha256"));
    std::getline(in, fingerprint);
  }
  const std::string other_ca = "SPS-User...: monitor\r\nSPS-PwFile.: line1.pw\r\nSPS-CA.....: " +
                               Certificates().File("other-ca.crt") + "\r\n";
  const std::string wrong_pin =
      "SPS-User...: monitor\r\nSPS-PwFile.: line1.pw\r\nSPS-Pin....: " + std::string(64, 'a') + "\r\n";
  const std::string viewer =
      "SPS-User...: viewer\r\nSPS-PwFile.: line1.pw\r\nSPS-Pin....: " + fingerprint + "\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> cpu_options;
    std::string lines;  // the profile's user, password and certificate check
    std::string password;
    std::vector<std::string> args;
    int state;
    std::string text;    // in the plugin's output
    bool nothing_sent;   // the CPU got no call at all
  };
  const std::vector<Case> cases = {
      {"a CA that did not sign the CPU's certificate", {}, other_ca, "Secret-1", {"CPU-State"}, 3,
       "the certificate is not trusted", true},
      {"a pinned fingerprint that is another", {}, wrong_pin, "Secret-1", {"CPU-State"}, 3,
       "not the one pinned", true},
      {"a CA file that is not there", {},
       "SPS-User...: monitor\r\nSPS-PwFile.: line1.pw\r\nSPS-CA.....: /nonexistent/ca.crt\r\n",
       "Secret-1", {"CPU-State"}, 3, "the CA certificate /nonexistent/ca.crt cannot be used: ",
       true},
      {"a wrong password", {}, Trusted(), "Secret-2", {"CPU-State"}, 3,
       "login failed for user monitor", false},
      {"a user without the right", {}, viewer, "Viewer-1", {"Health"}, 3,
       "user viewer lacks the right read_diagnostics", false},
      {"older firmware without the diagnostic buffer", {"--firmware", "2.9"}, Trusted(),
       "Secret-1", {"Diag-Buffer"}, 3, "not supported by this CPU's firmware", false},
      // The longest cycle (2.01 s) against the configured maximum (0.15 s).
      {"a cycle longer than its maximum", {"--slow-cycle"}, Trusted(), "Secret-1",
       {"Cycle-Time", "Warn=80", "Crit=100"}, 2, "'Max Cycle Load'=1339%", false},
      {"the cycle of a firmware 4.0 CPU", {"--firmware", "4.0"}, Trusted(), "Secret-1",
       {"Cycle-Time"}, 3, "not supported by this CPU's firmware", false},
      // HMI panels hold 720 of 750 subscriptions: 96 % against 80 and 90.
      {"HMI subscriptions nearly used up", {"--hmi-busy"}, Trusted(), "Secret-1",
       {"HMI-Resources", "Warn=80", "Crit=90"}, 2, "'HMI Subscriptions Usage'=96%", false},
      {"HMI resources of a firmware 4.0 CPU", {"--firmware", "4.0"}, Trusted(), "Secret-1",
       {"HMI-Resources"}, 3, "not supported by this CPU's firmware", false},
      {"HMI memory with more free than there is", {"--quirk", "hmi-free-over-max"}, Trusted(),
       "Secret-1", {"HMI-Resources"}, 3, "HMI Subscription Memory: the answer holds no free",
       false},
      {"a memory card worn past the CPU's threshold", {"--worn-card"}, Trusted(), "Secret-1",
       {"Loading-Memory", "#1"}, 1, "85 % used, at or over the CPU's threshold of 80 %", false},
      // An R/H system: its state judged in CPU-State and Health (a standard
      // CPU lists no Redundancy method and is asked none).
      {"an R/H system running solo", {"--redundancy", "run_solo"}, Trusted(), "Secret-1",
       {"CPU-State"}, 1, "R/H system run_solo, pairing not_paired, plc_1 primary, plc_2 unknown",
       false},
      {"an R/H system in syncup, in a health run", {"--redundancy", "syncup"}, Trusted(),
       "Secret-1", {"Health"}, 1, "syncup phase copying_work_memory", false},
      {"an R/H system halted", {"--redundancy", "halt"}, Trusted(), "Secret-1", {"CPU-State"}, 2,
       "'Redundancy State'=6", false},
      {"an R/H system in a state not known here", {"--redundancy", "unknown"}, Trusted(),
       "Secret-1", {"CPU-State"}, 3, "the R/H system's state is unknown", false},
      // The monitor's own password: a warning with the days left while the
      // CPU warns; after it expired, the login says so.
      {"a password that expires in 10 days", {"--password-expires-in", "10.5"}, Trusted(),
       "Secret-1", {"CPU-State"}, 1, "the password of user monitor expires in 10 days", false},
      {"an expired password", {"--password-expired"}, Trusted(), "Secret-1", {"CPU-State"}, 3,
       "login failed for user monitor: Password expired (code 102): password expired", false},
      {"another CPU fitted than the one configured", {"--wrong-module"}, Trusted(), "Secret-1",
       {"Module-Id"}, 1, "module 6ES7 517-3AP00-0AB0 fitted where 6ES7 518-3AP00-0AB0 is configured",
       false},
      {"an I&M firmware version that is no version", {"--quirk", "im-no-firmware"}, Trusted(),
       "Secret-1", {"Module-Id"}, 3, "the I&M0 answer's firmware version is no version", false},
      {"work memory of a firmware 4.0 CPU", {"--firmware", "4.0"}, Trusted(), "Secret-1",
       {"Working-Memory", "#1"}, 3, "not supported by this CPU's firmware", false},
      // A 3.1 CPU has no module tree (4.1): the health run reads what it
      // has and asks nothing it did not list.
      {"a firmware 3.1 CPU in a health run", {"--firmware", "3.1"}, Trusted(), "Secret-1",
       {"Health"}, 0, "'CPU State'=8", false},
      {"CPU in STOP", {"--mode", "stop"}, Trusted(), "Secret-1", {"CPU-State"}, 2, "'CPU State'=4",
       false},
      {"CPU in STOP, in a health run", {"--mode", "stop"}, Trusted(), "Secret-1", {"Health"}, 2,
       "CPU in STOP", false},
      {"a module not reachable", {"--faulty-module"}, Trusted(), "Secret-1", {"Health"}, 2,
       "ET200SP station_2 not_reachable", false},
      {"a flashing ERROR LED", {"--leds", "flashing"}, Trusted(), "Secret-1", {"LED-States"}, 2,
       "ERROR flashing", false},
      {"a module tree without a module", {"--empty-tree"}, Trusted(), "Secret-1", {"Modules"}, 3,
       "the module tree names no module", false},
      {"more top-level modules than are read", {"--wide-tree", "70"}, Trusted(), "Secret-1",
       {"Modules"}, 3, "more top-level nodes than the 64 read", false},
      {"a CPU clock 400 s ahead", {"--clock-offset", "400"}, Trusted(), "Secret-1",
       {"Clock=60,300"}, 2, "s ahead", false},
      {"a busy CPU", {"--busy"}, Trusted(), "Secret-1", {"CPU-State"}, 2, "System is busy", false},
      {"no session left", {"--session-limit", "0"}, Trusted(), "Secret-1", {"CPU-State"}, 2,
       "No Resources", false},
      {"an answer that is no JSON", {"--hostile", "not-json"}, Trusted(), "Secret-1",
       {"CPU-State"}, 3, "no JSON", false},
      {"replies to calls never made", {"--hostile", "wrong-ids"}, Trusted(), "Secret-1",
       {"CPU-State"}, 3, "no reply to this call", false},
      {"an answer nested without end", {"--hostile", "deep"}, Trusted(), "Secret-1", {"Health"},
       3, "deeper than", false},
      {"an answer larger than any CPU's", {"--hostile", "huge"}, Trusted(), "Secret-1",
       {"CPU-State"}, 3, "larger than", false},
      {"one error for the whole request", {"--hostile", "single-error"}, Trusted(), "Secret-1",
       {"Tags"}, 3, "Invalid Request", false},
      {"HTTP status 403", {"--status", "403"}, Trusted(), "Secret-1", {"CPU-State"}, 3,
       "HTTP status 403", true},
      {"a reading the Web API has no source for", {}, Trusted(), "Secret-1", {"Sys-Areas"}, 3,
       "not read over the CPU's Web API", false},
      {"an address where the Web API takes a symbolic name", {},
       Trusted() + "Tag........: Flow; DB10.DBW6\r\n", "Secret-1", {"Tags=Flow"}, 3,
       "not by an address", false},
      {"a REAL that is NaN", {}, Trusted() + "Tag........: Broken; \"Tank\".\"Broken\"\r\n",
       "Secret-1", {"Tags"}, 3, "Tag Broken (\"Tank\".\"Broken\"): the CPU holds no number", false},
      // Alarms whose entries do not cover those due: the unacknowledged
      // ones are not known (never "0 unacknowledged").
      {"alarms without entries", {"--quirk", "alarms-no-entries"}, Trusted(), "Secret-1",
       {"Alarms"}, 3, "the answer holds no alarm entries", false},
      {"alarms with null entries", {"--quirk", "alarms-null-entries"}, Trusted(), "Secret-1",
       {"Alarms"}, 3, "the answer holds no alarm entries", false},
      {"seven alarms and no entry", {"--quirk", "alarms-short"}, Trusted(), "Secret-1",
       {"Alarms"}, 3, "holds 0 of the 7 alarm entries", false},
      {"a module whose hwid is text", {"--quirk", "text-hwid"}, Trusted(), "Secret-1",
       {"Modules"}, 3, "a module node without a numeric hwid", false},
      {"an error code beyond an int", {"--quirk", "huge-code"}, Trusted(), "Secret-1",
       {"CPU-State"}, 3, "a reply with neither result nor error", false},
      {"a tag of 400 digits", {"--quirk", "long-tag"},
       Trusted(), "Secret-1", {"Tags=Level"}, 3,
       "a number beyond any a tag holds", false},
      {"a login answer without a token", {"--quirk", "no-token"}, Trusted(), "Secret-1",
       {"CPU-State"}, 3, "the answer holds no token", false},
      // The project's only language is not en-US: a run without a language
      // of its own reads the texts in the project's.
      {"a project in German only", {"--language", "de-DE", "--faulty-module"}, Trusted(),
       "Secret-1", {"Health"}, 2, "ET200SP station_2 not_reachable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCpu cpu(c.cpu_options);
    ASSERT_TRUE(cpu.ok());
    TempDir dir;
    std::vector<std::string> args = {WriteProfile(dir, cpu.port(), c.lines, c.password)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult plugin = RunSensor("qzn-nagios", dir, args);
    EXPECT_EQ(plugin.exit_status, c.state) << plugin.out << plugin.err;
    EXPECT_NE(plugin.out.find(c.text), std::string::npos) << c.text << "\n" << plugin.out;
    // The other formats that judge: the JSON state; SAM down for a failure
    // and a CPU not in RUN (it judges other values by the thresholds set on
    // their statistics); PRTG's error (a failure) or the channel that trips
    // its limit (a state). Under wine the plugin and PRTG (the writers are
    // the same code; the transport is what differs there).
    if (!UnderWine()) {
      const ProcessResult json = RunSensor("qzn-json", dir, args);
      const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << json.out;
      EXPECT_EQ(document.value("state_code", -1), c.state) << json.out;
      const bool stop = std::find(c.cpu_options.begin(), c.cpu_options.end(), "stop") !=
                        c.cpu_options.end();
      if (c.state == 3 || stop) {
        EXPECT_EQ(RunSensor("qzn-statistic", dir, args).exit_status, 1);
      }
    }
    if (c.state != 0) {
      const ProcessResult prtg = RunSensor("qzn", dir, args);
      if (c.state == 3) {
        EXPECT_NE(prtg.out.find("<Error>1</Error>"), std::string::npos) << prtg.out;
      } else {
        // A warning has a warning limit the value crosses.
        EXPECT_TRUE(prtg.out.find("<Error>1</Error>") != std::string::npos ||
                    prtg.out.find("<LimitMinError>") != std::string::npos ||
                    prtg.out.find("<LimitMaxError>") != std::string::npos ||
                    (c.state == 1 && prtg.out.find("<LimitMaxWarning>") != std::string::npos))
            << prtg.out;
      }
    }
    if (c.nothing_sent) {
      EXPECT_EQ(cpu.Count("call Api.Login"), 0) << "the password went to a server not trusted";
      // Natively nothing at all; WinHTTP shows the certificate only with
      // an answer: a request without a secret (Api.Ping) is sent first.
      EXPECT_EQ(cpu.Count("call "), UnderWine() ? cpu.Count("call Api.Ping") : 0);
    }
    // A session opened is a session closed.
    EXPECT_EQ(cpu.Count("logout "), cpu.Count("login monitor ok") + cpu.Count("login viewer ok"));
    // Nothing the CPU did not list (Api.Browse) was asked of it.
    EXPECT_EQ(cpu.Count("unlisted "), 0);
  }
}

// The shipped sample profile of a CPU read over its Web API reads one, with
// only its address and its CA's path made this test's.
// Before 4.1 a CPU has no module tree and no I&M: Module-Id is its type
// alone (no value to judge, as over S7 without a firmware record), and
// nothing it did not list is asked of it.
TEST(WebApi, TheModuleOfAFirmware40CpuIsItsTypeAlone) {
  TestCpu cpu({"--firmware", "4.0"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  const std::string profile = WriteProfile(dir, cpu.port(), Trusted());
  const ProcessResult plugin = RunSensor("qzn-nagios", dir, {profile, "Module-Id"});
  EXPECT_EQ(plugin.exit_status, 3) << plugin.out;
  const ProcessResult json = RunSensor("qzn-json", dir, {profile, "Module-Id"});
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << json.out;
  EXPECT_EQ(document.value("state_code", -1), 3) << json.out;
  EXPECT_EQ(document.value("findings", nlohmann::json()),
            nlohmann::json::array({"6ES7 518-3AP00-0AB0 CPU 1518-3 PN"}))
      << json.out;
  EXPECT_EQ(cpu.Count("unlisted "), 0);
  EXPECT_EQ(cpu.Count("call Modules."), 0);
}

TEST(WebApi, TheSampleProfileReadsACpu) {
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  std::ifstream in(std::string(QZN_SOURCE_DIR) + "/examples/S7-1500-WebAPI.Prf",
                   std::ios::binary);
  std::ostringstream sample;
  sample << in.rdbuf();
  std::string profile = sample.str();
  ASSERT_NE(profile.find("IP-Addr....: 10.0.0.7\r\n"), std::string::npos) << profile;
  profile.replace(profile.find("10.0.0.7"), 8, "127.0.0.1:" + std::to_string(cpu.port()));
  const std::string ca_line = "SPS-CA.....: line1-ca.crt";
  ASSERT_NE(profile.find(ca_line), std::string::npos) << profile;
  profile.replace(profile.find(ca_line), ca_line.size(),
                  "SPS-CA.....: " + Certificates().File("ca.crt"));
  TempDir dir;
  dir.Write("Line1.Prf", profile);
  dir.Write("line1.pw", "Secret-1\n");
  chmod(dir.File("line1.pw").c_str(), 0600);
  const ProcessResult plugin = RunSensor("qzn-nagios", dir, {"Line1.Prf", "Health"});
  EXPECT_EQ(plugin.exit_status, 0) << plugin.out << plugin.err;
  EXPECT_EQ(plugin.out.rfind("S7 OK", 0), 0u) << plugin.out;
  const ProcessResult tags = RunSensor("qzn-nagios", dir, {"Line1.Prf", "Tags"});
  EXPECT_NE(tags.out.find("'Level'=73.25;80;90"), std::string::npos) << tags.out;
}

// The client sends only methods that read: a request holding another is not
// sent at all (the CPU's log shows none of it), whatever else it holds.
TEST(WebApi, TheClientSendsNoMethodOffTheReadList) {
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  web::TlsCheck check;
  check.mode = web::TlsCheck::Mode::Fingerprint;
  std::ifstream in(Certificates().File("server.sha256"));
  std::getline(in, check.fingerprint);
  web::HttpsClient client("127.0.0.1", static_cast<std::uint16_t>(cpu.port()), check);
  web::WebSession session(client, NoTrace());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  web::SessionError error;
  ASSERT_TRUE(session.Login("monitor", "Secret-1", deadline, error)) << error.text;
  const long sent = cpu.Count("call ");
  for (const char* method :
       {"Plc.RequestChangeOperatingMode", "PlcProgram.Write", "Alarms.Acknowledge",
        "Plc.SetSystemTime", "Files.Delete", "Api.ChangePassword", "Plc.FutureMethod"}) {
    std::vector<webapi::Reply> replies;
    error = {};
    EXPECT_FALSE(session.Bulk({{"Plc.ReadOperatingMode"}, {method, {{"mode", "stop"}}}}, deadline,
                              replies, error))
        << method;
    EXPECT_NE(error.text.find(std::string("the method ") + method + " is not one a monitor sends"),
              std::string::npos)
        << error.text;
  }
  EXPECT_EQ(cpu.Count("call "), sent) << "a request with a method off the list reached the CPU";
  std::vector<webapi::Reply> replies;
  ASSERT_TRUE(session.Bulk({{"Plc.ReadOperatingMode"}}, deadline, replies, error)) << error.text;
  EXPECT_EQ(replies.at(0).result, "run");
  session.Logout(deadline);
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// Each way a connection or a request fails has its kind, which decides
// what the monitor is told (the settings, an unreachable CPU, no data): a
// certificate that fails is never taken for a CPU not reached, and nothing
// is sent after it. The Linux library, in this process.
TEST(WebApi, EachTransportFailureHasItsKind) {
  if (UnderWine()) GTEST_SKIP() << "the Linux library";
  TestCpu cpu({});
  TestCpu huge({"--hostile", "huge"});
  TestCpu drip({"--hostile", "drip"});
  TestCpu unnamed({"--address", "127.0.0.2"});  // its certificate names 127.0.0.1
  ASSERT_TRUE(cpu.ok() && huge.ok() && drip.ok() && unnamed.ok());
  // A listener that accepts (the kernel's backlog) and never speaks TLS.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int silent_port = ntohs(address.sin_port);
  // A port nothing listens on: the silent one's, closed after the test's
  // own listener took another.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closed_address{};
  closed_address.sin_family = AF_INET;
  closed_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  length = sizeof closed_address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&closed_address), sizeof closed_address), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&closed_address), &length), 0);
  const int refused_port = ntohs(closed_address.sin_port);
  close(closed);

  web::TlsCheck trusted, other_ca, missing_ca, wrong_pin, insecure;
  trusted.ca_file = Certificates().File("ca.crt");
  other_ca.ca_file = Certificates().File("other-ca.crt");
  missing_ca.ca_file = "/nonexistent/ca.crt";
  wrong_pin.mode = web::TlsCheck::Mode::Fingerprint;
  wrong_pin.fingerprint = std::string(64, 'a');
  insecure.mode = web::TlsCheck::Mode::Insecure;
  using Kind = web::TransportFailure;
  struct Case {
    const char* what;
    const char* host;
    int port;
    web::TlsCheck check;
    Kind connect;           // what Connect gives
    Kind post;              // then, connected, what a reading's request gives
    const char* text;       // in the error
    const TestCpu* unsent;  // a CPU that must have been sent no call
  };
  const std::vector<Case> cases = {
      {"a port nothing listens on", "127.0.0.1", refused_port, trusted, Kind::Unreachable,
       Kind::None, "refused", nullptr},
      {"a server that never shakes hands", "127.0.0.1", silent_port, trusted, Kind::Timeout,
       Kind::None, "no answer within the time limit", nullptr},
      {"a CA that did not sign it", "127.0.0.1", cpu.port(), other_ca, Kind::NotTrusted,
       Kind::None, "the certificate is not trusted", &cpu},
      {"a CA file that is not there", "127.0.0.1", cpu.port(), missing_ca, Kind::NotTrusted,
       Kind::None, "cannot be used", &cpu},
      {"another pinned fingerprint", "127.0.0.1", cpu.port(), wrong_pin, Kind::NotTrusted,
       Kind::None, "not the one pinned", &cpu},
      {"the CA's certificate for another name", "127.0.0.2", unnamed.port(), trusted,
       Kind::NotTrusted, Kind::None, "does not name 127.0.0.2", &unnamed},
      {"an answer beyond the bound", "127.0.0.1", huge.port(), insecure, Kind::None,
       Kind::NotHttp, "larger than", nullptr},
      {"an answer that drips", "127.0.0.1", drip.port(), insecure, Kind::None, Kind::Timeout,
       "no answer within the time limit", nullptr},
      {"a CPU that answers", "127.0.0.1", cpu.port(), trusted, Kind::None, Kind::None, "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long sent = c.unsent != nullptr ? c.unsent->Count("call ") : 0;
    web::HttpsClient client(c.host, static_cast<std::uint16_t>(c.port), c.check);
    std::string error;
    Kind failure = Kind::NotHttp;  // anything but what it should become
    // A short deadline where the row waits for it to pass; else one that
    // a slow machine keeps well within.
    const auto within = [&](Kind expected) {
      return std::chrono::steady_clock::now() +
             std::chrono::seconds(expected == Kind::Timeout ? 2 : 30);
    };
    const bool connected = client.Connect(within(c.connect), error, failure);
    EXPECT_EQ(connected, c.connect == Kind::None) << error;
    EXPECT_EQ(failure, c.connect) << error;
    if (c.unsent != nullptr) {
      EXPECT_EQ(c.unsent->Count("call "), sent) << "sent to a server not trusted";
    }
    if (connected) {
      web::HttpAnswer answer;
      failure = Kind::NotHttp;
      const bool posted = client.Post(web::kApiPath, "", webapi::BulkBody({{"Api.Ping"}}),
                                      within(c.post), answer, error, failure);
      EXPECT_EQ(posted, c.post == Kind::None) << error;
      EXPECT_EQ(failure, c.post) << error;
      if (posted) {
        EXPECT_EQ(answer.status, 200);
      }
    }
    if (*c.text != '\0') {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
  close(silent);
}

// Out of descriptors, a connection fails with why; nothing thrown crosses
// the HTTPS library's C interface (it ended the exporter with SIGABRT).
TEST(WebApi, AClientOutOfDescriptorsFailsItsConnectionNotTheProcess) {
  if (UnderWine()) GTEST_SKIP() << "the Linux library";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    web::TlsCheck check;
    check.mode = web::TlsCheck::Mode::Insecure;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string error;
    web::TransportFailure failure = web::TransportFailure::None;
    {
      // The library loaded while descriptors are left (nothing listens on 1).
      web::HttpsClient first("127.0.0.1", 1, check);
      first.Connect(deadline, error, failure);
    }
    // No new descriptor: the limit is the lowest free one's number.
    const int lowest_free = dup(0);
    if (lowest_free < 0) _exit(3);
    close(lowest_free);
    const rlimit none{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(3);
    web::HttpsClient client("127.0.0.1", 1, check);
    error.clear();
    const bool connected = client.Connect(deadline, error, failure);
    // Where the library runs out (its I/O context, its socket): said, and
    // a CPU not reached.
    const bool said = (error.find("Too many open files") != std::string::npos ||
                       error.find("no connection could be set up") != std::string::npos) &&
                      failure == web::TransportFailure::Unreachable;
    if (connected || !said) std::fprintf(stderr, "connection: %s\n", error.c_str());
    _exit(!connected && said ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An answer whose chunk extension never ends: refused once the bound of an
// answer is read, not held in memory as it grows.
TEST(WebApi, AnEndlessChunkExtensionIsRefusedWithinTheAnswerBound) {
  if (UnderWine()) GTEST_SKIP() << "WinHTTP reads chunks itself";
  TestCpu cpu({"--quirk", "chunk-extension"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  const ProcessResult plugin =
      RunSensor("qzn-nagios", dir, {WriteProfile(dir, cpu.port(), Trusted()), "CPU-State"});
  EXPECT_EQ(plugin.exit_status, 3) << plugin.out;
  EXPECT_NE(plugin.out.find("larger than"), std::string::npos) << plugin.out;
  // The answer's bound (4 MiB) and the program: 16 MiB here, about 80 MiB
  // under AddressSanitizer; 532 MB in 10 s when the buffer grew.
  EXPECT_LT(plugin.max_rss_kib, 200 * 1024) << "peak resident memory";
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// A server that answers a byte at a time: the run ends by its limit (-t),
// says why, and still logs out.
TEST(WebApi, ASlowDripEndsByTheRunLimitAndLogsOut) {
  TestCpu cpu({"--hostile", "drip"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  const std::string profile = WriteProfile(dir, cpu.port(), Trusted());
  const ProcessResult plugin = RunSensor("qzn-nagios", dir, {"-t", "8", profile, "CPU-State"});
  EXPECT_EQ(plugin.exit_status, 2) << plugin.out;
  EXPECT_NE(plugin.out.find("no answer within the time limit"), std::string::npos) << plugin.out;
  // The run limit and its closing bound; under wine, whose start-up comes
  // first, the document says the run ended by the limit of its own probe.
  if (!UnderWine()) {
    EXPECT_LT(plugin.seconds, 8 + 3) << "the run limit and its closing bound";
  }
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// Asked to end while it waits for the CPU's answer, a run still logs out
// its session (from the end watch, on a connection of its own) and closes
// its document.
TEST(WebApi, ARunEndedBySigtermLogsOut) {
  if (UnderWine()) GTEST_SKIP() << "POSIX signals";
  TestCpu cpu({"--hostile", "drip"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  ProcessOptions options;
  options.cwd = dir.path();
  options.terminate_after = 0.2;
  // Its first request (what the CPU has) waits for the dripping answer.
  options.terminate_when = [&cpu] { return cpu.Count("call Api.Browse") > 0; };
  const ProcessResult plugin = RunProcess(
      SensorPath("qzn-nagios"), {WriteProfile(dir, cpu.port(), Trusted()), "CPU-State"}, options);
  EXPECT_EQ(plugin.exit_status, 3) << plugin.out << plugin.err;
  EXPECT_NE(plugin.out.find("terminated"), std::string::npos) << plugin.out;
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// The password stays out of everything the run writes: the document, the
// trace, standard error; a password file others may read is named.
TEST(WebApi, ThePasswordIsInNoOutputAndAFileOthersReadIsNamed) {
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  const std::string profile = WriteProfile(dir, cpu.port(), Trusted());
  chmod(dir.File("line1.pw").c_str(), 0644);
  const ProcessResult prtg = RunSensor("qzn", dir, {profile, "Health", "Profiler.Prf"});
  EXPECT_EQ(prtg.exit_status, 0) << prtg.err;
  // POSIX permissions (Windows files carry access lists instead).
  if (!UnderWine()) {
    EXPECT_NE(prtg.err.find("line1.pw can be read by every user"), std::string::npos) << prtg.err;
  }
  std::string trace;
  if (dir.Exists("Profiler.Trc")) trace = dir.Read("Profiler.Trc");
  EXPECT_NE(trace.find("WebAPI Api.Login as user monitor"), std::string::npos) << trace;
  for (const std::string& text : {prtg.out, prtg.err, trace}) {
    EXPECT_EQ(text.find("Secret-1"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qzn::test
