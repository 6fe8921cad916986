/*
 * Pins down, by tables of text and expected value, how text becomes a 32-bit integer. TextToInt
 * gives no value for text it cannot take whole, and TextToIntOrFail ends in a FatalError instead;
 * the fixed-width hex readers have no way to report failure and give 0.
 */
#include "util/convert.h"

#include <gtest/gtest.h>

#include <optional>

#include "util/fatal_error.h"

namespace qzn {
namespace {

struct TextCase {
  const char* text;
  std::optional<std::int32_t> value;
};

// Hex may fill all 32 bits and is read as two's complement, so $FFFFFFFF is -1, while decimal
// stops at 2147483647. Leading blanks pass; a leading tab or a trailing blank does not.
TEST(TextToInt, ConvertsDecimalAndHexAndRejectsEverythingElse) {
  const TextCase cases[] = {
      {"0", 0},
      {"2", 2},
      {"  17", 17},
      {"+5", 5},
      {"-12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$2", 2},
      {"$ff", 255},
      {"0x1C", 28},
      {"0X1c", 28},
      {"x10", 16},
      {"X10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"-$1", -1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"2 ", std::nullopt},
      {"\t2", std::nullopt},
      {"1a", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TextToInt(c.text), c.value) << "text '" << c.text << "'";
  }
}

TEST(TextToInt, FailureEndsTheRunWithTheTextQuoted) {
  try {
    TextToIntOrFail("0 ");
    FAIL() << "no FatalError";
  } catch (const FatalError& error) {
    EXPECT_NE(std::string(error.what()).find("'0 '"), std::string::npos) << error.what();
  }
}

struct HexCase {
  int width;
  const char* text;
  std::int32_t value;
};

// A bare field must have exactly its width, so "12345" is 0 for four digits; after a $ surplus
// characters are ignored, and "$12345" gives 0x1234, 4660.
TEST(HexToInt, FixedWidthFieldsWithZeroDigitsForStrangeCharacters) {
  const HexCase cases[] = {
      {4, "ffff", 65535},     {4, "0A1b", 2587},  {4, "0100", 256},
      {4, "12 4", 4612},      {4, "1G01", 4097},  {4, "$12345", 4660},
      {4, "$123", 0},         {4, "12345", 0},    {4, "", 0},
      {4, "-001", 1},         {6, "0000FF", 255}, {6, "FFFFFF", 16777215},
      {6, "$001000XY", 4096}, {6, "00A1B", 0},    {6, "0001000", 0},
  };
  for (const HexCase& c : cases) {
    const std::int32_t value = c.width == 4 ? HexToInt4(c.text) : HexToInt6(c.text);
    EXPECT_EQ(value, c.value) << "HexToInt" << c.width << "('" << c.text << "')";
  }
}

}  // namespace
}  // namespace qzn
