/*
 * Turns the channels and failures of a run into one state, a leading text and a list of further
 * causes. Each channel is judged first, by its own judgement and then by the ranges that apply to
 * it, and those not OK are collected in channel order. Reported failures are then weighed, next a
 * traced failure, then a run without channels, and the first of these that holds returns early.
 * Only a run that passes all three is decided by its channels alone and gets the summary in its
 * text.
 */
#include "report/run_state.h"

#include <algorithm>
#include <cstdlib>

#include "report/document_text.h"

namespace qzn {

namespace {

RunState StateOf(Failure kind) {
  return kind == Failure::Unreachable ? RunState::Critical : RunState::Unknown;
}

RunState StateOf(Channel::Judgement judgement) {
  return judgement == Channel::Judgement::Critical  ? RunState::Critical
         : judgement == Channel::Judgement::Warning ? RunState::Warning
                                                    : RunState::Ok;
}

// A threshold breach in words: "Usage Memory 85 % > 80".
std::string Breach(const Channel& channel, double value, const ThresholdRange& range,
                   const std::string& text) {
  std::string how;
  // Expects a value that already alerts: outside a plain range and not above its end, it can only
  // lie below the start. With the range 0 to 80, 85 gives "> 80" and -1 gives "< 0".
  if (range.alert_inside) {
    how = "in " + text;
  } else if (value > range.end) {
    how = "> " + ShortNumber(range.end);
  } else {
    how = "< " + ShortNumber(range.start);
  }
  const std::string unit = channel.percentage ? "%" : channel.unit;
  return channel.name + " " + channel.value + (unit.empty() ? "" : " " + unit) + " " + how;
}

}  // namespace

const char* RunStateName(RunState state) {
  // Indexed by the enum's number, so the names must stay in the order of RunState.
  static const char* const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  return kNames[static_cast<int>(state)];
}

ChannelState JudgeChannel(const Channel& channel, const Thresholds& thresholds) {
  ChannelState judged{StateOf(channel.judgement), channel.reason};
  if (const Thresholds* ranges = ThresholdsFor(channel, thresholds)) {
    const double value = ChannelNumber(channel);
    // Ranges can only raise the state: a channel already Critical by its own judgement keeps its
    // own reason, and a Warning one is replaced only by a Crit breach.
    if (ranges->crit && Alerts(*ranges->crit, value) && judged.state < RunState::Critical) {
      judged = {RunState::Critical,
                Breach(channel, value, *ranges->crit, ranges->crit_text.value_or(""))};
    } else if (ranges->warn && Alerts(*ranges->warn, value) && judged.state < RunState::Warning) {
      judged = {RunState::Warning,
                Breach(channel, value, *ranges->warn, ranges->warn_text.value_or(""))};
    }
  }
  // An empty text later means "no leading cause yet", so a cause without a reason takes the
  // channel's name.
  if (judged.state != RunState::Ok && judged.cause.empty()) judged.cause = channel.name;
  return judged;
}

const Thresholds* ThresholdsFor(const Channel& channel, const Thresholds& thresholds) {
  // A channel's own limits replace the run's ranges entirely, even for a percentage. The pointer
  // refers into one of the arguments and is valid only as long as that argument lives.
  if (channel.limits) return &*channel.limits;
  return channel.percentage ? &thresholds : nullptr;
}

double ChannelNumber(const Channel& channel) {
  // strtod reads the leading number and gives 0 for a text that starts with none.
  return channel.number ? *channel.number : std::strtod(channel.value.c_str(), nullptr);
}

RunJudgement JudgeRun(const Verdict& verdict, const std::vector<Channel>& channels,
                      const Thresholds& thresholds, const std::string& summary) {
  RunJudgement run;
  std::vector<ChannelState> causes;
  RunState judged = RunState::Ok;
  for (const Channel& channel : channels) {
    ChannelState state = JudgeChannel(channel, thresholds);
    if (state.state == RunState::Ok) continue;
    judged = std::max(judged, state.state);
    causes.push_back(std::move(state));
  }
  // What the values read say for certain (a CPU in STOP, a lit fault LED) is
  // not hidden by a failure that came after them: CRITICAL leads, the
  // failure is named beside it.
  const auto critical_first = [&](RunJudgement& failed) {
    // Channels never yield Unknown, so here the worst is a Warning: the failure keeps its state
    // and text, and the warnings are listed after its own entries.
    if (judged != RunState::Critical) {
      for (const ChannelState& cause : causes) failed.more.push_back(cause.cause);
      return failed;
    }
    RunJudgement both{RunState::Critical, {}, {}};
    for (const ChannelState& cause : causes) {
      if (cause.state == RunState::Critical && both.text.empty()) {
        both.text = cause.cause + " - " + failed.text;
      } else {
        both.more.push_back(cause.cause);
      }
    }
    both.more.insert(both.more.end(), failed.more.begin(), failed.more.end());
    return both;
  };
  if (!verdict.failures.empty()) {
    const ReportedFailure& first = verdict.failures.front();
    run.text = first.cause.empty() ? first.message : first.cause;
    if (!first.cause.empty() && first.cause.find(first.message) == std::string::npos) {
      run.more.push_back(first.message);
    }
    for (const ReportedFailure& failure : verdict.failures) {
      // By the enum's order Unknown outranks Critical: an unreachable controller together with a
      // failure of another kind gives Unknown.
      run.state = std::max(run.state, StateOf(failure.kind));
      if (&failure != &first) run.more.push_back(failure.message);
    }
    return critical_first(run);
  }
  if (verdict.traced_failure) {
    run = {RunState::Unknown, "no data", {}};
    return critical_first(run);
  }
  // Nothing read and nothing failed: no verdict on the controller.
  if (channels.empty()) return {RunState::Unknown, verdict.NoDataReason(), {}};
  run.state = judged;
  // The first cause of the worst state leads; the others follow below.
  for (const ChannelState& cause : causes) {
    // With a Warning first and a Critical second, the Critical leads and the Warning goes to the
    // list.
    if (cause.state == run.state && run.text.empty()) {
      run.text = cause.cause;
    } else {
      run.more.push_back(cause.cause);
    }
  }
  // Ranges given that judge nothing here are said, not silently ignored:
  // whoever set them believes something is watched that is not.
  if (thresholds.warn || thresholds.crit) {
    const bool used = std::any_of(channels.begin(), channels.end(), [&](const Channel& channel) {
      // Compares addresses, not contents: only a percentage without limits of its own gets the
      // run's ranges back. The note added below leaves the state as it is.
      return ThresholdsFor(channel, thresholds) == &thresholds;
    });
    if (!used) {
      std::string given;
      if (thresholds.warn) given = "Warn=" + thresholds.warn_text.value_or("");
      if (thresholds.crit) {
        given += (given.empty() ? "" : " ") + ("Crit=" + thresholds.crit_text.value_or(""));
      }
      run.more.push_back(given +
                         " judge no value of this run (they judge percentages: the memory "
                         "keywords, Cycle-Time, Health)");
    }
  }
  if (run.text.empty() || summary.empty()) {
    run.text += summary;
  } else {
    run.text += " - " + summary;
  }
  return run;
}

}  // namespace qzn
