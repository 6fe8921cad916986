// A monitoring plugin (Nagios, Icinga, Naemon, Checkmk MRPE): one status
// line "S7 STATE - text | performance data", then a line per channel, and
// the state as the exit status. The whole output is made at the end, when
// the state is known.
#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"

namespace qzn {

namespace {

// Plugin states, in the order of their exit status.
constexpr int kOk = 0;
constexpr int kWarning = 1;
constexpr int kCritical = 2;
constexpr int kUnknown = 3;
const char* const kStateNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

int StateOf(Failure kind) {
  return kind == Failure::Unreachable ? kCritical : kUnknown;
}

int StateOf(Channel::Judgement judgement) {
  return judgement == Channel::Judgement::Critical  ? kCritical
         : judgement == Channel::Judgement::Warning ? kWarning
                                                    : kOk;
}

// A text of the plugin's output: one line, and no "|", which would start
// performance data (a "|" in an order number or a description would forge
// them).
std::string PluginText(std::string_view text) {
  std::string line = OneLine(text);
  std::replace(line.begin(), line.end(), '|', '/');
  return line;
}

class PluginWriter : public MonitorWriter {
 public:
  explicit PluginWriter(Thresholds thresholds) : thresholds_(std::move(thresholds)) {}

  std::string Channel(const qzn::Channel& channel, int) override {
    channels_.push_back(channel);
    return std::string();
  }
  // Failures reach the status line through the verdict.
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
  int ExitStatus(const Verdict& verdict) const override { return Judge(verdict).state; }

 private:
  // The state, the text of the status line (the first cause first), and
  // the other causes for the long output.
  struct Status {
    int state = kOk;
    std::string text;
    std::vector<std::string> more;
  };

  Status Judge(const Verdict& verdict) const {
    Status status;
    if (!verdict.failures.empty()) {
      const ReportedFailure& first = verdict.failures.front();
      status.text = first.cause.empty() ? first.message : first.cause;
      if (!first.cause.empty() && first.cause.find(first.message) == std::string::npos) {
        status.more.push_back(first.message);
      }
      for (const ReportedFailure& failure : verdict.failures) {
        status.state = std::max(status.state, StateOf(failure.kind));
        if (&failure != &first) status.more.push_back(failure.message);
      }
      return status;
    }
    if (verdict.traced_failure) return {kUnknown, "no data", {}};
    // Nothing read and nothing failed: no verdict on the controller.
    if (channels_.empty()) return {kUnknown, verdict.NoDataReason(), {}};
    std::vector<std::pair<int, std::string>> causes;
    for (const qzn::Channel& channel : channels_) {
      int channel_state = StateOf(channel.judgement);
      std::string cause = channel.reason;
      if (channel.percentage) {
        const double value = std::strtod(channel.value.c_str(), nullptr);
        if (thresholds_.crit && Alerts(*thresholds_.crit, value) && channel_state < kCritical) {
          channel_state = kCritical;
          cause = Breach(channel, *thresholds_.crit, *thresholds_.crit_text);
        } else if (thresholds_.warn && Alerts(*thresholds_.warn, value) &&
                   channel_state < kWarning) {
          channel_state = kWarning;
          cause = Breach(channel, *thresholds_.warn, *thresholds_.warn_text);
        }
      }
      if (channel_state == kOk) continue;
      status.state = std::max(status.state, channel_state);
      causes.emplace_back(channel_state, cause.empty() ? channel.name : cause);
    }
    // The first cause of the worst state leads; the others follow below.
    for (const auto& [state, cause] : causes) {
      if (state == status.state && status.text.empty()) {
        status.text = cause;
      } else {
        status.more.push_back(cause);
      }
    }
    if (status.text.empty() || summary_.empty()) {
      status.text += summary_;
    } else {
      status.text += " - " + summary_;
    }
    return status;
  }

  // A threshold breach in words: "Usage Memory 85 % > 80".
  static std::string Breach(const qzn::Channel& channel, const ThresholdRange& range,
                            const std::string& text) {
    const double value = std::strtod(channel.value.c_str(), nullptr);
    std::string how;
    if (range.alert_inside) {
      how = "in " + text;
    } else if (value > range.end) {
      how = "> " + ShortNumber(range.end);
    } else {
      how = "< " + ShortNumber(range.start);
    }
    return channel.name + " " + channel.value + " % " + how;
  }

  // Performance data of a channel: 'label'=value[UOM], thresholds and
  // bounds for percentages. A quote in the label is doubled.
  std::string PerfData(const qzn::Channel& channel) const {
    std::string label;
    for (char c : PluginText(channel.name)) {
      label.push_back(c);
      if (c == '\'') label.push_back('\'');
    }
    std::string uom;
    const bool percent = channel.percentage;
    if (percent) {
      uom = "%";
    } else if (channel.unit == "Bytes") {
      uom = "B";
    } else if (channel.unit == "KBytes") {
      uom = "KB";
    }
    std::string data = "'" + label + "'=" + PluginText(channel.value) + uom;
    if (percent) {
      data += ";" + thresholds_.warn_text.value_or("") + ";" + thresholds_.crit_text.value_or("") +
              ";0;100";
    }
    return data;
  }

  // The whole output: status line with performance data, long output (the
  // other causes, then a line per channel).
  std::string Document(const Verdict& verdict) const {
    const Status status = Judge(verdict);
    const char* const end = platform::PluginLineEnd();
    std::string document =
        "S7 " + std::string(kStateNames[status.state]) + " - " + PluginText(status.text);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      document += (i == 0 ? " | " : " ") + PerfData(channels_[i]);
    }
    document += end;
    for (const std::string& line : status.more) document += PluginText(line) + end;
    for (const qzn::Channel& channel : channels_) {
      document += PluginText(channel.name) + ": " + PluginText(channel.value) +
                  (channel.unit.empty() ? "" : " " + PluginText(channel.unit)) + end;
    }
    return document;
  }

  Thresholds thresholds_;
  std::vector<qzn::Channel> channels_;
  std::string summary_;
};

}  // namespace

std::unique_ptr<MonitorWriter> MakePluginWriter(const Thresholds& thresholds) {
  return std::make_unique<PluginWriter>(thresholds);
}

}  // namespace qzn
