// Judging the result codes of the calls a run depends on.
#pragma once

#include <string>
#include <string_view>

#include "plc/snap7_api.h"
#include "run/run_state.h"

namespace qzn {

// The library's text for a result code, or "LIB : Error getting text".
std::string LibErrorText(const Snap7Api& api, int code);

// True exactly for code 0. Traces the outcome; a failure is also reported to
// the monitor (unless "Scn=" is on the command line, which keeps failures in
// the trace only).
bool CheckResult(RunState& run, int code, std::string_view what);

}  // namespace qzn
