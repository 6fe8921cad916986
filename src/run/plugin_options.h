// The monitoring-plugin options of check_qzn (qzn-nagios), beside its
// positional form: -H HOST[:PORT], -w RANGE, -c RANGE, -t SECONDS, --rack,
// --slot, --type, -v; with -H no profile is needed. One table of options
// (plugin_options.cpp) fills these and gives the usage text; the profile
// and keywords become the positional arguments the run knows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/command_line.h"

namespace qzn {

struct PluginOptions {
  bool used = false;  // the arguments were options (the first starts with '-')
  // The arguments of the positional form: the profile (or, without one,
  // the word "S7" standing for it) and the keywords.
  std::vector<std::string> arguments;
  // -H, -w, -c: the controller and the ranges, as Host=, Warn=, Crit= give
  // them (and instead of them).
  std::optional<std::string> host, warn, crit;
  bool no_profile = false;  // -H without a profile: the settings below
  // --rack, --slot, --type: without a profile 0, 2 and S7-300 unless given;
  // with one, they replace its values.
  std::optional<std::string> rack, slot, type;
  std::optional<int> timeout_seconds;  // -t: bounds the whole run
  bool verbose = false;                // -v: the trace on standard error
  bool help = false, version = false;  // -h/--help, -V/--version anywhere
  std::optional<std::string> error;    // a usage error, named
};

// The plugin's arguments (argv[1..]). A first argument that does not start
// with '-' is the positional form, taken as it is (used false).
PluginOptions ParsePluginOptions(const std::vector<std::string>& arguments);

// What the options add to the request parsed from their positional
// arguments: the controller, the ranges, no profile.
void ApplyPluginOptions(const PluginOptions& options, Request& request);

// The options' lines of the usage text, from the table.
const std::string& PluginOptionsUsage();

}  // namespace qzn
