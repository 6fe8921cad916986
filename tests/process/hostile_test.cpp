// Controllers that misbehave in every way we know of, played by the fake
// controller against the real executable. Whatever happens, each run must
// end in bounded time with exactly one well-formed document, exit status 0
// and a complete trace.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/fake_plc.h"
#include "support/monitor_formats.h"
#include "support/process.h"

namespace qzn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An Xml document as the sensor writes it: frame, results and error entries,
// at most one summary, texts escaped, every line ending with CR LF.
bool WellFormedXml(const std::string& doc, std::string& why) {
  // One text character is either a plain one or one of the three entities, so "a &amp; b" matches
  // while a bare & matches neither branch. CR and LF are barred too, which keeps a text on one
  // line.
  static const std::string kText = "(?:[^<>&\r\n]|&amp;|&lt;|&gt;)*";
  // Entries are a repeated choice between a result and an error, in any order and number, even
  // none. The summary is told from an error's text by the blank line before it: an error's Text
  // follows its Error line directly.
  static const std::regex kDocument(
      "\r\n<Prtg>\r\n"
      "(?:\r\n<Result><Channel>" +
      kText +
      "</Channel>\r\n"
      "(?:<Unit>Custom</Unit>\r\n<CustomUnit>" +
      kText +
      "</CustomUnit>\r\n)?"
      "(?:<LimitMode>1</LimitMode>\r\n<LimitMaxError>0</LimitMaxError>\r\n<LimitErrorMsg>" +
      kText +
      "</LimitErrorMsg>\r\n)?"
      "(?:<Float>1</Float>\r\n)?"
      "<Value>-?[0-9]+(?:\\.[0-9]+)?</Value></Result>\r\n"
      "|<Error>1</Error>\r\n<Text>" +
      kText +
      "</Text>\r\n\r\n)*"
      "(?:\r\n<Text>" +
      kText +
      "</Text>\r\n)?"
      "\r\n</Prtg>\r\n\r\n");
  // regex_match has to consume the whole string, so text before the frame or a second document
  // after it fails, which a search would let through.
  if (!std::regex_match(doc, kDocument)) {
    why = "not a well-formed document:\n" + doc;
    return false;
  }
  return true;
}

// The table fills this by position, and most rows stop before the last two members. A new member
// therefore belongs at the end with a default, or the rows shift.
struct HostileCase {
  const char* name;
  FakePlcSetup script;  // empty: nobody listens
  std::vector<std::string> args;
  const char* expected;  // a text the document must hold
  bool summary;          // whether the summary text is written
  // A null pointer skips the check.
  const char* absent = nullptr;  // a text the document must not hold
  // Appended to a std::string when the profile is written, so "no extra lines" is the empty string
  // and not a null pointer.
  const char* profile_extra = "";  // more profile lines (Tag lines)
};

Bytes Records(std::initializer_list<std::uint8_t> bytes) {
  return Bytes(bytes);
}

// Three records of 4 bytes: a two-byte code, then on, then flashing. Code 4 is on, codes 1 and 5
// are off. Cases that need a sound list use this one, so that their fault is the only thing wrong.
Bytes LedList() {
  return SzlList(4, 3, {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00});
}

// COTP disconnect request, and a TPKT of another version.
const Bytes kDisconnect = {0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00};
// Only the version byte is off, 0x07 where kDisconnect has 0x03. The length field is right: 0x16
// is 22, the number of bytes here.
const Bytes kWrongTpkt = {0x07, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};

