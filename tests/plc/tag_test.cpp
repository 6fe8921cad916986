// Process values: the address notation, the value of the bytes read, the
// grouping of tags into reads that fit the PDU, and the profile's Tag line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plc/tag_address.h"
#include "plc/tag_read.h"
#include "probe/tags.h"
#include "util/text.h"

namespace qzn {
namespace {

// Checks how tags are parsed, decoded, grouped into reads and chosen, mostly with tables of cases
// walked by one loop. A text goes through ParseTagAddress to a TagAddress, which TagValue uses to
// decode bytes and GroupTagReads to size requests. ParseTagLine wraps such an address in a
// TagDefinition, and ChooseTags picks from a list of those. On failure the parsers return an empty
// optional and fill the caller's error string, so the table loops test for a result before they
// use it. The tests share no state and can run in any order.
struct AddressCase {
  const char* text;
  const char* parsed;  // TagAddressText of the parse, nullptr: no address
  // In bytes; a BOOL counts as 1 although it is a single bit. Refused rows never reach the
  // comparison, so their 0 means nothing.
  std::size_t width;
};

// The canonical text always spells out the type, so one comparison covers area, numbers and
// default type: EW64 comes back as IW64:INT. The limits stand as pairs, the last number accepted
// and the first refused, such as byte 2097151 and 2097152. DBW4294967298 is 2^32 + 2 and would
// become DBW2 if it wrapped.
TEST(TagAddress, NotationAsUsersWriteItWithTypesThatFitTheWidth) {
  const AddressCase cases[] = {
      {"DB10.DBX2.3", "DB10.DBX2.3:BOOL", 1},
      {"DB10.DBB4", "DB10.DBB4:BYTE", 1},
      {"DB10.DBW6", "DB10.DBW6:INT", 2},
      {"DB10.DBD8", "DB10.DBD8:DINT", 4},
      {"DB10.DBD8:REAL", "DB10.DBD8:REAL", 4},
      {"db10.dbd8:real", "DB10.DBD8:REAL", 4},
      {" DB1 . DBW 0 : word ", "DB1.DBW0:WORD", 2},
      {"M30.7", "M30.7:BOOL", 1},
      {"MX30.7", "M30.7:BOOL", 1},
      {"MB4", "MB4:BYTE", 1},
      {"MB4:CHAR", "MB4:CHAR", 1},
      {"MW10", "MW10:INT", 2},
      {"MD20", "MD20:DINT", 4},
      {"MD20:DWORD", "MD20:DWORD", 4},
      {"I0.1", "I0.1:BOOL", 1},
      {"E0.1", "I0.1:BOOL", 1},
      {"IB2", "IB2:BYTE", 1},
      {"IW64", "IW64:INT", 2},
      {"EW64", "IW64:INT", 2},
      {"Q4.0", "Q4.0:BOOL", 1},
      {"A4.0", "Q4.0:BOOL", 1},
      {"QW2", "QW2:INT", 2},
      {"AW2:WORD", "QW2:WORD", 2},
      {"DB65535.DBB2097151", "DB65535.DBB2097151:BYTE", 1},
      // No address.
      {"", nullptr, 0},
      {"DB0.DBW2", nullptr, 0},
      {"DB65536.DBW2", nullptr, 0},
      // Numbers that would wrap at 32 bits: never another address (MW10,
      // DB65535).
      {"MW4294967306", nullptr, 0},
      {"DB4295032831.DBW0", nullptr, 0},
      {"DB10.DBW4294967298", nullptr, 0},
      {"DB10", nullptr, 0},
      {"DB10.DBQ2", nullptr, 0},
      {"DB10.DBX2", nullptr, 0},
      {"DB10.DBX2.8", nullptr, 0},
      {"DB10.DBW2.1", nullptr, 0},
      {"DB10.DBB2097152", nullptr, 0},
      {"M30", nullptr, 0},
      {"MW", nullptr, 0},
      {"MW-2", nullptr, 0},
      {"MW10x", nullptr, 0},
      {"MW10:REAL", nullptr, 0},
      {"MD10:INT", nullptr, 0},
      {"M3.0:BYTE", nullptr, 0},
      {"MD10:", nullptr, 0},
      {"MD10:FLOAT", nullptr, 0},
      {"T5", nullptr, 0},
      {"X1.0", nullptr, 0},
      {"\"Tank\".\"Level\"", nullptr, 0},
  };
  for (const AddressCase& c : cases) {
    std::string error;
    const std::optional<TagAddress> address = ParseTagAddress(c.text, error);
    if (c.parsed == nullptr) {
      // The streamed text is evaluated only when the expectation fails, that is when an address
      // exists, so the dereference is valid.
      EXPECT_FALSE(address) << c.text << " gave " << TagAddressText(*address);
      // The message has to quote the text exactly as given; the reason after the colon is left
      // open.
      EXPECT_NE(error.find(std::string("'") + c.text + "' is no address: "), std::string::npos)
          << c.text << ": " << error;
      continue;
    }
    // ASSERT leaves the test here, since the lines below dereference the address.
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(TagAddressText(*address), c.parsed) << c.text;
    EXPECT_EQ(address->Width(), c.width) << c.text;
  }
}

TEST(TagValue, EveryTypeFromItsBigEndianBytesAndNothingFromOtherCounts) {
  std::string error;
  // Dereferences without a check, so every address in the table must parse.
  const auto at = [&](const char* text) { return *ParseTagAddress(text, error); };
  struct Case {
    const char* address;
    std::vector<std::uint8_t> bytes;
    std::optional<double> value;
  };
  std::uint8_t real[4];
  const float pressure = 12.5f;
  std::uint32_t raw;
  // Copying the bits avoids reading a float through a pointer to another type.
  std::memcpy(&raw, &pressure, 4);
  // Shifts of 24, 16, 8 and 0 put the highest byte first whatever the host's byte order: 12.5
  // becomes 41 48 00 00.
  for (int i = 0; i < 4; ++i) real[i] = static_cast<std::uint8_t>(raw >> (24 - 8 * i));
  const Case cases[] = {
      {"M0.3", {0x08}, 1},
      {"M0.3", {0xF7}, 0},
      {"M0.7", {0x80}, 1},
      {"MB0", {0xFF}, 255},
      {"MB0:CHAR", {0x41}, 65},
      {"MW0:WORD", {0xFF, 0xFE}, 65534},
      {"MW0", {0xFF, 0xFE}, -2},
      {"MD0:DWORD", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
      {"MD0", {0x80, 0x00, 0x00, 0x00}, -2147483648.0},
      {"MD0:REAL", {real[0], real[1], real[2], real[3]}, 12.5},
      // A REAL that is no number gives no value.
      {"MD0:REAL", {0x7F, 0xC0, 0x00, 0x00}, std::nullopt},
      {"MD0:REAL", {0x7F, 0x80, 0x00, 0x00}, std::nullopt},
      // Fewer or more bytes than the type holds: no value.
      {"MD0", {0x00, 0x01}, std::nullopt},
      {"MW0", {0x00, 0x01, 0x02}, std::nullopt},
      {"MB0", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // For the row without bytes data() may be null, so the count of 0 alone has to decide the
    // result.
    const std::optional<double> value = TagValue(at(c.address), c.bytes.data(), c.bytes.size());
    // Two optionals are equal when both are empty or both hold the same number. The comparison is
    // exact, which works because each expected value fits a double without rounding.
    EXPECT_EQ(value, c.value) << c.address << " of " << c.bytes.size() << " bytes";
  }
}

// The result holds group sizes, not tags, so the sizes must add up to the number of tags passed
// in.
TEST(GroupTagReads, AsFewReadsAsThePduAllowsEachFittingRequestAndAnswer) {
  std::string error;
  const TagAddress byte = *ParseTagAddress("DB1.DBB0", error);
  const TagAddress real = *ParseTagAddress("DB1.DBD0:REAL", error);
  const auto sum = [](const std::vector<std::size_t>& groups) {
    std::size_t total = 0;
    for (std::size_t g : groups) total += g;
    return total;
  };
  // A request of n items takes 12 + 12 n bytes: 19 fit a PDU of 240.
  EXPECT_EQ(GroupTagReads({byte}, 240), (std::vector<std::size_t>{1}));
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(19, byte), 240),
            (std::vector<std::size_t>{19}));
  // A 20th item would need 12 + 12 x 20 = 252 bytes, so the remaining 6 go into a second read.
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(25, byte), 240),
            (std::vector<std::size_t>{19, 6}));
  // Never more than 20 items, however large the PDU.
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(25, byte), 960),
            (std::vector<std::size_t>{20, 5}));
  const std::vector<std::size_t> hundred = GroupTagReads(std::vector<TagAddress>(100, real), 240);
  EXPECT_EQ(sum(hundred), 100u);
  EXPECT_EQ(hundred.size(), 6u);  // ceil(100 / 19)
  // Small PDUs: 4 items of 12 bytes fit 64 (their answer, 14 + 4 x 8 bytes,
  // too), 3 fit 50.
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(5, real), 64),
            (std::vector<std::size_t>{4, 1}));
  // Three items take 12 + 36 = 48 bytes; a fourth would make 60.
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(6, real), 50),
            (std::vector<std::size_t>{3, 3}));
  // A PDU too small for any item: one tag a read, for the controller to
  // refuse; none lost.
  EXPECT_EQ(GroupTagReads(std::vector<TagAddress>(3, byte), 20),
            (std::vector<std::size_t>{1, 1, 1}));
  // No tags means no read at all, not one group of size 0.
  EXPECT_TRUE(GroupTagReads({}, 240).empty());
}

