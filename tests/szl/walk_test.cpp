#include "szl/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "report/channel_traits.h"
#include "report/line_sink.h"
#include "run/command_line.h"
#include "support/calendar.h"
#include "support/captured_replies.h"
#include "szl/decoders.h"
#include "szl/known_lists.h"

namespace qzn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A record given as hex digits, as a decoder sees it: its bytes, and their
// digits upper-case.
struct HexRecord {
  explicit HexRecord(std::string_view hex) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(
          static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    for (std::uint8_t b : bytes) {
      digits.push_back("0123456789ABCDEF"[b >> 4]);
      digits.push_back("0123456789ABCDEF"[b & 15]);
    }
  }
  Record record() const { return Record(bytes.data(), bytes.size(), digits); }
  std::vector<std::uint8_t> bytes;
  std::string digits;
};

// The items of a walk or a decoder as they are, without any monitor format:
// each channel as "name = value unit" (an unnamed one as "?"), trace lines,
// and the reasons of values that are no data.
struct Recorder {
  explicit Recorder(const std::string& param_line = "") {
    const Request request = ParseRequest({param_line});
    options.id = static_cast<std::uint16_t>(request.szl.id);
    options.lists = request.lists;
    options.analyse = request.analyse;
    options.selector = request.Selector;
  }
  void Replay(const WalkItems& items) {
    for (const WalkItem& item : items) {
      if (item.kind == WalkItem::Kind::Trace) {
        trace.push_back(item.text);
      } else if (item.kind == WalkItem::Kind::Channel) {
        const Channel& channel = item.channel;
        ++channels;
        document.text += (channel.name.empty() ? "?" : channel.name) + " = " + channel.value +
                         (channel.unit.empty() ? "" : " " + channel.unit) + "\n";
      } else if (item.kind == WalkItem::Kind::NoData) {
        no_data.push_back(item.text);
      }
    }
  }
  void Walk(const std::vector<std::uint8_t>& reply) {
    Replay(WalkReply(reply.data(), static_cast<int>(reply.size()), options));
  }
  void Decode(RecordDecoder decoder, std::string_view record_hex) {
    CollectedItems items;
    WalkOutput out(true, items);
    decoder(HexRecord(record_hex).record(), options, out);
    Replay(items.items);
  }
  void List(std::string_view record_hex) {
    CollectedItems items;
    WalkOutput out(true, items);
    ListRecord(record_hex, out);
    Replay(items.items);
  }
  const Lines& TraceLines() const { return trace; }

  WalkOptions options;
  StringSink document;
  int channels = 0;
  Lines trace;
  Lines no_data;  // the reasons of the values that are no data
};

// A reply as the library delivers it: header words in host order.
Bytes Reply(std::uint16_t record_length, std::uint16_t record_count, const Bytes& records) {
  Bytes reply(4 + records.size());
  std::memcpy(reply.data(), &record_length, 2);
  std::memcpy(reply.data() + 2, &record_count, 2);
  std::copy(records.begin(), records.end(), reply.begin() + 4);
  return reply;
}

Bytes Hex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Trace lines that are not dump lines.
Lines WithoutDump(const Lines& lines) {
  Lines kept;
  for (const std::string& line : lines) {
    if (line.rfind("DMP ", 0) != 0) kept.push_back(line);
  }
  return kept;
}

// Every value a decoder makes is a measurement: its number is the value it
// shows, it has a key (a raw listing, which is no measurement, has none), and a percentage is one
// in its unit too. Walked over the simulator's captured replies with every
// row of the table, the health rows included.
TEST(Measurements, EveryDecodedValueIsItsNumberWithAKeyAndAUnit) {
  int channels = 0;
  for (const test::CapturedReply& reply : test::CapturedReplies()) {
    const std::string& id = reply.id_text;
    WalkOptions options;
    options.id = reply.id;
    options.lists = ~ListSet{0};
    options.trace = false;
    options.clock = std::tm{};
    for (const char* selector : {"Working-Memory", "Loading-Memory"}) {
      options.selector = selector;
      for (const WalkItem& item : WalkReply(reply.bytes.data(), static_cast<int>(reply.bytes.size()), options)) {
        if (item.kind != WalkItem::Kind::Channel) continue;
        const Channel& channel = item.channel;
        SCOPED_TRACE(id + " " + channel.name);
        ++channels;
        ASSERT_TRUE(channel.number.has_value()) << channel.value;
        EXPECT_EQ(std::to_string(static_cast<long long>(*channel.number)), channel.value);
        EXPECT_EQ(channel.percentage, channel.unit_kind == Unit::Percent);
        EXPECT_FALSE(channel.key.empty()) << "a value without a key has no metric family";
        for (const auto& [label, value] : channel.labels) {
          EXPECT_FALSE(label.empty() || value.empty()) << label << "=" << value;
        }
      }
    }
  }
  EXPECT_GT(channels, 20);
}

TEST(ClockOffset, SecondsAheadOrBehindAcrossMidnightAndTheYear) {
  const struct {
    std::tm controller, host;
    long long offset;
    const char* finding;
  } cases[] = {
      {test::CalendarTime(2026, 12, 17, 10, 0, 5), test::CalendarTime(2026, 12, 17, 10, 0, 0), 5,
       "clock 5 s ahead"},
      {test::CalendarTime(2026, 12, 31, 23, 59, 0), test::CalendarTime(2027, 1, 1, 0, 1, 0), -120,
       "clock 120 s behind"},
      {test::CalendarTime(2024, 2, 29, 12, 0, 0), test::CalendarTime(2024, 2, 29, 12, 0, 0), 0,
       "clock in step"},
      // A controller on local time an hour ahead of a host on UTC.
      {test::CalendarTime(2026, 7, 1, 14, 0, 0), test::CalendarTime(2026, 7, 1, 13, 0, 0), 3600,
       "clock 3600 s ahead"},
  };
  for (const auto& c : cases) {
    CollectedItems items;
    WalkOutput out(false, items);
    DecodeClockOffset(c.controller, c.host, out);
    ASSERT_EQ(items.items.size(), 2u);
    const Channel& channel = items.items[0].channel;
    EXPECT_EQ(channel.key, "clock_offset");
    EXPECT_EQ(channel.name, "Clock Offset");
    EXPECT_EQ(channel.number, static_cast<double>(c.offset));
    EXPECT_EQ(channel.unit_kind, Unit::Seconds);
    EXPECT_EQ(items.items[1].text, c.finding);
  }
}

TEST(AnalyseListing, WorkedExampleOfTwoLedRecords) {
  Recorder c("P.Prf Szl=0.25 Analyse");
  c.Walk(Hex("040002000001000000040100"));
  EXPECT_EQ(AnalyseSelector(0x19, "Szl=0.25"), "SZL-Analyse for LED-States");
  EXPECT_EQ(c.TraceLines(), (Lines{"DMP 04 00 02 00 00 01 00 00 00 04 01 00 .. ..   ............",
                                   "DIR Records=2,Size=4", "SZL 0001 0000 ", "SZL 0004 0100 "}));
  EXPECT_EQ(c.document.text,
            "Idx0001: 0000  = 4 Bytes\n"
            "Idx0004: 0100  = 4 Bytes\n");
}

TEST(AnalyseListing, GroupsOfFourDigitsUpTo99) {
  struct Case {
    std::string record_hex;
    std::string name;
    std::string value;
    std::string trace;
  };
  std::string sixty_bytes;
  for (int i = 0; i < 60; ++i) sixty_bytes += "AB";
  std::string groups;
  for (int i = 0; i < 24; ++i) groups += "ABAB ";
  const Case cases[] = {
      {"0001020304", "Idx0001: 0203 04 ", "5", "SZL 0001 0203 04 "},
      {"0001", "Idx0001: ", "2", "SZL 0001 "},
      {"", "Idx: ", "0", "SZL  "},
      {sixty_bytes, "IdxABAB: " + groups + "ABA ", "60",
       "SZL ABAB " + (groups + "ABA ").substr(0, 99)},
  };
  for (const Case& k : cases) {
    Recorder c("P Analyse");
    c.List(k.record_hex);
    EXPECT_EQ(c.document.text, k.name + " = " + k.value + " Bytes\n");
    EXPECT_EQ(c.TraceLines(), Lines{k.trace});
  }
}

