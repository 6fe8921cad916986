// The table of monitor formats (formats.def): a format is a writer file and
// one row there.
#pragma once

#include <memory>
#include <string>

#include "report/monitor_writer.h"

namespace qzn {

// What a format's exit status says, and how its lines end.
enum class ExitConvention {
  Document,       // 0 the document was written (errors in it); 1 the process ended on a failure
  UpDown,         // 0 up; 1 down (a failure, or nothing measured)
  PluginState,    // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN; platform line ends
  StateInOutput,  // the state is in the output; 1 only when the run was ended; platform line ends
};

struct Format {
  OutputFlavour flavour;
  const char* program;  // "qzn-nagios"
  std::unique_ptr<MonitorWriter> (*make_writer)(const Thresholds& thresholds);
  ExitConvention convention;
  const char* description;  // for packages and man pages
  const char* prints;       // for the usage text
};

const Format& FormatOf(OutputFlavour flavour);

// Whether the format's lines end as the platform's do (the formats of
// Linux monitors), not with CR LF.
bool PlatformLineEnds(OutputFlavour flavour);

// The exit status of a failure that ends the process before a document:
// the plugin's UNKNOWN, 1 otherwise.
int FatalStatus(OutputFlavour flavour);

}  // namespace qzn
