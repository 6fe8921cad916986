// "Message."/"Statistic." line pairs (SolarWinds SAM): a pair per channel,
// at most ten; the summary and errors as "#" comments. SAM takes Up or Down
// from the exit status and shows only "Message." lines, so every document
// whose status is 1 carries one "Message.Error"/"Statistic.Error" pair with
// the reason, and a document without any statistic is Down, as is one whose
// CPU is not in RUN.
#include "report/channel_traits.h"
#include "report/document_text.h"
#include "report/monitor_writer.h"
#include "util/text.h"

namespace qzn {

namespace {

constexpr int kStatisticChannelLimit = 10;

class StatisticWriter : public MonitorWriter {
 public:
  std::string Channel(const qzn::Channel& channel, int number) override {
    // A CPU not in RUN (STOP, STARTUP, HOLD, DEFECT): Down, the state named.
    if (IsCpuState(channel) && !CpuInRun(channel) && not_in_run_.empty()) {
      not_in_run_ = channel.reason.empty() ? channel.name + " " + channel.value : channel.reason;
    }
    if (number > kStatisticChannelLimit) return std::string();
    const std::string name = OneLine(channel.name);
    const std::string key = ChannelKey(name);
    return "Message." + key + ": " + name + " (" + UnitOrHash(channel.unit) + ")\r\n" +
           "Statistic." + key + ": " + OneLine(channel.value) + "\r\n\r\n";
  }

  std::string Error(std::string_view message) override {
    return "# Error: " + OneLine(message) + "\r\n" + Pair(message);
  }

  std::string Summary(std::string_view text) override { return "# " + OneLine(text) + "\r\n"; }

  std::string Footer(const Verdict& verdict) override {
    return Pair(not_in_run_.empty() ? verdict.NoDataReason() : not_in_run_) + "\r\n";
  }

  std::string EndedAfterSummary(std::string_view message) override { return Pair(message); }

  std::string Abort(std::string_view message, const Verdict&) override { return Error(message); }

  std::string StartupDocument(std::string_view message, const Verdict&) override {
    return OneLine(message) + "\r\n" + Pair(Trimmed(message));
  }

  std::string TraceFailed(const Verdict&) override {
    return "* Trace-File failed...\r\n" + Pair("* Trace-File failed...");
  }

  bool OwesVerdict() const override { return true; }

  int ExitStatus(const Verdict& verdict) const override {
    return verdict.failures.empty() && verdict.NoDataReason().empty() && not_in_run_.empty() ? 0
                                                                                            : 1;
  }

 private:
  // The pair SAM takes its Down state and reason from, once per document;
  // nothing for an empty reason.
  std::string Pair(std::string_view message) {
    if (pair_written_ || message.empty()) return std::string();
    pair_written_ = true;
    return "Message.Error: " + OneLine(message) + "\r\nStatistic.Error: 1\r\n";
  }

  bool pair_written_ = false;
  std::string not_in_run_;  // why the CPU is not in RUN, once a channel says so
};

}  // namespace

std::unique_ptr<MonitorWriter> MakeStatisticWriter(const Thresholds&) {
  return std::make_unique<StatisticWriter>();
}

}  // namespace qzn
