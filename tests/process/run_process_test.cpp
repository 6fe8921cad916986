// Whole runs of the real executables against controllers on loopback: the
// Snap7 server (qzn-plcsim) with its captured CPU data, and a scriptable
// fake controller for what the server cannot play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/captured_replies.h"
#include "support/fake_plc.h"
#include "support/monitor_formats.h"
#include "support/process.h"

namespace qzn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The order is relied on: FailedConnection reads results[0], [1] and [2] as the PRTG, the
// "Message."/"Statistic." and the "ConText." flavour, and the load test picks by i % 3. A flavour
// added or moved here also shifts those indexes, and each golden case then needs a file for the
// new name.
const char* const kExecutables[] = {"qzn", "qzn-statistic", "qzn-context"};

// Text passed as extra goes after the standard lines and must bring its own CR LF. Some tests use
// it to repeat a key: a second "SPS-Type...: LOGO!" or "Description: ..." line is expected to win
// over the first, so extra has to stay at the end.
std::string Profile(const std::string& address, const std::string& extra = "") {
  return "IP-Addr....: " + address +
         "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\n"
         "SPS-ConTyp.: PG\r\nSPS-Profile: Press4\r\nDescription: Line 4 press\r\n" +
         extra;
}

// The run takes place inside the test's own directory, so a bare "Profiler.Prf" is found there and
// "Profiler.Trc" can be read back from there afterwards. Tests that need a file size limit, a
// closed standard output or a termination build their own ProcessOptions and call RunProcess
// directly.
ProcessResult Sensor(const std::string& exe, const TempDir& dir,
                     const std::vector<std::string>& args) {
  ProcessOptions options;
  options.cwd = dir.path();
  return RunProcess(SensorPath(exe), args, options);
}

// ---- The captured replies of the Snap7 server and what they must give -----

// The expected standard output of a run against the Snap7 server, checked by
// hand against the decoding rules once: fixtures/golden/<case>.<exe>.txt.
std::string Golden(const std::string& name, const std::string& exe) {
  // Binary mode keeps the CR LF pairs of the file as they are. A file that cannot be opened gives
  // an empty string and no error, which is why the table-driven golden tests assert that the text
  // is not empty before they compare.
  std::ifstream in(std::string(QZN_FIXTURE_DIR) + "/golden/" + name + "." + exe + ".txt",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text of a format whose lines end as the platform's (the plugin's,
// Checkmk's), written with "\n": as the program under test ends them.
std::string PlatformLines(const std::string& text) {
  // Natively the text goes back unchanged. Under Wine "a\nb\r\n" becomes "a\r\nb\r\n": the look at
  // the previous character keeps a line that already ends in CR LF from getting a second CR, so
  // golden texts of both kinds can pass through here.
  if (!UnderWine()) return text;
  std::string lines;
  for (char c : text) {
    if (c == '\n' && (lines.empty() || lines.back() != '\r')) lines += '\r';
    lines += c;
  }
  return lines;
}

// Keys the captured replies by their id, so a test can ask for the LED list as at(0x19). Should an
// id occur twice, the later reply replaces the earlier one.
std::map<int, Bytes> LoadFixture() {
  std::map<int, Bytes> replies;
  for (CapturedReply& reply : CapturedReplies()) replies[reply.id] = std::move(reply.bytes);
  return replies;
}

// ---- Against the Snap7 server ---------------------------------------------

class AgainstPlcSim : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one simulator and its address. The digit
  // given to UniqueLoopback differs from the ones the other suites listen on, which keeps their
  // controllers apart although they use the same port.
  static void SetUpTestSuite() {
    address_ = UniqueLoopback(1);
    sim_ = new BackgroundProcess(BinDir() + "/qzn-plcsim", {address_}, "listening");
  }
  static void TearDownTestSuite() {
    delete sim_;
    // Leaves no dangling pointer behind; the next SetUpTestSuite, for instance in a repeated run,
    // assigns a new simulator.
    sim_ = nullptr;
  }
  // Googletest does not run the test body after a skip in SetUp, so the tests below need no check
  // of their own that the simulator is up.
  void SetUp() override {
    if (!sim_->ok()) {
      GTEST_SKIP() << "qzn-plcsim could not listen on " << address_
                   << ":102 (port 102 needs root): " << sim_->output();
    }
    // The fixture object, and with it dir_, is new for each test. A test may therefore overwrite
    // this default profile without touching its neighbours.
    dir_.Write("Profiler.Prf", Profile(address_));
  }

  // Static because SetUpTestSuite is static and has no fixture object yet; dir_ by contrast
  // belongs to the single test.
  static std::string address_;
  static BackgroundProcess* sim_;
  TempDir dir_;
};
std::string AgainstPlcSim::address_;
BackgroundProcess* AgainstPlcSim::sim_ = nullptr;

TEST_F(AgainstPlcSim, EachKeywordGivesItsGoldenDocumentInEachFlavour) {
  // The first member names the golden file, the second holds the arguments. The two parts of
  // "Szl=" combine as first times 256 plus second, so "Szl=0.17" asks for list 17, which is 0x0011
  // and gives the case its name.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"LED-States", {"Profiler.Prf", "LED-States", "#1"}},
      {"Working-Memory", {"Profiler.Prf", "Working-Memory", "#1"}},
      {"Sys-Areas", {"Profiler.Prf", "Sys-Areas", "#1"}},
      {"Block-Types", {"Profiler.Prf", "Block-Types", "#1"}},
      {"Analyse-0x0011", {"Profiler.Prf", "Szl=0.17", "Analyse"}},
      {"Module-Id", {"Profiler.Prf", "Module-Id", "#1"}},
      {"Diag-Buffer", {"Profiler.Prf", "Diag-Buffer", "#1"}},
      {"Health", {"Profiler.Prf", "Health", "#1"}},
      // The server's tables come from a CPU 315-2 PN/DP: RUN-P at
      // protection level 1, a 150 ms cycle monitoring time.
      {"Protection", {"Profiler.Prf", "Protection", "#1"}},
      {"Cycle-Time", {"Profiler.Prf", "Cycle-Time", "#1"}},
  };
  for (const auto& [name, args] : cases) {
    for (const char* exe : kExecutables) {
      const std::string expected = Golden(name, exe);
      // A missing golden file reads as empty text. Without this stop a program that printed
      // nothing would match it.
      ASSERT_FALSE(expected.empty()) << name << "." << exe;
      const ProcessResult r = Sensor(exe, dir_, args);
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out, expected) << exe << " " << name;
    }
  }
}

TEST_F(AgainstPlcSim, CpuStateIsRunSinceTheTimeTheServerGives) {
  for (const char* exe : kExecutables) {
    const ProcessResult r = Sensor(exe, dir_, {"Profiler.Prf", "CPU-State", "#1"});
    // The time comes from the server and changes between runs, so this case has a pattern in place
    // of a golden file. Brackets that stand in the real text are escaped because the summary is
    // pasted into a larger regular expression below.
    const std::string summary =
        "\\(SPS\\) Line 4 press: CPU-State RUN since \\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d";
    // The last branch is qzn-statistic. The state value 8 stands for RUN in all three;
    // StoppedPlcSim below expects 4 for STOP. PRTG gets a second channel, "CPU Running", with
    // value 1 and an error limit below 1.
    const std::string expected =
        std::string(exe) == "qzn"
            ? "\r\n<Prtg>\r\n\r\n<Result><Channel>CPU State</Channel>\r\n<ValueLookup>qzn\\."
              "cpustate</ValueLookup>\r\n<Value>8</Value></Result>\r\n\r\n<Result><Channel>CPU "
              "Running</Channel>\r\n<LimitMode>1</LimitMode>\r\n<LimitMinError>1</LimitMinError>"
              "\r\n<LimitErrorMsg>The CPU is not in RUN</LimitErrorMsg>\r\n<Value>1</Value></Result>"
              "\r\n\r\n<Text>" +
                  summary + "</Text>\r\n\r\n</Prtg>\r\n\r\n"
        : std::string(exe) == "qzn-context"
            ? "ConText\\.CPU_State 8, <CPU State \\(#\\)>\r\n# " + summary + "\r\n\r\n"
            : "Message\\.CPU_State: CPU State \\(#\\)\r\nStatistic\\.CPU_State: 8\r\n\r\n# " +
                  summary + "\r\n\r\n";
    // regex_match has to cover the whole output, so text before or after the document fails the
    // test too.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << exe << "\n" << r.out;
  }
}

// Process values of the simulator's data block, merkers and inputs, one of
// each type and area; Pressure above its warning range.
const char kTagLines[] =
    "Tag........: Pressure; DB10.DBD8:REAL; bar; 10; 15\r\n"
    "Tag........: Level; DB10.DBW6; mm\r\n"
    "Tag........: Pump running; M30.7\r\n"
    "Tag........: Count; MW10:WORD\r\n"
    "Tag........: Flag; db10.dbx2.3\r\n"
    "Tag........: Status; DB10.DBB4\r\n"
    "Tag........: Input; EB2\r\n"
    "Tag........: Missing; DB99.DBW0\r\n"
    "Tag........: Beyond; DB10.DBD14\r\n";

// Selects seven of the nine tags by name. Missing and Beyond stay out because a tag the controller
// lacks turns the result into UNKNOWN, which the next test covers.
TEST_F(AgainstPlcSim, TagsGiveTheirGoldenDocumentInEverySensorFormat) {
  dir_.Write("Profiler.Prf", Profile(address_, kTagLines));
  const std::vector<std::string> args = {
      "Profiler.Prf", "Tags=Pressure,Level,Pump running,Count,Flag,Status,Input", "#1"};
  // The second member is the expected exit status. Pressure reads 12.5 against the range "10; 15"
  // of its tag line: above 10 but not above 15, hence a warning, which the plugin reports as
  // status 1 while the other formats here still end with 0.
  const std::pair<const char*, int> formats[] = {
      {"qzn", 0}, {"qzn-statistic", 0}, {"qzn-context", 0}, {"qzn-nagios", 1}, {"qzn-checkmk", 0}};
  for (const auto& [exe, status] : formats) {
    // The golden texts are stored once and fitted to the platform here: bare LF ends gain a CR
    // under Wine, and lines that already end in CR LF stay as they are.
    const std::string expected = PlatformLines(Golden("Tags", exe));
    ASSERT_FALSE(expected.empty()) << exe;
    const ProcessResult r = Sensor(exe, dir_, args);
    EXPECT_EQ(r.exit_status, status) << exe;
    EXPECT_EQ(r.out, expected) << exe;
  }
  // JSON: the numbers as numbers, the REAL as one, each channel its tag.
  const ProcessResult json = Sensor("qzn-json", dir_, args);
  EXPECT_EQ(SchemaErrors({json.out}), "");
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["state"], "WARNING");
  // The channels come in the order of the "Tags=" list, so 0 is Pressure, 3 is Count and 6 is
  // Input. The size has to be asserted first, because operator[] on a const JSON value does not
  // check its index.
  ASSERT_EQ(document["channels"].size(), 7u) << json.out;
  EXPECT_EQ(document["channels"][0]["value"], 12.5);
  EXPECT_EQ(document["channels"][0]["judgement"], "warning");
  EXPECT_EQ(document["channels"][3]["value"], 1234);
  EXPECT_EQ(document["channels"][6]["tag"], "Input");
}

