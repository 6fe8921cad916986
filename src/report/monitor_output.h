// Everything the monitor reads on standard output: one document per run, in
// the output flavour of the installation. This class owns the document's
// life cycle (not opened, open, closed), the lock that lets the run and the
// thread that ends it both write, and what the run reported; the text of
// each monitor format comes from its writer (report/monitor_writer.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/line_sink.h"
#include "report/monitor_writer.h"
#include "szl/walk.h"

namespace qzn {

class MonitorOutput {
 public:
  // thresholds: "Warn=" and "Crit=", for the flavours that judge them.
  MonitorOutput(OutputFlavour flavour, LineSink& sink, const Thresholds& thresholds = {});

  // Whether "Warn=" and "Crit=" judge this flavour's channels (a malformed
  // range is then an error).
  bool JudgesThresholds() const { return writer_->JudgesThresholds(); }
  // Whether an argument no rule uses is a usage error in this flavour.
  bool RefusesUnusedArguments() const { return writer_->RefusesUnusedArguments(); }

  // What the run watches, as far as it is known (again as more is known).
  void SetFacts(const RunFacts& facts);
  // The step that starts now: the failures reported from now on name it.
  void SetStep(std::string_view step);
  // A list asked for, and what became of it.
  void NoteList(const ListRead& list);
  // A finding of the summary text, on its own.
  void NoteFinding(std::string_view finding);

  // Opens the document.
  void WriteHeader();
  // An empty unit means no unit; an empty name gets a placeholder name.
  void EmitChannel(std::string_view name, std::string_view value, std::string_view unit);
  void EmitChannel(const Channel& channel);
  // cause: the failure in short for a status line, when it has one.
  void ReportRunError(std::string_view message, Failure kind = Failure::NoData,
                      std::string_view cause = {});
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
  // The whole output of a run that ends before its document was opened;
  // cause: the message with what a status line adds to it.
  void ReportStartupError(std::string_view message, std::string_view cause = {});
  // The one line of a run whose trace file cannot be created; why: which
  // file and why, for the flavours with a status line.
  void ReportTraceFailed(std::string_view why = {});
  // The closing error entry of a run that ends on a fatal error inside its
  // document; nothing follows it.
  void WriteAbortEntry(std::string_view message);
  // Ends a run that is cut short (time limit, a request to end, a failure
  // that ends the process): an open document gets the error entry and the
  // footer in one piece (only the footer once the summary stands: the
  // measurement is complete, and an error after it is no valid document);
  // one not opened yet gets a whole error document when also_unopened is
  // set, or when the flavour always owes a verdict. False when nothing was
  // written: the document was closed already, or standard output failed
  // before.
  bool EndWithError(std::string_view message, bool also_unopened, Failure kind);

  // The process's exit status for the document as written: the plugin state
  // (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN) for a Nagios plugin; 1 (Down)
  // after a failure or without a statistic for the "Message."/"Statistic."
  // lines; otherwise 0, or 1 when the run was ended.
  int ExitStatus() const;

  int channel_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdict_.channels;
  }

 private:
  enum class State { NotOpened, Open, Closed };

  // The message of a failure whose cause is the connection names the
  // controller's address, unless it does already or the writer shows the
  // cause beside it and that names it (a status line's "10.0.0.5:102:
  // Connection refused").
  std::string Located(std::string_view message, Failure kind, std::string_view cause) const;
  void NoteFailure(Failure kind, std::string_view message, std::string_view cause = {});
  // Writes to the sink; a failure marks the output broken (and ends the run).
  void Write(std::string_view bytes);

  std::unique_ptr<MonitorWriter> writer_;
  LineSink& sink_;
  // The writers may be called from the run and from the thread that ends
  // it; once the document is closed nothing more is written.
  mutable std::mutex mutex_;
  State state_ = State::NotOpened;
  bool broken_ = false;
  bool summary_written_ = false;
  std::string step_ = "Profile";
  std::string address_;  // the controller's, from the facts
  Verdict verdict_;
};

}  // namespace qzn
