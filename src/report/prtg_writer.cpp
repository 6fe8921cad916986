// PRTG's XML document: <Prtg>, a <Result> per channel, <Error> entries, the
// summary as <Text>. PRTG judges the channels itself, by the value lookup
// and the limits a result names.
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

class PrtgWriter : public MonitorWriter {
 public:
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
    // What the list's table row says about the channel: its value lookup,
    // its error limit.
    const ChannelTraits* traits = channel.traits;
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
    }
    text.append("<Value>");
    AppendXmlText(text, channel.value);
    text.append("</Value></Result>\r\n");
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

  int ExitStatus(const Verdict& verdict) const override { return verdict.Ended() ? 1 : 0; }
};

}  // namespace

std::unique_ptr<MonitorWriter> MakePrtgWriter() {
  return std::make_unique<PrtgWriter>();
}

}  // namespace qzn