TEST_F(AgainstPlcSim, ATagTheControllerLacksIsUnknownNamedWhileTheOthersAreRead) {
  dir_.Write("Profiler.Prf", Profile(address_, kTagLines));
  const ProcessResult r = Sensor("qzn-nagios", dir_, {"Profiler.Prf", "Tags=Missing,Level,Beyond", "#1"});
  // One tag that cannot be read is enough for status 3, although Level was read and still appears
  // with its value. The first failure stands in the status line and the second among the lines
  // after it.
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out,
            PlatformLines(
                "S7 UNKNOWN - Tag Missing (DB99.DBW0:INT): not available (no such data block) | "
                "'Level'=42\n"
                "Tag Beyond (DB10.DBD14:DINT): address out of range (no such byte in the area or "
                "data block; on an S7-1200/1500 a data block with optimized access answers so "
                "too: turn \"optimized block access\" off for it)\n"
                "Level: 42 mm\n"));
  // "Tags" without a list reads the tags of the profile, so Missing and Beyond are among them.
  // PRTG gets the failure inside the document and an exit status of 0, where the plugin ended with
  // 3.
  const ProcessResult prtg = Sensor("qzn", dir_, {"Profiler.Prf", "Tags", "#1"});
  EXPECT_EQ(prtg.exit_status, 0);
  EXPECT_NE(prtg.out.find("<Error>1</Error>\r\n<Text>Tag Missing (DB99.DBW0:INT): not available"),
            std::string::npos)
      << prtg.out;
  EXPECT_NE(prtg.out.find("<Channel>Level</Channel>"), std::string::npos) << prtg.out;
  EXPECT_EQ(prtg.out.find("<Text>(SPS)"), std::string::npos) << "no summary after an error";
}

// The simulator answers the clock read with this host's time: in step,
// give or take the second the run takes.
TEST_F(AgainstPlcSim, ClockIsInStepWithThisHost) {
  // The argument "Clock=2" and the bound checked below are both 2 s, so an offset that passes the
  // comparison must also be judged OK by the program.
  const ProcessResult r = Sensor("qzn-json", dir_, {"Profiler.Prf", "Clock", "#1", "Clock=2"});
  const nlohmann::json document = nlohmann::json::parse(r.out);
  ASSERT_EQ(document["channels"].size(), 1u) << r.out;
  EXPECT_EQ(document["channels"][0]["name"], "Clock Offset");
  EXPECT_EQ(document["channels"][0]["unit"], "s");
  // The offset may lie on either side of zero, hence the absolute value; get<double>() accepts an
  // integer as well as a fraction in the JSON.
  EXPECT_LE(std::abs(document["channels"][0]["value"].get<double>()), 2) << r.out;
  EXPECT_EQ(document["state"], "OK") << r.out;
}

// The plugin's options: no profile with -H, the settings by option, the
// usage without an argument, -t bounding the whole run.
TEST_F(AgainstPlcSim, ThePluginTakesItsOptionsAndNeedsNoProfileWithH) {
  // The directory holds no profile at all, so a program that still looked for one with -H would
  // fail here.
  TempDir empty;
  const ProcessResult r =
      Sensor("qzn-nagios", empty, {"-H", address_, "-w", "10", "-c", "20", "Health"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // rfind(text, 0) == 0 means "starts with" and is used so throughout: the search may match at
  // position 0 and nowhere else. With no profile to give a description, the address stands in its
  // place, and -w 10 and -c 20 come back as the ";10;20" of the memory usage.
  EXPECT_EQ(r.out.rfind(PlatformLines("S7 OK - (SPS) " + address_ +
                                      ": Health RUN | 'CPU State'=8 'Fault LEDs'=0 'Work Memory "
                                      "Usage'=0%;10;20;0;100\n"),
                        0),
            0u)
      << r.out;
  // Without arguments the usage text goes to standard output and the status is 3, so a monitor
  // that runs the plugin misconfigured shows UNKNOWN and not a good state.
  const ProcessResult usage = Sensor("qzn-nagios", empty, {});
  EXPECT_EQ(usage.exit_status, 3);
  EXPECT_EQ(usage.out.rfind("Usage: qzn-nagios PROFILE KEYWORD", 0), 0u) << usage.out;
  EXPECT_NE(usage.out.find("-H, --hostname HOST[:PORT]"), std::string::npos);
  // The other programs say nothing of options.
  EXPECT_EQ(Sensor("qzn", empty, {"--help"}).out.find("--hostname"), std::string::npos);
  // Address and keyword are valid, which leaves -x as the one thing to complain about. The whole
  // output is compared, so no usage text may follow the message.
  const ProcessResult bad = Sensor("qzn-nagios", empty, {"-H", address_, "-x", "Health"});
  EXPECT_EQ(bad.exit_status, 3);
  EXPECT_EQ(bad.out, PlatformLines("S7 UNKNOWN - unknown option -x (check_qzn --help)\n"));
  // The trace on standard error with -v.
  const ProcessResult verbose = Sensor("qzn-nagios", empty, {"-v", "-H", address_, "CPU-State"});
  EXPECT_NE(verbose.err.find("SPS Starting Connection..."), std::string::npos) << verbose.err;
}

TEST(PluginOptions, RackSlotAndTimeoutReachTheController) {
  const std::string address = UniqueLoopback(7);
  FakePlcScript script;
  // One record of 4 bytes: LED code 0x04, which is RUN, with state 1. That is enough for the
  // plugin to end with status 0.
  script.szl_list = SzlList(4, 1, {0x00, 0x04, 0x01, 0x00});
  FakePlc plc(address, script);
  if (!plc.ok()) GTEST_SKIP() << "port 102 needs root";
  TempDir dir;
  const ProcessResult r =
      Sensor("qzn-nagios", dir, {"-H", address, "--rack", "1", "--slot", "3", "LED-States"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  // The called TSAP carries 0x01 in its high byte and rack times 32 plus slot in its low byte: 1 *
  // 32 + 3 = 0x23, so 0x0123 in all. Rack and slot both differ from the 0 and 2 used in the
  // profiles, so a fixed value could not pass.
  EXPECT_EQ(plc.tsaps().second, 0x0100 + 1 * 32 + 3) << "rack 1, slot 3 in the called TSAP";
  // A controller that never answers the connection: -t 3 ends the run by
  // 3 s, and says so; the default would wait 25 s.
  const std::string silent = UniqueLoopback(8);
  const std::vector<int> fds = UnansweredListener(silent);
  // The fake controller above already listened on port 102, so failing to listen here is a failure
  // and no reason to skip.
  ASSERT_FALSE(fds.empty());
  const ProcessResult late = Sensor("qzn-nagios", dir, {"-H", silent, "-t", "3", "CPU-State"});
  // The descriptors stay open until the run has ended. Closed earlier, the address would refuse
  // connections, and the run would meet a refusal in place of silence.
  for (int fd : fds) close(fd);
  // Running out of time is CRITICAL, status 2, and not the UNKNOWN that a failed read gives.
  EXPECT_EQ(late.exit_status, 2) << late.out;
  EXPECT_NE(late.out.find("SPS Run time limit of 3 s exceeded"), std::string::npos) << late.out;
  // Under Wine the measured time includes its start-up, so the upper bound is checked natively
  // only. It is the 3 s limit plus 2 s plus the allowance for a busy machine.
  if (!UnderWine()) {
    EXPECT_LT(late.seconds, 3 + 2 + kBusyMachineSeconds);
  }
}

// What INSTALL promises: the local check's service is "S7", the profile's
// file name and the words that choose the lists, not the ranges; the JSON
// failure of a missing profile is one of the configuration.
TEST_F(AgainstPlcSim, CheckmkServiceNamesAndJsonFailureKindsAreAsDocumented) {
  // Named differently from the usual profile because the service name is built from the file name:
  // "Press4.Prf" becomes "Press4" in it.
  dir_.Write("Press4.Prf", Profile(address_));
  const ProcessResult health =
      Sensor("qzn-checkmk", dir_, {"Press4.Prf", "Health", "#1", "Warn=80", "Crit=90"});
  // The leading P tells Checkmk to work out the state from the levels sent with the values. Warn=
  // and Crit= must not show up in the service name, or a changed threshold would make a new
  // service of it.
  EXPECT_EQ(health.out.rfind("P \"S7 Press4 Health #1\" ", 0), 0u) << health.out;
  const ProcessResult leds = Sensor("qzn-checkmk", dir_, {"Press4.Prf", "LED-States", "#1"});
  // Without ranges the program states the result itself, here 0 for OK, in place of the P.
  EXPECT_EQ(leds.out.rfind("0 \"S7 Press4 LED-States #1\" ", 0), 0u) << leds.out;
  const ProcessResult missing = Sensor("qzn-json", dir_, {"Missing.Prf", "Health", "#1"});
  const nlohmann::json document = nlohmann::json::parse(missing.out);
  // Asserted before the element is read, since indexing an empty const array is undefined.
  ASSERT_EQ(document["failures"].size(), 1u) << missing.out;
  EXPECT_EQ(document["failures"][0]["kind"], "configuration") << missing.out;
  EXPECT_EQ(document["state"], "UNKNOWN");
}

// Help is an answer and goes to standard output with status 0; a wrong option goes to standard
// error with status 2. Neither run needs port 102, so nothing is skipped here.
TEST(PlcSim, HelpGivesUsageAndAnUnknownOptionIsRefused) {
  ProcessOptions options;
  const ProcessResult help = RunProcess(BinDir() + "/qzn-plcsim", {"--help"}, options);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: qzn-plcsim [ADDRESS][:PORT] [--stop]\n", 0), 0u) << help.out;
  const ProcessResult unknown = RunProcess(BinDir() + "/qzn-plcsim", {"--bogus"}, options);
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_EQ(unknown.err.rfind("qzn-plcsim: unknown option '--bogus'", 0), 0u) << unknown.err;
}

// Starts its own simulator on another address, because --stop applies to the whole process and the
// shared one must stay in RUN for the other tests.
TEST(StoppedPlcSim, CpuStateAndHealthSayStop) {
  const std::string address = UniqueLoopback(6);
  BackgroundProcess sim(BinDir() + "/qzn-plcsim", {address, "--stop"}, "listening");
  if (!sim.ok()) GTEST_SKIP() << "qzn-plcsim could not listen: " << sim.output();
  TempDir dir;
  dir.Write("Profiler.Prf", Profile(address));
  // The context format writes the bare number, 4 for STOP, and puts the words into the summary
  // line.
  const ProcessResult state = Sensor("qzn-context", dir, {"Profiler.Prf", "CPU-State", "#1"});
  EXPECT_EQ(state.out.rfind("ConText.CPU_State 4, <CPU State (#)>\r\n", 0), 0u) << state.out;
  EXPECT_NE(state.out.find("CPU-State STOP (internal) since "), std::string::npos) << state.out;
  // Its LEDs say so too.
  const ProcessResult leds = Sensor("qzn-context", dir, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_NE(leds.out.find("ConText.RUN 0, <RUN (On/Off)>\r\nConText.STOP 1, <STOP (On/Off)>\r\n"),
            std::string::npos)
      << leds.out;
  // SAM: Down, the state named; PRTG: an alarm that needs no lookup.
  const ProcessResult sam = Sensor("qzn-statistic", dir, {"Profiler.Prf", "CPU-State", "#1"});
  // This flavour turns a stopped CPU into status 1 and an Error pair, though the read itself
  // succeeded. The plain state value alone would need interpreting by the monitor.
  EXPECT_EQ(sam.exit_status, 1);
  EXPECT_NE(sam.out.find("Message.Error: CPU in STOP (internal)\r\nStatistic.Error: 1\r\n"),
            std::string::npos)
      << sam.out;
  // The value 0 lies below LimitMinError 1, and that raises the alarm in PRTG itself. The channel
  // is matched as one piece, so the limit, its message and the value have to belong together.
  const ProcessResult prtg = Sensor("qzn", dir, {"Profiler.Prf", "Health", "#1"});
  EXPECT_NE(prtg.out.find("<Result><Channel>CPU Running</Channel>\r\n<LimitMode>1</LimitMode>\r\n"
                          "<LimitMinError>1</LimitMinError>\r\n<LimitErrorMsg>The CPU is not in "
                          "RUN</LimitErrorMsg>\r\n<Value>0</Value></Result>"),
            std::string::npos)
      << prtg.out;
  const ProcessResult health = Sensor("qzn-context", dir, {"Profiler.Prf", "Health", "#1"});
  // The whole document is compared: a stopped CPU leaves the fault LED count at 0, as the STOP LED
  // is not counted as a fault, and the other health lists are still read.
  EXPECT_EQ(health.out,
            "ConText.CPU_State 4, <CPU State (#)>\r\n"
            "ConText.Fault_LEDs 0, <Fault LEDs (#)>\r\n"
            "ConText.Work_Memory_Usage 0, <Work Memory Usage (PerCent)>\r\n"
            "# (SPS) Line 4 press: Health STOP (internal)\r\n\r\n");
}

// A simulator on a port above 1024 on 127.0.0.1, reached by name and port.
TEST(PlcSimOnItsOwnPort, HostNamesPortsAndHostKeywordInEachFlavour) {
  // Gives 20000 to 39999, above the ports that need root. The process id spreads test programs
  // running at the same time: 45123, for example, leads to 25123.
  const std::string port = std::to_string(20000 + getpid() % 20000);
  BackgroundProcess sim(BinDir() + "/qzn-plcsim", {"127.0.0.1:" + port}, "listening");
  if (!sim.ok()) GTEST_SKIP() << "qzn-plcsim could not listen: " << sim.output();
  TempDir dir;
  // The blanks around the address are deliberate input: the program has to drop them before it
  // splits host and port.
  dir.Write("Named.Prf", Profile(" localhost:" + port + " "));
  dir.Write("Elsewhere.Prf", Profile(UniqueLoopback(7)));  // nobody there
  // Host= without a port keeps the profile's (a monitor passes its host's
  // bare address).
  dir.Write("Ported.Prf", Profile(UniqueLoopback(7) + ":" + port));
  // The five argument lists reach the same simulator by different routes: by name from the
  // profile, by Host= with a port, and by Host= without one, where the port must come from
  // Ported.Prf. The output has to equal the golden text made for port 102, so the route must not
  // show in it.
  for (const char* exe : kExecutables) {
    SCOPED_TRACE(exe);
    // Host= is tested with both an address and a name, because the name has to be resolved first
    // while the address can be used as it stands.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"Named.Prf", "LED-States", "#1"},
             {"Elsewhere.Prf", "LED-States", "#1", "Host=127.0.0.1:" + port},
             {"Elsewhere.Prf", "LED-States", "#1", "Host=localhost:" + port},
             {"Ported.Prf", "LED-States", "#1", "Host=127.0.0.1"},
             {"Ported.Prf", "LED-States", "#1", "Host=localhost"}}) {
      const ProcessResult r = Sensor(exe, dir, args);
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out, Golden("LED-States", exe));
    }
  }
  // Run for its trace; the output is not looked at.
  Sensor("qzn", dir, {"Elsewhere.Prf", "LED-States", "Profiler.Prf", "Host=localhost:" + port});
  const Lines trace = TraceTexts(dir.Read("Profiler.Trc"));
  // The trace has to show the address as it was given, where it came from and what the name was
  // resolved to. With a wrong name in the settings, this line tells a user which controller was
  // really contacted.
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "SPS Address: localhost:" + port + " (Host=) = 127.0.0.1:" + port),
            trace.end());
}

