/*
 * Checks how the result code of a library call becomes a CallResult, with one line for the trace
 * and another text for the report. The fake library is reset, with a script where needed, before
 * JudgeCall runs, since the error text can come from the API passed in. The last test asks the
 * real library instead.
 */
#include "plc/call_result.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fake_snap7.h"

namespace qzn {
namespace {

using test::FakeSnap7Script;
using test::ResetFakeSnap7;

TEST(JudgeCall, SuccessIsTracedWithWhatUntrimmed) {
  ResetFakeSnap7();
  const CallResult r = JudgeCall(test::FakeSnap7Api(), 0, "Unit Connection ");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.TraceLine(), "SPS Unit Connection : OK");
  EXPECT_EQ(r.error, "");
}

TEST(JudgeCall, FailureCarriesTheTrimmedLibraryText) {
  FakeSnap7Script script;
  script.error_text = "  CPU : Item not available \t";
  ResetFakeSnap7(script);
  const CallResult r = JudgeCall(test::FakeSnap7Api(), 0x00C00000, " Read SZL - Id=25, Idx=0");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.TraceLine(), "SPS Read SZL - Id=25, Idx=0 --> SPS CPU : Item not available");
  EXPECT_EQ(r.ReportText(), "Read SZL - Id=25, Idx=0: SPS CPU : Item not available");
}

// The -1 in the text is fixed and does not show the code: -2 and INT32_MIN read the same.
TEST(JudgeCall, NegativeCodesShareOneFixedText) {
  for (int code : {-1, -2, INT32_MIN}) {
    ResetFakeSnap7();
    const CallResult r = JudgeCall(test::FakeSnap7Api(), code, "Unit Connection");
    EXPECT_EQ(r.TraceLine(), "SPS Unit Connection --> SPS Library Error (-1)");
    EXPECT_EQ(r.ReportText(), "Unit Connection: SPS Library Error (-1)");
  }
}

TEST(JudgeCall, UnavailableLibraryTextIsReplaced) {
  FakeSnap7Script script;
  script.error_text_result = 1;
  ResetFakeSnap7(script);
  EXPECT_EQ(JudgeCall(test::FakeSnap7Api(), 5, "Unit Connection").ReportText(),
            "Unit Connection: SPS LIB : Error getting text");
}

// LibErrorText keeps the library's leading blank; the trimming seen above belongs to JudgeCall.
TEST(LibErrorText, TheRealLibraryNamesItsCodes) {
  EXPECT_EQ(LibErrorText(Snap7Library(), 0x01700000), "CLI : Invalid block type");
  EXPECT_EQ(LibErrorText(Snap7Library(), ECONNREFUSED), " TCP : Connection refused");
}

}  // namespace
}  // namespace qzn
