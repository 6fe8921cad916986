// PRTG's XML document: <Prtg>, a <Result> per channel, <Error> entries, the
// summary as <Text>. PRTG judges the channels itself, by the value lookup
// and the limits a result names.
#include <limits>

#include "report/channel_traits.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"
#include "util/text.h"

namespace qzn {

namespace {

std::string Element(std::string_view tag, std::string_view text) {
  std::string element;
  element.reserve(2 * tag.size() + text.size() + 5);
  element.append("<").append(tag).append(">");
  AppendXmlText(element, text);
  element.append("</").append(tag).append(">");
  return element;
}

// The limits PRTG can hold of a range: an alert above its end, or below its
// start (for a percentage, which is never below 0, only a start above 0);
// "@" ranges (alert inside) have no PRTG form and give none.
struct Limits {
  std::optional<double> max, min;
};
Limits LimitsOf(const std::optional<ThresholdRange>& range, bool percentage) {
  Limits limits;
  if (!range || range->alert_inside) return limits;
  if (range->end != std::numeric_limits<double>::infinity()) limits.max = range->end;
  if (percentage ? range->start > 0 : range->start != -std::numeric_limits<double>::infinity()) {
    limits.min = range->start;
  }
  return limits;
}

class PrtgWriter : public MonitorWriter {
 public:
  explicit PrtgWriter(Thresholds thresholds) : thresholds_(std::move(thresholds)) {}

  std::string Header() override { return "\r\n<Prtg>\r\n"; }

  std::string Channel(const qzn::Channel& channel, int) override {
    std::string text;
    text.reserve(channel.name.size() + channel.unit.size() + channel.value.size() + 120);
    text.append("\r\n<Result><Channel>");
    AppendXmlText(text, channel.name);
    text.append("</Channel>\r\n");
    if (!channel.unit.empty()) {
      text.append("<Unit>Custom</Unit>\r\n<CustomUnit>");
      AppendXmlText(text, channel.unit);
      text.append("</CustomUnit>\r\n");
    }
    // What PRTG is told of the measurement: its value lookup, its error or
    // warning limit.
    const ChannelTraits* traits = TraitsOf(channel);
    if (traits != nullptr && traits->lookup != nullptr) {
      text.append("<ValueLookup>");
      AppendXmlText(text, traits->lookup);
      text.append("</ValueLookup>\r\n");
    }
    if (traits != nullptr && traits->limited) {
      text.append("<LimitMode>1</LimitMode>\r\n<LimitMaxError>")
          .append(std::to_string(traits->max_error))
          .append("</LimitMaxError>\r\n<LimitErrorMsg>");
      AppendXmlText(text, traits->limit_message);
      text.append("</LimitErrorMsg>\r\n");
    } else if (traits != nullptr && traits->warned) {
      text.append("<LimitMode>1</LimitMode>\r\n<LimitMaxWarning>")
          .append(std::to_string(traits->max_warning))
          .append("</LimitMaxWarning>\r\n<LimitWarningMsg>");
      AppendXmlText(text, traits->warning_message);
      text.append("</LimitWarningMsg>\r\n");
    } else if (channel.limits) {
      AppendThresholdLimits(text, channel.name, *channel.limits, false);
    } else if (channel.percentage) {
      AppendThresholdLimits(text, channel.name, thresholds_, true);
    }
    if (channel.real) text.append("<Float>1</Float>\r\n");
    text.append("<Value>");
    AppendXmlText(text, channel.value);
    text.append("</Value></Result>\r\n");
    // Beside a CPU's state (named by a lookup the core server may lack), a
    // channel that alarms by itself: 1 in RUN, 0 in any other state.
    if (IsCpuState(channel)) {
      // "CPU State 2" of a second CPU: "CPU Running 2".
      const std::string_view kState = "CPU State";
      const std::string suffix =
          channel.name.rfind(kState, 0) == 0 ? channel.name.substr(kState.size()) : "";
      text.append("\r\n<Result><Channel>CPU Running");
      AppendXmlText(text, suffix);
      text.append("</Channel>\r\n<LimitMode>1</LimitMode>\r\n<LimitMinError>1</LimitMinError>\r\n"
                  "<LimitErrorMsg>The CPU is not in RUN</LimitErrorMsg>\r\n<Value>")
          .append(CpuInRun(channel) ? "1" : "0")
          .append("</Value></Result>\r\n");
    }
    return text;
  }

  std::string Error(std::string_view message) override {
    return "<Error>1</Error>\r\n" + Element("Text", message) + "\r\n\r\n";
  }

  std::string Summary(std::string_view text) override {
    return "\r\n" + Element("Text", text) + "\r\n";
  }

  std::string Footer(const Verdict&) override { return "\r\n</Prtg>\r\n\r\n"; }

  std::string Abort(std::string_view message, const Verdict&) override {
    return Error(message) + "</Prtg>\r\n";
  }

  std::string StartupDocument(std::string_view message, const Verdict&) override {
    return "<Prtg>\r\n\r\n" + Error(Trimmed(message)) + "</Prtg>\r\n";
  }

  std::string TraceFailed(const Verdict&) override { return "* Trace-File failed...\r\n"; }

  bool JudgesThresholds() const override { return true; }

  int ExitStatus(const Verdict& verdict) const override { return verdict.Ended() ? 1 : 0; }

 private:
  // "Warn=" and "Crit=" as PRTG's warning and error limits of a percentage
  // channel (PRTG keeps the limits of the first result it sees for a
  // channel: they apply to new sensors).
  void AppendThresholdLimits(std::string& text, const std::string& name,
                             const Thresholds& thresholds, bool percentage) const {
    const Limits warn = LimitsOf(thresholds.warn, percentage);
    const Limits crit = LimitsOf(thresholds.crit, percentage);
    if (!warn.max && !warn.min && !crit.max && !crit.min) return;
    text.append("<LimitMode>1</LimitMode>\r\n");
    const auto element = [&](const char* tag, const std::optional<double>& value) {
      if (value)
        text.append("<")
            .append(tag)
            .append(">" + ShortNumber(*value) + "</")
            .append(tag)
            .append(">\r\n");
    };
    element("LimitMaxError", crit.max);
    element("LimitMaxWarning", warn.max);
    element("LimitMinError", crit.min);
    element("LimitMinWarning", warn.min);
    if (crit.max || crit.min) {
      text.append("<LimitErrorMsg>");
      AppendXmlText(text, name + " outside Crit=" + thresholds.crit_text.value_or(""));
      text.append("</LimitErrorMsg>\r\n");
    }
    if (warn.max || warn.min) {
      text.append("<LimitWarningMsg>");
      AppendXmlText(text, name + " outside Warn=" + thresholds.warn_text.value_or(""));
      text.append("</LimitWarningMsg>\r\n");
    }
  }

  Thresholds thresholds_;
};

}  // namespace

std::unique_ptr<MonitorWriter> MakePrtgWriter(const Thresholds& thresholds) {
  return std::make_unique<PrtgWriter>(thresholds);
}

}  // namespace qzn