// None of these addresses leads to a controller, so the test needs neither root nor a server. Each
// case pairs an address with the start of the message it must give.
TEST(BadAddress, FailsAtOnceWithAnErrorEntryNamingTheValue) {
  TempDir dir;
  const std::string long_label = std::string(70, 'a') + ".example";
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:0", "SPS Invalid address '127.0.0.1:0': port '0' is not 1 to 65535"},
      {"127.0.0.1:65536", "SPS Invalid address '127.0.0.1:65536': port '65536' is not 1 to 65535"},
      {"127.0.0.1:abc", "SPS Invalid address '127.0.0.1:abc': port 'abc' is not 1 to 65535"},
      {"2130706433",
       "SPS Invalid address '2130706433': not an IPv4 address (four numbers 0 to 255)"},
      {long_label, "SPS Cannot resolve '" + long_label + "': "},
  };
  for (const auto& [address, error] : cases) {
    dir.Write("Profiler.Prf", Profile(address));
    const ProcessResult r = Sensor("qzn-context", dir, {"Profiler.Prf", "LED-States", "#1"});
    EXPECT_EQ(r.exit_status, 0);
    // The context flavour ends with status 0 even on failure, so the error entry in the output is
    // what tells the failure apart.
    EXPECT_EQ(r.out.rfind("# Error: Unit Connection: " + error, 0), 0u) << r.out;
    // No retry (2 s apart): natively from the fork; under wine, whose
    // start-up precedes the program, by the trace's own stamps.
    if (!UnderWine()) {
      EXPECT_LT(r.seconds, 2.0) << "no retries for " << address;
    }
    EXPECT_LT(TraceSpanSeconds(dir.Read("Profiler.Trc")), 2.0) << "no retries for " << address;
  }
}

TEST(AbsoluteProfilePath, IsUsedAsGiven) {
  // Two directories on purpose: the profile lies in one and the program runs in the other, so a
  // lookup by bare file name in the working directory would not find it.
  TempDir profiles;
  TempDir elsewhere;
  // Port 0 is refused before a connection is tried, so no controller is needed. Getting that
  // refusal proves that the file was opened and its address line read.
  profiles.Write("Press4.Prf", "IP-Addr....: 127.0.0.1:0\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n");
  // The program under test may see another path than this test does, as a Windows executable does
  // under Wine, so both the directory and the separator are translated.
  const std::string path = AsSeenBySensor(profiles.path()) + SensorSeparator() + "Press4.Prf";
  const ProcessResult r = Sensor("qzn-context", elsewhere, {path, "LED-States", "#1"});
  // The profile was found: the run got as far as its address.
  EXPECT_EQ(r.out.rfind("# Error: Unit Connection: SPS Invalid address", 0), 0u) << r.out;
}

TEST_F(AgainstPlcSim, HostWithoutPortOverridesTheProfilesAddress) {
  dir_.Write("Elsewhere.Prf", Profile(UniqueLoopback(8)));  // nobody there
  const ProcessResult r =
      Sensor("qzn", dir_, {"Elsewhere.Prf", "LED-States", "#1", "Host=" + address_});
  EXPECT_EQ(r.out, Golden("LED-States", "qzn"));
}

TEST_F(AgainstPlcSim, TraceHoldsTheCapturedReplyAndTheWholeSequence) {
  // at() throws when the capture lacks list 0x19, which is the 25 that LED-States reads, so an
  // incomplete fixture cannot pass as an empty reply.
  const Bytes reply = LoadFixture().at(0x19);
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  ASSERT_EQ(r.exit_status, 0);
  const Lines trace = TraceTexts(dir_.Read("Profiler.Trc"));
  // Collects the hex digits of the dump lines without blanks, to compare them with the captured
  // bytes as one string.
  std::string dumped;
  for (const std::string& line : trace) {
    if (line.rfind("DMP ", 0) != 0) continue;
    // The pairs start at column 4 and take three characters each, "04 ". Behind the last pair of a
    // full line come three blanks and then the text column: the next step lands on a blank, finds
    // a '.' two places on where a blank is needed, and the loop stops before the text is taken for
    // hex.
    for (std::size_t i = 4; i + 2 < line.size() && line[i + 2] == ' ' && line[i] != '.'; i += 3) {
      dumped += line.substr(i, 2);
    }
  }
  std::ostringstream expected;
  for (std::uint8_t b : reply) {
    // High digit first, then the low one, in capitals as the trace writes them: 0x1F gives "1F".
    expected << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
  }
  EXPECT_EQ(dumped, expected.str());
  // Protects the fixed indexes below, of which 9 is the highest; a shorter trace ends the test
  // here instead of reading past the vector.
  ASSERT_GE(trace.size(), 12u);
  EXPECT_EQ(trace[0], "QZN Pellino Ver 3.2 / 18.01.22");
  EXPECT_EQ(trace[1], "QZN Params: Press4 LED-States");
  EXPECT_EQ(trace[2], "QZN IP=" + address_ + ",SPS=S7-300");
  EXPECT_EQ(trace[5], "SPS Unit Connection: OK");
  // Only the form of the clock line can be checked, since the time is the server's.
  EXPECT_TRUE(std::regex_match(trace[9], std::regex("PDU Date/Time: \\d\\d\\.\\d\\d\\.\\d\\d "
                                                    "\\d\\d:\\d\\d")))
      << trace[9];
  EXPECT_EQ(trace.back(), "SPS Ending Connection...");
}

TEST_F(AgainstPlcSim, SzlWithoutPointEndsAfterTheHeaderWithStatusOne) {
  // With no point in "25" the program has one number too few, and the missing one shows up as the
  // empty quotes in its message. The other selectors, such as "Szl=0.17", have both parts.
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "Szl=25", "Analyse"});
  EXPECT_EQ(r.exit_status, 1);
  // The document is closed with the reason, which stderr gives too.
  EXPECT_EQ(r.out,
            "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>'' is not a valid integer value</Text>\r\n"
            "\r\n\r\n</Prtg>\r\n\r\n");
  EXPECT_NE(r.err.find("''"), std::string::npos) << r.err;
}

