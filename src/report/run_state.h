// The state of a run for the monitors that take one (monitoring plugins,
// Checkmk local checks, the JSON document): OK, WARNING, CRITICAL or UNKNOWN,
// judged in one place from what the run reported and the channels it gave.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/monitor_writer.h"
#include "util/threshold_range.h"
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

// The ranges that judge a channel: its own (a tag's), else for a
// percentage "Warn=" and "Crit=", else none (nullptr).
const Thresholds* ThresholdsFor(const Channel& channel, const Thresholds& thresholds);

// The channel's value as a number: its own, or a percentage's text read.
double ChannelNumber(const Channel& channel);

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

// A writer of a format that gives the run's state (plugin, Checkmk local
// check, JSON): it keeps the channels and the summary and makes its whole
// document at the end, when the state is known; failures reach it through
// the verdict. "Warn=" and "Crit=" judge, an unused argument is refused.
class StateWriter : public MonitorWriter {
 public:
  explicit StateWriter(Thresholds thresholds) : thresholds_(std::move(thresholds)) {}

  std::string Channel(const qzn::Channel& channel, int) override {
    channels_.push_back(channel);
    return std::string();
  }
  std::string Error(std::string_view) override { return std::string(); }
  std::string Summary(std::string_view text) override {
    summary_ = std::string(text);
    return std::string();
  }
  std::string Footer(const Verdict& verdict) override { return Document(verdict); }
  std::string Abort(std::string_view, const Verdict& verdict) override { return Document(verdict); }
  std::string StartupDocument(std::string_view, const Verdict& verdict) override {
    return Document(verdict);
  }
  std::string TraceFailed(const Verdict& verdict) override { return Document(verdict); }
  bool OwesVerdict() const override { return true; }
  bool JudgesThresholds() const override { return true; }
  bool RefusesUnusedArguments() const override { return true; }
  bool ShowsCause() const override { return true; }

 protected:
  // The whole output of the run.
  virtual std::string Document(const Verdict& verdict) const = 0;
  RunJudgement Judge(const Verdict& verdict) const {
    return JudgeRun(verdict, channels_, thresholds_, summary_);
  }

  const Thresholds thresholds_;
  std::vector<qzn::Channel> channels_;
  std::string summary_;
};

}  // namespace qzn