const std::vector<std::string> kLeds = {"Profiler.Prf", "LED-States", "#1"};
const std::vector<std::string> kAnalyse = {"Profiler.Prf", "Szl=0.25", "Analyse"};
// The error prefixes stop after "SPS ", so a case fixes which step failed but not the reason given
// for it.
const char kConnectionError[] = "<Error>1</Error>\r\n<Text>Unit Connection: SPS ";
// Clock faults are expected under this text as well: a run that loses the clock answer reports it
// as a failure of the list read. Id=25 is list 0x0019 in decimal.
const char kReadError[] = "<Error>1</Error>\r\n<Text>Read SZL - Id=25, Idx=0: SPS ";
// The run limit names the controller it waited for.
const char kRunLimit[] = "SPS Run time limit of 25 s exceeded (controller 127.";
const char kRun[] = "<Channel>RUN</Channel>";
const std::vector<std::string> kTags = {"Profiler.Prf", "Tags", "#1"};
// Level takes bytes 6 and 7, Pressure bytes 8 to 11, so both lie side by side in the six bytes
// that TagMemory fills.
const char kTagLines[] =
    "Tag........: Level; DB10.DBW6\r\nTag........: Pressure; DB10.DBD8:REAL\r\n";
// Names both tags, because a read that fails as a whole leaves no single item to blame.
const char kTagReadError[] = "<Error>1</Error>\r\n<Text>Read Tags - Level,Pressure: SPS ";

// The data block of kTagLines: Level 42, Pressure 12.5.
void TagMemory(FakePlcScript& s) {
  // Big-endian: 0x002A is 42, and 0x41480000 is the float 1.5625 * 2^3 = 12.5.
  const std::uint8_t bytes[] = {0x00, 0x2A, 0x41, 0x48, 0x00, 0x00};
  for (std::uint32_t i = 0; i < 6; ++i) s.memory[{0x84, 10, 6 + i}] = bytes[i];
}