TEST_F(AgainstPlcSim, FullDiskDuringTheDumpStillClosesTheDocument) {
  if (UnderWine()) GTEST_SKIP() << "resource limits of a Linux process";
  const ProcessResult whole = Sensor("qzn", dir_, {"Profiler.Prf", "Szl=0.17", "Analyse"});
  // A first run without a limit shows where the dump starts in a complete trace. The limit for the
  // second run is derived from it, so it moves along when the lines before the dump change length.
  const std::size_t dump = dir_.Read("Profiler.Trc").find(" DMP ");
  ASSERT_NE(dump, std::string::npos);
  ProcessOptions full;  // the disk fills up in the middle of the dump
  full.cwd = dir_.path();
  // 100 bytes past the start of the first dump line: with the line at 900, writing stops at 1000,
  // after the connection has succeeded and while the reply is being written out.
  full.file_size_limit = static_cast<long>(dump + 100);
  const ProcessResult r =
      RunProcess(SensorPath("qzn"), {"Profiler.Prf", "Szl=0.17", "Analyse"}, full);
  EXPECT_EQ(r.exit_status, 1);
  // On Linux, writing beyond the file size limit sends SIGXFSZ, which by default kills the
  // process. Signal 0 shows that the program took the failed write as an error and closed its
  // document itself.
  EXPECT_EQ(r.signal, 0);
  // The pattern leaves the directory before Profiler.Trc open, since it is a temporary one. "File
  // too large" is the system's text for that write error.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>write to trace file .*Profiler\\.Trc "
                 "failed: File too large</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n")))
      << r.out;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
}

TEST_F(AgainstPlcSim, TextsThatWouldBreakTheDocumentAreMadeSafe) {
  // A description saved in Windows-1252 with a control character, and an
  // argument that carries a line end into the summary.
  dir_.Write("Profiler.Prf", Profile(address_) +
                                 "Description: Presse S\xfc"
                                 "d\x01\r\n");
  const ProcessResult xml = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  // Byte FC is a u with two dots in Windows-1252 and must arrive as its UTF-8 form C3 BC. Byte 01
  // is not allowed in XML and becomes EF BF BD, the replacement character. The literals are split
  // before the 'd' because it is a hex digit and would be drawn into the escape.
  EXPECT_NE(xml.out.find("<Text>(SPS) Presse S\xC3\xBC"
                         "d\xEF\xBF\xBD: LED-States</Text>"),
            std::string::npos)
      << xml.out;
  // These two formats are made of lines, so a line end inside an argument could start a statement
  // of its own. CR and LF each become a blank, which gives the two blanks in the text expected
  // below.
  for (const char* exe : {"qzn-statistic", "qzn-context"}) {
    const ProcessResult r =
        Sensor(exe, dir_, {"Profiler.Prf", "LED-States\r\nStatistic.Forged:1", "#1"});
    EXPECT_EQ(r.out.find("\nStatistic.Forged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LED-States  Statistic.Forged:1\r\n"), std::string::npos) << r.out;
  }
}

TEST_F(AgainstPlcSim, ProfileWithAByteOrderMarkIsRead) {
  // The mark stands directly before "IP-Addr". Unless it is removed, the first key is not
  // recognised and the run has no address.
  dir_.Write("Profiler.Prf", "\xEF\xBB\xBF" + Profile(address_));
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(r.out, Golden("LED-States", "qzn"));
}

TEST_F(AgainstPlcSim, ClosedStandardOutputEndsTheRunBeforeTheControllerIsContacted) {
  if (UnderWine()) GTEST_SKIP() << "descriptors of a Linux process";
  ProcessOptions options;
  options.cwd = dir_.path();
  // The program starts without a usable standard output. It has to notice this itself, because
  // nothing it prints afterwards could reach the monitor.
  options.close_stdout = true;
  const ProcessResult r =
      RunProcess(SensorPath("qzn"), {"Profiler.Prf", "LED-States", "#1"}, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  const Lines trace = TraceTexts(dir_.Read("Profiler.Trc"));
  ASSERT_FALSE(trace.empty());
  // The trace stops at the announcement: there is no line for a connection made, failed or ended,
  // so the controller was not bothered for a result that nobody could receive.
  EXPECT_EQ(trace.back(), "SPS Starting Connection...");
}

TEST_F(AgainstPlcSim, HundredSensorsStartedAtOnceAllGetTheirChannels) {
  if (UnderWine()) GTEST_SKIP() << "a load test of the native build";
  constexpr int kSensors = 100;
  // One directory per run, so that the hundred traces do not fall into the same file.
  std::vector<std::unique_ptr<TempDir>> dirs;
  // Sized before the threads start. Each thread writes its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<ProcessResult> results(kSensors);
  std::vector<std::thread> runs;
  // All directories are created before the first thread runs. Creating them in the loop below
  // would let push_back move the vector while threads read from it.
  for (int i = 0; i < kSensors; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    dirs.back()->Write("Profiler.Prf", Profile(address_));
  }
  for (int i = 0; i < kSensors; ++i) {
    // i is captured by value: the loop goes on counting while the thread runs, and a reference
    // would make several threads use the wrong element.
    runs.emplace_back([&, i] {
      results[i] = Sensor(kExecutables[i % 3], *dirs[i], {"Profiler.Prf", "LED-States", "#1"});
    });
  }
  // The results may be read only after this loop, as a thread may still be writing its element
  // until it is joined.
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < kSensors; ++i) {
    EXPECT_EQ(results[i].exit_status, 0) << i;
    EXPECT_EQ(results[i].out, Golden("LED-States", kExecutables[i % 3])) << i;
    // The bound is for the single run, not for the hundred together. A server that took the
    // connections one after another, or runs pushed into their 2 s retry waits, would show up
    // here.
    EXPECT_LT(results[i].seconds, 10.0) << i;
  }
}

// ---- Against the fake controller ------------------------------------------

class AgainstFakePlc : public ::testing::Test {
 protected:
  // Starts the fake controller; false (and the test skipped) when it cannot
  // listen.
  bool Start(FakePlcScript script, const std::string& profile_extra = "") {
    // The tests of this suite reuse one address. The profile is written even when listening fails;
    // the caller then skips the test.
    address_ = UniqueLoopback(2);
    plc_ = std::make_unique<FakePlc>(address_, std::move(script));
    dir_.Write("Profiler.Prf", Profile(address_, profile_extra));
    return plc_->ok();
  }
  // Reads the file anew on each call, so it shows the state after the last finished run.
  Lines Trace() const { return TraceTexts(dir_.Read("Profiler.Trc")); }

  std::string address_;
  // A pointer, so that a test can stop its controller and start another with a different script on
  // the same address while dir_ and the profile stay.
  std::unique_ptr<FakePlc> plc_;
  TempDir dir_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside Start it would leave
// only Start and the test would go on. It takes variable arguments so that the profile lines can
// be passed along.
#define START_FAKE_PLC(...)                                              \
  if (!Start(__VA_ARGS__))                                               \
  GTEST_SKIP() << "the fake controller could not listen on " << address_ \
               << ":102 (port 102 needs root)"

// Takes pairs of LED code and state and makes records of 4 bytes: {0x04, 0x01} becomes 00 04 01
// 00. A code left without a state at the end is dropped by the i + 1 in the loop.
Bytes LedRecords(std::initializer_list<std::uint8_t> codes_and_states) {
  Bytes records;
  const std::vector<std::uint8_t> v(codes_and_states);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    records.insert(records.end(), {0x00, v[i], v[i + 1], 0x00});
  }
  return records;
}

TEST_F(AgainstFakePlc, WorkedCompleteRunByteForByte) {
  FakePlcScript script;
  // SF off, RUN on, STOP off: a fault LED, a lamp that is on and one that is off, which covers the
  // forms a LED channel takes in the PRTG document.
  script.szl_list = SzlList(4, 3, LedRecords({0x01, 0x00, 0x04, 0x01, 0x05, 0x00}));
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(r.exit_status, 0);
  // Of the three, only SF carries an error limit, at 0, so one lit fault LED alarms in PRTG, while
  // RUN and STOP are shown without a limit.
  EXPECT_EQ(r.out,
            "\r\n<Prtg>\r\n"
            "\r\n<Result><Channel>SF (Group Error)</Channel>\r\n<Unit>Custom</Unit>\r\n"
            "<CustomUnit>On/Off</CustomUnit>\r\n<LimitMode>1</LimitMode>\r\n"
            "<LimitMaxError>0</LimitMaxError>\r\n<LimitErrorMsg>A fault LED is lit</LimitErrorMsg>\r\n"
            "<Value>0</Value></Result>\r\n"
            "\r\n<Result><Channel>RUN</Channel>\r\n<Unit>Custom</Unit>\r\n"
            "<CustomUnit>On/Off</CustomUnit>\r\n<Value>1</Value></Result>\r\n"
            "\r\n<Result><Channel>STOP</Channel>\r\n<Unit>Custom</Unit>\r\n"
            "<CustomUnit>On/Off</CustomUnit>\r\n<Value>0</Value></Result>\r\n"
            "\r\n<Text>(SPS) Line 4 press: LED-States</Text>\r\n"
            "\r\n</Prtg>\r\n\r\n");
  // The whole trace in order, which other tests rely on when they use fixed indexes: 5 is the
  // connection, 9 the clock, 10 the result of the read. The dump starts with record size 4 and
  // count 3, each low byte first, and then holds the three records of 4 bytes, 16 bytes in all.
  EXPECT_EQ(Trace(),
            (Lines{"QZN Pellino Ver 3.2 / 18.01.22", "QZN Params: Press4 LED-States",
                   "QZN IP=" + address_ + ",SPS=S7-300", "SPS Starting Connection...",
                   "SPS Connection-Type: PG", "SPS Unit Connection: OK",
                   "SPS Connected: " + address_ + " Rack=0, Slot=2", "PDU Requested = 480",
                   "PDU Negotiated = 240", "PDU Date/Time: 05.03.24 14:03",
                   "SPS Read SZL - Id=25, Idx=0: OK",
                   "DMP 04 00 03 00 00 01 00 00 00 04 01 00 00 05 00 00   ................",
                   "DIR Records=3,Size=4", "LED 00010000 - SF (Group Error)", "LED 00040100 - RUN",
                   "LED 00050000 - STOP", "SPS Ending Connection..."}));
  // 0x0019 is the 25 of the trace. One entry means the list was asked for once and no other list
  // was read along with it.
  EXPECT_EQ(plc_->szl_ids(), std::vector<std::uint16_t>{0x0019});
}