TEST(AnalyseSelector, NamesKnownListsAndKeepsTheSelectorForOthers) {
  EXPECT_EQ(AnalyseSelector(0x11, "x"), "SZL-Analyse for Module");
  EXPECT_EQ(AnalyseSelector(0x12, "x"), "SZL-Analyse for CPU");
  EXPECT_EQ(AnalyseSelector(0x13, "x"), "SZL-Analyse for Memory");
  EXPECT_EQ(AnalyseSelector(0x14, "x"), "SZL-Analyse for Sys-Areas");
  EXPECT_EQ(AnalyseSelector(0x15, "x"), "SZL-Analyse for Block-Types");
  EXPECT_EQ(AnalyseSelector(0x19, "x"), "SZL-Analyse for LED-States");
  EXPECT_EQ(AnalyseSelector(0x0111, "Szl=1.17"), "SZL-Analyse for Szl=1.17");
}

TEST(RecordWalk, HeaderWordsAreReadWhole) {
  // 300 records of 4 bytes: a low-byte-only header would walk 44.
  Bytes records;
  for (int i = 0; i < 300; ++i) records.insert(records.end(), {0x00, 0x04, 0x01, 0x00});
  Recorder c("P LED-States x");
  c.Walk(Reply(4, 300, records));
  EXPECT_EQ(c.channels, 300);
  EXPECT_EQ(WithoutDump(c.TraceLines())[0], "DIR Records=300,Size=4");

  Recorder wide("P Analyse");
  wide.Walk(Reply(0x0104, 1, Bytes(0x0104, 0x11)));
  EXPECT_EQ(WithoutDump(wide.TraceLines())[0], "DIR Records=1,Size=260");
  EXPECT_EQ(wide.document.text.rfind("Idx1111: ", 0), 0u);
  EXPECT_NE(wide.document.text.find(" = 260 Bytes\n"), std::string::npos);
}

// Only records that start inside the reply are walked; an answer with fewer
// records than it claims, or with none, gives no value at all (no LED of a
// part of the answer, no count of the records that came).
TEST(RecordWalk, AnAnswerWithFewerRecordsThanItClaimsOrNoneIsNoData) {
  struct Case {
    Bytes reply;
    int channels;
    std::string header_line;
    std::size_t no_data;  // values the answer does not hold
  };
  const Case cases[] = {
      // A count far beyond the records present.
      {Reply(4, 65535, {0, 4, 1, 0, 0, 5, 0, 0, 0, 6, 0, 0}), 0, "DIR Records=65535,Size=4", 1},
      // A last record cut short is walked, but its state is no data.
      {Reply(4, 3, {0, 4, 1, 0, 0, 5, 0, 0, 0, 6}), 2, "DIR Records=3,Size=4", 1},
      // Records that do not divide the data, fewer than claimed.
      {Reply(5, 9, {0, 4, 1, 0, 0, 0, 5, 0, 0}), 0, "DIR Records=9,Size=5", 1},
      {Reply(5, 9, {0, 4, 1, 0, 0, 0, 5, 0}), 0, "DIR Records=9,Size=5", 1},
      {Reply(5, 2, {0, 4, 1, 0, 0, 0, 5, 0, 0}), 2, "DIR Records=2,Size=5", 0},
      // Records of length 0 hold nothing: no data, not an empty list.
      {Reply(0, 2, {0, 4, 1, 0}), 0, "DIR Records=2,Size=0", 1},
      // No record: no LED state.
      {Reply(4, 0, {0, 4, 1, 0}), 0, "DIR Records=0,Size=4", 1},
      {Reply(4, 1, {}), 0, "DIR Records=1,Size=4", 1},
      {{0x04, 0x00}, 0, "DIR Records=0,Size=4", 1},
      {{}, 0, "DIR Records=0,Size=0", 1},
  };
  for (const Case& k : cases) {
    Recorder c("P LED-States x");
    c.Walk(k.reply);
    EXPECT_EQ(c.channels, k.channels) << k.header_line;
    EXPECT_EQ(WithoutDump(c.TraceLines())[0], k.header_line);
    EXPECT_EQ(c.no_data.size(), k.no_data) << k.header_line;
  }
}

TEST(RecordWalk, ShortLastRecordIsListedShortInAnalyseMode) {
  Recorder c("P Szl=0.25 Analyse");
  c.Walk(Reply(4, 2, {0, 1, 0, 0, 0, 4}));
  EXPECT_EQ(c.document.text,
            "Idx0001: 0000  = 4 Bytes\n"
            "Idx0004:  = 2 Bytes\n");
}

TEST(LedDecoder, NamesStatesAndUnknownCodes) {
  Recorder c("P.Prf LED-States #1");
  for (const char* record : {"00010000", "00040100", "01040100", "00200100", "000A", "0013FF00"}) {
    c.Decode(DecodeLedRecord, record);
  }
  EXPECT_EQ(c.TraceLines(),
            (Lines{"LED 00010000 - SF (Group Error)", "LED 00040100 - RUN", "LED 01040100 - RUN",
                   "LED 00200100 - LED 0x20", "LED 000A - USR1 (User Defined)",
                   "LED 0013FF00 - IFM2F (Interface Error)"}));
  // A record of two bytes holds no state: no channel, no data.
  EXPECT_EQ(c.document.text,
            "SF (Group Error) = 0 On/Off\n"
            "RUN = 1 On/Off\n"
            "RUN = 1 On/Off\n"
            "LED 0x20 = 1 On/Off\n"
            "IFM2F (Interface Error) = 1 On/Off\n");
  EXPECT_EQ(c.no_data, Lines{"LED record 000A is 2 bytes, shorter than the 4 its fields take"});
}

// A fault LED that flashes is lit: in the judgement and in the value, which
// PRTG judges by its limit. Other LEDs' values say whether they are on.
TEST(LedDecoder, AFlashingFaultLedIsLitInValueAndJudgement) {
  struct Case {
    const char* record;
    const char* value;
    Channel::Judgement judgement;
  };
  const Case cases[] = {
      {"000B0000", "0", Channel::Judgement::Ok},        // BUS1F off
      {"000B0001", "1", Channel::Judgement::Critical},  // BUS1F flashing
      {"000B0002", "1", Channel::Judgement::Critical},  // BUS1F flashing slowly
      {"000B0100", "1", Channel::Judgement::Critical},  // BUS1F on
      {"00040001", "0", Channel::Judgement::Ok},        // RUN flashing: no fault
      {"00060001", "0", Channel::Judgement::Warning},   // FRCE flashing
  };
  for (const Case& k : cases) {
    CollectedItems items;
    WalkOutput out(false, items);
    DecodeLedRecord(HexRecord(k.record).record(), WalkOptions{}, out);
    ASSERT_GE(items.items.size(), 1u) << k.record;
    EXPECT_EQ(items.items[0].channel.value, k.value) << k.record;
    EXPECT_EQ(items.items[0].channel.judgement, k.judgement) << k.record;
    EXPECT_EQ(items.items[0].channel.flashing, k.record[7] != '0') << k.record;
  }
}

Lines Findings(const WalkItems& items);