// Both tests that run controllers share this table and derive their address slots from a row's
// position. The expected texts are in the sensor's Xml form; the Checkmk and JSON test uses only
// the script, arguments, summary flag and profile lines.
std::vector<HostileCase> Cases() {
  using S = FakePlcScript;
  return {
      {"refuses", nullptr, kLeds, kConnectionError, false},
      {"accepts and closes", [](S& s) { s.faults[Stage::Accept] = Fault::Close; }, kLeds,
       kConnectionError, false},
      {"resets after the connect request",
       [](S& s) { s.faults[Stage::ConnectRequest] = Fault::Reset; }, kLeds, kConnectionError, false},
      {"silent after accept", [](S& s) { s.faults[Stage::Accept] = Fault::Silent; }, kLeds,
       kRunLimit, false},
      {"silent after the connect confirm", [](S& s) { s.faults[Stage::Setup] = Fault::Silent; },
       kLeds, kRunLimit, false},
      {"connect confirm cut short", [](S& s) { s.faults[Stage::ConnectRequest] = Fault::CutShort; },
       kLeds, kRunLimit, false},
      {"wrong TPKT version in the connect confirm",
       [](S& s) {
         // The expected text "<Prtg>" stands in each well-formed document, so this case leaves the
         // wording of the error open and rests on the document's form and the missing summary.
         s.faults[Stage::ConnectRequest] = Fault::Raw;
         s.raw = kWrongTpkt;
       },
       kLeds, "<Prtg>", false},
      {"disconnect request instead of the connect confirm",
       [](S& s) {
         s.faults[Stage::ConnectRequest] = Fault::Raw;
         s.raw = kDisconnect;
       },
       kLeds, kConnectionError, false},
      {"negotiates a PDU of 0 bytes", [](S& s) { s.pdu_length = 0; }, kLeds, kConnectionError,
       false},
      {"silent after setup (clock read)",
       [](S& s) {
         // The list itself is sound, so the silence at the clock is the only reason for the run to
         // fail.
         s.faults[Stage::Clock] = Fault::Silent;
         s.szl_list = LedList();
       },
       kLeds, kReadError, false},
      {"clock answer cut short",
       [](S& s) {
         s.faults[Stage::Clock] = Fault::CutShort;
         s.szl_list = LedList();
       },
       kLeds, kReadError, false},
      {"SZL answer cut short",
       [](S& s) {
         s.faults[Stage::Szl] = Fault::CutShort;
         s.szl_list = LedList();
       },
       kLeds, kReadError, false},
      {"disconnect request instead of the SZL answer",
       [](S& s) {
         s.faults[Stage::Szl] = Fault::Raw;
         s.raw = kDisconnect;
       },
       kLeds, kReadError, false},
      {"wrong TPKT version in the SZL answer",
       [](S& s) {
         s.faults[Stage::Szl] = Fault::Raw;
         s.raw = kWrongTpkt;
       },
       kLeds, kReadError, false},
      {"resets during the SZL read", [](S& s) { s.faults[Stage::Szl] = Fault::Reset; }, kLeds,
       kReadError, false},
      {"record length 0", [](S& s) { s.szl_list = SzlList(0, 3, Bytes(12, 0x01)); }, kLeds,
       "Idx=0: no data (the answer's records have length 0)</Text>", false},
      {"record count 65535 over 3 records",
       [](S& s) {
         s.szl_list = LedList();
         // Bytes 2 and 3 are the count word: 0xFFFF claims 65535 records while the data still
         // holds 3. No RUN channel may come of it, although that record did arrive.
         s.szl_list[2] = s.szl_list[3] = 0xFF;
       },
       kLeds, "no data (the answer holds 3 of the 65535 records it claims)", false, kRun},
      {"records that do not divide the data",
       [](S& s) {
         // Nine bytes at 5 a record are one whole record and 4 bytes of the next. The expected
         // text counts the one begun, hence 2 of the 3 claimed.
         s.szl_list = SzlList(5, 3, Records({0, 4, 1, 0, 0, 0, 5, 0, 0}));
       },
       kLeds, "no data (the answer holds 2 of the 3 records it claims)", false, kRun},
      {"text records with NUL, 0xFF, < and & (analyse mode)",
       [](S& s) {
         // The first record is 00 FF 3C 26: its first two bytes become Idx00FF, and '<' and '&'
         // appear as the hex 3C26. The raw characters must not break the document's markup.
         s.szl_list = SzlList(4, 2, Records({0x00, 0xFF, '<', '&', '&', '<', 0, 0xFF}));
       },
       kAnalyse, "<Channel>Idx00FF: 3C26 </Channel>", true},
      {"SZL error: item not available", [](S& s) { s.szl_error = 0x0A; }, kLeds,
       "Read SZL - Id=25, Idx=0: SPS CPU : Item not available", false},
      {"SZL error: hardware fault", [](S& s) { s.szl_error = 0x01; }, kLeds, kReadError, false},
      {"first slice shorter than its ID and index",
       [](S& s) {
         // A slice is its data, whether more follows, and the length it claims. This one carries
         // nothing and claims 2.
         s.szl_slices = {{{}, false, 2}};
       },
       kLeds, kReadError, false},
      {"slice claims more than it carries",
       [](S& s) {
         s.szl_slices = {{LedList(), false, 900}};
       },
       kLeds, kReadError, false},
      {"more follows for ever",
       [](S& s) {
         // The last slice is sent again and again with "more" set, so the controller never ends
         // the list and the sensor has to.
         s.szl_slices = {{Bytes(200, 0x01), true, -1}};
         s.repeat_last_slice = true;
       },
       kLeds, kReadError, false},
      {"more follows with no data",
       [](S& s) {
         // After a sound first slice, the empty ones bring no progress, so a limit on the size of
         // the collected data alone would not end the read.
         s.szl_slices = {{LedList(), true, -1}, {{}, true, -1}};
         s.repeat_last_slice = true;
       },
       kLeds, kReadError, false},
      {"a slice every 2.5 s",
       [](S& s) {
         // Each wait is shorter than the 3.3 s that a later case puts past the receive timeout,
         // and each slice brings 4 more bytes. The run must still end within its promise.
         s.szl_slices = {{LedList(), true, -1}, {Bytes(4, 0), true, -1}};
         s.repeat_last_slice = true;
         s.szl_delay_ms = 2500;
       },
       kLeds, kReadError, false},
      {"answers in three fragments",
       [](S& s) {
         s.szl_list = LedList();
         s.fragments = 3;
       },
       kLeds, kRun, true},
      // Answers that are not the answer to the request.
      {"clock answered 3.3 s late, after the receive timeout",
       [](S& s) {
         // The answer comes after the sensor has stopped waiting for it. It must not be taken for
         // the LED list, so no result at all may be written.
         s.clock_delay_ms = 3300;
         s.clock.back() = 0x05;
         s.szl_list = LedList();
       },
       kLeds, kReadError, false, "<Result>"},
      {"clock answered twice",
       [](S& s) {
         // The second copy is still waiting to be read when the list is requested. The document
         // must show the real list; an EXTF channel, which LedList does not give, would mean
         // records were made of clock bytes.
         s.clock_copies = 2;
         s.clock.back() = 0x05;
         s.szl_list = LedList();
       },
       kLeds, kRun, true, "EXTF"},
      {"unsolicited telegram before the SZL answer",
       [](S& s) {
         s.before_szl = StrayClockTelegram();
         s.szl_list = LedList();
       },
       kLeds, kRun, true, "EXTF"},
      {"leaves 1024 bytes unread after the SZL answer",
       [](S& s) {
         s.szl_list = LedList();
         // The list is complete, so the leftover bytes must neither spoil the result nor hold the
         // run until its limit.
         s.after_szl = Bytes(1024, 0x00);
       },
       kLeds, kRun, true, kRunLimit},
      {"drips its answer byte by byte",
       [](S& s) {
         s.szl_list = LedList();
         // Bytes keep arriving, so a timeout that starts anew with each one would not fire. At 150
         // ms a byte, 22 bytes alone take 3.3 s.
         s.drip_ms = 150;
       },
       kLeds, kReadError, false},
      // Process values: whatever the answer to a multi-variable read, no
      // value is made of it that the controller did not send as asked.
      {"answers the read as asked", TagMemory, kTags,
       "<Channel>Pressure</Channel>\r\n<Float>1</Float>\r\n<Value>12.5</Value>", true, "<Error>",
       kTagLines},
      {"read answer claims more items than asked",
       [](S& s) {
         TagMemory(s);
         // Two tags are asked for and three items claimed. The count belongs to the answer as a
         // whole, so the whole read fails and no tag is blamed.
         s.read_claimed_items = 3;
       },
       kTags, kTagReadError, false, "<Result>", kTagLines},
      {"read answer item longer than asked",
       [](S& s) {
         TagMemory(s);
         // Level is an INT of 16 bits, so its item claims 32. Here the answer as a whole holds
         // together, and the error names the tag.
         s.read_length_delta_bits = 16;
       },
       kTags, "<Text>Tag Level (DB10.DBW6:INT): the controller's answer for it was malformed",
       false, "<Result>", kTagLines},
      {"read answer item shorter than asked",
       [](S& s) {
         TagMemory(s);
         s.read_length_delta_bits = -8;
       },
       kTags, "<Text>Tag Level (DB10.DBW6:INT): the controller's answer for it was malformed",
       false, "<Result>", kTagLines},
      {"read answer items in another transport size",
       [](S& s) {
         TagMemory(s);
         // The expected error names Pressure, but the absent "<Result>" demands that Level gives
         // no value either.
         s.read_transport_size = 0x07;  // REAL, counted in bytes
       },
       kTags, "<Text>Tag Pressure (DB10.DBD8:REAL): the controller's answer for it was malformed",
       false, "<Result>", kTagLines},
      {"read answer cut inside the items",
       [](S& s) {
         TagMemory(s);
         s.read_data_cut = 7;
       },
       kTags, kTagReadError, false, "<Result>", kTagLines},
      {"read answer cut short on the wire",
       [](S& s) {
         TagMemory(s);
         s.faults[Stage::Read] = Fault::CutShort;
       },
       kTags, kTagReadError, false, "<Result>", kTagLines},
      {"silent after the read request",
       [](S& s) {
         TagMemory(s);
         s.faults[Stage::Read] = Fault::Silent;
       },
       kTags, kTagReadError, false, "<Result>", kTagLines},
      {"read refused per item (an optimized block)",
       [](S& s) {
         TagMemory(s);
         // Both tags lie in data block 10, so both are refused and no result remains.
         s.refused_dbs = {10};
       },
       kTags, "<Text>Tag Level (DB10.DBW6:INT): access refused by the CPU", false, "<Result>",
       kTagLines},
      {"read refused as a whole (PUT/GET not permitted)",
       [](S& s) {
         TagMemory(s);
         s.read_error = 0x8104;
       },
       kTags, kTagReadError, false, "<Result>", kTagLines},
  };
}

