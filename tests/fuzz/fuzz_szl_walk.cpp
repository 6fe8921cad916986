// The SZL record walk with every decoder and the analyse listing, fed any
// reply bytes. The first byte picks the selector and which keywords stand on
// the command line.
#include <cstddef>
#include <cstdint>

#include "report/line_sink.h"
#include "report/monitor_output.h"
#include "report/trace.h"
#include "run/run_state.h"
#include "szl/analyse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kSelectors[] = {"Working-Memory", "Loading-Memory", "Eprom-Memory",
                                           "Memory,Type=03", "Szl=0.25",       "x"};
  const std::uint8_t pick = data[0];
  qzn::StringSink document;
  qzn::StringSink trace_text;
  qzn::TraceLog trace([] { return qzn::platform::TimeOfDay{1, 2, 3}; });
  if (pick & 0x80) trace.Attach(trace_text);
  qzn::MonitorOutput output(static_cast<qzn::OutputFlavour>(pick % 3), document);
  qzn::RunState run(trace, output, qzn::Snap7Library());
  run.Selector = kSelectors[(pick >> 2) % 6];
  run.ParamLine = "P " + run.Selector;
  if (pick & 0x08) run.ParamLine += " LED-States";
  if (pick & 0x10) run.ParamLine += " Sys-Areas Block-Types";
  if (pick & 0x20) run.ParamLine += " Memory";
  if (pick & 0x40) run.ParamLine += " Analyse";
  qzn::WalkSzlReply(run, data + 1, static_cast<int>(size - 1));
  return 0;
}