// The LED reading of a real IM151-8 PN/DP CPU (a published capture of its
// 0x0074 answer, same record layout): SF on, RUN on, STOP off, FRCE off,
// BUS1F on and flashing, BUS2F off, MAINT off. The records here are built
// from the layout with those field values.
TEST(LedDecoder, TheReadingOfARealCpuWithAFlashingBusFault) {
  Recorder c("P LED-States #1");
  c.Walk(Reply(
      4, 7, {0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06,
             0x00, 0x00, 0x00, 0x0B, 0x01, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00}));
  EXPECT_EQ(c.document.text,
            "SF (Group Error) = 1 On/Off\nRUN = 1 On/Off\nSTOP = 0 On/Off\nFRCE (Force) = 0 "
            "On/Off\nBUS1F (Bus Error Int) = 1 On/Off\nBUS2F (Bus Error Int) = 0 On/Off\n"
            "MAINT (Maintenance) = 0 On/Off\n");
  WalkOptions options = c.options;
  const Bytes flashing = Reply(4, 2, {0x00, 0x0B, 0x01, 0x01, 0x00, 0x15, 0x00, 0x02});
  const WalkItems items = WalkReply(flashing.data(), static_cast<int>(flashing.size()), options);
  EXPECT_EQ(Findings(items), (Lines{"BUS1F flashing", "MAINT flashing"}));
  // MAINT flashing asks for maintenance: a warning, not a fault.
  for (const WalkItem& item : items) {
    if (item.kind == WalkItem::Kind::Channel && item.channel.name == "MAINT (Maintenance)") {
      EXPECT_EQ(item.channel.judgement, Channel::Judgement::Warning);
    }
  }
}

// Every documented LED has its name; the 19 names of the original table stay.
TEST(LedDecoder, EveryDocumentedLedIsNamed) {
  const std::pair<std::uint8_t, const char*> leds[] = {
      {0x13, "IFM2F (Interface Error)"}, {0x14, "BUS3F (Bus Error Int)"},
      {0x15, "MAINT (Maintenance)"},     {0x16, "DC24V (24 V Supply)"},
      {0x80, "IF (Init Failure)"},       {0x84, "TF (Task Failure)"},
      {0xEC, "APPL_STATE_RED"},          {0xED, "APPL_STATE_GREEN"}};
  for (const auto& [code, name] : leds) {
    CollectedItems items;
    WalkOutput out(false, items);
    const std::vector<std::uint8_t> record = {0x00, code, 0x00, 0x00};
    DecodeLedRecord(Record(record.data(), record.size(), "00000000"), WalkOptions{}, out);
    ASSERT_EQ(items.items.size(), 1u);
    EXPECT_EQ(items.items[0].channel.name, name);
  }
}

std::string MemoryChannels(const std::string& record_hex, const std::string& selector) {
  Recorder c("P " + selector + " #1");
  c.options.selector = selector;
  c.Decode(DecodeMemoryRecord, record_hex);
  return c.document.text;
}

std::string ContextChannels(std::initializer_list<std::pair<const char*, const char*>> channels) {
  std::string text;
  for (const auto& [name, value] : channels) {
    const char* unit = std::string(name).rfind("Usage", 0) == 0 ? "PerCent" : "Bytes";
    text += std::string(name) + " = " + value + " " + unit + "\n";
  }
  return text;
}

TEST(MemoryDecoder, WorkedExampleTracesSixLinesAndEmitsEightChannels) {
  const std::string record =
      "000100010002000000010000000200000000800000018000000000000000000000000000";
  Recorder c("P Working-Memory #1");
  c.options.selector = "Working-Memory";
  c.Decode(DecodeMemoryRecord, record);
  EXPECT_EQ(c.TraceLines(),
            (Lines{"MEM Type: 0001", "MEM Total: 020000", "MEM Used: 008000", "MEM Largest: 018000",
                   "MEM NonVol: 000000", "MEM NonVol: 000000"}));
  EXPECT_EQ(c.document.text, ContextChannels({{"Total Memory", "131072"},
                                              {"Free Memory", "98304"},
                                              {"Used Memory", "32768"},
                                              {"Usage Memory", "25"},
                                              {"Largest free Block", "98304"},
                                              {"Avail None Volatile", "0"},
                                              {"Used None Volatile", "0"},
                                              {"Usage None Volatile", "0"}}));
}

TEST(MemoryDecoder, SizesAreRead32BitsWholeAndPercentagesFromWholeValues) {
  struct Case {
    std::uint32_t total, used, largest, nv_total, nv_used;
    std::initializer_list<std::pair<const char*, const char*>> channels;
  };
  // 24 MiB load memory; 150 of 199; 200 of 250; 5 of 50 (total below 100);
  // used beyond total; an empty area.
  const Case cases[] = {
      {0x01800000,
       0x00100000,
       0x01700000,
       0xFFFFFFFF,
       0x80000000,
       {{"Total Memory", "25165824"},
        {"Free Memory", "24117248"},
        {"Used Memory", "1048576"},
        {"Usage Memory", "4"},
        {"Largest free Block", "24117248"},
        {"Avail None Volatile", "4294967295"},
        {"Used None Volatile", "2147483648"},
        {"Usage None Volatile", "50"}}},
      {199,
       150,
       0,
       0,
       7,
       {{"Total Memory", "199"},
        {"Free Memory", "49"},
        {"Used Memory", "150"},
        {"Usage Memory", "75"},
        {"Largest free Block", "0"},
        {"Avail None Volatile", "0"},
        {"Used None Volatile", "7"}}},
      {50,
       5,
       45,
       10,
       0,
       {{"Total Memory", "50"},
        {"Free Memory", "45"},
        {"Used Memory", "5"},
        {"Usage Memory", "10"},
        {"Largest free Block", "45"},
        {"Avail None Volatile", "10"},
        {"Used None Volatile", "0"},
        {"Usage None Volatile", "0"}}},
      // More used than there is: neither a free size nor a percentage.
      {100,
       300,
       0,
       0,
       0,
       {{"Total Memory", "100"},
        {"Used Memory", "300"},
        {"Largest free Block", "0"},
        {"Avail None Volatile", "0"},
        {"Used None Volatile", "0"},
        {"Usage None Volatile", "0"}}},
  };
  for (const Case& k : cases) {
    char record[80];
    std::snprintf(record, sizeof record, "0001%020X%08X%08X%08X%08X%08X", 0u, k.total, k.used,
                  k.largest, k.nv_total, k.nv_used);
    EXPECT_EQ(MemoryChannels(record, "Working-Memory"), ContextChannels(k.channels)) << record;
  }
}

TEST(MemoryDecoder, TraceLinesKeepTheRawSixDigitRanges) {
  char record[80];
  std::snprintf(record, sizeof record, "0002%020X%08X%08X%08X%08X%08X", 0u, 0x01200000u, 0u, 0u, 0u,
                0u);
  Recorder c("P Working-Memory #1");
  c.Decode(DecodeMemoryRecord, record);
  EXPECT_EQ(c.TraceLines()[1], "MEM Total: 200000");
  EXPECT_EQ(c.document.text, "");  // a load memory record, not the working memory
}

TEST(MemoryDecoder, SelectionByAreaNameOrTypeCode) {
  struct Case {
    const char* index;
    const char* selector;
    bool selected;
  };
  const Case cases[] = {
      {"0001", "Working-Memory", true},          {"0002", "Working-Memory", false},
      {"0002", "Loading-Memory", true},          {"0004", "Eprom-Memory", true},
      {"0003", "Eprom-Memory", false},           {"0003", "Memory,Type=03", true},
      {"000A", "Memory,Type=0A", true},          {"000A", "Memory,Type=0a", false},
      {"0003", "xMemory,Type=03y", true},        {"0001", "working-memory", false},
      {"0001", "SZL-Analyse for Memory", false},
  };
  for (const Case& k : cases) {
    const std::string record = std::string(k.index) + std::string(60, '0');
    EXPECT_EQ(!MemoryChannels(record, k.selector).empty(), k.selected)
        << k.index << " " << k.selector;
  }
}

