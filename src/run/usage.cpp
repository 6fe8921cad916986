/*
 * Builds the help and version texts for each output flavour and answers a command line that asks
 * for nothing else. The usage template's placeholders are filled from the flavour's format, and
 * its line ends are converted last, so that inserted text is converted too.
 */
#include "run/usage.h"

#include "platform/platform.h"
#include "report/formats.h"
#include "run/plugin_options.h"
#include "run/usage_text.h"
#include "util/version.h"

namespace qzn {

namespace {

// Replaces every occurrence in place. The search resumes behind the inserted value, so a value
// that contains the key does not loop; the key itself must not be empty.
void Replace(std::string& text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// The plugin's options: the synopsis, then each option's lines from the
// table of options.
const std::string& PluginOptionsText() {
  // Still holds {program}, which UsageText fills in after inserting this text.
  static const std::string text =
      "\n"
      "Options (instead of the positional form; then no profile is needed with -H):\n"
      "  {program} [-H HOST[:PORT]] [-w RANGE] [-c RANGE] [-t SECONDS] [--rack N]\n"
      "            [--slot N] [--type TYPE] [-v] [PROFILE] KEYWORD [WORD]...\n" +
      PluginOptionsUsage() + "  with no argument: this text (exit status 3)\n";
  return text;
}

const char* ExitStatusOf(ExitConvention convention) {
  switch (convention) {
    case ExitConvention::PluginState:
      return "  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for --help and --version)";
    case ExitConvention::UpDown:
      return "  0 Up; 1 Down: a failure, or no statistic (Message.Error says why)";
    case ExitConvention::StateInOutput:
      return "  0 the state is in the output, failures included; 1 the run was ended\n"
             "  (a signal), or a failure that ends the process (the reason on\n"
             "  standard error)";
    // Leaves the switch for the text below, which also serves as the fallback.
    case ExitConvention::Document:
      break;
  }
  return "  0 the document was written, errors included; 1 a failure that ends\n"
         "  the process (the reason on standard error)";
}

// Expects bare LF in the text: an existing CR would be kept, and with CRLF as the line end it
// would be doubled.
std::string WithLineEnds(const std::string& text, const std::string& line_end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += line_end;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

const char* ProgramName(OutputFlavour flavour) {
  return FormatOf(flavour).program;
}

std::string UsageText(OutputFlavour flavour, const std::string& line_end) {
  std::string text = kUsageText;
  // The monitoring-plugin options, for the plugin.
  Replace(text, "{options}",
          FormatOf(flavour).convention == ExitConvention::PluginState ? PluginOptionsText() : std::string());
  // Must follow the {options} step, as the plugin's options bring in another {program}.
  Replace(text, "{program}", ProgramName(flavour));
  Replace(text, "{format}", FormatOf(flavour).prints);
  Replace(text, "{exit_status}", ExitStatusOf(FormatOf(flavour).convention));
  return WithLineEnds(text, line_end);
}

std::string VersionText(OutputFlavour flavour, const std::string& line_end) {
  return std::string(ProgramName(flavour)) + " " + kVersion + " (" + kVersionDate +
         "), Snap7 of " + kSnap7Version + line_end;
}

std::optional<InfoAnswer> InfoRequested(const std::vector<std::string>& arguments,
                                        OutputFlavour flavour) {
  // Answers only a sole argument. "--help" beside other words gives no answer here, and RunSensor
  // goes on to parse the arguments.
  if (arguments.size() != 1) return std::nullopt;
  // The formats of Linux monitors end lines as the platform does.
  const std::string line_end = PlatformLineEnds(flavour) ? platform::PluginLineEnd() : "\r\n";
  // A plugin's help is no check result, so it ends as UNKNOWN (3) rather than OK; the other
  // flavours return 0.
  const int status = FormatOf(flavour).convention == ExitConvention::PluginState ? 3 : 0;
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    return InfoAnswer{UsageText(flavour, line_end), status};
  }
  if (arguments[0] == "--version" || arguments[0] == "-V") {
    return InfoAnswer{VersionText(flavour, line_end), status};
  }
  return std::nullopt;
}

}  // namespace qzn
