#include "util/call_within.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace qzn {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(CallWithin, GivesTheValueOfACallThatReturnsInTime) {
  std::string result = "untouched";
  EXPECT_EQ(CallWithin<std::string>([] { return std::string("answer"); }, milliseconds(5000),
                                    result),
            CallWithinOutcome::Done);
  EXPECT_EQ(result, "answer");
  // A call that throws gives no value.
  result = "untouched";
  EXPECT_EQ(CallWithin<std::string>([]() -> std::string { throw 1; }, milliseconds(5000), result),
            CallWithinOutcome::Refused);
  EXPECT_EQ(result, "untouched");
}

// Calls that hang (a resolver that never answers) cost the caller no more
// than its bound, and only so many of them are left running: then a call is
// refused without being started, until the hanging ones end.
TEST(CallWithin, LateCallsAreLeftRunningAndTheirNumberIsBounded) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto hanging = [opened, started] {
    ++*started;
    opened.wait();
    return 7;
  };

  for (int i = 0; i < kMaxLateCalls; ++i) {
    int result = -1;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(CallWithin<int>(hanging, milliseconds(20), result), CallWithinOutcome::Late) << i;
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(result, -1);
  }
  int result = -1;
  EXPECT_EQ(CallWithin<int>(hanging, milliseconds(20), result), CallWithinOutcome::Refused);
  EXPECT_EQ(CallWithin<int>([] { return 1; }, milliseconds(1000), result),
            CallWithinOutcome::Refused);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(started->load(), kMaxLateCalls);

  // Once they end, calls are made again.
  gate->set_value();
  const Clock::time_point start = Clock::now();
  CallWithinOutcome outcome = CallWithinOutcome::Refused;
  while (outcome != CallWithinOutcome::Done && SecondsSince(start) < 10) {
    outcome = CallWithin<int>([] { return 1; }, milliseconds(1000), result);
    if (outcome != CallWithinOutcome::Done) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(outcome, CallWithinOutcome::Done);
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace qzn
