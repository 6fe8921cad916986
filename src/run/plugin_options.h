// The monitoring-plugin options of check_qzn (qzn-nagios), beside its
// positional form: -H HOST[:PORT], -w RANGE, -c RANGE, -t SECONDS, --rack,
// --slot, --type, -v; with -H no profile is needed. Parsed once into the
// positional arguments the run knows, and what they add.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzn {

struct PluginOptions {
  bool used = false;  // the arguments were options (the first starts with '-')
  // The arguments of the positional form: the profile (or, without one,
  // the word "S7" standing for it), the keywords, Host=, Warn=, Crit=.
  std::vector<std::string> arguments;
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

}  // namespace qzn
