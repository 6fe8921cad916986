/*
 * Checks the two text forms of a byte block: HexDigits, one unbroken string of digits, and
 * DumpLines, up to 16 bytes a line with a character image behind. Each test feeds fixed bytes and
 * compares whole lines, so spacing and filling count too.
 */
#include "szl/hex_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzn {
namespace {

using Lines = std::vector<std::string>;

TEST(HexDump, WorkedExampleWithShortLastLine) {
  const std::vector<std::uint8_t> bytes = {0x53, 0x5A, 0x4C, 0x3A, 0x20, 0x24, 0x31,
                                           0x30, 0x2E, 0x35, 0x7E, 0x5F, 0x61, 0x62,
                                           0xC4, 0x00, 0x0D, 0x0A, 0x41};
  const int count = static_cast<int>(bytes.size());
  EXPECT_EQ(HexDigits(bytes.data(), count), "535A4C3A202431302E357E5F6162C4000D0A41");
  EXPECT_EQ(DumpLines(bytes.data(), count),
            (Lines{"DMP 53 5A 4C 3A 20 24 31 30 2E 35 7E 5F 61 62 C4 00   SZL. $10.5._ab..",
                   "DMP 0D 0A 41 .. .. .. .. .. .. .. .. .. .. ..   ..A"}));
}

// A short line is filled with ".." to 14 places, not 16: 14 places of three characters are the
// first to reach 40. So 17 bytes leave one byte and 13 fillings, while 14 or 15 bytes get none.
TEST(HexDump, FillingOfTheLastLineStopsAtFortyCharacters) {
  struct Case {
    int count;
    Lines lines;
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
    EXPECT_EQ(DumpLines(bytes.data(), c.count), c.lines) << c.count << " bytes";
    // Two digits per byte, and an empty string for a count of zero or below.
    EXPECT_EQ(HexDigits(bytes.data(), c.count).size(),
              static_cast<std::size_t>(c.count > 0 ? 2 * c.count : 0));
  }
}

TEST(HexDump, ImageShowsOnlyLettersDigitsBlankDollarDashUnderscore) {
  // The first byte is itself a dot, so in the image it looks the same as a replaced byte such as
  // 0x3A or 0xC4.
  const std::vector<std::uint8_t> bytes = {0x2E, 0x3A, 0xC4, 0x20, 0x24, 0x2D, 0x5F, 0x7E,
                                           0x2F, 0x21, 0x41, 0x7A, 0x30, 0x39, 0x00, 0xFF};
  const Lines lines = DumpLines(bytes.data(), 16);
  ASSERT_EQ(lines.size(), 1u);
  // The image has one character per byte and ends the line, so the last 16 characters are all of
  // it.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 16), "... $-_...Az09..");
}

TEST(HexDump, TwelveByteReply) {
  const std::vector<std::uint8_t> reply = {0x04, 0x00, 0x02, 0x00, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x04, 0x01, 0x00};
  EXPECT_EQ(HexDigits(reply.data(), 12), "040002000001000000040100");
  EXPECT_EQ(DumpLines(reply.data(), 12),
            Lines{"DMP 04 00 02 00 00 01 00 00 00 04 01 00 .. ..   ............"});
}

}  // namespace
}  // namespace qzn