TEST(MemoryDecoder, ShortRecordGivesOnlyTheSizesItHolds) {
  Recorder c("P Working-Memory #1");
  c.Walk(Reply(8, 1, {0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(WithoutDump(c.TraceLines()),
            (Lines{"DIR Records=1,Size=8", "MEM Type: 0001",
                   "MEM Total: ", "MEM Used: ", "MEM Largest: ", "MEM NonVol: ", "MEM NonVol: "}));
  // No size from a field the record lacks (never 0); the judged
  // percentages are no data.
  EXPECT_EQ(c.document.text, "");
  EXPECT_EQ(
      c.no_data,
      (Lines{"Usage Memory: the memory record is 8 bytes, shorter than the 20 its fields take",
             "Usage None Volatile: the memory record is 8 bytes, shorter than the 32 its "
             "fields take"}));
  // A record that ends inside the retentive fields: the sizes before them.
  Bytes record(24, 0);
  record[1] = 0x01;
  record[13] = 0x01;  // total 65536
  record[18] = 0x40;  // used 16384
  Recorder d("P Working-Memory #1");
  d.Walk(Reply(24, 1, record));
  EXPECT_EQ(d.document.text, ContextChannels({{"Total Memory", "65536"},
                                              {"Free Memory", "49152"},
                                              {"Used Memory", "16384"},
                                              {"Usage Memory", "25"},
                                              {"Largest free Block", "0"}}));
  EXPECT_EQ(d.no_data, (Lines{"Usage None Volatile: the memory record is 24 bytes, shorter than "
                              "the 32 its fields take"}));
}

TEST(SysAreaDecoder, TableOfAreas) {
  const std::pair<const char*, const char*> cases[] = {
      {"0001000100800000", "No of PII.s = 128 Bytes\n"},
      {"0002000100800000", "No of PIQ.s = 128 Bytes\n"},
      {"0004000101000080", "No of Timers = 256\n"},
      {"0005000101000080", "No of Counters = 256\n"},
      {"000600010800", "Logical Addr Area = 2048 Bytes\n"},
      {"0007000180000000", "Entire Local Data = 32768 Bytes\n"},
      {"00080001FFFF", "Memory = 65535 Bytes\n"},
      {"000900010020", "Entire local Data = 32 KBytes\n"},
      {"0003000100800000", ""},
  };
  for (const auto& [record, channel] : cases) {
    Recorder c("P Sys-Areas #1");
    c.Decode(DecodeSysAreaRecord, record);
    EXPECT_EQ(c.document.text, channel) << record;
    EXPECT_TRUE(c.TraceLines().empty());
    EXPECT_TRUE(c.no_data.empty()) << record;
  }
  // A count the record does not hold whole is no data, not the part that
  // came (0x01 of 0x0100 read as 1).
  for (const auto& [record, says] : std::vector<std::pair<const char*, const char*>>{
           {"0001", "the record of No of PII.s is 2 bytes, shorter than the 6 its fields take"},
           {"0002000101", "the record of No of PIQ.s is 5 bytes, shorter than the 6 its fields take"},
       }) {
    Recorder c("P Sys-Areas #1");
    c.Decode(DecodeSysAreaRecord, record);
    EXPECT_EQ(c.document.text, "") << record;
    EXPECT_EQ(c.no_data, (Lines{says})) << record;
  }
}

TEST(BlockDecoder, TableOfBlockTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"0A0003FF004000010000", "Max. Data-Blocks = 1023 Entries\n"},
      {"0800006600400000FFFF", "Max. Org-Blocks = 102 Entries\n"},
      {"0B00FFFF", "Max. SysData-Blocks = 65535 Entries\n"},
      {"0C001F40", "Max. Functions = 8000 Entries\n"},
      {"0E001F40", "Max. Function-Blocks = 8000 Entries\n"},
      {"0008006600400000FFFF", ""},
      // A count cut short is no data (it was 0, or the half that came).
      {"0A00", ""},
      {"0A0003", ""},
  };
  for (const auto& [record, channel] : cases) {
    Recorder c("P Block-Types #1");
    c.Decode(DecodeBlockRecord, record);
    EXPECT_EQ(c.document.text, channel) << record;
    EXPECT_EQ(c.no_data.size(), std::strlen(record) < 8 ? 1u : 0u) << record;
  }
}

TEST(RecordWalk, OnlyTheDecodersOfTheListReadActOnItsRecords) {
  // Block-Types wins the precedence: list 0x0015 is read, and only its
  // decoder reads the record, not those of the LEDs or the system areas.
  Recorder c("P Sys-Areas LED-States Block-Types");
  c.Walk(Reply(4, 1, {0x0A, 0x04, 0x01, 0x00}));
  EXPECT_EQ(c.document.text, "Max. Data-Blocks = 256 Entries\n");
  // A memory record read for "LED-States Memory": no LED made of it.
  char memory[80];
  std::snprintf(memory, sizeof memory, "0001%020X%08X%08X%08X%08X%08X", 0u, 200u, 50u, 0u, 0u, 0u);
  Recorder m("P LED-States Memory");
  m.Walk(Reply(36, 1, Hex(memory)));
  EXPECT_EQ(m.options.id, 0x0013);
  EXPECT_EQ(m.document.text, "");
  EXPECT_TRUE(m.no_data.empty());
}

TEST(RecordWalk, WithoutTraceGivesOnlyChannels) {
  WalkOptions options;
  options.id = 0x0019;
  options.lists = ParseRequest({"P LED-States #1"}).lists;
  options.analyse = true;
  options.trace = false;
  const Bytes reply = Reply(4, 2, {0x00, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00});
  const WalkItems items = WalkReply(reply.data(), static_cast<int>(reply.size()), options);
  ASSERT_EQ(items.size(), 4u);
  for (const WalkItem& item : items) EXPECT_EQ(item.kind, WalkItem::Kind::Channel);
  EXPECT_EQ(items[1].channel.name, "RUN");
  EXPECT_EQ(items[3].channel.name, "STOP");
}

// ---- Lists of today's controllers -------------------------------------------

// Text as record bytes, padded with blanks to width.
Bytes Text(const std::string& text, std::size_t width) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(width, ' ');
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 0x0011 record: index, order number, module type, Ausbg1, Ausbg2.
Bytes ModuleRecord(std::uint16_t index, const std::string& text, Bytes tail) {
  return Join({{static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)},
               Text(text, 20),
               tail});
}

// A 0x0424 record: event ID, ae, bzu-id, 4 reserved, 4 info, BCD time.
Bytes CpuStateRecord(std::uint8_t bzu_id, Bytes bcd_time) {
  return Join({{0x43, 0x02, 0x00, bzu_id, 0, 0, 0, 0, 0, 0, 0, 0}, bcd_time});
}

// A 0x00A0 entry: event ID, priority, OB, DatID, info1, info2, BCD time.
Bytes DiagnosticEntry(std::uint16_t id, Bytes bcd_time) {
  return Join({{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x64, 0xC4,
                0x00, 0x00, 0x00, 0x08, 0x10, 0x77, 0x10},
               bcd_time});
}

struct ListCase {
  const char* what;
  const char* keyword;
  Bytes reply;
  std::string document;  // ContextLines
  Lines findings;
  Lines no_data = {};
};

Lines Findings(const WalkItems& items) {
  Lines findings;
  for (const WalkItem& item : items) {
    if (item.kind == WalkItem::Kind::Finding) findings.push_back(item.text);
  }
  return findings;
}

// Each case walked as a run of its keyword reads its list (ID id): the
// document, the findings and the reasons for no data it gives.
template <std::size_t N>
void ExpectListCases(const ListCase (&cases)[N], std::uint16_t id) {
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(std::string("P ") + c.keyword + " #1");
    EXPECT_EQ(r.options.id, id);
    const WalkItems items = WalkReply(c.reply.data(), static_cast<int>(c.reply.size()), r.options);
    r.Replay(items);
    EXPECT_EQ(r.document.text, c.document);
    EXPECT_EQ(Findings(items), c.findings);
    EXPECT_EQ(r.no_data, c.no_data);
  }
}

