// The run sequence with the Snap7 calls going to the fake table: which calls
// a run makes, and how it ends, for the paths a real controller rarely shows.
#include "run/run.h"

#include <gtest/gtest.h>

#include "support/fake_snap7.h"
#include "support/process.h"

namespace qzn {
namespace {

using test::FakeSnap7Script;
using test::ResetFakeSnap7;
using Calls = std::vector<std::string>;

// The & and the angle brackets test the escaping: they come out as entities in the XML document
// and unchanged in the context lines.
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
  // The clock read that raises is the last read: no list follows it, but the run still takes its
  // connection down, Disconnect first and Destroy last.
  EXPECT_EQ(fake.calls,
            (Calls{"Create", "SetConnectionType 1", "ConnectTo 10.0.0.5 0 2", "GetConnected",
                   "GetConnected", "GetConnected", "GetConnected", "GetConnected", "GetPduLength",
                   "GetPduLength", "GetPlcDateTime", "Disconnect", "Destroy"}));
  const std::vector<std::string> trace = test::TraceTexts(dir.Read("Profiler.Trc"));
  // The next line indexes from the end; with fewer than two entries the unsigned subtraction would
  // wrap, so the test stops here instead.
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "SPS Error 1008: SPS Date/Time failed...");
  EXPECT_EQ(trace.back(), "SPS Ending Connection...");
}

TEST(RunSequence, FailedConnectionIsFreedWithoutDisconnect) {
  FakeSnap7Script script;
  script.connect_results = {0x00020000};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  // Two SPS-Type lines now stand in the profile, and the LOGO! one, being later, decides: the run
  // connects by SetConnectionParams and Connect.
  dir.Write("P.Prf", std::string(kProfile) + "SPS-Type...: LOGO!\r\n");
  StringSink out;
  RunSensor({"P.Prf", "LED-States", "#1"}, dir.path(), OutputFlavour::ContextLines, out,
            test::FakeSnap7Api());
  EXPECT_EQ(out.text, "# Error: Unit Connection: SPS CPU : Item not available\r\n\r\n");
  // The client exists even though the connection failed, so Destroy is due but Disconnect is not.
  EXPECT_EQ(fake.calls,
            (Calls{"Create", "SetConnectionParams 10.0.0.5 0 0", "Connect", "Destroy"}));
  EXPECT_FALSE(dir.Exists("Profiler.Trc"));
}

TEST(RunSequence, CompleteRunEscapesTheSummaryInXmlAndReadsTheChosenList) {
  FakeSnap7Script script;
  // The header reads 8 and 1, low byte first. One 8-byte record follows with its words high byte
  // first: 4, 1, 256, 0. The 256 is the channel's value.
  script.szl_reply = {0x08, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("P.Prf", kProfile);
  StringSink out;
  RunSensor({"P.Prf", "Sys-Areas", "#1", "", "", "LED-States"}, dir.path(), OutputFlavour::Xml, out,
            test::FakeSnap7Api());
  EXPECT_EQ(out.text,
            "\r\n<Prtg>\r\n\r\n<Result><Channel>No of Timers</Channel>\r\n"
            "<Value>256</Value></Result>\r\n\r\n<Text>(SPS) Press &amp; &lt;4&gt;: Sys-Areas</Text>"
            "\r\n\r\n</Prtg>\r\n\r\n");
  // The calls before this read are the eleven from Create to GetPlcDateTime, at indexes 0 to 10.
  EXPECT_EQ(fake.calls.at(11), "ReadSZL 20 0 4096");
  EXPECT_EQ(fake.calls.at(12), "Disconnect");
  EXPECT_EQ(fake.calls.back(), "Destroy");
}

TEST(RunSequence, ScnKeepsAFailedReadInTheTraceAndTheSummaryInTheDocument) {
  FakeSnap7Script script;
  // With Scn=1 this failing read adds no error line to the document; the trace tells of it in its
  // last entry but one.
  script.szl_result = 0x00C00000;
  ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("Profiler.Prf", kProfile);
  StringSink out;
  RunSensor({"Profiler.Prf", "Sys-Areas", "Scn=1"}, dir.path(), OutputFlavour::ContextLines, out,
            test::FakeSnap7Api());
  EXPECT_EQ(out.text, "# (SPS) Press & <4>: Sys-Areas\r\n\r\n");
  const std::vector<std::string> trace = test::TraceTexts(dir.Read("Profiler.Trc"));
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "SPS Read SZL - Id=20, Idx=0 --> SPS CPU : Item not available");
}

}  // namespace
}  // namespace qzn