// Filled by a job that runs beside others and judged afterwards, so it carries all that the checks
// need.
struct Outcome {
  ProcessResult result;
  std::string trace;
  bool listening = true;
};

// One case run by the executable exe against its own fake controller (slot
// numbers the loopback addresses apart), with its profile in dir.
Outcome RunHostile(const HostileCase& c, int slot, const std::string& exe, const TempDir& dir) {
  Outcome outcome;
  const std::string address = UniqueLoopback(slot);
  // Must live until the process has ended: the sensor talks to it during RunProcess.
  const std::unique_ptr<FakePlc> plc = StartFakePlc(address, c.script);
  // No controller at all is what a case with an empty script wants, so it counts as fine; only one
  // that was started and is not ok reports false.
  outcome.listening = !plc || plc->ok();
  dir.Write("Profiler.Prf",
            "IP-Addr....: " + address +
                "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: Line 4 press\r\n" +
                c.profile_extra);
  ProcessOptions options;
  options.cwd = dir.path();
  // Well above the 25 s run limit, so a run that keeps its own limit is not cut off from here.
  options.timeout_seconds = UnderWine() ? 180 : 60;
  outcome.result = RunProcess(SensorPath(exe), c.args, options);
  if (dir.Exists("Profiler.Trc")) outcome.trace = dir.Read("Profiler.Trc");
  return outcome;
}

