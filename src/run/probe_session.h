// What every reading of a probe shares once the controller is connected:
// the plan, the report, the client, and the one way a failure and a
// channel reach the report. Each reading that reads its own way (tags,
// stations, the scan cycle) works through this.
#pragma once

#include <string>

#include "plc/call_result.h"
#include "plc/client.h"
#include "run/probe.h"

namespace qzn {

struct ProbeSession {
  const ProbePlan& plan;
  ProbeReport& report;
  TS7Client& client;
  bool errors_reported = false;  // an error was reported: no summary
  std::string findings;          // joined to the summary text
  // The channel names used so far, each ended by a NUL: one buffer, as a
  // probe has few channels and most runs never repeat one; and those of the
  // part read now.
  std::string channel_names;
  std::string part_channel_names;
};

// The part of the probe whose readings come now ("health", "leds"), to the
// report; a measurement repeated within it is another one (a redundant
// system's second CPU), one repeated from another part the same again.
void EnterPart(ProbeSession& probe, const std::string& part);

// How a failure reaches the monitor: as an error, or, for a failed call
// that "Scn=" keeps in the trace, as a traced failure only.
enum class Told { Always, UnlessScn };

// The one way a failure is reported (its trace line is the caller's).
void Fail(ProbeSession& probe, const std::string& text, Failure kind, Told told,
          const std::string& cause = std::string());

// The outcome of a call: its trace line, and for a failure the report.
// True when the call succeeded.
bool Report(ProbeSession& probe, const CallResult& result, Failure kind);

// A channel to the report, its name made unique in the probe: a repeated
// one gets " 2", " 3"... Monitors key their channels by name, and two of
// one name would be merged or break graphs. Repeated within its part (a
// redundant system answers a record per CPU) it is another measurement and
// gets the label cpu="N" too.
void EmitChannel(ProbeSession& probe, Channel& channel);

// An item of a decoder to the report: a trace line, a channel (made
// unique), a fact, a finding (joined to the summary text), or no data (an
// error named by what was read, also under "Scn=").
void Deliver(ProbeSession& probe, WalkItem& item, const std::string& what);

// The process values of the plan (run/tag_reading.cpp).
void ReadTags(ProbeSession& probe);

// The controller's clock against this host's, the controller's as read at
// the start of the probe, the host's then (run/clock_reading.cpp).
void ReadClockOffset(ProbeSession& probe, const std::optional<std::tm>& controller,
                     const std::tm& host);

}  // namespace qzn
