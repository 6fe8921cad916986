// Everything the monitor reads on standard output: one document per run, in
// the output flavour of the installation.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/line_sink.h"
#include "szl/walk.h"

namespace qzn {

enum class OutputFlavour { Xml, StatisticLines, ContextLines, NagiosPlugin };

// The kinds of failure a run reports; the flavours that give the monitor a
// state (exit status) judge by them: the controller cannot be reached (or
// the run limit passed), a list or the profile gave no data, the settings
// are wrong (an address that is no address, a name that does not resolve),
// the run was ended (a request to end the process, a failure that ends it).
enum class Failure { Unreachable, NoData, Configuration, Ended };

// The channel name with blank / \ [ ] * ( ) : turned into "_", as the line
// flavours use it for the key of their lines.
std::string ChannelKey(std::string_view name);

class MonitorOutput {
 public:
  MonitorOutput(OutputFlavour flavour, LineSink& sink) : flavour_(flavour), sink_(sink) {}

  // Opens the document.
  void WriteHeader();
  // An empty unit means no unit; an empty name gets a placeholder name.
  void EmitChannel(std::string_view name, std::string_view value, std::string_view unit);
  // With what a monitor that judges channels itself needs (Xml only): a
  // value lookup, an error limit.
  void EmitChannel(const Channel& channel);
  void ReportRunError(std::string_view message, Failure kind = Failure::NoData);
  // A failed call that "Scn=" keeps in the trace: nothing is written, but a
  // flavour that gives a state says there is no data, and why.
  void NoteTracedFailure(std::string_view message);
  // Why a run that ends without a channel and without a failure has no data
  // ("no list keyword on the command line"): the flavours that judge say so
  // (plugin UNKNOWN; "Message."/"Statistic." an Error pair and status 1).
  void SetEmptyRunReason(std::string_view reason);
  void WriteSummary(std::string_view text);
  // Closes the document.
  void WriteFooter();
  // The whole output of a run that ends before its document was opened.
  void ReportStartupError(std::string_view message);
  // The one line of a run whose trace file cannot be created.
  void ReportTraceFailed();
  // The closing error entry of a run that ends on a fatal error inside its
  // document; nothing follows it.
  void WriteAbortEntry(std::string_view message);
  // Ends a run that is cut short (time limit, a request to end, a failure
  // that ends the process): an open document gets the error entry and the
  // footer in one piece (only the footer once the summary stands: the
  // measurement is complete, and an error after it is no valid document);
  // one not opened yet gets a whole error document when also_unopened is
  // set. False when nothing was written: the document was closed already, or
  // standard output failed before.
  bool EndWithError(std::string_view message, bool also_unopened, Failure kind);

  // The thresholds of "Warn=" and "Crit=" for the percentage channels, in
  // the flavours that judge them (Nagios plugin); the text naming a range
  // that is malformed, absent when both are fine or not used.
  std::optional<std::string> SetThresholds(const std::optional<std::string>& warn,
                                           const std::optional<std::string>& crit);

  // The process's exit status for the document as written: the plugin state
  // (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN) for a Nagios plugin; 1 (Down)
  // after a failure for the "Message."/"Statistic." lines; otherwise 0, or 1
  // when the run was ended.
  int ExitStatus() const;

  int channel_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_count_;
  }

 private:
  enum class State { NotOpened, Open, Closed };

  std::string Element(std::string_view tag, std::string_view text) const;
  void ErrorEntry(LineBlock& block, std::string_view message);
  void Footer(LineBlock& block) const;
  void StartupDocument(LineBlock& block, std::string_view message);
  // The pair the "Message."/"Statistic." monitor takes its Down state from,
  // once per document.
  void FailurePair(LineBlock& block, std::string_view message);
  // Why a document holds neither a channel nor a failure; empty when it
  // holds one.
  std::string NoDataReason() const;
  // Flavours that always owe the monitor a verdict, also for a run that
  // ends before its document was opened.
  bool OwesVerdict() const;
  void NoteFailure(Failure kind, std::string_view message);
  // The plugin state and the text of its status line.
  std::pair<int, std::string> PluginStatus() const;
  // The whole plugin output: status line with performance data, long output.
  std::string PluginDocument() const;
  // Writes to the sink; a failure marks the output broken (and ends the run).
  void Write(std::string_view bytes);

  OutputFlavour flavour_;
  LineSink& sink_;
  // The writers may be called from the run and from the thread that ends
  // it; once the document is closed nothing more is written.
  mutable std::mutex mutex_;
  State state_ = State::NotOpened;
  bool broken_ = false;
  bool summary_written_ = false;
  int channel_count_ = 0;
  std::vector<std::pair<Failure, std::string>> failures_;
  bool traced_failure_ = false;
  std::string traced_failure_text_;
  std::string empty_run_reason_;
  bool failure_pair_written_ = false;
  // Plugin flavour: the channels and summary until the document is written.
  std::vector<Channel> plugin_channels_;
  std::string plugin_summary_;
  std::optional<std::string> warn_text_, crit_text_;
};

}  // namespace qzn
