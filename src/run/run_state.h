// The state of one run, shared by the steps of the run sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plc/client.h"
#include "report/monitor_output.h"
#include "report/trace.h"
#include "run/profile.h"
#include "run/run_deadline.h"

namespace qzn {

struct RunState {
  RunState(TraceLog& trace_log, MonitorOutput& monitor, const Snap7Api& snap7)
      : trace(trace_log), output(monitor), api(snap7) {}

  std::string ParamLine;
  std::string HomeDir;
  std::string SensorName = "Quarnel";
  std::string Selector;
  PlcProfile Profile;
  std::int32_t Rack = 0;
  std::int32_t Slot = 2;

  TraceLog& trace;
  MonitorOutput& output;
  const Snap7Api& api;
  std::unique_ptr<TS7Client> Client;
  // What the run is asking the controller for, named as in the trace.
  RunStep step;
};

}  // namespace qzn