TEST(NewLists, DecodersOfCpuStateModuleIdAndDiagnosticBuffer) {
  const Bytes time = {0x21, 0x06, 0x15, 0x09, 0x41, 0x07, 0x12, 0x32};
  const Bytes s7_300_firmware = {0x00, 0xC0, 0x56, 0x03, 0x02, 0x06};
  const ListCase cases[] = {
      {"RUN",
       "CPU-State",
       Reply(20, 1, CpuStateRecord(0x08, time)),
       "CPU State = 8\n",
       {"RUN since 15.06.21 09:41:07"}},
      {"STOP after RUN",
       "CPU-State",
       Reply(20, 1, CpuStateRecord(0x84, time)),
       "CPU State = 4\n",
       {"STOP (internal) since 15.06.21 09:41:07"}},
      {"an unknown mode, a time that is no BCD",
       "CPU-State",
       Reply(20, 1, CpuStateRecord(0x0B, Bytes(8, 0xAA))),
       "CPU State = 11\n",
       {"unknown (11)"}},
      {"a record of 3 bytes",
       "CPU-State",
       Reply(20, 1, {0x43, 0x02, 0x00}),
       "",
       {},
       {"the CPU state record is 3 bytes, shorter than the 4 its fields take"}},
      {"no record", "CPU-State", Reply(20, 0, {}), "", {}, {"the answer held no CPU state record"}},
      {"a redundant system: one record per CPU",
       "CPU-State",
       Reply(20, 2, Join({CpuStateRecord(0x08, time), CpuStateRecord(0x84, time)})),
       "CPU State = 8\nCPU State = 4\n",
       {"RUN since 15.06.21 09:41:07", "STOP (internal) since 15.06.21 09:41:07"}},
      {"30 February is no date",
       "CPU-State",
       Reply(20, 1, CpuStateRecord(0x08, {0x24, 0x02, 0x30, 0x14, 0x10, 0x00, 0x00, 0x01})),
       "CPU State = 8\n",
       {"RUN"}},
      {"29 February of a leap year is",
       "CPU-State",
       Reply(20, 1, CpuStateRecord(0x08, {0x24, 0x02, 0x29, 0x14, 0x10, 0x00, 0x00, 0x01})),
       "CPU State = 8\n",
       {"RUN since 29.02.24 14:10:00"}},
      {"an S7-300: module, hardware, firmware, boot loader",
       "Module-Id",
       Reply(
           28, 4,
           Join({ModuleRecord(0x0001, "6ES7 315-2EH14-0AB0", {0x00, 0xC0, 0x00, 0x03, 0x00, 0x01}),
                 ModuleRecord(0x0006, "6ES7 315-2EH14-0AB0", {0x00, 0xC0, 0x00, 0x03, 0x00, 0x01}),
                 ModuleRecord(0x0007, "", s7_300_firmware),
                 ModuleRecord(0x0081, "Boot Loader", {0x00, 0x00, 0x41, 0x20, 0x09, 0x09})})),
       "Firmware Version = 30206\n",
       {"6ES7 315-2EH14-0AB0 V3.2.6"}},
      {"an S7-1200: the order number only in the firmware record",
       "Module-Id",
       Reply(28, 1, ModuleRecord(0x0007, "6ES7 212-1BE40-0XB0", {0, 0, 0x56, 0x04, 0x05, 0x02})),
       "Firmware Version = 40502\n",
       {"6ES7 212-1BE40-0XB0 V4.5.2"}},
      {"an S7-1500: memory card and a newer boot loader",
       "Module-Id",
       Reply(28, 5,
             Join({ModuleRecord(0x0001, "6ES7 513-1AL02-0AB0", {0, 0, 0, 2, 0, 0}),
                   ModuleRecord(0x0006, "6ES7 513-1AL02-0AB0", {0, 0, 0, 2, 0, 0}),
                   ModuleRecord(0x0007, "", {0, 0, 0x56, 0x02, 0x08, 0x03}),
                   ModuleRecord(0x0080, "6ES7954-8LC03-0AA0", {0, 0, 0x01, 0x00, 0, 0}),
                   ModuleRecord(0x0081, "Boot Loader", {0, 0, 0x56, 0x03, 0x01, 0x00})})),
       "Firmware Version = 20803\n",
       {"6ES7 513-1AL02-0AB0 V2.8.3"}},
      {"no firmware record",
       "Module-Id",
       Reply(28, 1, ModuleRecord(0x0001, "6ES7 315-2EH14-0AB0", {0, 0xC0, 0, 3, 0, 1})),
       "",
       {"6ES7 315-2EH14-0AB0"}},
      {"a firmware record cut short", "Module-Id", Reply(28, 1, Bytes(26, 0x00)), "", {}},
      {"a firmware part above 99 names no single version",
       "Module-Id",
       Reply(28, 1, ModuleRecord(0x0007, "6ES7 212-1BE40-0XB0", {0, 0, 0x56, 0x01, 100, 0x00})),
       "",
       {"6ES7 212-1BE40-0XB0 V1.100.0 (no Firmware Version channel: a part above 99)"}},
      {"diagnostic records shorter than an entry",
       "Diag-Buffer",
       Reply(3, 2, {0x43, 0x02, 0x01, 0x43, 0x01, 0x01}),
       "",
       {},
       {"a diagnostic entry is 3 bytes, shorter than the 20 its fields take"}},
      {"more entries claimed than sent: no count made of the one there",
       "Diag-Buffer",
       Reply(20, 5, DiagnosticEntry(0x4304, {0x21, 0x06, 0x15, 0x09, 0x41, 0x07, 0x12, 0x32})),
       "",
       {},
       {"the answer holds 1 of the 5 records it claims"}},
      {"an empty diagnostic buffer",
       "Diag-Buffer",
       Reply(20, 0, {}),
       "Diagnostic Entries = 0 Entries\n"
       "Events last hour = 0 Events\n",
       {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(std::string("P ") + c.keyword + " #1");
    r.options.clock = test::CalendarTime(2021, 6, 15, 10, 0, 0);
    const WalkItems items = WalkReply(c.reply.data(), static_cast<int>(c.reply.size()), r.options);
    r.Replay(items);
    EXPECT_EQ(r.document.text, c.document);
    EXPECT_EQ(Findings(items), c.findings);
    EXPECT_EQ(r.no_data, c.no_data);
  }
}

TEST(NewLists, DiagnosticBufferCountsTheLastHourBeforeTheControllerClock) {
  // Newest first: 09:41:07 and 09:15:00 are within the hour before 10:00,
  // 08:59:59 is not, nor is one after the clock (10:30), nor a broken stamp
  // (month 13; 31 June, which would be 1 July).
  const Bytes entries =
      Join({DiagnosticEntry(0x4302, {0x21, 0x06, 0x15, 0x10, 0x30, 0x00, 0x00, 0x01}),
            DiagnosticEntry(0x4301, {0x21, 0x06, 0x15, 0x09, 0x41, 0x07, 0x12, 0x32}),
            DiagnosticEntry(0x1382, {0x21, 0x06, 0x15, 0x09, 0x15, 0x00, 0x00, 0x01}),
            DiagnosticEntry(0x4300, {0x21, 0x06, 0x15, 0x08, 0x59, 0x59, 0x00, 0x01}),
            DiagnosticEntry(0x494E, {0x21, 0x13, 0x15, 0x09, 0x30, 0x00, 0x00, 0x01}),
            DiagnosticEntry(0x494F, {0x21, 0x06, 0x31, 0x09, 0x30, 0x00, 0x00, 0x01})});
  const Bytes reply = Reply(20, 6, entries);
  Recorder r("P Diag-Buffer #1");
  r.options.clock = test::CalendarTime(2021, 6, 15, 10, 0, 0);
  const WalkItems items = WalkReply(reply.data(), static_cast<int>(reply.size()), r.options);
  r.Replay(items);
  EXPECT_EQ(r.document.text,
            "Diagnostic Entries = 6 Entries\n"
            "Events last hour = 2 Events\n"
            "Newest Event = 17154\n");
  EXPECT_EQ(Findings(items), Lines{"newest event 16#4302 STARTUP to RUN at 15.06.21 10:30:00"});

  // A LOGO!: no clock read, so no events of the last hour.
  Recorder logo("P Diag-Buffer #1");
  logo.Replay(WalkReply(reply.data(), static_cast<int>(reply.size()), logo.options));
  EXPECT_EQ(logo.document.text.find("Events_last_hour"), std::string::npos);
  // The hour reaches back over midnight and a month's end.
  Recorder early("P Diag-Buffer #1");
  early.options.clock = test::CalendarTime(2021, 7, 1, 0, 10, 0);
  const Bytes late_entry =
      Reply(20, 1, DiagnosticEntry(0x4302, {0x21, 0x06, 0x30, 0x23, 0x30, 0x00, 0x00, 0x01}));
  early.Replay(WalkReply(late_entry.data(), static_cast<int>(late_entry.size()), early.options));
  EXPECT_NE(early.document.text.find("Events last hour = 1 Events\n"), std::string::npos);
}

// The health run's row for a list: each list is walked by its own row.
ListSet HealthRow(std::uint16_t id) {
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    if (list.health && list.id == id) return ListSet{1} << row;
    ++row;
  }
  return 0;
}

TEST(NewLists, HealthCountsLitFaultLedsAndReadsTheWorkMemory) {
  WalkOptions options;
  options.id = 0x0019;
  options.lists = HealthRow(0x0019);
  // SF and EXTF lit, RUN lit (no fault), BAF off, BUS1F flashing only.
  const Bytes leds = Reply(4, 5, {0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x04,
                                  0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x01});
  const WalkItems led_items = WalkReply(leds.data(), static_cast<int>(leds.size()), options);
  Recorder r;
  r.Replay(led_items);
  EXPECT_EQ(r.document.text, "Fault LEDs = 3\n");
  EXPECT_EQ(Findings(led_items), Lines{"fault LEDs lit: SF, EXTF, BUS1F flashing"});
  // An LED record too short for its flashing byte: no count at all.
  const Bytes short_leds = Reply(3, 1, {0x00, 0x0B, 0x00});
  Recorder s;
  s.Replay(WalkReply(short_leds.data(), static_cast<int>(short_leds.size()), options));
  EXPECT_EQ(s.document.text, "");
  EXPECT_EQ(s.no_data, Lines{"LED record 000B is 3 bytes, shorter than the 4 its fields take"});

  char memory[80];
  std::snprintf(memory, sizeof memory, "0001%020X%08X%08X%08X%08X%08X", 0u, 200000u, 50000u, 0u, 0u,
                0u);
  const Bytes memory_reply = Reply(36, 1, Hex(memory));
  options.id = 0x0013;
  options.lists = HealthRow(0x0013);
  Recorder m;
  m.Replay(WalkReply(memory_reply.data(), static_cast<int>(memory_reply.size()), options));
  EXPECT_EQ(m.document.text, "Work Memory Usage = 25 PerCent\n");
  // A memory record cut short, more used than there is, no work memory
  // record: no percentage, no data.
  struct Case {
    Bytes reply;
    const char* reason;
  };
  std::snprintf(memory, sizeof memory, "0001%020X%08X%08X%08X%08X%08X", 0u, 100u, 250u, 0u, 0u, 0u);
  const Bytes overused = Hex(memory);
  const Case cases[] = {
      {Reply(16, 1, Bytes(overused.begin(), overused.begin() + 16)),
       "Work Memory Usage: the work memory record is 16 bytes, shorter than the 20 its fields "
       "take"},
      {Reply(36, 1, overused), "Work Memory Usage: 250 bytes used of 100"},
      {Reply(36, 1, Bytes(36, 0x00)), "the answer held no work memory record"},
  };
  for (const Case& c : cases) {
    Recorder bad;
    bad.Replay(WalkReply(c.reply.data(), static_cast<int>(c.reply.size()), options));
    EXPECT_EQ(bad.document.text, "") << c.reason;
    EXPECT_EQ(bad.no_data, Lines{c.reason});
  }
}

// The judgement of every value, in every list that judges it: each CPU mode
// in CPU-State and in Health, each LED lit and flashing in LED-States and in
// Health's count. A rule dropped or bent (a mode taken for RUN, a fault LED
// left out) shows here.
TEST(NewLists, EveryModeAndEveryLedIsJudged) {
  using J = Channel::Judgement;
  const auto judged = [](const WalkItems& items) {
    std::vector<J> judgements;
    for (const WalkItem& item : items) {
      if (item.kind == WalkItem::Kind::Channel) judgements.push_back(item.channel.judgement);
    }
    return judgements;
  };
  // The walk of a reply as a keyword reads it, and as a health run does.
  const auto walk = [](const Bytes& reply, const std::string& keyword) {
    return WalkReply(reply.data(), static_cast<int>(reply.size()), Recorder("P " + keyword).options);
  };
  const auto walk_health = [](const Bytes& reply, std::uint16_t id) {
    WalkOptions health;
    health.id = id;
    health.lists = HealthRow(id);
    return WalkReply(reply.data(), static_cast<int>(reply.size()), health);
  };
  const Bytes time = {0x21, 0x06, 0x15, 0x09, 0x41, 0x07, 0x12, 0x32};
  for (int mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // RUN is fine; STARTUP (5 to 7) and HOLD (10) pass with a warning; STOP,
    // DEFECT and modes without a name are faults.
    const J expected = mode == 8                                ? J::Ok
                       : (mode >= 5 && mode <= 7) || mode == 10 ? J::Warning
                                                                : J::Critical;
    const Bytes reply = Reply(20, 1, CpuStateRecord(static_cast<std::uint8_t>(0x80 | mode), time));
    EXPECT_EQ(judged(walk(reply, "CPU-State #1")), std::vector<J>{expected});
    EXPECT_EQ(judged(walk_health(reply, 0x0424)), std::vector<J>{expected});
  }
  const std::set<int> faults = {0x01, 0x02, 0x03, 0x08, 0x0B, 0x0C, 0x0D, 0x12,
                                0x13, 0x14, 0x80, 0x81, 0x82, 0x83, 0x84};
  const std::set<int> warnings = {0x06, 0x15};  // FRCE, MAINT
  for (int code = 0; code < 256; ++code) {
    for (const auto& [on, flashing] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{0, 0}}) {
      SCOPED_TRACE("LED code " + std::to_string(code) + (on ? " lit" : flashing ? " flashing" : " off"));
      const Bytes reply = Reply(4, 1, {0x00, static_cast<std::uint8_t>(code),
                                       static_cast<std::uint8_t>(on), static_cast<std::uint8_t>(flashing)});
      const bool lit = on || flashing;
      const J expected = !lit                  ? J::Ok
                         : faults.count(code)  ? J::Critical
                         : warnings.count(code) ? J::Warning
                                                : J::Ok;
      const WalkItems shown = walk(reply, "LED-States #1");
      EXPECT_EQ(judged(shown), std::vector<J>{expected});
      // PRTG alarms where the plugin does, whatever the LED shows now: an
      // error limit on each fault LED, a warning limit on FRCE and MAINT.
      for (const WalkItem& item : shown) {
        if (item.kind != WalkItem::Kind::Channel) continue;
        const ChannelTraits* traits = TraitsOf(item.channel);
        EXPECT_EQ(traits != nullptr && traits->limited, faults.count(code) != 0);
        EXPECT_EQ(traits != nullptr && traits->warned, warnings.count(code) != 0);
      }
      Recorder count;
      const WalkItems items = walk_health(reply, 0x0019);
      count.Replay(items);
      const bool counted = lit && faults.count(code) != 0;
      EXPECT_EQ(count.document.text, counted ? "Fault LEDs = 1\n" : "Fault LEDs = 0\n");
      EXPECT_EQ(judged(items), std::vector<J>{counted ? J::Critical : J::Ok});
    }
  }
}