TEST_F(AgainstFakePlc, ListsThatTheServerCannotPlay) {
  // LED codes outside the table, a memory of 24 MiB, 300 records, a count
  // beyond the records present.
  Bytes memory(36, 0);
  // The record has index 1; the numbers that follow are 4 bytes each, high byte first, with the
  // total at 12 and the used memory at 16.
  memory[1] = 0x01;
  // 01 80 00 00 is 25165824. A program that took only the low two bytes of the field would read 0
  // here.
  memory[12] = 0x01, memory[13] = 0x80;  // total 24 MiB
  // 00 80 00 00 is 8388608. That leaves 16777216 free, and 8 of 24 MiB gives the 33 percent
  // expected below.
  memory[17] = 0x80;                     // used 8 MiB
  Bytes many;
  // 300 records of 4 bytes are 1200 bytes, more than the 960 of the PDU used here, so the list
  // cannot arrive in one piece and has to be put together from several.
  for (int i = 0; i < 300; ++i) many.insert(many.end(), {0x00, 0x04, 0x01, 0x00});
  // present and absent are pieces of the output, while channels is the exact number of "ConText."
  // entries, which catches channels that are there twice or too many.
  struct Case {
    Bytes list;
    std::string keyword;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    int channels;
  };
  // The third case repeats the same LED 300 times and expects 300 channels, so equal records are
  // not merged. The last claims 65535 records but holds 3, and must give an error entry and no
  // channel, because a partly believed list would look like a good scan.
  const Case cases[] = {
      {SzlList(4, 2, LedRecords({0x20, 0x01, 0x04, 0x00})),
       "LED-States",
       {"ConText.LED_0x20 1, <LED 0x20 (On/Off)>", "ConText.RUN 0,"},
       {},
       2},
      {SzlList(36, 1, memory),
       "Working-Memory",
       {"ConText.Total_Memory 25165824,", "ConText.Used_Memory 8388608,",
        "ConText.Free_Memory 16777216,", "ConText.Usage_Memory 33,"},
       {},
       8},
      {SzlList(4, 300, many), "LED-States", {"ConText.RUN 1,"}, {}, 300},
      // A count larger than the answer holds: no data, no channel made of
      // the records that are there.
      {SzlList(4, 65535, LedRecords({0x04, 0x01, 0x05, 0x00, 0x01, 0x00})),
       "LED-States",
       {"# Error: Read SZL - Id=25, Idx=0: no data (the answer holds 3 of the 65535 records it "
        "claims)"},
       {"UnKnown"},
       0},
  };
  FakePlcScript script;
  // This first controller has an empty script. It serves to write the profile and to skip the test
  // when port 102 is not available; the loop replaces it.
  START_FAKE_PLC(script);
  for (const Case& c : cases) {
    // The old controller must be gone before the new one is made, since both listen on the same
    // address. Assigning directly would construct the new one while the old still held the port.
    plc_.reset();
    FakePlcScript s;
    s.pdu_length = 960;
    s.szl_list = c.list;
    plc_ = std::make_unique<FakePlc>(address_, s);
    // Listening worked a moment ago, so a failure here is an error and not a reason to skip.
    ASSERT_TRUE(plc_->ok());
    const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", c.keyword, "#1"});
    EXPECT_EQ(r.exit_status, 0);
    for (const std::string& text : c.present) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    for (const std::string& text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos);
    // Counts the entries by their prefix; searching from p + 1 moves past the one just found.
    int lines = 0;
    for (std::size_t p = r.out.find("ConText."); p != std::string::npos;
         p = r.out.find("ConText.", p + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.channels) << c.keyword;
  }
}

// Tags in as few requests as the PDU allows, counted where they arrive: 25
// byte tags at a PDU of 240 bytes are two reads (19 and 6 items), one tag
// one read; every value is the byte the controller holds.
TEST_F(AgainstFakePlc, TwentyFiveTagsAreTwoReadsOfTheController) {
  FakePlcScript script;
  std::string tags;
  for (std::uint32_t i = 0; i < 25; ++i) {
    // The key is the area, 0x84 for data blocks, then the block number 5 and the byte address.
    // Byte i holds 100 + i, so a value that ends up at the wrong tag is noticed.
    script.memory[{0x84, 5, i}] = static_cast<std::uint8_t>(100 + i);
    tags += "Tag........: B" + std::to_string(i) + "; DB5.DBB" + std::to_string(i) + "\r\n";
  }
  START_FAKE_PLC(script, tags);
  const ProcessResult all = Sensor("qzn-json", dir_, {"Profiler.Prf", "Tags", "#1"});
  const ProcessResult one = Sensor("qzn-json", dir_, {"Profiler.Prf", "Tags=B7", "#1"});
  // A read request takes 12 bytes of header and count plus 12 for each item: 12 + 19 * 12 = 240
  // fills the PDU, and 6 of the 25 are left for a second request. The final 1 comes from the run
  // with a single tag; both runs met the same controller, so their reads add up in one list.
  EXPECT_EQ(plc_->reads(), (std::vector<int>{19, 6, 1}));
  const nlohmann::json document = nlohmann::json::parse(all.out);
  ASSERT_EQ(document["channels"].size(), 25u) << all.out;
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(document["channels"][i]["value"], 100 + static_cast<int>(i)) << i;
  }
  // Tag B7 is byte 7 and so 107, which shows that the selection by name fetched the right address
  // and not simply the first tag.
  EXPECT_EQ(nlohmann::json::parse(one.out)["channels"][0]["value"], 107) << one.out;
}

TEST_F(AgainstFakePlc, SzlErrorIsReportedAndSuppressesTheSummary) {
  FakePlcScript script;
  // Makes the controller refuse the read with an error code while the connection itself stays
  // good. The failure must then be tied to the read step and not to the connection.
  script.szl_error = 0x0A;
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  // The document holds the error and no second <Text> with the summary, but it is closed properly.
  EXPECT_EQ(r.out,
            "\r\n<Prtg>\r\n<Error>1</Error>\r\n"
            "<Text>Read SZL - Id=25, Idx=0: SPS CPU : Item not available</Text>\r\n\r\n"
            "\r\n</Prtg>\r\n\r\n");
  // A failed step is written with "-->" and its reason where a good one has ": OK". Index 10 is
  // the place of the read result, as in the complete run above.
  EXPECT_EQ(Trace()[10], "SPS Read SZL - Id=25, Idx=0 --> SPS CPU : Item not available");
  EXPECT_EQ(Trace()[11], "SPS Ending Connection...");
}

TEST_F(AgainstFakePlc, ScnKeepsTheSummaryAndAnalyseModeKeepsItsSelectorAfterAFailedRead) {
  FakePlcScript script;
  script.szl_error = 0x0A;
  START_FAKE_PLC(script);
  // "Szl=0.25" is list 25, which the program knows as LED-States, and the summary must still say
  // so although the read failed.
  const ProcessResult r =
      Sensor("qzn-statistic", dir_, {"Profiler.Prf", "Szl=0.25", "Analyse", "Scn=1"});
  // No statistic: the monitor still gets its Error pair and status, with
  // the failure that "Scn=" kept out of the document.
  EXPECT_EQ(r.out,
            "# (SPS) Line 4 press: SZL-Analyse for LED-States\r\n"
            "Message.Error: Read SZL - Id=25, Idx=0: SPS CPU : Item not available\r\n"
            "Statistic.Error: 1\r\n\r\n");
  EXPECT_EQ(r.exit_status, 1);
  // "Scn=1" changes the document, not the trace: the failed read is recorded there as usual.
  EXPECT_EQ(Trace()[10], "SPS Read SZL - Id=25, Idx=0 --> SPS CPU : Item not available");
}

TEST_F(AgainstFakePlc, SzlIdBeyondSixteenBitsIsAnErrorEntryNotAnotherList) {
  FakePlcScript script;
  script.szl_list = SzlList(4, 1, LedRecords({0x04, 0x01}));
  START_FAKE_PLC(script);
  // The parts combine as first times 256 plus second: 0x100 * 256 + 0x119 = 65536 + 281 = 65817.
  // Cut to 16 bits this would be 281, or 0x0119, which is a valid number of a different list.
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "Szl=x100.x119", "Analyse"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "# Error: Szl=x100.x119: SPS SZL ID 65817 is outside 0 to 65535\r\n\r\n");
  // The check comes before the request: the controller was connected but not asked for any list.
  EXPECT_TRUE(plc_->szl_ids().empty());
  const Lines trace = Trace();
  // Second from the end, because the closing line of the connection still follows the error.
  EXPECT_EQ(trace[trace.size() - 2],
            "SPS Szl=x100.x119 --> SPS SZL ID 65817 is outside 0 to 65535");
}

TEST_F(AgainstFakePlc, TerminationClosesTheDocumentNamingTheStep) {
  if (UnderWine()) GTEST_SKIP() << "signals of a Linux process";
  FakePlcScript script;
  // The controller connects normally but leaves the list request unanswered, so the program is
  // certain to be waiting in that step when it is told to end.
  script.faults[Stage::Szl] = Fault::Silent;
  START_FAKE_PLC(script);
  for (const char* exe : kExecutables) {
    ProcessOptions options;
    options.cwd = dir_.path();
    options.terminate_after = 1.0;
    // The three runs share one controller, so its count keeps growing. Comparing with the count
    // before this run makes sure that the request seen is its own.
    const std::size_t asked_before = plc_->szl_ids().size();
    options.terminate_when = [&] { return plc_->szl_ids().size() > asked_before; };
    const ProcessResult r =
        RunProcess(SensorPath(exe), {"Profiler.Prf", "LED-States", "#1"}, options);
    // Signal 0 with status 1 means that the program handled the request to end and left by itself.
    // Killed by the signal, it would have left an open document.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_LT(r.seconds, 3.0);
    const std::string entry = "Read SZL - Id=25, Idx=0: terminated";
    // The entry names the step that was interrupted. Here qzn-statistic is the middle branch and
    // the last one is qzn-context; only qzn-statistic adds the Error pair.
    EXPECT_EQ(r.out, std::string(exe) == "qzn" ? "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>" +
                                                     entry + "</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n"
                     : std::string(exe) == "qzn-statistic"
                         ? "# Error: " + entry + "\r\nMessage.Error: " + entry +
                               "\r\nStatistic.Error: 1\r\n\r\n"
                         : "# Error: " + entry + "\r\n\r\n");
    EXPECT_NE(r.err.find("terminated"), std::string::npos) << r.err;
    // The connection is closed in order even when the run is cut short, so the controller gets its
    // connection back.
    EXPECT_EQ(Trace().back(), "SPS Ending Connection...");
  }
}

TEST_F(AgainstFakePlc, HealthLeavesOutTheListsTheControllerRefuses) {
  // As an S7-1200 may: 0x0424 answered, 0x0019 and 0x0013 refused.
  FakePlcScript script;
  // Byte 3 holds the state, 0x08 for RUN. From byte 12 on follows the time in BCD: 24 03 05 14 00
  // 00 is 05.03.24 14:00:00.
  script.szl_lists[0x0424] =
      SzlList(20, 1, {0x43, 0x02, 0x00, 0x08, 0,    0,    0,    0,    0,    0,
                      0,    0,    0x24, 0x03, 0x05, 0x14, 0x00, 0x00, 0x00, 0x03});
  script.refused_szl_ids = {0x0019, 0x0013};
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "Health", "#1"});
  EXPECT_EQ(r.exit_status, 0);
  // The refused lists give neither a channel nor an error entry: leaving out LEDs and memory is
  // better than reporting them as 0, which would look like a measured value.
  EXPECT_EQ(r.out,
            "ConText.CPU_State 8, <CPU State (#)>\r\n# (SPS) Line 4 press: Health RUN\r\n\r\n");
  // A refusal does not end the run; the remaining lists are still asked for, in this order.
  EXPECT_EQ(plc_->szl_ids(), (std::vector<std::uint16_t>{0x0424, 0x0019, 0x0013}));
  const Lines trace = Trace();
  // The refusals are not lost: what the document leaves out can be found in the trace.
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "SPS Read SZL - Id=25, Idx=0 --> SPS CPU : Item not available"),
            trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "SPS Read SZL - Id=19, Idx=0 --> SPS CPU : Item not available"),
            trace.end());
}

