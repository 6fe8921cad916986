// "ConText." lines: one per channel, the summary and errors as "#" comments.
#include "report/document_text.h"
#include "report/monitor_writer.h"

namespace qzn {

namespace {

// Keeps no state: each method returns finished text ending in CR LF, so a line never depends on
// the ones before it.
class ContextWriter : public MonitorWriter {
 public:
  std::string Channel(const qzn::Channel& channel, int) override {
    // The cleaned name serves both the key and the bracketed label, so a line break in a channel
    // name cannot split the line.
    const std::string name = OneLine(channel.name);
    return "ConText." + ChannelKey(name) + " " + OneLine(channel.value) + ", <" + name + " (" +
           UnitOrHash(channel.unit) + ")>\r\n";
  }

  std::string Error(std::string_view message) override {
    return "# Error: " + OneLine(message) + "\r\n";
  }

  std::string Summary(std::string_view text) override { return "# " + OneLine(text) + "\r\n"; }

  std::string Footer(const Verdict&) override { return "\r\n"; }

  std::string Abort(std::string_view message, const Verdict&) override { return Error(message); }

  std::string StartupDocument(std::string_view message, const Verdict&) override {
    // Unlike Error and Abort, the message stands here without the "# Error: " mark.
    return OneLine(message) + "\r\n";
  }

  std::string TraceFailed(const Verdict&) override { return "* Trace-File failed...\r\n"; }

  int ExitStatus(const Verdict& verdict) const override { return verdict.Ended() ? 1 : 0; }
};

}  // namespace

// The thresholds are ignored, since no line of this format carries levels or a state.
std::unique_ptr<MonitorWriter> MakeContextWriter(const Thresholds&) {
  return std::make_unique<ContextWriter>();
}

}  // namespace qzn
