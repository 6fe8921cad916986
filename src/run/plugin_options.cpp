#include "run/plugin_options.h"

#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {

// A profile names a file: it ends with ".Prf" (any case) or holds a path.
bool ProfileWord(const std::string& word) {
  // A path separator is enough, whatever the extension, so "plants/press" counts as a profile.
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos) return true;
  if (word.size() < 4) return false;
  std::string end = word.substr(word.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".prf";
}

// One option: its names, whether it takes a value, what it fills, and its
// lines of the usage text ("" when another row's lines tell it).
struct Option {
  const char* short_name;  // "-H"; "" for none
  const char* long_name;   // "--hostname"
  bool takes_value;
  // Fills the options from the value (or from the option's presence); the
  // text of a usage error, or "".
  std::string (*fill)(PluginOptions& options, const std::string& value);
  const char* usage;
};

const Option kOptions[] = {
    {"-H", "--hostname", true,
     [](PluginOptions& o, const std::string& v) { return o.host = v, std::string(); },
     "  -H, --hostname HOST[:PORT]  the controller (Host=); without a profile\n"
     "                 rack 0, slot 2, an S7-300's CPU, a PG connection\n"},
    {"-w", "--warning", true,
     [](PluginOptions& o, const std::string& v) { return o.warn = v, std::string(); },
     "  -w, --warning RANGE, -c, --critical RANGE   as Warn= and Crit=\n"},
    {"-c", "--critical", true,
     [](PluginOptions& o, const std::string& v) { return o.crit = v, std::string(); }, ""},
    {"-t", "--timeout", true,
     [](PluginOptions& o, const std::string& v) {
       const std::optional<std::int32_t> seconds = TextToInt(v);
       if (!seconds || *seconds < 1 || *seconds > 3600) {
         return "-t " + v + ": not a number of seconds from 1 to 3600";
       }
       o.timeout_seconds = *seconds;
       return std::string();
     },
     "  -t, --timeout SECONDS       bounds the whole run (default 25)\n"},
    {"", "--rack", true,
     [](PluginOptions& o, const std::string& v) { return o.rack = v, std::string(); },
     "  --rack N, --slot N, --type TYPE   the profile's SPS-Rack, SPS-Slot,\n"
     "                 SPS-Type (LOGO! needs a profile for its TSAPs)\n"},
    {"", "--slot", true,
     [](PluginOptions& o, const std::string& v) { return o.slot = v, std::string(); }, ""},
    {"", "--type", true,
     [](PluginOptions& o, const std::string& v) { return o.type = v, std::string(); }, ""},
    {"-v", "--verbose", false,
     [](PluginOptions& o, const std::string&) { return o.verbose = true, std::string(); },
     "  -v, --verbose  the run's trace on standard error\n"},
    {"-h", "--help", false,
     [](PluginOptions& o, const std::string&) { return o.help = true, std::string(); }, ""},
    {"-V", "--version", false,
     [](PluginOptions& o, const std::string&) { return o.version = true, std::string(); }, ""},
};

// The option an argument is, and its value: "-H x", "-Hx", "--hostname=x",
// "--hostname x" (taking the next argument). Null for none.
const Option* Match(const std::vector<std::string>& arguments, std::size_t& i,
                    std::optional<std::string>& value, std::string& error) {
  const std::string& argument = arguments[i];
  for (const Option& option : kOptions) {
    const std::string short_name = option.short_name;
    const std::string long_name = option.long_name;
    if (!option.takes_value) {
      if (argument == long_name || (!short_name.empty() && argument == short_name)) return &option;
      continue;
    }
    if (argument == long_name || (!short_name.empty() && argument == short_name)) {
      if (i + 1 >= arguments.size()) {
        error = argument + " needs a value";
        value = std::string();
        return &option;
      }
      value = arguments[++i];
      return &option;
    }
    if (argument.rfind(long_name + "=", 0) == 0) {
      value = argument.substr(long_name.size() + 1);
      return &option;
    }
    if (!short_name.empty() && argument.size() > 2 && argument.rfind(short_name, 0) == 0 &&
        argument[1] != '-') {
      value = argument.substr(2);
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

const std::string& PluginOptionsUsage() {
  static const std::string text = [] {
    std::string lines;
    for (const Option& option : kOptions) lines += option.usage;
    return lines;
  }();
  return text;
}

PluginOptions ParsePluginOptions(const std::vector<std::string>& arguments) {
  PluginOptions options;
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '-') {
    options.arguments = arguments;
    return options;
  }
  options.used = true;
  std::vector<std::string> words;
  const auto fail = [&](const std::string& why) {
    if (!options.error && !why.empty()) options.error = why;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    if (argument[0] != '-' || argument == "-") {
      words.push_back(argument);
      continue;
    }
    std::optional<std::string> value;
    std::string error;
    const Option* option = Match(arguments, i, value, error);
    if (option == nullptr) {
      fail("unknown option " + argument + " (check_qzn --help)");
    } else if (!error.empty()) {
      fail(error);
    } else {
      fail(option->fill(options, value.value_or(std::string())));
    }
  }
  // Without -H the first word is the profile; with it, only a word that
  // names a file is.
  const bool profile = !words.empty() && (!options.host || ProfileWord(words[0]));
  if (!profile && !options.host) {
    fail("no profile and no -H HOST: one of them names the controller");
  }
  options.no_profile = !profile;
  options.arguments.push_back(profile ? words[0] : std::string("S7"));
  std::vector<std::string> keywords(words.begin() + (profile ? 1 : 0), words.end());
  if (keywords.empty()) {
    fail(options.host ? "no keyword: what to read (Health, LED-States, ...; check_qzn --help)"
                      : "no keyword after the profile '" + words[0] +
                            "' (without -H HOST the first word names the profile)");
  }
  // The selector is the second word and ends the summary: a tag as the
  // third when only one keyword is given.
  if (keywords.size() == 1) keywords.push_back("#1");
  for (std::size_t i = 0; i < keywords.size() && i < 4; ++i) options.arguments.push_back(keywords[i]);
  if (keywords.size() > 4) fail("more than four keywords");
  return options;
}

void ApplyPluginOptions(const PluginOptions& options, Request& request) {
  if (options.host) request.host = options.host;
  if (options.warn || options.crit) {
    // An option replaces its key's word; the other key's word stays.
    const std::optional<std::string> warn = options.warn ? options.warn : request.thresholds.warn_text;
    const std::optional<std::string> crit = options.crit ? options.crit : request.thresholds.crit_text;
    request.threshold_error.reset();
    request.thresholds = ParseThresholds(warn, crit, request.threshold_error);
  }
  if (options.no_profile) {
    // "S7" stood for the profile's word; there is no profile.
    request.profile_argument.clear();
  }
  request.service = ServiceName(request);
}

}  // namespace qzn
