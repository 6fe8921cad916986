/*
 * Runs one reply through the old walk: the command line is taken apart into a RunState, and
 * WalkSzlReply writes to the trace and the output through it. The summary follows the walk, under
 * the selector as it then stands in the RunState.
 */
#include "diff.h"
#include "run/command_line.h"
#include "run/run_state.h"
#include "szl/analyse.h"

DiffResult OldWalk(const std::vector<std::uint8_t>& reply, const std::string& param_line,
                   int flavour, bool trace_on) {
  // Both sinks write into one log, so the order of writes across them counts.
  struct Tagged : qzn::LineSink {
    Tagged(std::string& log, const char* tag, std::string& own) : log_(log), tag_(tag), own_(own) {}
    void Write(std::string_view bytes) override { log_ += tag_; log_.append(bytes); own_.append(bytes); }
    std::string& log_; const char* tag_; std::string& own_;
  };
  std::string log, doc_text, trace_only;
  Tagged document(log, "D:", doc_text), trace_text(log, "T:", trace_only);
  // The same fixed time as in the new adapter, so that trace lines can be compared as they are.
  qzn::TraceLog trace([] { return qzn::platform::TimeOfDay{1, 2, 3}; });
  if (trace_on) trace.Attach(trace_text);
  qzn::MonitorOutput output(static_cast<qzn::OutputFlavour>(flavour), document);
  qzn::RunState run(trace, output, qzn::Snap7Library());
  run.ParamLine = param_line;
  run.Selector = qzn::TakeSelector(param_line);
  // The id is chosen from the selector as taken from the command line, before Analyse replaces
  // that selector below.
  const std::int32_t id = qzn::ChooseSzlId(run.Selector, run.ParamLine);
  if (qzn::Contains(run.ParamLine, "Analyse")) run.Selector = qzn::AnalyseSelector(id, run.Selector);
  qzn::WalkSzlReply(run, reply.data(), static_cast<int>(reply.size()));
  output.WriteSummary(run.Selector);
  return {log, trace_only};
}