// What PRTG is told follows from the measurement the walk makes: the CPU
// state's lookup, the fault LEDs' error limit, each LED by its label (the
// PRTG writer's test shows the XML); a second CPU's channel, renamed, keeps
// its traits; a channel named like one but of another key gets none.
TEST(NewLists, TheMeasurementGivesTheLookupOfTheCpuStateAndTheLimitOfTheFaultLeds) {
  WalkOptions state_options;
  state_options.id = 0x0424;
  state_options.lists = HealthRow(0x0424);
  WalkOptions led_options;
  led_options.id = 0x0019;
  led_options.lists = HealthRow(0x0019);
  const Bytes state = Reply(20, 1, CpuStateRecord(0x08, Bytes(8, 0)));
  const Bytes leds = Reply(4, 1, {0x00, 0x01, 0x01, 0x00});
  const WalkItems state_items =
      WalkReply(state.data(), static_cast<int>(state.size()), state_options);
  const WalkItems led_items = WalkReply(leds.data(), static_cast<int>(leds.size()), led_options);
  ASSERT_EQ(state_items.back().kind, WalkItem::Kind::Finding);
  Channel state_channel = state_items[state_items.size() - 2].channel;
  ASSERT_NE(TraitsOf(state_channel), nullptr);
  EXPECT_STREQ(TraitsOf(state_channel)->lookup, "qzn.cpustate");
  EXPECT_FALSE(TraitsOf(state_channel)->limited);
  EXPECT_TRUE(IsCpuState(state_channel) && CpuInRun(state_channel));
  state_channel.name = "CPU State 2";
  state_channel.labels.emplace_back("cpu", "2");
  EXPECT_NE(TraitsOf(state_channel), nullptr) << "a second CPU's state";
  const Channel& led_channel = led_items[led_items.size() - 2].channel;
  ASSERT_EQ(led_channel.name, "Fault LEDs");
  ASSERT_NE(TraitsOf(led_channel), nullptr);
  EXPECT_TRUE(TraitsOf(led_channel)->limited);
  EXPECT_EQ(TraitsOf(led_channel)->max_error, 0);
  EXPECT_STREQ(TraitsOf(led_channel)->limit_message, "A fault LED is lit");
  Channel tag;  // a tag the user named like a list's channel
  tag.name = "CPU State";
  tag.key = "tag";
  tag.number = 8;
  EXPECT_EQ(TraitsOf(tag), nullptr);
  EXPECT_FALSE(IsCpuState(tag));
  // LED-States: each fault LED carries the error limit, FRCE and MAINT a
  // warning limit, other LEDs nothing.
  WalkOptions plain;
  plain.id = 0x0019;
  plain.lists = ParseRequest({"P LED-States #1"}).lists;
  const Bytes four = Reply(4, 4, {0x00, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00,
                                  0x00, 0x06, 0x01, 0x00, 0x00, 0x15, 0x00, 0x00});
  const WalkItems items = WalkReply(four.data(), static_cast<int>(four.size()), plain);
  std::vector<const Channel*> channels;
  for (const WalkItem& item : items) {
    if (item.kind == WalkItem::Kind::Channel) channels.push_back(&item.channel);
  }
  ASSERT_EQ(channels.size(), 4u);
  ASSERT_NE(TraitsOf(*channels[0]), nullptr);
  EXPECT_TRUE(TraitsOf(*channels[0])->limited);
  EXPECT_EQ(channels[1]->name, "RUN");
  EXPECT_EQ(TraitsOf(*channels[1]), nullptr);
  for (const Channel* warned : {channels[2], channels[3]}) {
    ASSERT_NE(TraitsOf(*warned), nullptr) << warned->name;
    EXPECT_TRUE(TraitsOf(*warned)->warned && !TraitsOf(*warned)->limited) << warned->name;
  }
  EXPECT_STREQ(TraitsOf(*channels[2])->warning_message, "Values are forced");
  EXPECT_STREQ(TraitsOf(*channels[3])->warning_message, "Maintenance is requested");
}

