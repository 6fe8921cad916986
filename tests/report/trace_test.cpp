/*
 * Checks that a line traced before Attach() is dropped, and that later ones get a zero-padded
 * time, a blank, their untrimmed text and CR LF.
 */
#include "report/trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace qzn {
namespace {

platform::TimeOfDay EightOhNine() {
  return {8, 0, 9};
}

TEST(Trace, StampsEachLineWithTheTimeOfDay) {
  StringSink sink;
  TraceLog trace(EightOhNine);
  trace.Trace("lost: the trace is not on yet");
  trace.Attach(sink);
  trace.Trace("SPS Starting Connection...");
  trace.Trace(" kept as it stands ");
  EXPECT_EQ(sink.text, "08:00:09 SPS Starting Connection...\r\n08:00:09  kept as it stands \r\n");
}

}  // namespace
}  // namespace qzn
