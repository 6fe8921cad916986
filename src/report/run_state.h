// The state of a run for the monitors that take one (monitoring plugins,
// Checkmk local checks, the JSON document): OK, WARNING, CRITICAL or UNKNOWN,
// judged in one place from what the run reported and the channels it gave.
#pragma once

#include <string>
#include <vector>

#include "report/monitor_writer.h"
#include "report/threshold_range.h"
#include "szl/walk.h"

namespace qzn {

// In the order of the plugins' exit status.
enum class RunState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* RunStateName(RunState state);

// A channel judged: by the value itself (a lit fault LED), then for a
// percentage by "Crit=" and "Warn="; the cause in words when not OK
// ("Usage Memory 85 % > 80").
struct ChannelState {
  RunState state = RunState::Ok;
  std::string cause;
};
ChannelState JudgeChannel(const Channel& channel, const Thresholds& thresholds);

// The run judged: a failure decides (an unreachable controller is
// CRITICAL, the others UNKNOWN); a run without a failure and without a
// channel is UNKNOWN (no verdict on a controller nobody read); otherwise
// the worst channel. text: the first cause of that state, then the summary;
// more: the other causes.
struct RunJudgement {
  RunState state = RunState::Ok;
  std::string text;
  std::vector<std::string> more;
};
RunJudgement JudgeRun(const Verdict& verdict, const std::vector<Channel>& channels,
                      const Thresholds& thresholds, const std::string& summary);

}  // namespace qzn
