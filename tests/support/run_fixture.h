// A client on the fake Snap7 table with its trace captured in a string, for
// the tests of the connection steps.
#pragma once

#include <string>
#include <vector>

#include "plc/connection.h"
#include "report/line_sink.h"
#include "report/trace.h"
#include "support/fake_snap7.h"

namespace qzn::test {

struct CapturedClient {
  CapturedClient() : trace([] { return platform::TimeOfDay{12, 0, 0}; }), client(FakeSnap7Api()) {
    trace.Attach(trace_text);
  }

  // Connects as the run does: the judged result traced, and on success the
  // connection's own lines.
  CallResult Connect() {
    CallResult result = ConnectPlc(client, settings, trace);
    trace.Trace(result.TraceLine());
    if (result.ok()) TraceConnected(client, settings, trace);
    return result;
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

  StringSink trace_text;
  TraceLog trace;
  TS7Client client;
  ConnectionSettings settings;
};

}  // namespace qzn::test
