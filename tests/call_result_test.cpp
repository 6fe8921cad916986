/*
 * Drives CheckResult with results from a scripted fake of the Snap7 library and looks at the three
 * places where a result can show: the trace lines, the monitor's document and the output's error
 * flag. Each of those tests resets the fake before it builds its CapturedRun, so that a script set
 * by one does not reach the next. The last test asks the real library for its error texts instead.
 */
#include "plc/call_result.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/run_fixture.h"

namespace qzn {
namespace {

using test::CapturedRun;
using test::FakeSnap7Script;
using test::ResetFakeSnap7;

TEST(CheckResult, SuccessIsTracedWithWhatUntrimmed) {
  ResetFakeSnap7();
  CapturedRun c;
  EXPECT_TRUE(CheckResult(c.run, 0, "Unit Connection "));
  EXPECT_EQ(c.TraceLines(), std::vector<std::string>{"SPS Unit Connection : OK"});
  EXPECT_EQ(c.document.text, "");
  EXPECT_FALSE(c.output.error_raised());
}

TEST(CheckResult, FailureIsTracedAndReportedWithTheLibraryText) {
  FakeSnap7Script script;
  // The blanks and the tab around the library's text are missing from both expected lines, and so
  // is the blank that begins the caller's text.
  script.error_text = "  CPU : Item not available \t";
  ResetFakeSnap7(script);
  CapturedRun c(OutputFlavour::ContextLines);
  EXPECT_FALSE(CheckResult(c.run, 0x00C00000, " Read SZL - Id=25, Idx=0"));
  EXPECT_EQ(c.TraceLines(), std::vector<std::string>{
                                "SPS Read SZL - Id=25, Idx=0 --> SPS CPU : Item not available"});
  EXPECT_EQ(c.document.text, "# Error: Read SZL - Id=25, Idx=0: SPS CPU : Item not available\r\n");
  EXPECT_TRUE(c.output.error_raised());
}

TEST(CheckResult, NegativeCodesShareOneFixedText) {
  // The number in the text is fixed: -2 and INT32_MIN are reported as (-1) too. INT32_MIN is the
  // edge that has no positive counterpart in 32 bits.
  for (int code : {-1, -2, INT32_MIN}) {
    ResetFakeSnap7();
    CapturedRun c;
    EXPECT_FALSE(CheckResult(c.run, code, "Unit Connection"));
    EXPECT_EQ(c.TraceLines(),
              std::vector<std::string>{"SPS Unit Connection --> SPS Library Error (-1)"});
    EXPECT_EQ(c.document.text, "# Error: Unit Connection: SPS Library Error (-1)\r\n");
  }
}

TEST(CheckResult, UnavailableLibraryTextIsReplaced) {
  FakeSnap7Script script;
  // A result other than 0 from the text lookup itself: the failure is still reported, with a fixed
  // text.
  script.error_text_result = 1;
  ResetFakeSnap7(script);
  CapturedRun c;
  CheckResult(c.run, 5, "Unit Connection");
  EXPECT_EQ(c.document.text, "# Error: Unit Connection: SPS LIB : Error getting text\r\n");
}

TEST(CheckResult, ScnKeepsTheFailureInTheTraceOnly) {
  ResetFakeSnap7();
  CapturedRun c(OutputFlavour::Xml, "P.Prf Sys-Areas Scn=1");
  EXPECT_FALSE(CheckResult(c.run, 7, "Unit Connection"));
  EXPECT_EQ(c.TraceLines().size(), 1u);
  EXPECT_EQ(c.document.text, "");
  EXPECT_FALSE(c.output.error_raised());
}

TEST(LibErrorText, TheRealLibraryNamesItsCodes) {
  EXPECT_EQ(LibErrorText(Snap7Library(), 0x01700000), "CLI : Invalid block type");
  // The leading blank is expected: LibErrorText hands the text on untrimmed. ECONNREFUSED is taken
  // from the platform, as its number differs between systems.
  EXPECT_EQ(LibErrorText(Snap7Library(), ECONNREFUSED), " TCP : Connection refused");
}

}  // namespace
}  // namespace qzn
