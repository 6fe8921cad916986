#include "report/monitor_output.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "report/document_text.h"
#include "report/threshold_range.h"
#include "util/text.h"

namespace qzn {

namespace {

constexpr std::string_view kKeyCharacters = " /\\[]*():";
constexpr int kStatisticChannelLimit = 10;

std::string UnitOrHash(std::string_view unit) {
  return unit.empty() ? std::string("#") : OneLine(unit);
}

// Plugin states, in the order of their exit status.
constexpr int kOk = 0;
constexpr int kWarning = 1;
constexpr int kCritical = 2;
constexpr int kUnknown = 3;
const char* const kStateNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

int StateOf(Failure kind) {
  return kind == Failure::Unreachable ? kCritical : kUnknown;
}

// A text of the plugin's output: one line, and no "|", which would start
// performance data (a "|" in an order number or a description would forge
// them).
std::string PluginText(std::string_view text) {
  std::string line = OneLine(text);
  std::replace(line.begin(), line.end(), '|', '/');
  return line;
}

bool IsPercentage(const Channel& channel) {
  return channel.unit == "PerCent";
}

// Performance data of a channel: 'label'=value[UOM], thresholds and bounds
// for percentages. A quote in the label is doubled.
std::string PerfData(const Channel& channel, const std::optional<std::string>& warn,
                     const std::optional<std::string>& crit) {
  std::string label;
  for (char c : PluginText(channel.name)) {
    label.push_back(c);
    if (c == '\'') label.push_back('\'');
  }
  std::string uom;
  const bool percent = IsPercentage(channel);
  if (percent) {
    uom = "%";
  } else if (channel.unit == "Bytes") {
    uom = "B";
  } else if (channel.unit == "KBytes") {
    uom = "KB";
  }
  std::string data = "'" + label + "'=" + PluginText(channel.value) + uom;
  if (percent) data += ";" + warn.value_or("") + ";" + crit.value_or("") + ";0;100";
  return data;
}


}  // namespace

std::string ChannelKey(std::string_view name) {
  std::string key(name);
  for (char special : kKeyCharacters) {
    // Each replacement keeps at most 99 characters after the replaced one.
    for (std::size_t p = key.find(special); p != std::string::npos; p = key.find(special)) {
      key = key.substr(0, p) + "_" + key.substr(p + 1, 99);
    }
  }
  return key;
}

std::string MonitorOutput::Element(std::string_view tag, std::string_view text) const {
  std::string element;
  element.reserve(2 * tag.size() + text.size() + 5);
  element.append("<").append(tag).append(">");
  AppendXmlText(element, text);
  element.append("</").append(tag).append(">");
  return element;
}

void MonitorOutput::Write(std::string_view bytes) {
  try {
    sink_.Write(bytes);
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void MonitorOutput::WriteHeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Open;
  if (flavour_ == OutputFlavour::Xml) Write("\r\n<Prtg>\r\n");
}

void MonitorOutput::EmitChannel(std::string_view name, std::string_view value,
                                std::string_view unit) {
  Channel channel;
  channel.name = std::string(name);
  channel.value = std::string(value);
  channel.unit = std::string(unit);
  EmitChannel(channel);
}

void MonitorOutput::EmitChannel(const Channel& channel) {
  const std::string_view value = channel.value;
  const std::string_view unit = channel.unit;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  ++channel_count_;
  std::string name = channel.name;
  if (name.empty()) name = "LED." + std::to_string(channel_count_) + ": UnKnown";
  switch (flavour_) {
    case OutputFlavour::NagiosPlugin: {
      Channel kept = channel;
      kept.name = name;
      plugin_channels_.push_back(std::move(kept));
      return;
    }
    case OutputFlavour::Xml: {
      std::string text;
      text.reserve(name.size() + unit.size() + value.size() + 120);
      text.append("\r\n<Result><Channel>");
      AppendXmlText(text, name);
      text.append("</Channel>\r\n");
      if (!unit.empty()) {
        text.append("<Unit>Custom</Unit>\r\n<CustomUnit>");
        AppendXmlText(text, unit);
        text.append("</CustomUnit>\r\n");
      }
      if (!channel.lookup.empty()) {
        text.append("<ValueLookup>");
        AppendXmlText(text, channel.lookup);
        text.append("</ValueLookup>\r\n");
      }
      if (channel.max_error) {
        text.append("<LimitMode>1</LimitMode>\r\n<LimitMaxError>")
            .append(std::to_string(*channel.max_error))
            .append("</LimitMaxError>\r\n<LimitErrorMsg>");
        AppendXmlText(text, channel.limit_message);
        text.append("</LimitErrorMsg>\r\n");
      }
      text.append("<Value>");
      AppendXmlText(text, value);
      text.append("</Value></Result>\r\n");
      Write(text);
      return;
    }
    case OutputFlavour::StatisticLines: {
      if (channel_count_ > kStatisticChannelLimit) return;
      name = OneLine(name);
      const std::string key = ChannelKey(name);
      Write(LineBlock()
                .Line("Message." + key + ": " + name + " (" + UnitOrHash(unit) + ")")
                .Line("Statistic." + key + ": " + OneLine(value))
                .Line("")
                .text());
      return;
    }
    case OutputFlavour::ContextLines:
      name = OneLine(name);
      Write(LineBlock()
                .Line("ConText." + ChannelKey(name) + " " + OneLine(value) + ", <" + name + " (" +
                      UnitOrHash(unit) + ")>")
                .text());
      return;
  }
}

void MonitorOutput::FailurePair(LineBlock& block, std::string_view message) {
  if (flavour_ != OutputFlavour::StatisticLines || failure_pair_written_) return;
  failure_pair_written_ = true;
  block.Line("Message.Error: " + OneLine(Trimmed(message))).Line("Statistic.Error: 1");
}

void MonitorOutput::NoteFailure(Failure kind, std::string_view message) {
  failures_.emplace_back(kind, Trimmed(message));
}

void MonitorOutput::ErrorEntry(LineBlock& block, std::string_view message) {
  const std::string text = Trimmed(message);
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Error>1</Error>").Line(Element("Text", text)).Line("");
  } else if (flavour_ != OutputFlavour::NagiosPlugin) {
    block.Line("# Error: " + OneLine(text));
    FailurePair(block, text);
  }
}

void MonitorOutput::ReportRunError(std::string_view message, Failure kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  NoteFailure(kind, message);
  LineBlock block;
  ErrorEntry(block, message);
  Write(block.text());
}

void MonitorOutput::NoteTracedFailure(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!traced_failure_) traced_failure_text_ = Trimmed(message);
  traced_failure_ = true;
}