struct TagLineCase {
  const char* value;
  // When false, only the error text is checked and the fields below are ignored.
  bool good;
  const char* name;
  const char* address;
  const char* unit;
  const char* warn;  // the text kept, nullptr: none
  const char* crit;
};

// Fields are split at semicolons and trimmed; name and address are required, and a sixth field is
// an error. A blank field counts as left out, so "Door open; M30.7; ; ; 0:0" has a critical range
// but no warning range. A range whose start lies above its end, such as 10:5, is refused.
TEST(TagLine, NameAddressUnitAndRangesOrAnErrorNamingTheText) {
  const TagLineCase cases[] = {
      {"Pressure; DB10.DBD8:REAL; bar; 8; 10", true, "Pressure", "DB10.DBD8:REAL", "bar", "8",
       "10"},
      {"Level;MW10", true, "Level", "MW10:INT", "", nullptr, nullptr},
      {"Door open; M30.7; ; ; 0:0", true, "Door open", "M30.7:BOOL", "", nullptr, "0:0"},
      {"Temp; DB2.DBW0; C; 10:; @50:60", true, "Temp", "DB2.DBW0:INT", "C", "10:", "@50:60"},
      {"Pressure", false, "", "", "", nullptr, nullptr},
      {"; MW10", false, "", "", "", nullptr, nullptr},
      {"Pressure; ", false, "", "", "", nullptr, nullptr},
      {"Pressure; DB10.DBQ8", false, "", "", "", nullptr, nullptr},
      {"Pressure; MW10; bar; 10:5", false, "", "", "", nullptr, nullptr},
      {"Pressure; MW10; bar; 8; x", false, "", "", "", nullptr, nullptr},
      {"Pressure; MW10; bar; 8; 9; 10", false, "", "", "", nullptr, nullptr},
  };
  for (const TagLineCase& c : cases) {
    std::string error;
    const std::optional<TagDefinition> tag = ParseTagLine(c.value, error);
    ASSERT_EQ(tag.has_value(), c.good) << c.value << ": " << error;
    if (!c.good) {
      // rfind with position 0 can match only at the start, so this is a prefix check. The line is
      // quoted trimmed: "Pressure; " appears without its trailing space.
      EXPECT_EQ(error.rfind("'" + Trimmed(c.value) + "': ", 0), 0u) << c.value << ": " << error;
      continue;
    }
    EXPECT_EQ(tag->name, c.name);
    EXPECT_EQ(TagAddressText(tag->address), c.address);
    EXPECT_EQ(tag->unit, c.unit);
    // A range left out must be absent, not present with an empty text.
    EXPECT_EQ(tag->limits.warn_text.has_value(), c.warn != nullptr) << c.value;
    EXPECT_EQ(tag->limits.crit_text.has_value(), c.crit != nullptr) << c.value;
    if (c.warn != nullptr) {
      EXPECT_EQ(*tag->limits.warn_text, c.warn);
    }
    if (c.crit != nullptr) {
      EXPECT_EQ(*tag->limits.crit_text, c.crit);
    }
  }
}

