/*
 * Leads one writer through one document and collects failures, channel count and reasons in a
 * verdict, from which the writer makes the footer and the exit status. The public methods here
 * take the lock and the private helpers count on it being held, as the mutex is not recursive. The
 * state only moves forward, from not opened to open to closed, or straight to closed. It changes
 * before the bytes go out, so a document whose last write fails still counts as closed.
 */
#include "report/monitor_output.h"

#include "report/formats.h"
#include "util/text.h"

namespace qzn {

namespace {

std::unique_ptr<MonitorWriter> MakeWriter(OutputFlavour flavour, const Thresholds& thresholds) {
  return FormatOf(flavour).make_writer(thresholds);
}

}  // namespace

bool Verdict::Ended() const {
  for (const ReportedFailure& failure : failures) {
    if (failure.kind == Failure::Ended) return true;
  }
  return false;
}

// The order decides: a failure or a channel means no reason is needed, then a traced failure goes
// before the empty run's reason, and "no data" is the last resort.
std::string Verdict::NoDataReason() const {
  if (!failures.empty() || channels > 0) return std::string();
  if (traced_failure) return traced_failure_text;
  return empty_run_reason.empty() ? "no data" : empty_run_reason;
}

MonitorOutput::MonitorOutput(OutputFlavour flavour, LineSink& sink, const Thresholds& thresholds)
    : writer_(MakeWriter(flavour, thresholds)), sink_(sink) {}

void MonitorOutput::Write(std::string_view bytes) {
  // Writers return an empty string where their format has nothing to say; the sink is then not
  // called.
  if (bytes.empty()) return;
  try {
    sink_.Write(bytes);
  } catch (...) {
    // Set before the exception leaves, so that EndWithError, if called while the process ends,
    // does not write to the failed output again.
    broken_ = true;
    throw;
  }
}

void MonitorOutput::NoteFailure(Failure kind, std::string_view message, std::string_view cause) {
  verdict_.failures.push_back({kind, Trimmed(message), Trimmed(cause), step_});
}

void MonitorOutput::SetFacts(const RunFacts& facts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept here as well as in the writer, because Located needs it for later failures.
  address_ = facts.address;
  writer_->Facts(facts);
}

std::string MonitorOutput::Located(std::string_view message, Failure kind,
                                   std::string_view cause) const {
  std::string text = Trimmed(message);
  // With the address "plc1", an unreachable failure "no answer" becomes "no answer (controller
  // plc1)". An address found in the cause counts only when the writer shows the cause; otherwise
  // the reader would not see it.
  if (kind != Failure::Unreachable || address_.empty() ||
      text.find(address_) != std::string::npos ||
      (writer_->ShowsCause() && cause.find(address_) != std::string::npos)) {
    return text;
  }
  return text + " (controller " + address_ + ")";
}

void MonitorOutput::SetStep(std::string_view step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = std::string(step);
}

void MonitorOutput::NoteList(const ListRead& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::Closed) writer_->List(list);
}

void MonitorOutput::NoteFinding(std::string_view finding) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::Closed) writer_->Finding(Trimmed(finding));
}

void MonitorOutput::WriteHeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call, or one after the other thread has closed the document, must not open it again.
  if (state_ != State::NotOpened) return;
  state_ = State::Open;
  Write(writer_->Header());
}

void MonitorOutput::EmitChannel(std::string_view name, std::string_view value,
                                std::string_view unit) {
  Channel channel;
  channel.name = std::string(name);
  channel.value = std::string(value);
  channel.unit = std::string(unit);
  // Called without the lock, which the other overload takes; locking here too would deadlock.
  EmitChannel(channel);
}

void MonitorOutput::EmitChannel(const Channel& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  // Counted before the name is looked at, so unnamed channels use up a number too: a third channel
  // without a name becomes "LED.3: UnKnown".
  const int number = ++verdict_.channels;
  if (!channel.name.empty()) {
    Write(writer_->Channel(channel, number));
    return;
  }
  Channel named = channel;
  named.name = "LED." + std::to_string(number) + ": UnKnown";
  Write(writer_->Channel(named, number));
}

void MonitorOutput::ReportRunError(std::string_view message, Failure kind, std::string_view cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  // Located first, so the verdict and the error entry carry the same text.
  const std::string text = Located(message, kind, cause);
  NoteFailure(kind, text, cause);
  Write(writer_->Error(text));
}

void MonitorOutput::NoteTracedFailure(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first traced failure keeps its text; later ones change nothing.
  if (!verdict_.traced_failure) verdict_.traced_failure_text = Trimmed(message);
  verdict_.traced_failure = true;
}

void MonitorOutput::SetEmptyRunReason(std::string_view reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  verdict_.empty_run_reason = std::string(reason);
}

void MonitorOutput::WriteSummary(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  // From here on EndWithError no longer writes an ordinary error entry.
  summary_written_ = true;
  Write(writer_->Summary(Trimmed(text)));
}

void MonitorOutput::WriteFooter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  Write(writer_->Footer(verdict_));
}

bool MonitorOutput::EndWithError(std::string_view message, bool also_unopened, Failure kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_ || state_ == State::Closed) return false;
  // The state stays NotOpened here, so a startup document can still follow.
  if (state_ == State::NotOpened && !also_unopened && !writer_->OwesVerdict()) return false;
  const std::string text = Located(message, kind, {});
  std::string bytes;
  if (state_ == State::NotOpened) {
    // Noted before the writer is asked, because the document is made from the verdict that holds
    // this failure.
    NoteFailure(kind, text);
    // As given (a writer trims it or not), with the address when it is added.
    bytes = writer_->StartupDocument(text == Trimmed(message) ? message : text, verdict_);
  } else if (!summary_written_) {
    NoteFailure(kind, text);
    bytes = writer_->Error(text) + writer_->Footer(verdict_);
  } else {
    // The measurement stands; only an end request still makes it a failure,
    // and then the monitor that reads the status gets the reason too.
    if (kind == Failure::Ended) {
      NoteFailure(kind, text);
      bytes = writer_->EndedAfterSummary(text);
    }
    // Appended, since bytes may already hold the writer's text for the ended run; for other kinds
    // it is still empty, and the failure is not noted in the verdict either.
    bytes += writer_->Footer(verdict_);
  }
  state_ = State::Closed;
  Write(bytes);
  return true;
}

void MonitorOutput::ReportStartupError(std::string_view message, std::string_view cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Closed;
  // What ends a run before it begins is its settings: the profile, the
  // arguments.
  NoteFailure(Failure::Configuration, message, cause);
  // The writer gets the message untrimmed, while the verdict holds it trimmed.
  Write(writer_->StartupDocument(message, verdict_));
}

void MonitorOutput::ReportTraceFailed(std::string_view why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::NotOpened) return;
  state_ = State::Closed;
  // The cause repeats the message and adds the reason; without a reason it stays empty, so a
  // writer can tell that there is nothing to add.
  NoteFailure(Failure::NoData, "* Trace-File failed...",
              why.empty() ? std::string() : "* Trace-File failed... " + std::string(why));
  Write(writer_->TraceFailed(verdict_));
}

void MonitorOutput::WriteAbortEntry(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  // Noted as NoData, so this entry alone does not make Ended() true.
  NoteFailure(Failure::NoData, message);
  Write(writer_->Abort(Trimmed(message), verdict_));
}

int MonitorOutput::ExitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Worked out anew from the verdict at each call, so ask once the run has reported everything.
  return writer_->ExitStatus(verdict_);
}

}  // namespace qzn
