/*
 * Checks the text a trace log passes to its sink and the hex dump lines that travel the same way.
 * The tests that look at lines give the log a fixed clock, attach a string sink and compare what
 * it gathered, so time stamp, spacing and the closing CR LF count. HexDump is held to two results:
 * the lines it traces and the plain hex text it returns.
 */
#include "report/trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace qzn {
namespace {

// One-digit hour and second, so that a stamp without its leading zeros would show.
platform::TimeOfDay EightOhNine() {
  return {8, 0, 9};
}

TEST(Trace, StampsEachLineWithTheTimeOfDay) {
  StringSink sink;
  TraceLog trace(EightOhNine);
  // Traced before Attach, so it is dropped and not kept for the sink that comes later: the
  // expected text begins with the next line.
  trace.Trace("lost: the trace is not on yet");
  trace.Attach(sink);
  trace.Trace("SPS Starting Connection...");
  trace.Trace(" kept as it stands ");
  EXPECT_EQ(sink.text, "08:00:09 SPS Starting Connection...\r\n08:00:09  kept as it stands \r\n");
}

TEST(HexDump, WorkedExampleWithShortLastLine) {
  StringSink sink;
  TraceLog trace([] { return platform::TimeOfDay{14, 3, 7}; });
  trace.Attach(sink);
  const std::vector<std::uint8_t> bytes = {0x53, 0x5A, 0x4C, 0x3A, 0x20, 0x24, 0x31,
                                           0x30, 0x2E, 0x35, 0x7E, 0x5F, 0x61, 0x62,
                                           0xC4, 0x00, 0x0D, 0x0A, 0x41};
  EXPECT_EQ(HexDump(trace, bytes.data(), static_cast<int>(bytes.size())),
            "535A4C3A202431302E357E5F6162C4000D0A41");
  EXPECT_EQ(sink.text,
            "14:03:07 DMP 53 5A 4C 3A 20 24 31 30 2E 35 7E 5F 61 62 C4 00   SZL. $10.5._ab..\r\n"
            "14:03:07 DMP 0D 0A 41 .. .. .. .. .. .. .. .. .. .. ..   ..A\r\n");
}

// Filler goes by characters, three to a column: 13 columns make 39, still below forty, and the
// fourteenth makes 42 and ends it. So 17 bytes leave one byte and 13 fillers on the second line,
// while 14 or 15 bytes get none.
TEST(HexDump, FillingOfTheLastLineStopsAtFortyCharacters) {
  struct Case {
    int count;
    std::vector<std::string> lines;
  };
  const std::string full = "DMP 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ................";
  const Case cases[] = {
      {16, {full}},
      {17, {full, "DMP 10 .. .. .. .. .. .. .. .. .. .. .. .. ..   ."}},
      {14, {"DMP 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D   .............."}},
      {15, {"DMP 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E   ..............."}},
      {0, {}},
      {-3, {}},
  };
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  for (const Case& c : cases) {
    StringSink sink;
    TraceLog trace(EightOhNine);
    trace.Attach(sink);
    const std::string hex = HexDump(trace, bytes.data(), c.count);
    std::string expected;
    for (const std::string& line : c.lines) expected += "08:00:09 " + line + "\r\n";
    EXPECT_EQ(sink.text, expected) << c.count << " bytes";
    // Two digits a byte; a count of 0 or below gives an empty text, and -6 must not be turned into
    // a huge size.
    EXPECT_EQ(hex.size(), static_cast<std::size_t>(c.count > 0 ? 2 * c.count : 0));
  }
}

TEST(HexDump, ImageShowsOnlyLettersDigitsBlankDollarDashUnderscore) {
  StringSink sink;
  TraceLog trace(EightOhNine);
  trace.Attach(sink);
  const std::vector<std::uint8_t> bytes = {0x2E, 0x3A, 0xC4, 0x20, 0x24, 0x2D, 0x5F, 0x7E,
                                           0x2F, 0x21, 0x41, 0x7A, 0x30, 0x39, 0x00, 0xFF};
  HexDump(trace, bytes.data(), 16);
  // The last 18 characters are the 16 of the image and CR LF.
  EXPECT_EQ(sink.text.substr(sink.text.size() - 18), "... $-_...Az09..\r\n");
}

TEST(HexDump, BuildsTheHexTextAlsoWithTheTraceOff) {
  TraceLog trace;
  const std::vector<std::uint8_t> reply = {0x04, 0x00, 0x02, 0x00, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x04, 0x01, 0x00};
  EXPECT_EQ(HexDump(trace, reply.data(), 12), "040002000001000000040100");
}

TEST(HexDump, TwelveByteReply) {
  StringSink sink;
  TraceLog trace(EightOhNine);
  trace.Attach(sink);
  const std::vector<std::uint8_t> reply = {0x04, 0x00, 0x02, 0x00, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x04, 0x01, 0x00};
  HexDump(trace, reply.data(), 12);
  EXPECT_EQ(sink.text, "08:00:09 DMP 04 00 02 00 00 01 00 00 00 04 01 00 .. ..   ............\r\n");
}

}  // namespace
}  // namespace qzn
