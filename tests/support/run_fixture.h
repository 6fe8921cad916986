// The state of one run, with the monitor document and the trace captured in
// strings and the Snap7 calls going to the fake table.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"
#include "support/fake_snap7.h"

namespace qzn::test {

struct CapturedRun {
  explicit CapturedRun(OutputFlavour flavour = OutputFlavour::ContextLines,
                       const std::string& param_line = "")
      : trace([] {
          return platform::TimeOfDay{12, 0, 0};
        }),
        output(flavour, document),
        run(trace, output, FakeSnap7Api()) {
    trace.Attach(trace_text);
    run.ParamLine = param_line;
  }

  // The trace lines without their stamps.
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < trace_text.text.size()) {
      const std::size_t end = trace_text.text.find("\r\n", start);
      lines.push_back(trace_text.text.substr(start + 9, end - start - 9));
      start = end + 2;
    }
    return lines;
  }

  StringSink document;
  StringSink trace_text;
  TraceLog trace;
  MonitorOutput output;
  RunState run;
};

}  // namespace qzn::test
