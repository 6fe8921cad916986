// A Checkmk local check: one line
//   <state> "<service name>" <metrics> <text>
// made at the end of the run, when the state is known. The state is the
// plugin's (0 OK, 1 WARN, 2 CRIT, 3 UNKNOWN), or "P" when "Warn="/"Crit="
// are given, nothing else judges the controller, and the levels can be
// written as Checkmk's, so that Checkmk computes the state from the metrics
// itself. Metrics: name=value;warn;crit;min;max joined by "|", "-" for none.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"
#include "report/run_state.h"

namespace qzn {

namespace {

// A Nagios range as Checkmk levels: "80" (alert above 80) or "10:90"
// (alert outside). A value on a level gets the better state in both.
// Absent for what Checkmk's levels cannot say: an open upper end ("10:"),
// an alert inside ("@10:20").
std::optional<std::string> Levels(const std::optional<ThresholdRange>& range) {
  if (!range || range->alert_inside || std::isinf(range->end)) return std::nullopt;
  // Percentages are never below 0: a range from 0 or "~" is an upper level.
  if (std::isinf(range->start) || range->start <= 0) return ShortNumber(range->end);
  return ShortNumber(range->start) + ":" + ShortNumber(range->end);
}

// A metric name: letters, digits and "_" only ("Usage Memory" gives
// "usage_memory").
std::string MetricName(std::string_view name) {
  std::string metric;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      metric.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (!metric.empty() && metric.back() != '_') {
      metric.push_back('_');
    }
  }
  while (!metric.empty() && metric.back() == '_') metric.pop_back();
  return metric.empty() ? std::string("value") : metric;
}

// A channel value that is a decimal number, as written; absent for any other
// text (also " 5" or "0x10", which strtod would take but Checkmk would not).
std::optional<std::string> Number(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789.-eE") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size() || !std::isfinite(number)) return std::nullopt;
  return value;
}

class CheckmkWriter : public StateWriter {
 public:
  explicit CheckmkWriter(Thresholds thresholds)
      : StateWriter(std::move(thresholds)),
        warn_levels_(Levels(thresholds_.warn)),
        crit_levels_(Levels(thresholds_.crit)) {}

  void Facts(const RunFacts& facts) override { service_ = facts.service; }
  // The agent reads the line, not the exit status: 0 when the line says
  // what it found, 1 when the run was ended.
  int ExitStatus(const Verdict& verdict) const override { return verdict.Ended() ? 1 : 0; }

 private:
  bool Thresholded() const { return thresholds_.warn || thresholds_.crit; }

  // "P" only where Checkmk, computing from the levels, comes to the state
  // the run would give: the levels say all the thresholds say, and nothing
  // else (a failure, a lit fault LED, a CPU in STOP, no data) judges.
  std::string State(const Verdict& verdict, const RunJudgement& judged) const {
    const bool levels_say_all = (!thresholds_.warn || warn_levels_) &&
                                (!thresholds_.crit || crit_levels_);
    if (Thresholded() && levels_say_all &&
        JudgeRun(verdict, channels_, Thresholds{}, summary_).state == RunState::Ok) {
      return "P";
    }
    return std::to_string(static_cast<int>(judged.state));
  }

  std::string Metrics() const {
    std::string metrics;
    std::vector<std::string> names;
    for (const qzn::Channel& channel : channels_) {
      const std::optional<std::string> value = Number(channel.value);
      if (!value) continue;
      // Unique: two channels may differ only in what a metric name drops.
      std::string name = MetricName(channel.name);
      const std::string base = name;
      for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
        name = base + "_" + std::to_string(n);
      }
      names.push_back(name);
      std::string metric = name + "=" + *value;
      if (channel.limits) {
        // A tag's own ranges, as far as Checkmk's levels can say them.
        const std::optional<std::string> warn = Levels(channel.limits->warn);
        const std::optional<std::string> crit = Levels(channel.limits->crit);
        if (warn || crit) metric += ";" + warn.value_or("") + ";" + crit.value_or("") + ";;";
      } else if (channel.percentage) {
        metric += ";" + warn_levels_.value_or("") + ";" + crit_levels_.value_or("") + ";0;100";
      }
      metrics += (metrics.empty() ? "" : "|") + metric;
    }
    return metrics.empty() ? "-" : metrics;
  }

  std::string Document(const Verdict& verdict) const override {
    const RunJudgement judged = Judge(verdict);
    std::string text = judged.text.empty() ? RunStateName(judged.state) : judged.text;
    for (const std::string& more : judged.more) text += "; " + more;
    // The service name is quoted: no quote in it.
    std::string service = StatusText(service_.empty() ? std::string("S7") : "S7 " + service_);
    std::replace(service.begin(), service.end(), '"', '\'');
    return State(verdict, judged) + " \"" + service + "\" " + Metrics() + " " +
           StatusText(text) + platform::PluginLineEnd();
  }

  std::optional<std::string> warn_levels_, crit_levels_;
  std::string service_;
};

}  // namespace

std::unique_ptr<MonitorWriter> MakeCheckmkWriter(const Thresholds& thresholds) {
  return std::make_unique<CheckmkWriter>(thresholds);
}

}  // namespace qzn
