#include "report/monitor_output.h"

#include "report/document_text.h"
#include "util/text.h"

namespace qzn {

namespace {

constexpr std::string_view kKeyCharacters = " /\\[]*():";
constexpr int kStatisticChannelLimit = 10;

std::string UnitOrHash(std::string_view unit) {
  return unit.empty() ? std::string("#") : OneLine(unit);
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
          .Line("").text());
      return;
    }
    case OutputFlavour::ContextLines:
      name = OneLine(name);
      Write(LineBlock()
          .Line("ConText." + ChannelKey(name) + " " + OneLine(value) + ", <" + name + " (" +
                UnitOrHash(unit) + ")>").text());
      return;
  }
}

void MonitorOutput::ErrorEntry(LineBlock& block, std::string_view message) const {
  const std::string text = Trimmed(message);
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Error>1</Error>").Line(Element("Text", text)).Line("");
  } else {
    block.Line("# Error: " + OneLine(text));
  }
}

void MonitorOutput::ReportRunError(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  LineBlock block;
  ErrorEntry(block, message);
  Write(block.text());
}

void MonitorOutput::WriteSummary(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  summary_written_ = true;
  if (flavour_ == OutputFlavour::Xml) {
    Write(LineBlock().Line("").Line(Element("Text", Trimmed(text))).text());
  } else {
    Write(LineBlock().Line("# " + OneLine(Trimmed(text))).text());
  }
}

void MonitorOutput::Footer(LineBlock& block) const {
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("").Line("</Prtg>").Line("");
  } else {
    block.Line("");
  }
}

void MonitorOutput::WriteFooter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  LineBlock block;
  Footer(block);
  Write(block.text());
}

void MonitorOutput::StartupDocument(LineBlock& block, std::string_view message) const {
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Prtg>").Line("");
    ErrorEntry(block, message);
    block.Line("</Prtg>");
  } else {
    block.Line(OneLine(message));
  }
}

bool MonitorOutput::EndWithError(std::string_view message, bool also_unopened) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_ || state_ == State::Closed) return false;
  if (state_ == State::NotOpened && !also_unopened) return false;
  LineBlock block;
  if (state_ == State::NotOpened) {
    StartupDocument(block, message);
  } else {
    if (!summary_written_) ErrorEntry(block, message);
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
  LineBlock block;
  StartupDocument(block, message);
  Write(block.text());
}

void MonitorOutput::ReportTraceFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Closed;
  Write("* Trace-File failed...\r\n");
}

void MonitorOutput::WriteAbortEntry(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  LineBlock block;
  ErrorEntry(block, message);
  if (flavour_ == OutputFlavour::Xml) block.Line("</Prtg>");
  Write(block.text());
}

}  // namespace qzn
