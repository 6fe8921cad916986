// The run sequence with the Snap7 calls going to the fake table: which calls
// a run makes, and how it ends, for the paths a real controller rarely shows.
#include "run/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/fake_snap7.h"
#include "support/process.h"

namespace qzn {
namespace {

using test::FakeSnap7Script;
using test::ResetFakeSnap7;
using Calls = std::vector<std::string>;

// The description holds &, < and > so that each document shows whether its format escapes them:
// XML has to, the context lines keep them as they are.
const char kProfile[] =
    "IP-Addr....: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\n"
    "Description: Press & <4>\r\n";

TEST(RunSequence, ClockReadThatRaisesAbortsTheRunWithError1008) {
  FakeSnap7Script script;
  script.clock_throws = true;
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("Profiler.Prf", kProfile);
  StringSink out;
  RunSensor({"Profiler.Prf", "LED-States", "#1"}, dir.path(), OutputFlavour::Xml, out,
            test::FakeSnap7Api());
  EXPECT_EQ(out.text,
            "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>Error 1008: SPS Date/Time failed...</Text>"
            "\r\n\r\n</Prtg>\r\n");
  // The exact list pins two things: no ReadSZL follows the clock read that raised, and the client
  // is still disconnected before it is destroyed.
  EXPECT_EQ(fake.calls,
            (Calls{"Create", "SetConnectionType 1", "ConnectTo 10.0.0.5 0 2", "GetConnected",
                   "GetConnected", "GetConnected", "GetConnected", "GetConnected", "GetPduLength",
                   "GetPduLength", "GetPlcDateTime", "Disconnect", "Destroy"}));
  const std::vector<std::string> trace = test::TraceTexts(dir.Read("Profiler.Trc"));
  // This has to stop the test, as an EXPECT would not: on a shorter trace, size() - 2 would wrap
  // round to a huge index below.
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "SPS Error 1008: SPS Date/Time failed...");
  EXPECT_EQ(trace.back(), "SPS Ending Connection...");
}

TEST(RunSequence, FailedConnectionIsFreedWithoutDisconnect) {
  FakeSnap7Script script;
  script.connect_results = {0x00020000};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  // This adds a second SPS-Type line after the S7 - 300 one. The calls expected below show that
  // the later line wins: SetConnectionParams and Connect in place of ConnectTo.
  dir.Write("P.Prf", std::string(kProfile) + "SPS-Type...: LOGO!\r\n");
  StringSink out;
  RunSensor({"P.Prf", "LED-States", "#1"}, dir.path(), OutputFlavour::ContextLines, out,
            test::FakeSnap7Api());
  // The controller it could not reach is named.
  EXPECT_EQ(out.text,
            "# Error: Unit Connection: SPS CPU : Item not available (controller 10.0.0.5)\r\n\r\n");
  // Nothing was connected, so there is no Disconnect, yet the client that Create made has to be
  // freed.
  EXPECT_EQ(fake.calls,
            (Calls{"Create", "SetConnectionParams 10.0.0.5 0 0", "Connect", "Destroy"}));
  EXPECT_FALSE(dir.Exists("Profiler.Trc"));
}

TEST(RunSequence, CompleteRunEscapesTheSummaryInXmlAndReadsTheChosenList) {
  FakeSnap7Script script;
  // Two header words, low byte first: records of 8 bytes, 1 record. Inside the record the high
  // byte comes first, so its third word, 01 00, is the 256 expected as the number of timers.
  script.szl_reply = {0x08, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("P.Prf", kProfile);
  StringSink out;
  // The list is taken from the second argument; the LED-States in the sixth must not replace it.
  RunSensor({"P.Prf", "Sys-Areas", "#1", "", "", "LED-States"}, dir.path(), OutputFlavour::Xml, out,
            test::FakeSnap7Api());
  EXPECT_EQ(out.text,
            "\r\n<Prtg>\r\n\r\n<Result><Channel>No of Timers</Channel>\r\n"
            "<Value>256</Value></Result>\r\n\r\n<Text>(SPS) Press &amp; &lt;4&gt;: Sys-Areas</Text>"
            "\r\n\r\n</Prtg>\r\n\r\n");
  // Eleven calls come first, from Create to GetPlcDateTime, so index 11 is the list read.
  // Disconnect right after it shows that one read was made.
  EXPECT_EQ(fake.calls.at(11), "ReadSZL 20 0 4096");
  EXPECT_EQ(fake.calls.at(12), "Disconnect");
  EXPECT_EQ(fake.calls.back(), "Destroy");
}

TEST(RunSequence, ScnKeepsAFailedReadInTheTraceAndTheSummaryInTheDocument) {
  FakeSnap7Script script;
  script.szl_result = 0x00C00000;
  ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("Profiler.Prf", kProfile);
  StringSink out;
  RunSensor({"Profiler.Prf", "Sys-Areas", "Scn=1"}, dir.path(), OutputFlavour::ContextLines, out,
            test::FakeSnap7Api());
  // No error line may appear here although the read failed; the failure is looked for in the trace
  // below.
  EXPECT_EQ(out.text, "# (SPS) Press & <4>: Sys-Areas\r\n\r\n");
  const std::vector<std::string> trace = test::TraceTexts(dir.Read("Profiler.Trc"));
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2],
            "SPS Read SZL - Id=20, Idx=0 --> SPS CPU : Item not available");
}

