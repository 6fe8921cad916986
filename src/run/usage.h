// What --help and --version print, per program (the text is doc/usage.txt).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/monitor_writer.h"

namespace qzn {

// The program of a flavour ("qzn-nagios").
const char* ProgramName(OutputFlavour flavour);

// The usage of the program, lines ended with line_end.
std::string UsageText(OutputFlavour flavour, const std::string& line_end);

// The version line of the program, ended with line_end.
std::string VersionText(OutputFlavour flavour, const std::string& line_end);

// For arguments that are only "--help"/"-h" or "--version"/"-V": what to
// print and the exit status (the plugin's UNKNOWN, as monitoring plugins
// do; 0 otherwise). Absent for any other arguments.
struct InfoAnswer {
  std::string text;
  int status;
};
std::optional<InfoAnswer> InfoRequested(const std::vector<std::string>& arguments,
                                        OutputFlavour flavour);

}  // namespace qzn