// The run ended within what it promises: counted from the fork natively;
// under wine, whose start-up precedes the program, by the trace's stamps.
// Whether it ended by itself or by the run limit, its document says.
void ExpectWithinRunPromise(const Outcome& o) {
  // The measured time includes waiting for a loaded machine, hence the allowance. The trace's span
  // below gets none.
  if (!UnderWine()) {
    EXPECT_LT(o.result.seconds, kRunPromiseSeconds + kBusyMachineSeconds);
  }
  const double span = TraceSpanSeconds(o.trace);
  // Without this lower bound, a negative span would pass the upper one.
  EXPECT_GE(span, 0) << o.trace;
  EXPECT_LE(span, kRunPromiseSeconds) << o.trace;
}

// The run test leans on WellFormedXml, so the check itself is tried first on one sound document
// and on broken ones.
TEST(HostileController, DocumentCheckRejectsBrokenDocuments) {
  std::string why;
  const std::string good =
      "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>a &amp; b</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n";
  EXPECT_TRUE(WellFormedXml(good, why)) << why;
  // In turn: a bare &, a frame that is never closed, two documents in a row, and LF where CR LF
  // belongs.
  for (const std::string& bad : {
           std::string(
               "\r\n<Prtg>\r\n<Error>1</Error>\r\n<Text>a & b</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n"),
           std::string("\r\n<Prtg>\r\n"),
           good + good,
           std::string("\n<Prtg>\n\n</Prtg>\n\n"),
       }) {
    EXPECT_FALSE(WellFormedXml(bad, why)) << bad;
  }
}

