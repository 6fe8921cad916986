/*
 * Checks the trimming, slicing and cutting of text at their edges.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace qzn {
namespace {

TEST(Trimmed, RemovesControlCharactersAndBlanksAtBothEnds) {
  EXPECT_EQ(Trimmed("\x01 a b\t\r\n"), "a b");
  EXPECT_EQ(Trimmed("   "), "");
  EXPECT_EQ(Trimmed("\xC4x\xC4"), "\xC4x\xC4");
}

// Both positions are inclusive: 3 to 4 of "00040100" is "04". A first position of 0, or one past
// the last, gives an empty text.
TEST(Digits, SlicesCountedFromOneCutAtTheEnd) {
  EXPECT_EQ(Digits("00040100", 3, 4), "04");
  EXPECT_EQ(Digits("00040100", 7, 12), "00");
  EXPECT_EQ(Digits("0004", 5, 6), "");
  EXPECT_EQ(Digits("0004", 0, 2), "");
  EXPECT_EQ(Digits("0004", 3, 2), "");
}

TEST(Before, TextBeforeTheFirstMarkerOrAll) {
  EXPECT_EQ(Before("a b #1 #2", " #"), "a b");
  EXPECT_EQ(Before("a b", " #"), "a b");
}

}  // namespace
}  // namespace qzn