TEST_F(AgainstFakePlc, HealthWithEveryListRefusedIsAnError) {
  FakePlcScript script;
  script.refused_szl_ids = {0x0424, 0x0019, 0x0013};
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn-statistic", dir_, {"Profiler.Prf", "Health", "#1"});
  // Once nothing could be read, the refusals that were passed over in the test before become
  // errors. 1060, 25 and 19 are 0x0424, 0x0019 and 0x0013 in decimal. The Error pair appears once,
  // after the first entry, and not again for the others.
  EXPECT_EQ(r.out,
            "# Error: Read SZL - Id=1060, Idx=0: SPS CPU : Item not available\r\n"
            "Message.Error: Read SZL - Id=1060, Idx=0: SPS CPU : Item not available\r\n"
            "Statistic.Error: 1\r\n"
            "# Error: Read SZL - Id=25, Idx=0: SPS CPU : Item not available\r\n"
            "# Error: Read SZL - Id=19, Idx=0: SPS CPU : Item not available\r\n\r\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(AgainstFakePlc, HealthCountsTheLitFaultLeds) {
  FakePlcScript script;
  script.szl_lists[0x0424] =
      SzlList(20, 1, {0x43, 0x02, 0x00, 0x08, 0,    0,    0,    0,    0,    0,
                      0,    0,    0x24, 0x03, 0x05, 0x14, 0x00, 0x00, 0x00, 0x03});
  // SF, RUN and EXTF are lit. RUN is no fault, so the count is 2 and the summary names SF and
  // EXTF.
  script.szl_lists[0x0019] = SzlList(4, 3, LedRecords({0x01, 0x01, 0x04, 0x01, 0x03, 0x01}));
  Bytes memory(36, 0);
  memory[1] = 0x01;
  // In the 4 bytes from 12 this is 00 01 00 00, or 65536; the used memory below is 00 00 80 00, or
  // 32768, which makes 50 percent.
  memory[13] = 0x01;  // total 65536
  memory[18] = 0x80;  // used 32768
  script.szl_lists[0x0013] = SzlList(36, 1, memory);
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "Health", "#1"});
  EXPECT_EQ(r.out,
            "ConText.CPU_State 8, <CPU State (#)>\r\n"
            "ConText.Fault_LEDs 2, <Fault LEDs (#)>\r\n"
            "ConText.Work_Memory_Usage 50, <Work Memory Usage (PerCent)>\r\n"
            "# (SPS) Line 4 press: Health RUN, fault LEDs lit: SF, EXTF\r\n\r\n");
}

// The plugin's line end: LF, CR LF for the Windows executable.
std::string PluginLines(std::initializer_list<std::string> lines) {
  // Ends each line it is given, whereas PlatformLines converts a text that already has its line
  // ends.
  std::string text;
  for (const std::string& line : lines) text += line + (UnderWine() ? "\r\n" : "\n");
  return text;
}

TEST_F(AgainstFakePlc, NagiosPluginStatesFollowTheRules) {
  // script fills in a fresh FakePlcScript for the case, so a case states only what differs from a
  // controller with nothing set.
  struct Case {
    const char* what;
    std::function<void(FakePlcScript&)> script;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The same record as in the health tests, except for 0x84 in byte 3, which the program gives as
  // state 4, "STOP (internal)".
  const Bytes cpu_stop = SzlList(20, 1, {0x43, 0x02, 0x00, 0x84, 0,    0,    0,    0,    0,   0, 0,
                                         0,    0x24, 0x03, 0x05, 0x14, 0x00, 0x00, 0x00, 0x03});
  // Covers all four plugin states. A lit FRCE is a warning, as nothing has failed. "no data" must
  // stay UNKNOWN even when Scn=1 keeps the reason out of the output. "8o" ends in the letter o and
  // has to be refused, not read as 8.
  const Case cases[] = {
      {"all LEDs well",
       [](FakePlcScript& s) {
         s.szl_list = SzlList(4, 1, LedRecords({0x04, 0x01}));
       },
       {"Profiler.Prf", "LED-States", "#1"},
       0,
       PluginLines({"S7 OK - (SPS) Line 4 press: LED-States | 'RUN'=1", "RUN: 1 On/Off"})},
      {"forced values",
       [](FakePlcScript& s) {
         s.szl_list = SzlList(4, 1, LedRecords({0x06, 0x01}));
       },
       {"Profiler.Prf", "LED-States", "#1"},
       1,
       PluginLines({"S7 WARNING - FRCE (Force) lit - (SPS) Line 4 press: LED-States | 'FRCE (Force)'=1",
                    "FRCE (Force): 1 On/Off"})},
      {"a CPU in STOP",
       [&](FakePlcScript& s) { s.szl_list = cpu_stop; },
       {"Profiler.Prf", "CPU-State", "#1"},
       2,
       PluginLines({"S7 CRITICAL - CPU in STOP (internal) - (SPS) Line 4 press: CPU-State STOP (internal) since "
                    "05.03.24 14:00:00 | 'CPU State'=4",
                    "CPU State: 4"})},
      {"a refused list",
       [](FakePlcScript& s) { s.szl_error = 0x0A; },
       {"Profiler.Prf", "LED-States", "#1"},
       3,
       PluginLines({"S7 UNKNOWN - Read SZL - Id=25, Idx=0: SPS CPU : Item not available"})},
      {"a refused list kept in the trace",
       [](FakePlcScript& s) { s.szl_error = 0x0A; },
       {"Profiler.Prf", "LED-States", "#1", "Scn=1"},
       3,
       PluginLines({"S7 UNKNOWN - no data"})},
      {"a malformed range",
       [](FakePlcScript&) {},
       {"Profiler.Prf", "LED-States", "#1", "Warn=8o"},
       3,
       PluginLines({"S7 UNKNOWN - Warn=8o: not a valid range"})},
      {"an Szl= part that is no number",
       [](FakePlcScript&) {},
       {"Profiler.Prf", "Szl=1", "x"},
       3,
       PluginLines({"S7 UNKNOWN - '' is not a valid integer value"})},
  };
  FakePlcScript none;
  // Writes the profile and skips without port 102; the loop then brings up a controller for each
  // case.
  START_FAKE_PLC(none);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the address before the next controller tries to listen on it.
    plc_.reset();
    FakePlcScript script;
    c.script(script);
    plc_ = std::make_unique<FakePlc>(address_, script);
    ASSERT_TRUE(plc_->ok());
    const ProcessResult r = Sensor("qzn-nagios", dir_, c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// Only arguments 1 to 5 carry the sensor's keywords, but the ones QZN added
// (Host=, Warn=, Crit=, Stations=, Tags=, Clock=) count in any argument: a threshold given as the
// sixth is never lost. An argument no rule uses is a usage error for the
// plugin, and ignored as always elsewhere.
TEST_F(AgainstFakePlc, ArgumentsAfterTheFifth) {
  Bytes memory(36, 0);
  memory[1] = 0x01;
  // Low byte of the total. With 85 used of 100, the usage of 85 percent lies between Warn=80 and
  // Crit=90: losing the warning threshold would give OK.
  memory[15] = 100;  // total 100
  memory[19] = 85;   // used 85
  FakePlcScript script;
  script.szl_list = SzlList(36, 1, memory);
  START_FAKE_PLC(script);
  dir_.Write("Elsewhere.Prf", Profile(UniqueLoopback(9)));  // nobody there
  // The profile counts as the first argument, so Crit=90 is the sixth. Its value has to come back
  // as the 90 in "85%;80;90;0;100".
  const ProcessResult sixth = Sensor(
      "qzn-nagios", dir_,
      {"Elsewhere.Prf", "Working-Memory", "#1", "Host=" + address_, "Warn=80", "Crit=90"});
  EXPECT_EQ(sixth.exit_status, 1) << sixth.out;
  EXPECT_NE(sixth.out.find("'Usage Memory'=85%;80;90;0;100"), std::string::npos) << sixth.out;
  // Here Host= itself is the sixth argument. The profile points to an address with no controller,
  // so a result at all proves that the argument was used.
  const ProcessResult late_host = Sensor(
      "qzn-context", dir_,
      {"Elsewhere.Prf", "Working-Memory", "#1", "x", "y", "Host=" + address_});
  EXPECT_NE(late_host.out.find("ConText.Usage_Memory 85,"), std::string::npos) << late_host.out;
  // "Crti=" is a slip for a threshold. The plugin must refuse it, because a check that runs
  // without the limit its user believes to be set would report OK wrongly.
  const ProcessResult unused =
      Sensor("qzn-nagios", dir_, {"Profiler.Prf", "Working-Memory", "#1", "a", "b", "Crti=90"});
  EXPECT_EQ(unused.exit_status, 3);
  EXPECT_EQ(unused.out, PluginLines({"S7 UNKNOWN - argument 6 'Crti=90' is used by no rule: "
                                     "keywords stand in arguments 2 to 5, only Host=, Warn=, "
                                     "Crit=, Stations=, Tags= and Clock= count anywhere"}));
  // The same arguments give a normal result in the other formats, which do not report an argument
  // they cannot use.
  const ProcessResult ignored =
      Sensor("qzn-context", dir_, {"Profiler.Prf", "Working-Memory", "#1", "a", "b", "Crti=90"});
  EXPECT_NE(ignored.out.find("ConText.Usage_Memory 85,"), std::string::npos) << ignored.out;
}

// Protection (0x0232 index 4) in all four flavours: the mode selector
// named by its PRTG lookup, the finding in the summary, never judged.
TEST_F(AgainstFakePlc, ProtectionInEachFlavour) {
  Bytes record(40, 0);
  // The fields are words of 2 bytes, high byte first, so the small values here go into the odd
  // bytes. The bytes left at 0 include those from which the summary gets "no password".
  record[1] = 4;  // index
  record[3] = 1;  // key switch level
  record[7] = 1;  // level in force
  record[9] = 2;  // RUN-P
  FakePlcScript script;
  // Stored under the list number alone, unlike the entry for 0x0132 below, which is tied to index
  // 4.
  script.szl_lists[0x0232] = SzlList(40, 1, record);
  START_FAKE_PLC(script);
  const std::string summary = "(SPS) Line 4 press: Protection protection level 1, selector RUN-P, "
                              "no password";
  // The position matters: expected[2], the context text, is used again for the second controller.
  // qzn.modeselector is the lookup that turns the 2 into a name in PRTG.
  const std::pair<const char*, std::string> expected[] = {
      {"qzn",
       "\r\n<Prtg>\r\n\r\n<Result><Channel>Protection Level</Channel>\r\n<Value>1</Value>"
       "</Result>\r\n\r\n<Result><Channel>Mode Selector</Channel>\r\n<ValueLookup>"
       "qzn.modeselector</ValueLookup>\r\n<Value>2</Value></Result>\r\n\r\n<Text>" + summary +
           "</Text>\r\n\r\n</Prtg>\r\n\r\n"},
      {"qzn-statistic",
       "Message.Protection_Level: Protection Level (#)\r\nStatistic.Protection_Level: 1\r\n\r\n"
       "Message.Mode_Selector: Mode Selector (#)\r\nStatistic.Mode_Selector: 2\r\n\r\n# " +
           summary + "\r\n\r\n"},
      {"qzn-context", "ConText.Protection_Level 1, <Protection Level (#)>\r\n"
                      "ConText.Mode_Selector 2, <Mode Selector (#)>\r\n# " + summary + "\r\n\r\n"},
      {"qzn-nagios", PluginLines({"S7 OK - " + summary + " | 'Protection Level'=1 'Mode Selector'=2",
                                  "Protection Level: 1", "Mode Selector: 2"})},
  };
  for (const auto& [exe, out] : expected) {
    const ProcessResult r = Sensor(exe, dir_, {"Profiler.Prf", "Protection", "#1"});
    EXPECT_EQ(r.exit_status, 0) << exe;
    EXPECT_EQ(r.out, out) << exe;
  }
  const Lines trace = Trace();
  // 562 is 0x0232. The index 4 has to be in the trace as well, since the same list number holds
  // other records under other indexes.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "SPS Read SZL - Id=562, Idx=4: OK"), trace.end());
  // A CPU that answers the record as 0x0132 index 4 only.
  plc_.reset();
  FakePlcScript old;
  // The same record under the other list number, so the output must not differ from before.
  old.szl_indexed[{0x0132, 4}] = SzlList(40, 1, record);
  old.refused_szl_ids = {0x0232};
  plc_ = std::make_unique<FakePlc>(address_, old);
  ASSERT_TRUE(plc_->ok());
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "Protection", "#1"});
  EXPECT_EQ(r.out, expected[2].second);
  // The order is part of the check: 0x0232 is tried first and 0x0132 only after the refusal, which
  // costs one extra request on such a CPU.
  EXPECT_EQ(plc_->szl_requests(),
            (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0232, 4}, {0x0132, 4}}));
}