// 0x0232 index 4: the readings of real CPUs (published captures), built
// from the layout with the same field values: a CPU 315-2 PN/DP in RUN-P
// without a password (key 1, parameters 0, in force 1, selector 2), a
// password-protected S7-300 (parameters 3, in force 3); an H system's two
// records; records too short for the selector.
TEST(NewLists, ProtectionLevelAndModeSelector) {
  const auto record = [](int key, int parameters, int in_force, int selector) {
    Bytes bytes(40, 0);
    const int fields[] = {4, key, parameters, in_force, selector, 0};
    for (int i = 0; i < 6; ++i) bytes[2 * i + 1] = static_cast<std::uint8_t>(fields[i]);
    return bytes;
  };
  const ListCase cases[] = {
      {"RUN-P, no password",
       "Protection",
       Reply(40, 1, record(1, 0, 1, 2)),
       "Protection Level = 1\nMode Selector = 2\n",
       {"protection level 1, selector RUN-P, no password"}},
      {"a password",
       "Protection",
       Reply(40, 1, record(1, 3, 3, 1)),
       "Protection Level = 3\nMode Selector = 1\n",
       {"protection level 3, selector RUN, password for level 3"}},
      {"an H system: a record per CPU",
       "Protection",
       Reply(40, 2, Join({record(1, 0, 1, 3), record(1, 0, 1, 9)})),
       "Protection Level = 1\nMode Selector = 3\nProtection Level = 1\nMode Selector = 9\n",
       {"protection level 1, selector STOP, no password",
        "protection level 1, selector unknown (9), no password"}},
      {"too short for the selector",
       "Protection",
       Reply(8, 1, Bytes(8, 0)),
       "",
       {},
       {"the protection record is 8 bytes, shorter than the 10 its fields take"}},
      {"no record",
       "Protection",
       Reply(40, 0, {}),
       "",
       {},
       {"the answer held no protection record"}},
      {"the time system's record (index 8) is no protection record",
       "Protection",
       [&] {
         Bytes other = record(1, 0, 1, 2);
         other[1] = 8;
         return Reply(40, 1, other);
       }(),
       "",
       {},
       {"the answer is the record of index 8"}},
  };
  ExpectListCases(cases, 0x0232);
  EXPECT_EQ(ParseRequest({"P", "Protection", "#1"}).szl.index, 4);
  EXPECT_EQ(AnalyseSelector(0x0232, "x"), "SZL-Analyse for Protection");
}

