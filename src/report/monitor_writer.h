// One writer per monitor format: what its document says at each point of a
// run. MonitorOutput owns the life cycle (open, closed, the lock, the
// failures) and hands each writer what it needs; a writer only makes text.
// A new monitor format is a new writer file and one row in formats.def.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/threshold_range.h"
#include "szl/outcome.h"
#include "szl/walk.h"

namespace qzn {

// The monitor formats, named by the table of formats (formats.def).
enum class OutputFlavour {
#define QZN_FORMAT(name, ...) name,
#include "report/formats.def"
#undef QZN_FORMAT
};

// What a run watches, as far as it is known: the profile's file name as
// given, the service (the profile's file name without its extension and
// the words that choose the lists: "S7-300 Health", the same in every run of
// that profile and those lists, also one that fails), and from the profile
// the controller's address and description.
struct RunFacts {
  std::string profile;
  std::string service;
  std::string address;
  std::string description;
};

// What the run has told the monitor so far, for the writers that judge it.
struct Verdict {
  std::vector<ReportedFailure> failures;
  bool traced_failure = false;  // a failure "Scn=" kept in the trace
  std::string traced_failure_text;
  std::string empty_run_reason;  // why a run without a channel has no data
  int channels = 0;

  bool Ended() const;
  // Why the document holds neither a channel nor a failure; empty when it
  // holds one.
  std::string NoDataReason() const;
};

class MonitorWriter {
 public:
  virtual ~MonitorWriter() = default;
  // What the run is about and what it did, for the formats that tell it;
  // the others ignore it. Facts come again as more are known.
  virtual void Facts(const RunFacts&) {}
  virtual void List(const ListRead&) {}
  virtual void Finding(std::string_view) {}
  // Opening the document.
  virtual std::string Header() { return std::string(); }
  // A channel; number counts the channels of the run from 1.
  virtual std::string Channel(const qzn::Channel& channel, int number) = 0;
  virtual std::string Error(std::string_view message) = 0;
  virtual std::string Summary(std::string_view text) = 0;
  // Closing an open document.
  virtual std::string Footer(const Verdict& verdict) = 0;
  // A failure that ends the run after the summary stands: what the monitor
  // still needs before the footer.
  virtual std::string EndedAfterSummary(std::string_view) { return std::string(); }
  // The error that ends a document at once: the error entry and what closes
  // it.
  virtual std::string Abort(std::string_view message, const Verdict& verdict) = 0;
  // The whole output of a run that ends before its document was opened; the
  // message as it stands (the other texts come trimmed).
  virtual std::string StartupDocument(std::string_view message, const Verdict& verdict) = 0;
  // The one output of a run whose trace file cannot be created.
  virtual std::string TraceFailed(const Verdict& verdict) = 0;
  // Whether a run that ends before its document still owes the monitor one
  // (a verdict it reads from the exit status).
  virtual bool OwesVerdict() const { return false; }
  // Whether a failure's cause (ReportedFailure::cause) is shown beside its
  // message.
  virtual bool ShowsCause() const { return false; }
  // Whether "Warn=" and "Crit=" judge this format's channels.
  virtual bool JudgesThresholds() const { return false; }
  // Whether an argument no rule uses is a usage error (as for monitoring
  // plugins), not ignored.
  virtual bool RefusesUnusedArguments() const { return false; }
  virtual int ExitStatus(const Verdict& verdict) const = 0;
};

// The writers' factories, one per row of the table of formats.
#define QZN_FORMAT(name, program, factory, ...) \
  std::unique_ptr<MonitorWriter> factory(const Thresholds& thresholds);
#include "report/formats.def"
#undef QZN_FORMAT

}  // namespace qzn