void MonitorOutput::SetEmptyRunReason(std::string_view reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  empty_run_reason_ = std::string(reason);
}

std::string MonitorOutput::NoDataReason() const {
  if (!failures_.empty() || channel_count_ > 0) return std::string();
  if (traced_failure_) return traced_failure_text_;
  return empty_run_reason_.empty() ? "no data" : empty_run_reason_;
}

bool MonitorOutput::OwesVerdict() const {
  return flavour_ == OutputFlavour::NagiosPlugin || flavour_ == OutputFlavour::StatisticLines;
}

void MonitorOutput::WriteSummary(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  summary_written_ = true;
  if (flavour_ == OutputFlavour::NagiosPlugin) {
    plugin_summary_ = Trimmed(text);
  } else if (flavour_ == OutputFlavour::Xml) {
    Write(LineBlock().Line("").Line(Element("Text", Trimmed(text))).text());
  } else {
    Write(LineBlock().Line("# " + OneLine(Trimmed(text))).text());
  }
}

void MonitorOutput::Footer(LineBlock& block) const {
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("").Line("</Prtg>").Line("");
  } else if (flavour_ == OutputFlavour::NagiosPlugin) {
    block.Append(PluginDocument());
  } else {
    block.Line("");
  }
}

void MonitorOutput::WriteFooter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  LineBlock block;
  // The "Message."/"Statistic." monitor needs a statistic: a document
  // without one is a failure, with its reason, whatever "Scn=" keeps out.
  if (flavour_ == OutputFlavour::StatisticLines) {
    const std::string reason = NoDataReason();
    if (!reason.empty()) {
      NoteFailure(Failure::NoData, reason);
      FailurePair(block, reason);
    }
  }
  Footer(block);
  Write(block.text());
}

void MonitorOutput::StartupDocument(LineBlock& block, std::string_view message) {
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Prtg>").Line("");
    ErrorEntry(block, message);
    block.Line("</Prtg>");
  } else if (flavour_ == OutputFlavour::NagiosPlugin) {
    block.Append(PluginDocument());
  } else {
    block.Line(OneLine(message));
    FailurePair(block, message);
  }
}