// 0x0132 index 1, the communication status: a record built from the layout
// (40 bytes; the fields are the first 20), another index of 0x0132, a record
// too short for its fields, no record.
TEST(NewLists, ConnectionsInUseAndFree) {
  const auto record = [](int index, std::initializer_list<int> fields) {
    Bytes bytes(40, 0);
    bytes[1] = static_cast<std::uint8_t>(index);
    int at = 2;
    for (int field : fields) {
      bytes[at] = static_cast<std::uint8_t>(field >> 8);
      bytes[at + 1] = static_cast<std::uint8_t>(field);
      at += 2;
    }
    return bytes;
  };
  // reserved PG, OS; in use PG, OS; configured, established; free, used; load
  const Bytes good = record(1, {1, 1, 2, 0, 4, 3, 12, 5, 20});
  const ListCase cases[] = {
      {"a CPU with two PG connections open",
       "Connections",
       Reply(40, 1, good),
       "PG Connections = 2\nOP Connections = 0\nFree Connections = 12\nFree Connections Used = "
       "5\n",
       {"connections: PG 2 (1 reserved), OP 0 (1 reserved), 5 of 12 free ones used, 3 of 4 "
        "configured established"}},
      {"the diagnostics record (index 5) is no connection status",
       "Connections",
       Reply(40, 1, record(5, {1, 1, 2, 0, 4, 3, 12, 5, 20})),
       "",
       {},
       {"the answer is the record of index 5"}},
      {"too short for its fields",
       "Connections",
       Reply(16, 1, Bytes(good.begin(), good.begin() + 16)),
       "",
       {},
       {"the communication status record is 16 bytes, shorter than the 20 its fields take"}},
      {"no record",
       "Connections",
       Reply(40, 0, {}),
       "",
       {},
       {"the answer held no communication status record"}},
  };
  ExpectListCases(cases, 0x0132);
  EXPECT_EQ(ParseRequest({"P", "Connections", "#1"}).szl.index, 1);
}

// A station list as the client delivers it: header words in host order,
// one record of the index word and 2048 status bits, the stations given set.
// The bit order follows the documented layout (station n: bit n % 8 of
// byte 2 + n / 8); stations 1 and 9 tell a wrong byte or bit order apart.
Bytes StationReply(std::uint16_t system, std::initializer_list<std::size_t> stations,
                   std::uint16_t record_length = 258) {
  Bytes record(258, 0);
  record[0] = static_cast<std::uint8_t>(system >> 8);
  record[1] = static_cast<std::uint8_t>(system);
  for (std::size_t station : stations) {
    record[2 + station / 8] |= static_cast<std::uint8_t>(1u << (station % 8));
    record[2] |= 1;  // the group bit
  }
  record.resize(std::min<std::size_t>(record.size(), record_length));
  return Reply(record_length, 1, record);
}

TEST(NewLists, FailedAndFaultyStationsPerSystem) {
  struct Case {
    const char* what;
    std::vector<Bytes> replies;  // configured, working, faulty per system
    std::vector<std::uint16_t> systems;
    std::string document;
    Lines findings;
    Lines no_data = {};
  };
  const Case cases[] = {
      {"all working",
       {StationReply(100, {1, 9, 2047}), StationReply(100, {1, 9, 2047}), StationReply(100, {})},
       {100},
       "Failed Stations = 0\nFaulty Stations = 0\n",
       {"all 3 stations working"}},
      {"station 1 and 9 failed, 9 faulty too; a DP system beside it",
       {StationReply(100, {1, 3, 9}), StationReply(100, {3}), StationReply(100, {9}),
        StationReply(1, {2}), StationReply(1, {2}), StationReply(1, {})},
       {100, 1},
       "Failed Stations = 2\nFaulty Stations = 1\n",
       {"PN 100: stations 1, 9 failed, PN 100: station 9 faulty"}},
      {"a working station that is not configured is no failure",
       {StationReply(2, {}), StationReply(2, {5}), StationReply(2, {})},
       {2},
       "Failed Stations = 0\nFaulty Stations = 0\n",
       {"all 0 stations working"}},
      {"a record cut short",
       {StationReply(100, {1}), StationReply(100, {1}, 100), StationReply(100, {})},
       {100},
       "",
       {},
       {"PN 100: the station record is 100 bytes, shorter than the 258 its bits take"}},
      {"no record",
       {StationReply(100, {1}), Reply(258, 0, {}), StationReply(100, {})},
       {100},
       "",
       {},
       {"PN 100: the answer held no record"}},
      {"the record of the central racks (index 0) for a system's request",
       {StationReply(100, {1}), StationReply(0, {1}), StationReply(100, {})},
       {100},
       "",
       {},
       {"PN 100: the answer is the record of index 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<StationSystem> systems;
    for (std::size_t i = 0; i < c.systems.size(); ++i) {
      const Bytes* r = &c.replies[3 * i];
      systems.push_back({c.systems[i], r[0].data(), static_cast<int>(r[0].size()), r[1].data(),
                         static_cast<int>(r[1].size()), r[2].data(),
                         static_cast<int>(r[2].size())});
    }
    CollectedItems items;
    WalkOutput out(true, items);
    DecodeStations(systems, out);
    Recorder r;
    r.Replay(items.items);
    EXPECT_EQ(r.document.text, c.document);
    EXPECT_EQ(Findings(items.items), c.findings);
    EXPECT_EQ(r.no_data, c.no_data);
  }
}

// 0x0222: the start information of OB1 (shortest and longest cycle at
// bytes 8-9 and 10-11) and OB80 (the cycle monitoring time at 10-11). The
// values of a real CPU 315-2 PN/DP (published captures): longest cycle 3 ms,
// monitoring time 150 ms; the records here are built from the layout.
Bytes InterruptRecord(std::uint16_t at8, std::uint16_t at10, std::size_t length = 28) {
  Bytes record(28, 0);
  record[0] = 0x11;  // event class
  record[8] = static_cast<std::uint8_t>(at8 >> 8);
  record[9] = static_cast<std::uint8_t>(at8);
  record[10] = static_cast<std::uint8_t>(at10 >> 8);
  record[11] = static_cast<std::uint8_t>(at10);
  record.resize(length);
  return Reply(static_cast<std::uint16_t>(length), 1, record);
}

TEST(NewLists, CycleTimeAgainstItsMonitoringTime) {
  struct Case {
    const char* what;
    Bytes ob1, ob80;
    std::string document;
    Lines no_data;
  };
  const Case cases[] = {
      {"a real CPU's reading",
       InterruptRecord(1, 3),
       InterruptRecord(100, 150),
       "Min Cycle = 1 ms\nMax Cycle = 3 ms\nCycle Monitoring Time = 150 ms\nMax Cycle Load = 2 "
       "PerCent\n",
       {}},
      {"a long cycle",
       InterruptRecord(120, 180),
       InterruptRecord(0, 200),
       "Min Cycle = 120 ms\nMax Cycle = 180 ms\nCycle Monitoring Time = 200 ms\nMax Cycle Load = "
       "90 PerCent\n",
       {}},
      {"an OB1 record cut short",
       InterruptRecord(1, 3, 10),
       InterruptRecord(100, 150),
       "",
       {"the OB1 record is 10 bytes, shorter than the 12 its fields take"}},
      {"no OB80 record",
       InterruptRecord(1, 3),
       Reply(28, 0, {}),
       "",
       {"the answer held no OB80 record"}},
      {"a monitoring time of 0",
       InterruptRecord(1, 3),
       InterruptRecord(0, 0),
       "Min Cycle = 1 ms\nMax Cycle = 3 ms\nCycle Monitoring Time = 0 ms\n",
       {"Max Cycle Load: a cycle monitoring time of 0 ms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectedItems items;
    WalkOutput out(false, items);
    DecodeCycleTime(c.ob1.data(), static_cast<int>(c.ob1.size()), c.ob80.data(),
                    static_cast<int>(c.ob80.size()), out);
    Recorder r;
    r.Replay(items.items);
    EXPECT_EQ(r.document.text, c.document);
    EXPECT_EQ(r.no_data, c.no_data);
  }
}

TEST(NewLists, AnalyseModeNamesThem) {
  EXPECT_EQ(AnalyseSelector(0x0424, "x"), "SZL-Analyse for CPU State");
  EXPECT_EQ(AnalyseSelector(0x00A0, "x"), "SZL-Analyse for Diagnostic Buffer");
  EXPECT_EQ(AnalyseSelector(0x0011, "x"), "SZL-Analyse for Module");
}

}  // namespace
}  // namespace qzn