// Chosen tags come in the order asked for, not in profile order, and a repeated name counts at its
// first mention: C, A, C gives CA. An empty list of names selects the whole profile.
TEST(ChooseTags, AllOrTheNamedOnesEachOnceAndAnUnknownNameIsAnError) {
  std::string error;
  std::vector<TagDefinition> profile;
  for (const char* line : {"A; MB0", "B; MB1", "C; MB2"}) profile.push_back(*ParseTagLine(line, error));
  // Dereferences its argument, so it suits only choices expected to succeed.
  const auto names = [](const std::optional<std::vector<TagDefinition>>& tags) {
    std::string text;
    for (const TagDefinition& tag : *tags) text += tag.name;
    return text;
  };
  EXPECT_EQ(names(ChooseTags(profile, {}, error)), "ABC");
  EXPECT_EQ(names(ChooseTags(profile, {"C", "A", "C"}, error)), "CA");
  // One unknown name fails the whole choice, although A exists.
  EXPECT_FALSE(ChooseTags(profile, {"A", "D"}, error));
  EXPECT_EQ(error, "Tags=: 'D' is no tag of the profile");
  // An empty profile is an error even when no name was asked for.
  EXPECT_FALSE(ChooseTags({}, {}, error));
  EXPECT_NE(error.find("the profile names no tag"), std::string::npos);
}

}  // namespace
}  // namespace qzn