bool MonitorOutput::EndWithError(std::string_view message, bool also_unopened, Failure kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_ || state_ == State::Closed) return false;
  // A plugin always owes its status line, the "Message."/"Statistic." lines
  // their Error pair.
  if (state_ == State::NotOpened && !also_unopened && !OwesVerdict()) return false;
  LineBlock block;
  if (state_ == State::NotOpened) {
    NoteFailure(kind, message);
    StartupDocument(block, message);
  } else {
    if (!summary_written_ || kind == Failure::Ended) NoteFailure(kind, message);
    if (!summary_written_) ErrorEntry(block, message);
    // Ended after the summary: the exit status says failure, so the pair
    // that tells the monitor why comes too.
    if (summary_written_ && kind == Failure::Ended) FailurePair(block, message);
    Footer(block);
  }
  state_ = State::Closed;
  Write(block.text());
  return true;
}

void MonitorOutput::ReportStartupError(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Closed;
  NoteFailure(Failure::NoData, message);
  LineBlock block;
  StartupDocument(block, message);
  Write(block.text());
}

void MonitorOutput::ReportTraceFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Closed;
  NoteFailure(Failure::NoData, "* Trace-File failed...");
  if (flavour_ == OutputFlavour::NagiosPlugin) {
    Write(PluginDocument());
    return;
  }
  LineBlock block;
  block.Line("* Trace-File failed...");
  FailurePair(block, "* Trace-File failed...");
  Write(block.text());
}

void MonitorOutput::WriteAbortEntry(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  NoteFailure(Failure::NoData, message);
  LineBlock block;
  ErrorEntry(block, message);
  if (flavour_ == OutputFlavour::Xml) block.Line("</Prtg>");
  if (flavour_ == OutputFlavour::NagiosPlugin) block.Append(PluginDocument());
  Write(block.text());
}

std::optional<std::string> MonitorOutput::SetThresholds(const std::optional<std::string>& warn,
                                                        const std::optional<std::string>& crit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (flavour_ != OutputFlavour::NagiosPlugin) return std::nullopt;
  for (const auto& [key, text] : {std::pair{"Warn=", &warn}, std::pair{"Crit=", &crit}}) {
    if (*text && !ParseThresholdRange(**text)) {
      return std::string(key) + **text + ": not a valid range";
    }
  }
  warn_text_ = warn;
  crit_text_ = crit;
  return std::nullopt;
}

std::pair<int, std::string> MonitorOutput::PluginStatus() const {
  int state = kOk;
  std::string text;
  if (!failures_.empty()) {
    for (const auto& [kind, message] : failures_) {
      state = std::max(state, StateOf(kind));
      text += (text.empty() ? "" : "; ") + message;
    }
  } else if (traced_failure_) {
    state = kUnknown;
    text = "no data";
  } else if (plugin_channels_.empty()) {
    // Nothing read and nothing failed: no verdict on the controller.
    state = kUnknown;
    text = NoDataReason();
  } else {
    const std::optional<ThresholdRange> warn =
        warn_text_ ? ParseThresholdRange(*warn_text_) : std::nullopt;
    const std::optional<ThresholdRange> crit =
        crit_text_ ? ParseThresholdRange(*crit_text_) : std::nullopt;
    for (const Channel& channel : plugin_channels_) {
      int channel_state = channel.judgement == Channel::Judgement::Critical  ? kCritical
                          : channel.judgement == Channel::Judgement::Warning ? kWarning
                                                                             : kOk;
      if (IsPercentage(channel)) {
        const double value = std::strtod(channel.value.c_str(), nullptr);
        if (crit && Alerts(*crit, value)) {
          channel_state = std::max(channel_state, kCritical);
        } else if (warn && Alerts(*warn, value)) {
          channel_state = std::max(channel_state, kWarning);
        }
      }
      state = std::max(state, channel_state);
    }
    text = plugin_summary_;
  }
  return {state, text};
}

std::string MonitorOutput::PluginDocument() const {
  const auto [state, text] = PluginStatus();
  const char* const end = platform::PluginLineEnd();
  std::string document = "S7 " + std::string(kStateNames[state]) + " - " + PluginText(text);
  for (std::size_t i = 0; i < plugin_channels_.size(); ++i) {
    document += (i == 0 ? " | " : " ") + PerfData(plugin_channels_[i], warn_text_, crit_text_);
  }
  document += end;
  for (const Channel& channel : plugin_channels_) {
    document += PluginText(channel.name) + ": " + PluginText(channel.value) +
                (channel.unit.empty() ? "" : " " + PluginText(channel.unit)) + end;
  }
  return document;
}

int MonitorOutput::ExitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  bool ended = false;
  for (const auto& failure : failures_) ended = ended || failure.first == Failure::Ended;
  switch (flavour_) {
    case OutputFlavour::NagiosPlugin:
      return PluginStatus().first;
    case OutputFlavour::StatisticLines:
      return failures_.empty() ? 0 : 1;
    default:
      return ended ? 1 : 0;
  }
}

}  // namespace qzn