// A station list of one system (0x0094 family): index word, 2048 status
// bits, the stations given set (station n: bit n % 8 of byte 2 + n / 8).
Bytes Stations(std::uint16_t system, std::initializer_list<std::size_t> stations) {
  // 2 bytes of index and 2048 / 8 = 256 bytes of status bits. The system number has to fit into
  // one byte, as only the low one is filled, and a station must be below 2048 to stay inside the
  // record.
  Bytes record(258, 0);
  record[1] = static_cast<std::uint8_t>(system);
  for (std::size_t station : stations) {
    // Station 9 is byte 2 + 1 = 3 and bit 1, so 0x02; station 1 is byte 2 and bit 1.
    record[2 + station / 8] |= static_cast<std::uint8_t>(1u << (station % 8));
  }
  return SzlList(258, 1, record);
}

// Stations in all four flavours: a PROFINET system with station 9 failed;
// the CPU has no DP master system (it refuses 0x0094 index 1), which is
// left out.
TEST_F(AgainstFakePlc, StationsInEachFlavour) {
  FakePlcScript script;
  // The three lists are compared with one another: 0x0094 names the configured stations, 0x0294
  // the working ones and 0x0694 the faulty ones. Station 9 is in the first but not in the second,
  // so it counts as failed.
  script.szl_indexed[{0x0094, 100}] = Stations(100, {1, 9});
  script.szl_indexed[{0x0294, 100}] = Stations(100, {1});
  script.szl_indexed[{0x0694, 100}] = Stations(100, {});
  // Only index 1 is refused, not the whole list, so the program has to carry on with index 100.
  script.refused_indexed = {{0x0094, 1}};
  START_FAKE_PLC(script);
  const std::string summary = "(SPS) Line 4 press: Stations PN 100: station 9 failed";
  // A failed station is an error in PRTG (LimitMaxError 0) and CRITICAL in the plugin, while a
  // faulty one has only a warning limit.
  const std::pair<const char*, std::string> expected[] = {
      {"qzn",
       "\r\n<Prtg>\r\n\r\n<Result><Channel>Failed Stations</Channel>\r\n<LimitMode>1</LimitMode>"
       "\r\n<LimitMaxError>0</LimitMaxError>\r\n<LimitErrorMsg>A field-bus station has failed"
       "</LimitErrorMsg>\r\n<Value>1</Value></Result>\r\n\r\n<Result><Channel>Faulty Stations"
       "</Channel>\r\n<LimitMode>1</LimitMode>\r\n<LimitMaxWarning>0</LimitMaxWarning>\r\n"
       "<LimitWarningMsg>A field-bus station reports a fault</LimitWarningMsg>\r\n"
       "<Value>0</Value></Result>\r\n\r\n<Text>" + summary +
           "</Text>\r\n\r\n</Prtg>\r\n\r\n"},
      {"qzn-statistic",
       "Message.Failed_Stations: Failed Stations (#)\r\nStatistic.Failed_Stations: 1\r\n\r\n"
       "Message.Faulty_Stations: Faulty Stations (#)\r\nStatistic.Faulty_Stations: 0\r\n\r\n# " +
           summary + "\r\n\r\n"},
      {"qzn-context", "ConText.Failed_Stations 1, <Failed Stations (#)>\r\n"
                      "ConText.Faulty_Stations 0, <Faulty Stations (#)>\r\n# " + summary + "\r\n\r\n"},
      {"qzn-nagios",
       PluginLines({"S7 CRITICAL - PN 100: station 9 failed - " + summary +
                        " | 'Failed Stations'=1 'Faulty Stations'=0",
                    "Failed Stations: 1", "Faulty Stations: 0"})},
  };
  for (const auto& [exe, out] : expected) {
    const ProcessResult r = Sensor(exe, dir_, {"Profiler.Prf", "Stations", "#1"});
    EXPECT_EQ(r.out, out) << exe;
  }
  const auto requests = plc_->szl_requests();  // of the four runs
  // Four runs with four requests each. Asserted first because the next line takes the first four.
  ASSERT_EQ(requests.size(), 16u);
  using Requests = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  const Requests first(requests.begin(), requests.begin() + 4);
  // After the refusal of index 1 the program does not ask for the other two lists of that system,
  // but goes on with the next one.
  EXPECT_EQ(first, (Requests{{0x0094, 1}, {0x0094, 100}, {0x0294, 100}, {0x0694, 100}}));
}

// Health+Stations: the health lists, then the stations, on one connection;
// a controller that refuses every system's configuration gives an error,
// not a good scan.
TEST_F(AgainstFakePlc, HealthWithStationsAndStationsRefusedEverywhere) {
  FakePlcScript script;
  script.szl_lists[0x0424] = SzlList(20, 1, {0x43, 0x02, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0x24, 0x03, 0x05, 0x14, 0, 0, 0, 0x03});
  script.szl_lists[0x0019] = SzlList(4, 1, LedRecords({0x04, 0x01}));
  // 10 used of 100, which gives the 10 percent below; without Warn= and Crit= the places of the
  // thresholds stay empty in "10%;;;0;100".
  Bytes memory(36, 0);
  memory[1] = 0x01;
  memory[15] = 100;
  memory[19] = 10;
  script.szl_lists[0x0013] = SzlList(36, 1, memory);
  // "Stations=2" chooses system 2. Its one station is both configured and working, so both counts
  // are 0 and the summary says so in words.
  script.szl_indexed[{0x0094, 2}] = Stations(2, {4});
  script.szl_indexed[{0x0294, 2}] = Stations(2, {4});
  script.szl_indexed[{0x0694, 2}] = Stations(2, {});
  START_FAKE_PLC(script);
  const ProcessResult both =
      Sensor("qzn-nagios", dir_, {"Profiler.Prf", "Health+Stations", "#1", "Stations=2"});
  EXPECT_EQ(both.exit_status, 0) << both.out;
  EXPECT_NE(both.out.find("Health+Stations RUN, the one station working | 'CPU State'=8 'Fault "
                          "LEDs'=0 'Work Memory Usage'=10%;;;0;100 'Failed Stations'=0 "
                          "'Faulty Stations'=0"),
            std::string::npos)
      << both.out;
  // The controller has a limited number of connections, so the two keywords must share one and not
  // connect twice.
  EXPECT_EQ(plc_->connections(), 1);
  plc_.reset();
  FakePlcScript none;
  // Refused under any index, so no system can be found. Zero failed stations would be a false
  // all-clear; the first refusal, 148 or 0x0094 at index 1, is given as the reason.
  none.refused_szl_ids = {0x0094};
  plc_ = std::make_unique<FakePlc>(address_, none);
  ASSERT_TRUE(plc_->ok());
  const ProcessResult refused = Sensor("qzn-nagios", dir_, {"Profiler.Prf", "Stations", "#1"});
  EXPECT_EQ(refused.exit_status, 3);
  EXPECT_EQ(refused.out.rfind("S7 UNKNOWN - Read SZL - Id=148, Idx=1: SPS CPU : Item not available",
                              0),
            0u)
      << refused.out;
}

// 0x0222 start information: OB1 (index 1) and OB80 (index 0x0050).
Bytes Interrupt(std::uint16_t at8, std::uint16_t at10) {
  Bytes record(28, 0);
  record[8] = static_cast<std::uint8_t>(at8 >> 8);
  record[9] = static_cast<std::uint8_t>(at8);
  record[10] = static_cast<std::uint8_t>(at10 >> 8);
  record[11] = static_cast<std::uint8_t>(at10);
  return SzlList(28, 1, record);
}

