// The run sequence: from the command line to the closed monitor document.
#pragma once

#include <string>
#include <vector>

#include "plc/snap7_api.h"
#include "report/line_sink.h"
#include "report/monitor_output.h"
#include "run/run_deadline.h"

namespace qzn {

// One run: arguments are argv[1..] as the platform hands them over, home_dir
// the directory that holds the profile and the trace. Throws FatalError for a
// failure the run does not handle itself, after closing an open document.
// limit_ms bounds the run (tests shorten it); its end, like a request to end
// the process, closes the document and ends the process. Returns the exit
// status the document calls for.
int RunSensor(const std::vector<std::string>& arguments, const std::string& home_dir,
              OutputFlavour flavour, LineSink& standard_output, const Snap7Api& api,
              int limit_ms = kRunLimitSeconds * 1000);

// The process: runs in the current directory, writes to stdout, reports a
// fatal failure on stderr. Returns the exit status.
int RunMain(int argc, char** argv, OutputFlavour flavour);

}  // namespace qzn
