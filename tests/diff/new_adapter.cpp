/*
 * Runs one reply through the new walk: ParseRequest reads the command line, WalkReply turns the
 * bytes into items, and the loop writes each to the trace or the document, in their order. The
 * summary comes last, under the same selector the walk was given.
 */
#include "diff.h"
#include "report/monitor_output.h"
#include "report/trace.h"
#include "run/command_line.h"
#include "szl/known_lists.h"
#include "szl/walk.h"

DiffResult NewWalk(const std::vector<std::uint8_t>& reply, const std::string& param_line,
                   int flavour, bool trace_on) {
  // Both sinks write into one log, so the order of writes across them counts.
  struct Tagged : qzn::LineSink {
    Tagged(std::string& log, const char* tag, std::string& own) : log_(log), tag_(tag), own_(own) {}
    void Write(std::string_view bytes) override { log_ += tag_; log_.append(bytes); own_.append(bytes); }
    std::string& log_; const char* tag_; std::string& own_;
  };
  std::string log, doc_text, trace_only;
  Tagged document(log, "D:", doc_text), trace_text(log, "T:", trace_only);
  // A clock that stands still, set as in the old adapter, so that time stamps cannot make a
  // difference.
  qzn::TraceLog trace([] { return qzn::platform::TimeOfDay{1, 2, 3}; });
  if (trace_on) trace.Attach(trace_text);
  qzn::MonitorOutput output(static_cast<qzn::OutputFlavour>(flavour), document);
  const qzn::Request request = qzn::ParseRequest({param_line});
  std::string selector = request.Selector;
  if (request.analyse) selector = qzn::AnalyseSelector(request.szl.id, selector);
  // trace.on() is read after Attach, so the walk learns whether a trace is wanted.
  const qzn::WalkOptions options{request.lists, request.analyse, trace.on(), selector};
  for (const qzn::WalkItem& item :
       qzn::WalkReply(reply.data(), static_cast<int>(reply.size()), options)) {
    if (item.kind == qzn::WalkItem::Kind::Trace) {
      trace.Trace(item.text);
    } else {
      output.EmitChannel(item.channel.name, item.channel.value, item.channel.unit);
    }
  }
  output.WriteSummary(selector);
  // The document compared is the shared log, with the trace's writes in between.
  return {log, trace_only};
}
