// Runs that read process values, with the Snap7 calls going to the fake
// table: what each format makes of a tag, its ranges and its failures, and
// how many reads the tags cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "run/run.h"
#include "support/fake_snap7.h"
#include "support/process.h"

namespace qzn {
namespace {

using test::FakeSnap7Script;
using test::ResetFakeSnap7;

const char kProfile[] =
    "IP-Addr....: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\n"
    "Description: Press\r\n"
    "Tag........: Pressure; DB10.DBD8:REAL; bar; 8; 10\r\n"
    "Tag........: Level; DB10.DBW6; mm\r\n"
    "Tag........: Door open; M30.7; ; ; 0:0\r\n";

// The controller's memory as the fake hands it out: by area code and first
// byte; an item of a start not listed is answered with this code.
FakeSnap7Script Memory(std::map<std::pair<int, int>, std::vector<std::uint8_t>> bytes,
                       std::map<int, int> item_codes = {}) {
  FakeSnap7Script script;
  // The maps are captured by value because the function is called long after Memory has returned.
  script.read_multi_vars = [bytes, item_codes](S7DataItem* items, int count) {
    for (int i = 0; i < count; ++i) {
      const auto code = item_codes.find(items[i].Start);
      const auto found = bytes.find({items[i].Area, items[i].Start});
      // An item is served only if area, first byte and length all fit; the number of the data
      // block is not looked at. A code listed for the start byte wins over any bytes. The length
      // test also keeps the copy below within the buffer the caller supplied.
      if (code != item_codes.end() || found == bytes.end() ||
          found->second.size() != static_cast<std::size_t>(items[i].Amount)) {
        items[i].Result = code != item_codes.end() ? code->second : 0x00900000;
        continue;
      }
      std::memcpy(items[i].pdata, found->second.data(), found->second.size());
      items[i].Result = 0;
    }
    // The call as a whole succeeds even when items fail, so a refused tag shows only in its own
    // Result.
    return 0;
  };
  return script;
}

// Snap7's area codes for data blocks and for merkers, the M addresses; they form the first half of
// the key in Memory.
constexpr int kDb = 0x84;
constexpr int kMerker = 0x83;
// 12.5 as a REAL, big-endian.
const std::vector<std::uint8_t> kTwelveAndAHalf = {0x41, 0x48, 0x00, 0x00};

// What a run leaves behind: its output, its exit status and the Snap7 calls in the order they were
// made.
struct Ran {
  std::string out;
  int status;
  std::vector<std::string> calls;
};

// Runs the whole sensor against the fake, with the profile written as Press.Prf into a directory
// of its own.
Ran RunTags(const FakeSnap7Script& script, std::vector<std::string> arguments, OutputFlavour flavour,
        const std::string& profile = kProfile) {
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  test::TempDir dir;
  dir.Write("Press.Prf", profile);
  StringSink out;
  const int status = RunSensor(arguments, dir.path(), flavour, out, test::FakeSnap7Api());
  // The calls are copied, because the fake is shared and the next run resets it.
  return {out.text, status, fake.calls};
}

// The bytes 00 2A are 42. Bit 7 of 0x7F is clear, so Door open is 0 and fits its range 0:0, while
// 12.5 lies above the critical 10 of Pressure. The worst tag sets the status and is the one named
// in the first line.
TEST(TagsRun, EachTagJudgedByItsOwnRangesInThePlugin) {
  const FakeSnap7Script script =
      Memory({{{kDb, 8}, kTwelveAndAHalf}, {{kDb, 6}, {0x00, 0x2A}}, {{kMerker, 30}, {0x7F}}});
  const Ran ran = RunTags(script, {"Press.Prf", "Tags", "#1"}, OutputFlavour::NagiosPlugin);
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out,
            "S7 CRITICAL - Pressure 12.5 bar > 10 - (SPS) Press: Tags | 'Pressure'=12.5;8;10 "
            "'Level'=42 'Door open'=0;;0:0\n"
            "Pressure: 12.5 bar\nLevel: 42 mm\nDoor open: 0\n");
  // The bit alarms when it is 1.
  const Ran open = RunTags(Memory({{{kDb, 8}, {0x40, 0x00, 0x00, 0x00}},
                               {{kDb, 6}, {0x00, 0x2A}},
                               {{kMerker, 30}, {0x80}}}),
                       {"Press.Prf", "Tags", "#1"}, OutputFlavour::NagiosPlugin);
  // Here Pressure is 2.0 and fine, and 0x80 sets bit 7, so the door alone makes the run critical.
  EXPECT_EQ(open.status, 2);
  EXPECT_EQ(open.out.rfind("S7 CRITICAL - Door open 1 > 0 - (SPS) Press: Tags | 'Pressure'=2;8;10 ",
                           0),
            0u)
      << open.out;
}

// A REAL holds about seven significant digits: every format shows them all
// (1234.567, not 1234.57).
TEST(TagsRun, ARealShowsTheSevenDigitsItHoldsInEveryFormat) {
  // 44 9A 52 25 is the REAL nearest to 1234.567. Six significant digits would round it to 1234.57.
  const FakeSnap7Script script = Memory({{{kDb, 8}, {0x44, 0x9A, 0x52, 0x25}},
                                         {{kDb, 6}, {0x00, 0x2A}},
                                         {{kMerker, 30}, {0x00}}});
  for (const OutputFlavour flavour : {
// The list of formats is expanded from formats.def, so a format added there is tested here without
// a change to this loop.
#define QZN_FORMAT(name, ...) OutputFlavour::name,
#include "report/formats.def"
#undef QZN_FORMAT
       }) {
    const Ran ran = RunTags(script, {"Press.Prf", "Tags", "#1", "Warn=2000"}, flavour);
    EXPECT_NE(ran.out.find("1234.567"), std::string::npos)
        << static_cast<int>(flavour) << "\n" << ran.out;
  }
}

TEST(TagsRun, ATagTheControllerCannotGiveIsNoDataNamedAndTheOthersAreStillShown) {
  // Level's item is refused, the address out of range.
  const FakeSnap7Script script =
      Memory({{{kDb, 8}, kTwelveAndAHalf}, {{kMerker, 30}, {0x00}}}, {{6, 0x00900000}});
  const Ran plugin = RunTags(script, {"Press.Prf", "Tags=Level,Door open", "#1"}, OutputFlavour::NagiosPlugin);
  // The missing value decides the status, 3 for unknown, although Door open was read and is within
  // its range.
  EXPECT_EQ(plugin.status, 3);
  EXPECT_EQ(plugin.out.rfind("S7 UNKNOWN - Tag Level (DB10.DBW6:INT): address out of range", 0), 0u)
      << plugin.out;
  // The advice on the block setting comes with the out-of-range error, as such a block has no
  // fixed addresses to read.
  EXPECT_NE(plugin.out.find("optimized block access"), std::string::npos);
  EXPECT_NE(plugin.out.find("Door open: 0"), std::string::npos) << plugin.out;
  EXPECT_EQ(plugin.out.find("Pressure"), std::string::npos) << "only the named tags are read";

  const Ran prtg = RunTags(script, {"Press.Prf", "Tags", "#1"}, OutputFlavour::Xml);
  EXPECT_NE(prtg.out.find("<Error>1</Error>\r\n<Text>Tag Level (DB10.DBW6:INT): address out of"),
            std::string::npos)
      << prtg.out;
  // The limit 8 means the range 0:8 and 10 means 0:10, hence the two lower limits of 0 beside the
  // upper ones.
  EXPECT_NE(prtg.out.find("<Result><Channel>Pressure</Channel>\r\n<Unit>Custom</Unit>\r\n"
                          "<CustomUnit>bar</CustomUnit>\r\n<LimitMode>1</LimitMode>\r\n"
                          "<LimitMaxError>10</LimitMaxError>\r\n<LimitMaxWarning>8</LimitMaxWarning>"
                          "\r\n<LimitMinError>0</LimitMinError>\r\n<LimitMinWarning>0"
                          "</LimitMinWarning>\r\n"),
            std::string::npos)
      << prtg.out;
  EXPECT_NE(prtg.out.find("<Float>1</Float>\r\n<Value>12.5</Value></Result>"), std::string::npos);

  // A REAL that holds no number is no value either.
  const Ran nan = RunTags(Memory({{{kDb, 8}, {0x7F, 0xC0, 0x00, 0x00}}}), {"Press.Prf", "Tags=Pressure", "#1"},
                      OutputFlavour::NagiosPlugin);
  // 7F C0 00 00 is a NaN. The read itself succeeds, so the value has to be tested after decoding:
  // a NaN compares false with every limit and could otherwise pass as fine.
  EXPECT_EQ(nan.status, 3);
  EXPECT_EQ(nan.out.rfind("S7 UNKNOWN - Tag Pressure (DB10.DBD8:REAL): the controller holds no "
                          "number there",
                          0),
            0u)
      << nan.out;
}

TEST(TagsRun, AReadTheCpuRefusesNamesTheSettingAndGivesNoValue) {
  FakeSnap7Script script;
  // Each item claims success and holds zeros, while the call itself returns an error. The return
  // code has to be looked at first, or Level and Door open would be reported as a believable 0.
  script.read_multi_vars = [](S7DataItem* items, int count) {
    for (int i = 0; i < count; ++i) {
      std::memset(items[i].pdata, 0, static_cast<std::size_t>(items[i].Amount));
      items[i].Result = 0;  // what a careless library could leave
    }
    return 0x01400000;  // CPU : Function not available
  };
  script.error_text = "CPU : Function not available";
  const Ran ran = RunTags(script, {"Press.Prf", "Tags", "#1"}, OutputFlavour::Json);
  EXPECT_NE(ran.out.find("\"state\":\"UNKNOWN\""), std::string::npos) << ran.out;
  // No channel may appear at all, not even one with the value 0.
  EXPECT_NE(ran.out.find("\"channels\":[]"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("allow PUT/GET"), std::string::npos) << ran.out;
}

// A symbolic name over S7 is the profile's mistake, said before any read:
// never a value of some address, never an OK without the tag.
TEST(TagsRun, ASymbolicNameOverS7IsTheProfilesErrorAndNothingIsRead) {
  // Three tags of this profile have proper addresses, yet the one symbolic name stops the reading
  // of all of them.
  const std::string profile = std::string(kProfile) + "Tag........: Flow; \"Pump\".\"Flow\"\r\n";
  const Ran ran = RunTags(Memory({{{kDb, 8}, kTwelveAndAHalf}}), {"Press.Prf", "Tags", "#1"},
                          OutputFlavour::Json, profile);
  EXPECT_NE(ran.out.find("\"state\":\"UNKNOWN\""), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Tag Flow (\\\"Pump\\\".\\\"Flow\\\"): a symbolic name is read over the "
                         "CPU's Web API (SPS-Access.: WebAPI); over S7 a tag has an address"),
            std::string::npos)
      << ran.out;
  // Only the reading of variables is ruled out here; other calls do not fail the test.
  for (const std::string& call : ran.calls) EXPECT_NE(call.rfind("ReadMultiVars", 0), 0u) << call;
}

TEST(TagsRun, TwentyFiveByteTagsCostTwoReadsAndAListBesideThemOneConnection) {
  std::string profile =
      "IP-Addr....: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\n";
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> memory;
  // Byte i of the block holds the value i, so a value given to the wrong tag after the split into
  // two requests would show. B24 is the last item of the second request.
  for (int i = 0; i < 25; ++i) {
    profile += "Tag........: B" + std::to_string(i) + "; DB1.DBB" + std::to_string(i) + "\r\n";
    memory[{kDb, i}] = {static_cast<std::uint8_t>(i)};
  }
  const Ran ran = RunTags(Memory(memory), {"Press.Prf", "Tags", "#1"}, OutputFlavour::Json, profile);
  std::vector<std::string> reads;
  for (const std::string& call : ran.calls) {
    if (call.rfind("ReadMultiVars", 0) == 0) reads.push_back(call);
  }
  // The fake negotiates a PDU of 240: 19 items a request.
  EXPECT_EQ(reads, (std::vector<std::string>{"ReadMultiVars 19", "ReadMultiVars 6"}));
  EXPECT_NE(ran.out.find("{\"name\":\"B24\",\"value\":24,\"unit\":\"\",\"judgement\":\"ok\","
                         "\"tag\":\"B24\"}"),
            std::string::npos)
      << ran.out;

  // Beside a list, on one connection: the list is read, then the tags.
  FakeSnap7Script leds = Memory(memory);
  leds.szl_reply = {0x04, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00};
  const Ran both = RunTags(leds, {"Press.Prf", "LED-States+Tags", "#1"}, OutputFlavour::Json, profile);
  // Each comparison adds 1 when the recorded call starts with the given text and 0 otherwise.
  int connects = 0;
  int lists = 0;
  for (const std::string& call : both.calls) {
    connects += call.rfind("ConnectTo", 0) == 0;
    // 25 is 0x19, the id that the keyword LED-States selects.
    lists += call.rfind("ReadSZL 25 0", 0) == 0;
  }
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(lists, 1) << "the LED list is read beside the tags";
  EXPECT_NE(both.out.find("\"name\":\"SF (Group Error)\""), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("\"name\":\"B0\""), std::string::npos) << both.out;
}

TEST(TagsRun, ATagLineThatIsNoTagOrANameNotInTheProfileIsTheProfilesError) {
  // DBQ is no size an address can have. The message gives the line number, the whole line and the
  // part that failed.
  const std::string bad = std::string(kProfile) + "Tag........: Flow; DB10.DBQ2\r\n";
  const Ran ran = RunTags(FakeSnap7Script{}, {"Press.Prf", "Tags", "#1"}, OutputFlavour::NagiosPlugin, bad);
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.out.rfind("S7 UNKNOWN - Error 1007: Profile Parameters invalid... Tag........: "
                          "line 9: 'Flow; DB10.DBQ2': 'DB10.DBQ2' is no address",
                          0),
            0u)
      << ran.out;
  EXPECT_EQ(ran.calls, (std::vector<std::string>{})) << "nothing is read";
  // A run that reads no tag is not held up by a bad Tag line.
  FakeSnap7Script leds;
  leds.szl_reply = {0x04, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00};
  // The same bad profile is used again, but without the Tags keyword its tag errors do not matter.
  EXPECT_EQ(RunTags(leds, {"Press.Prf", "LED-States"}, OutputFlavour::NagiosPlugin, bad)
                .out.find("Error 1007"),
            std::string::npos);
  // The profile is in order this time; the mistake is in the argument, so the message names Tags=
  // and the unknown name.
  const Ran unknown = RunTags(FakeSnap7Script{}, {"Press.Prf", "Tags=Flow"}, OutputFlavour::Xml);
  EXPECT_NE(unknown.out.find("Tags=: 'Flow' is no tag of the profile"), std::string::npos)
      << unknown.out;
}

}  // namespace
}  // namespace qzn