// A run cut short ends the process: each case runs in a child (a death
// test) writing its document to a file, read back afterwards.
struct CutShortCase {
  const char* what;
  FakeSnap7Script script;
  const char* document;  // what the monitor gets
};

class BlockingSink : public LineSink {
 public:
  // The sleep sits in an endless loop, so the caller never gets control back and a lock it holds
  // stays taken.
  void Write(std::string_view) override {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
};

TEST(RunSequenceDeathTest, LimitNamesTheStepThatWasRunningAndClosesTheDocument) {
  FakeSnap7Script in_read;
  // Ten seconds is longer than the run's limit, so the limit strikes inside this step. If it did
  // not act, RunSensor would return and the child would exit with 3.
  in_read.szl_delay_ms = 10000;
  FakeSnap7Script in_disconnect;
  // One 4-byte record: index 4 with its on byte set, which becomes the channel ConText.RUN 1. The
  // read succeeds, and the time is lost afterwards, in Disconnect.
  in_disconnect.szl_reply = {0x04, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01, 0x00};
  in_disconnect.disconnect_delay_ms = 10000;
  const CutShortCase cases[] = {
      {"read", in_read,
       "# Error: Read SZL - Id=25, Idx=0: SPS Run time limit of 25 s exceeded (controller "
       "10.0.0.5)\r\n\r\n"},
      // The measurement is complete: the document closes as a good scan.
      {"disconnect", in_disconnect,
       "ConText.RUN 1, <RUN (On/Off)>\r\n# (SPS) Press & <4>: LED-States\r\n\r\n"},
  };
  for (const CutShortCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.Write("P.Prf", kProfile);
    const std::string document = dir.File("document.txt");
    // Both cases have to exit with 0, the one with an error document too: here the error is told
    // by the document, not by the exit code.
    EXPECT_EXIT(
        {
          ResetFakeSnap7(c.script);
          std::FILE* file = std::fopen(document.c_str(), "wb");
          FileSink out(file, "document");
          RunSensor({"P.Prf", "LED-States", "#1"}, dir.path(), OutputFlavour::ContextLines, out,
                    test::FakeSnap7Api(), 300);
          std::_Exit(3);  // not reached: the limit ends the process
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.Read("document.txt"), c.document);
  }
}

TEST(RunSequenceDeathTest, StalledWriterDoesNotHoldTheEndOfTheRun) {
  // The monitor stops reading: the first channel's write never returns and
  // holds the document's lock, so the limit cannot close the document.
  test::TempDir dir;
  dir.Write("P.Prf", kProfile);
  FakeSnap7Script script;
  script.szl_reply = {0x04, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01, 0x00};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        ResetFakeSnap7(script);
        BlockingSink stalled;
        RunSensor({"P.Prf", "LED-States", "#1"}, dir.path(), OutputFlavour::ContextLines, stalled,
                  test::FakeSnap7Api(), 300);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "could not be closed in time");
  // The clock was started before the child, so the bound covers the child's whole life. A run that
  // waited for the stalled write would never end.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 6.0);
}

}  // namespace
}  // namespace qzn
