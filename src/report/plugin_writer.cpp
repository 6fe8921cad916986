// A monitoring plugin (Nagios, Icinga, Naemon, Checkmk MRPE): one status
// line "S7 STATE - text | performance data", then a line per channel, and
// the state as the exit status. The whole output is made at the end, when
// the state is known.
#include "platform/platform.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"
#include "report/run_state.h"

namespace qzn {

namespace {

class PluginWriter : public StateWriter {
 public:
  explicit PluginWriter(Thresholds thresholds) : StateWriter(std::move(thresholds)) {}

  int ExitStatus(const Verdict& verdict) const override {
    return static_cast<int>(Judge(verdict).state);
  }

 private:
  // Performance data of a channel: 'label'=value[UOM], thresholds and
  // bounds for percentages. A quote in the label is doubled.
  std::string PerfData(const qzn::Channel& channel) const {
    std::string label;
    for (char c : StatusText(channel.name)) {
      label.push_back(c);
      if (c == '\'') label.push_back('\'');
    }
    std::string uom;
    const bool percent = channel.percentage;
    switch (channel.unit_kind) {
      case Unit::Percent:
        uom = "%";
        break;
      case Unit::Bytes:
        uom = "B";
        break;
      case Unit::KBytes:
        uom = "KB";
        break;
      case Unit::Milliseconds:
        uom = "ms";
        break;
      case Unit::Seconds:
        uom = "s";
        break;
      case Unit::Custom:
        // A unit the plugin conventions know; any other ("bar") is left
        // out of the performance data.
        for (const char* known : {"%", "s", "ms", "us", "B", "KB", "MB", "GB", "TB", "c"}) {
          if (channel.unit == known) uom = known;
        }
        break;
      default:
        break;
    }
    if (percent) uom = "%";
    std::string data = "'" + label + "'=" + StatusText(channel.value) + uom;
    if (const Thresholds* ranges = ThresholdsFor(channel, thresholds_)) {
      data += ";" + ranges->warn_text.value_or("") + ";" + ranges->crit_text.value_or("");
      if (percent) data += ";0;100";
    }
    return data;
  }

  // The whole output: status line with performance data, long output (the
  // other causes, then a line per channel).
  std::string Document(const Verdict& verdict) const override {
    const RunJudgement status = Judge(verdict);
    const char* const end = platform::PluginLineEnd();
    std::string document =
        "S7 " + std::string(RunStateName(status.state)) + " - " + StatusText(status.text);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      document += (i == 0 ? " | " : " ") + PerfData(channels_[i]);
    }
    document += end;
    for (const std::string& line : status.more) document += StatusText(line) + end;
    for (const qzn::Channel& channel : channels_) {
      // People read "%", not PRTG's unit text.
      const std::string unit = channel.unit_kind == Unit::Percent ? "%" : channel.unit;
      document += StatusText(channel.name) + ": " + StatusText(channel.value) +
                  (unit.empty() ? "" : " " + StatusText(unit)) + end;
    }
    return document;
  }
};

}  // namespace

std::unique_ptr<MonitorWriter> MakePluginWriter(const Thresholds& thresholds) {
  return std::make_unique<PluginWriter>(thresholds);
}

}  // namespace qzn