// Cycle-Time in all four flavours, with Warn= on the load: the plugin's
// WARNING, PRTG's warning limit.
TEST_F(AgainstFakePlc, CycleTimeInEachFlavour) {
  FakePlcScript script;
  // For OB1 the words are the shortest and the longest cycle, 2 and 90 ms. For OB80 below, the
  // second word, 150, is the monitoring time; its 100 appears nowhere in the output.
  script.szl_indexed[{0x0222, 0x0001}] = Interrupt(2, 90);
  script.szl_indexed[{0x0222, 0x0050}] = Interrupt(100, 150);
  START_FAKE_PLC(script);
  const std::string summary = "(SPS) Line 4 press: Cycle-Time longest cycle 90 ms of 150 ms";
  // The load is 90 / 150 = 60 percent. Warn=50 is applied to it and not to the times in ms,
  // although 90 and 150 lie above 50 too.
  const std::pair<const char*, std::string> expected[] = {
      {"qzn",
       "\r\n<Prtg>\r\n\r\n<Result><Channel>Min Cycle</Channel>\r\n<Unit>Custom</Unit>\r\n"
       "<CustomUnit>ms</CustomUnit>\r\n<Value>2</Value></Result>\r\n\r\n<Result><Channel>Max "
       "Cycle</Channel>\r\n<Unit>Custom</Unit>\r\n<CustomUnit>ms</CustomUnit>\r\n<Value>90</Value>"
       "</Result>\r\n\r\n<Result><Channel>Cycle Monitoring Time</Channel>\r\n<Unit>Custom</Unit>"
       "\r\n<CustomUnit>ms</CustomUnit>\r\n<Value>150</Value></Result>\r\n\r\n<Result><Channel>"
       "Max Cycle Load</Channel>\r\n<Unit>Custom</Unit>\r\n<CustomUnit>PerCent</CustomUnit>\r\n"
       "<LimitMode>1</LimitMode>\r\n<LimitMaxWarning>50</LimitMaxWarning>\r\n<LimitWarningMsg>Max "
       "Cycle Load outside Warn=50</LimitWarningMsg>\r\n<Value>60</Value></Result>\r\n\r\n<Text>" +
           summary + "</Text>\r\n\r\n</Prtg>\r\n\r\n"},
      {"qzn-statistic",
       "Message.Min_Cycle: Min Cycle (ms)\r\nStatistic.Min_Cycle: 2\r\n\r\n"
       "Message.Max_Cycle: Max Cycle (ms)\r\nStatistic.Max_Cycle: 90\r\n\r\n"
       "Message.Cycle_Monitoring_Time: Cycle Monitoring Time (ms)\r\n"
       "Statistic.Cycle_Monitoring_Time: 150\r\n\r\n"
       "Message.Max_Cycle_Load: Max Cycle Load (PerCent)\r\nStatistic.Max_Cycle_Load: 60\r\n\r\n"
       "# " + summary + "\r\n\r\n"},
      {"qzn-context",
       "ConText.Min_Cycle 2, <Min Cycle (ms)>\r\nConText.Max_Cycle 90, <Max Cycle (ms)>\r\n"
       "ConText.Cycle_Monitoring_Time 150, <Cycle Monitoring Time (ms)>\r\n"
       "ConText.Max_Cycle_Load 60, <Max Cycle Load (PerCent)>\r\n# " + summary + "\r\n\r\n"},
      {"qzn-nagios",
       PluginLines({"S7 WARNING - Max Cycle Load 60 % > 50 - " + summary +
                        " | 'Min Cycle'=2ms 'Max Cycle'=90ms 'Cycle Monitoring Time'=150ms 'Max "
                        "Cycle Load'=60%;50;;0;100",
                    "Min Cycle: 2 ms", "Max Cycle: 90 ms", "Cycle Monitoring Time: 150 ms",
                    "Max Cycle Load: 60 %"})},
  };
  for (const auto& [exe, out] : expected) {
    // The threshold changes the PRTG and the plugin texts; the other two formats only list the
    // values.
    const ProcessResult r = Sensor(exe, dir_, {"Profiler.Prf", "Cycle-Time", "#1", "Warn=50"});
    EXPECT_EQ(r.out, out) << exe;
  }
}

TEST_F(AgainstFakePlc, LogoConnectsByItsTsapsWithoutClock) {
  FakePlcScript script;
  script.szl_list = SzlList(4, 1, LedRecords({0x04, 0x01}));
  // These lines come after the "S7 - 300" of the standard profile and replace its type. Rack and
  // slot are still in the profile but do not take part in the connection.
  START_FAKE_PLC(script, "SPS-Type...: LOGO!\r\nSPS-Local..: 01.00\r\nSPS-Remote.: 20.00\r\n");
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(r.out, "ConText.RUN 1, <RUN (On/Off)>\r\n# (SPS) Line 4 press: LED-States\r\n\r\n");
  // The texts are read as two hex bytes: "01.00" is 0x0100 for the local side and "20.00" is
  // 0x2000 for the remote one.
  EXPECT_EQ(plc_->tsaps(), (std::pair<std::uint16_t, std::uint16_t>{0x0100, 0x2000}));
  const Lines trace = Trace();
  // One place earlier than with an S7-300, because the line with the connection type is not
  // written for a LOGO!.
  EXPECT_EQ(trace[4], "SPS Unit Connection: OK");
  EXPECT_EQ(trace[5], "SPS Connected: " + address_ + ", LTsap=01.00, RTsap=20.00");
  for (const std::string& line : trace) {
    EXPECT_EQ(line.find("Date/Time"), std::string::npos);
    EXPECT_EQ(line.find("Connection-Type"), std::string::npos);
  }
}

// A LOGO!'s clock is not read: its offset is no data, in every format
// that judges.
TEST_F(AgainstFakePlc, ALogoHasNoClockOffset) {
  FakePlcScript script;
  START_FAKE_PLC(script, "SPS-Type...: LOGO!\r\nSPS-Local..: 01.00\r\nSPS-Remote.: 20.00\r\n");
  // The plugin names the reason and ends with UNKNOWN. An offset of 0 would look like a clock in
  // step.
  const ProcessResult plugin = Sensor("qzn-nagios", dir_, {"Profiler.Prf", "Clock", "#1"});
  EXPECT_EQ(plugin.exit_status, 3);
  EXPECT_EQ(plugin.out, PlatformLines("S7 UNKNOWN - Clock Offset: no data (a LOGO! has no clock "
                                      "this reads)\n"));
  const ProcessResult json = Sensor("qzn-json", dir_, {"Profiler.Prf", "Clock", "#1"});
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["state"], "UNKNOWN") << json.out;
  // The missing value is left out altogether, with no channel of value 0 or null for a reader to
  // take as a measurement.
  EXPECT_TRUE(document["channels"].empty()) << json.out;
}

TEST_F(AgainstFakePlc, ImpossibleClockShowsTheZeroDate) {
  FakePlcScript script;
  script.clock = {0x24, 0x13, 0x01, 0x10, 0x00, 0x00, 0x00, 0x01};  // month 13
  script.szl_list = SzlList(4, 1, LedRecords({0x04, 0x01}));
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn", dir_, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(r.exit_status, 0);
  // The clock is only written to the trace here, so a date that cannot be read is shown as a fixed
  // one and the run goes on to a normal result.
  EXPECT_EQ(Trace()[9], "PDU Date/Time: 30.12.99 00:00");
  EXPECT_NE(r.out.find("<Text>(SPS) Line 4 press: LED-States</Text>"), std::string::npos);
}

// The retry waits are real: these cases take 4 and 10 seconds and run their
// flavours side by side.
TEST_F(AgainstFakePlc, ControllerAnsweringAtTheThirdAttempt) {
  FakePlcScript script;
  // The first two connections get no usable answer, so the program has to succeed on its second
  // retry.
  script.answer_from_connection = 3;
  script.szl_list = SzlList(4, 1, LedRecords({0x04, 0x01}));
  START_FAKE_PLC(script);
  const ProcessResult r = Sensor("qzn-context", dir_, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(r.out, "ConText.RUN 1, <RUN (On/Off)>\r\n# (SPS) Line 4 press: LED-States\r\n\r\n");
  // Two waits of 2 s; the refused attempts themselves may each take up to the
  // library's 3 s receive timeout.
  EXPECT_GE(r.seconds, 3.9);
  EXPECT_LT(r.seconds, 12.0);
  const Lines trace = Trace();
  EXPECT_EQ(Lines(trace.begin() + 4, trace.begin() + 8),
            (Lines{"SPS Connection-Type: PG", "SPS Connection failed(1) - Retry",
                   "SPS Connection failed(2) - Retry", "SPS Unit Connection: OK"}));
  // Counted by the controller itself, so it confirms that the retries in the trace were real
  // connections.
  EXPECT_EQ(plc_->connections(), 3);
}

TEST(FailedConnection, SixAttemptsThenHeaderErrorFooterWithoutSummary) {
  // Nobody listens on this address: every attempt is refused.
  const std::string address = UniqueLoopback(3);
  // Both vectors have their full size before the threads start, so a thread can refer to its own
  // elements without a lock.
  std::vector<TempDir> dirs(3);
  std::vector<ProcessResult> results(3);
  std::vector<std::thread> runs;
  for (int i = 0; i < 3; ++i) {
    dirs[i].Write("Profiler.Prf", Profile(address));
    // i goes in by value, as the loop variable changes while the thread runs.
    runs.emplace_back([&, i] {
      results[i] = Sensor(kExecutables[i], dirs[i], {"Profiler.Prf", "LED-States", "#1"});
    });
  }
  for (std::thread& run : runs) run.join();
  // The failure names the controller it could not reach.
  const std::string trimmed =
      "Unit Connection: SPS TCP : Connection refused (controller " + address + ")";
  // The indexes follow kExecutables: 0 is the PRTG document, 1 the "Message."/"Statistic." text
  // and 2 the "ConText." text.
  EXPECT_EQ(results[0].out, "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>" + trimmed +
                                "</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n");
  EXPECT_EQ(results[1].out, "# Error: " + trimmed + "\r\nMessage.Error: " + trimmed +
                                "\r\nStatistic.Error: 1\r\n\r\n");
  EXPECT_EQ(results[2].out, "# Error: " + trimmed + "\r\n\r\n");
  EXPECT_EQ(results[1].exit_status, 1);  // Down, for the "Message."/"Statistic." monitor
  for (const ProcessResult& r : {results[0], results[2]}) EXPECT_EQ(r.exit_status, 0);
  // Six attempts have five waits of 2 s between them, so 10 s at least. The upper bound would be
  // broken by two more waits, or by attempts that were slow to fail.
  for (const ProcessResult& r : results) {
    EXPECT_GE(r.seconds, 9.9);
    EXPECT_LT(r.seconds, 14.0);
  }
  const Lines trace = TraceTexts(dirs[0].Read("Profiler.Trc"));
  EXPECT_EQ(
      Lines(trace.begin() + 4, trace.end()),
      (Lines{"SPS Connection-Type: PG", "SPS Connection failed(1) - Retry",
             "SPS Connection failed(2) - Retry", "SPS Connection failed(3) - Retry",
             "SPS Connection failed(4) - Retry", "SPS Connection failed(5) - Retry",
             "SPS Unit Connection --> SPS TCP : Connection refused", "SPS Ending Connection..."}));
}

TEST(UnansweredConnection, LogoAttemptFailsWithinTheConnectBound) {
  const std::string address = UniqueLoopback(5);
  // The sockets listen but do not answer, so a connection attempt ends by the program's own time
  // limit and not by a refusal as in the test before.
  const std::vector<int> listener = UnansweredListener(address);
  if (listener.empty()) {
    GTEST_SKIP() << "cannot listen on " << address << ":102 (port 102 needs root)";
  }
  TempDir dir;
  // Written out by hand because it has no TSAP lines and no description. With the type LOGO! the
  // program takes its other way of connecting.
  dir.Write("Profiler.Prf", "IP-Addr....: " + address +
                                "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: LOGO!\r\n");
  const ProcessResult r = Sensor("qzn-context", dir, {"Profiler.Prf", "LED-States", "#1"});
  // Only closed after the run, since closing would turn the silence into refusals.
  for (int fd : listener) close(fd);
  EXPECT_EQ(r.exit_status, 0);
  // The reason is left open, as its wording depends on how the attempt failed; the form of the
  // entry and the missing summary are fixed.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("# Error: Unit Connection: SPS .+\r\n\r\n")))
      << r.out;
  // Five retry waits of 2 s would already take 10 s, so this bound also shows that the attempt is
  // not repeated as often as in the test of the refused connection.
  EXPECT_LT(r.seconds, 5.0) << "the connect bound is 750 ms";
}

}  // namespace
}  // namespace qzn::test
