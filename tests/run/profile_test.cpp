#include "run/profile.h"

#include <gtest/gtest.h>

namespace qzn {
namespace {

PlcProfile Parse(const std::string& text) {
  PlcProfile profile;
  ApplyProfileText(profile, text);
  NormalisePlcType(profile);
  return profile;
}

TEST(Profile, ReadsAllNineKeysWithEitherLineEnd) {
  const std::string text =
      "IP-Addr....: 10.0.0.5\r\n"
      "SPS-Rack...: 0\r\n"
      "SPS-Slot...: 2\n"
      "SPS-Type...: S7 - 300\r\n"
      "SPS-Local..: 01.00\r\n"
      "SPS-Remote.: 20.00\r\n"
      "SPS-ConTyp.: OP\r\n"
      "SPS-Profile: Press4\r\n"
      "Description: Line 4 press";  // no line end on the last line
  const PlcProfile p = Parse(text);
  EXPECT_EQ(p.IpAddress, "10.0.0.5");
  EXPECT_EQ(p.RackText, "0");
  EXPECT_EQ(p.SlotText, "2");
  EXPECT_EQ(p.PlcType, "S7-300");
  EXPECT_EQ(p.LocalTsapText, "01.00");
  EXPECT_EQ(p.RemoteTsapText, "20.00");
  EXPECT_EQ(p.ConnectionType, 2);
  EXPECT_EQ(p.ProfileName, "Press4");
  EXPECT_EQ(p.Description, "Line 4 press");
  EXPECT_TRUE(ProfileComplete(p));
}

TEST(Profile, IgnoresLinesThatAreNotExactKeys) {
  const PlcProfile p = Parse(
      "# comment\n\nip-addr....: 1.1.1.1\nIP-Addr....:2.2.2.2\nIP-Addr...: 3.3.3.3\n"
      "Other-Key..: x\n");
  EXPECT_EQ(p.IpAddress, "");
  EXPECT_FALSE(ProfileComplete(p));
}

TEST(Profile, LastLineOfAKeyWinsAndAnEmptyValueEmpties) {
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1\nIP-Addr....: 2.2.2.2\n").IpAddress, "2.2.2.2");
  const PlcProfile p =
      Parse("IP-Addr....: 1.1.1.1\nSPS-Rack...: 0\nSPS-Slot...: 2\nIP-Addr....: \n");
  EXPECT_EQ(p.IpAddress, "");
  EXPECT_FALSE(ProfileComplete(p));
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1\nIP-Addr....:").IpAddress, "1.1.1.1");
}

TEST(Profile, ValuesKeepTrailingBlanksAndAreCutAt99Characters) {
  EXPECT_EQ(Parse("IP-Addr....: 10.0.0.5  \r\n").IpAddress, "10.0.0.5  ");
  EXPECT_EQ(Parse("Description: " + std::string(120, 'd')).Description, std::string(99, 'd'));
}

TEST(Profile, ConnectionTypeFromTheFirstLetterOnly) {
  const std::pair<const char*, int> cases[] = {
      {"SPS-ConTyp.: PG", 1},     {"SPS-ConTyp.: OP", 2}, {"SPS-ConTyp.: S7 Basic", 3},
      {"SPS-ConTyp.: pg", 0},     {"SPS-ConTyp.: X", 0},  {"SPS-ConTyp.: ", 0},
      {"SPS-ConTyp.: Potato", 1},
  };
  for (const auto& [line, type] : cases) EXPECT_EQ(Parse(line).ConnectionType, type) << line;
  EXPECT_EQ(Parse("IP-Addr....: 1.1.1.1").ConnectionType, 1);
}

TEST(Profile, OnlyALeadingS7DashIsNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"S7 - 300", "S7-300"},
      {"S7 -300", "S7 -300"},
      {"LOGO!", "LOGO!"},
      {"S7 - S7 - 400", "S7-S7 - 400"},
  };
  for (const auto& [type, normalised] : cases) {
    EXPECT_EQ(Parse(std::string("SPS-Type...: ") + type).PlcType, normalised) << type;
  }
}

TEST(Profile, EmptyTextLeavesTheProfileIncomplete) {
  const PlcProfile p = Parse("");
  EXPECT_FALSE(ProfileComplete(p));
  EXPECT_EQ(p.ConnectionType, 1);
}

}  // namespace
}  // namespace qzn
