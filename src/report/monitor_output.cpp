#include "report/monitor_output.h"

#include "util/text.h"

namespace qzn {

namespace {

constexpr std::string_view kKeyCharacters = " /\\[]*():";
constexpr int kStatisticChannelLimit = 10;

// Appends text for an Xml element, with & < > escaped so the document stays
// well-formed whatever a profile or a controller supplies.
void AppendXmlText(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = text.find_first_of("&<>"); i != std::string_view::npos;
       i = text.find_first_of("&<>", start)) {
    out.append(text, start, i - start);
    out.append(text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : "&gt;");
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
}

std::string UnitOrHash(std::string_view unit) {
  return unit.empty() ? std::string("#") : std::string(unit);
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

void MonitorOutput::WriteHeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (flavour_ == OutputFlavour::Xml) LineBlock().Line("").Line("<Prtg>").WriteTo(sink_);
}

void MonitorOutput::EmitChannel(std::string_view name_in, std::string_view value,
                                std::string_view unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  ++channel_count_;
  std::string name(name_in);
  if (name.empty()) name = "LED." + std::to_string(channel_count_) + ": UnKnown";
  LineBlock block;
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
      text.append("<Value>");
      AppendXmlText(text, value);
      text.append("</Value></Result>\r\n");
      sink_.Write(text);
      return;
    }
    case OutputFlavour::StatisticLines: {
      if (channel_count_ > kStatisticChannelLimit) return;
      const std::string key = ChannelKey(name);
      block.Line("Message." + key + ": " + name + " (" + UnitOrHash(unit) + ")")
          .Line("Statistic." + key + ": " + std::string(value))
          .Line("");
      break;
    }
    case OutputFlavour::ContextLines:
      block.Line("ConText." + ChannelKey(name) + " " + std::string(value) + ", <" + name + " (" +
                 UnitOrHash(unit) + ")>");
      break;
  }
  block.WriteTo(sink_);
}

void MonitorOutput::ErrorEntry(LineBlock& block, std::string_view message) const {
  const std::string text = Trimmed(message);
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Error>1</Error>").Line(Element("Text", text)).Line("");
  } else {
    block.Line("# Error: " + text);
  }
}

void MonitorOutput::ReportRunError(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  LineBlock block;
  ErrorEntry(block, message);
  block.WriteTo(sink_);
}

void MonitorOutput::WriteSummary(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (flavour_ == OutputFlavour::Xml) {
    LineBlock().Line("").Line(Element("Text", Trimmed(text))).WriteTo(sink_);
  } else {
    LineBlock().Line("# " + Trimmed(text)).WriteTo(sink_);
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
  if (closed_) return;
  closed_ = true;
  LineBlock block;
  Footer(block);
  block.WriteTo(sink_);
}

bool MonitorOutput::EndOnTimeout(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  closed_ = true;
  LineBlock block;
  ErrorEntry(block, message);
  Footer(block);
  block.WriteTo(sink_);
  return true;
}

void MonitorOutput::ReportStartupError(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  LineBlock block;
  if (flavour_ == OutputFlavour::Xml) {
    block.Line("<Prtg>").Line("");
    ErrorEntry(block, message);
    block.Line("</Prtg>");
  } else {
    block.Line(message);
  }
  block.WriteTo(sink_);
}

void MonitorOutput::ReportTraceFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  LineBlock().Line("* Trace-File failed...").WriteTo(sink_);
}

void MonitorOutput::WriteAbortEntry(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  LineBlock block;
  ErrorEntry(block, message);
  if (flavour_ == OutputFlavour::Xml) block.Line("</Prtg>");
  block.WriteTo(sink_);
}

}  // namespace qzn