TEST(HostileController, EveryRunEndsInTimeWithOneWellFormedDocument) {
  const std::vector<HostileCase> cases = Cases();
  // Sized beforehand, so each job writes only its own element and nothing moves while others run;
  // no lock is needed.
  std::vector<Outcome> outcomes(cases.size());
  std::vector<TempDir> dirs(cases.size());
  // The runs go side by side because many of them last seconds. Checks wait until all are done.
  SideBySide(cases.size(), [&](std::size_t i) {
    outcomes[i] = RunHostile(cases[i], static_cast<int>(10 + i), "qzn", dirs[i]);
  });


  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.name);
    // Goes on to the next case, since checks on a run without its controller would only add
    // misleading failures.
    if (!o.listening) {
      ADD_FAILURE() << "the fake controller could not listen (port 102 needs root)";
      continue;
    }
    EXPECT_EQ(o.result.signal, 0);
    EXPECT_EQ(o.result.exit_status, 0) << o.result.err;
    EXPECT_EQ(o.result.err, "");
    ExpectWithinRunPromise(o);
    std::string why;
    EXPECT_TRUE(WellFormedXml(o.result.out, why)) << why;
    EXPECT_NE(o.result.out.find(c.expected), std::string::npos) << o.result.out;
    if (c.absent != nullptr) {
      EXPECT_EQ(o.result.out.find(c.absent), std::string::npos) << o.result.out;
    }
    // Works both ways: a finished run must hold the summary and a failed one must not. The text
    // comes from the Description that RunHostile writes to the profile.
    EXPECT_EQ(o.result.out.find("(SPS) Line 4 press") != std::string::npos, c.summary)
        << o.result.out;
    const std::vector<std::string> trace = TraceTexts(o.trace);
    // Guards front() and back() against an empty trace. Being an ASSERT, it ends the whole test,
    // so later cases go unchecked.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace.front().substr(0, 4), "QZN ");
    EXPECT_EQ(trace.back(), "SPS Ending Connection...");
    // rfind from position 0 finds the text only at the very start, so this tests for a prefix.
    for (const std::string& line : trace) EXPECT_NE(line.rfind("<no ", 0), 0u) << line;
  }
}

// The same controllers for the formats of Linux monitors: one Checkmk line
// and one JSON document the schema accepts, in bounded time, and never OK
// where the run did not get to its summary.
TEST(HostileController, CheckmkAndJsonGiveOneValidAnswerAndNoFalseOk) {
  const std::vector<HostileCase> cases = Cases();
  const char* const kExes[] = {"qzn-checkmk", "qzn-json"};
  std::vector<Outcome> outcomes(cases.size() * 2);
  std::vector<TempDir> dirs(cases.size() * 2);
  // Case n / 2 meets executable n % 2: n = 5 is the third case with qzn-json. Slots begin at 200
  // and take two per case, so 50 cases fit below 300, where another test of these executables
  // begins.
  SideBySide(outcomes.size(), [&](std::size_t n) {
    outcomes[n] = RunHostile(cases[n / 2], static_cast<int>(200 + n), kExes[n % 2], dirs[n]);
  });


  std::vector<std::string> documents;
  for (std::size_t n = 0; n < outcomes.size(); ++n) {
    const HostileCase& c = cases[n / 2];
    const Outcome& o = outcomes[n];
    SCOPED_TRACE(std::string(c.name) + " / " + kExes[n % 2]);
    if (!o.listening) {
      ADD_FAILURE() << "the fake controller could not listen (port 102 needs root)";
      continue;
    }
    EXPECT_EQ(o.result.exit_status, 0) << o.result.err;
    ExpectWithinRunPromise(o);
    std::string state;
    if (n % 2 == 0) {
      std::string why;
      const std::optional<CheckmkLine> line = ParseCheckmkLine(o.result.out, why);
      ASSERT_TRUE(line) << why;
      state = line->state;
    } else {
      documents.push_back(o.result.out);
      // With exceptions switched off, broken JSON gives a discarded value, which the next check
      // reports with the output.
      const nlohmann::json document = nlohmann::json::parse(o.result.out, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << o.result.out;
      // Turned into text to share the check below with the Checkmk state. A missing code becomes
      // "-1" and so cannot pass for OK.
      state = std::to_string(document.value("state_code", -1));
    }
    // Tested one way only: a run that got to its summary may still have found something bad, so
    // its state is left open.
    if (!c.summary) {
      EXPECT_NE(state, "0") << o.result.out;
    }
  }
  // The documents are checked against the schema in one go, after the loop has gathered them.
  EXPECT_EQ(SchemaErrors(documents), "");
}

}  // namespace
}  // namespace qzn::test
