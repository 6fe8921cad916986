#include "run/usage.h"

#include "platform/platform.h"
#include "run/usage_text.h"
#include "util/version.h"

namespace qzn {

namespace {

void Replace(std::string& text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

const char* FormatOf(OutputFlavour flavour) {
  switch (flavour) {
    case OutputFlavour::Xml:
      return "a PRTG \"EXE/Script Advanced\" XML document";
    case OutputFlavour::StatisticLines:
      return "\"Message.\"/\"Statistic.\" lines (SolarWinds SAM)";
    case OutputFlavour::ContextLines:
      return "\"ConText.\" lines";
    case OutputFlavour::NagiosPlugin:
      return "a monitoring plugin's status line, performance data and long output\n"
             "(Nagios, Icinga, Naemon, Checkmk MRPE)";
    case OutputFlavour::CheckmkLocal:
      return "the line of a Checkmk local check:\n"
             "<state> \"S7 <profile> <lists>\" <metrics> <text>";
    case OutputFlavour::Json:
      return "one JSON document (schema: qzn-json.schema.json)";
  }
  return "";
}

const char* ExitStatusOf(OutputFlavour flavour) {
  switch (flavour) {
    case OutputFlavour::NagiosPlugin:
      return "  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for --help and --version)";
    case OutputFlavour::StatisticLines:
      return "  0 Up; 1 Down: a failure, or no statistic (Message.Error says why)";
    case OutputFlavour::CheckmkLocal:
    case OutputFlavour::Json:
      return "  0 the state is in the output, failures included; 1 the run was ended\n"
             "  (a signal), or a failure that ends the process (the reason on\n"
             "  standard error)";
    default:
      return "  0 the document was written, errors included; 1 a failure that ends\n"
             "  the process (the reason on standard error)";
  }
}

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
  switch (flavour) {
    case OutputFlavour::Xml:
      return "qzn";
    case OutputFlavour::StatisticLines:
      return "qzn-statistic";
    case OutputFlavour::ContextLines:
      return "qzn-context";
    case OutputFlavour::NagiosPlugin:
      return "qzn-nagios";
    case OutputFlavour::CheckmkLocal:
      return "qzn-checkmk";
    case OutputFlavour::Json:
      return "qzn-json";
  }
  return "qzn";
}

std::string UsageText(OutputFlavour flavour, const std::string& line_end) {
  std::string text = kUsageText;
  Replace(text, "{program}", ProgramName(flavour));
  Replace(text, "{format}", FormatOf(flavour));
  Replace(text, "{exit_status}", ExitStatusOf(flavour));
  return WithLineEnds(text, line_end);
}

std::string VersionText(OutputFlavour flavour, const std::string& line_end) {
  return std::string(ProgramName(flavour)) + " " + kVersion + " (" + kVersionDate +
         "), Snap7 of node-snap7 1.0.9 with QZN's patches" + line_end;
}

std::optional<InfoAnswer> InfoRequested(const std::vector<std::string>& arguments,
                                        OutputFlavour flavour) {
  if (arguments.size() != 1) return std::nullopt;
  // The formats of Linux monitors end lines as the platform does.
  const bool platform_lines = flavour == OutputFlavour::NagiosPlugin ||
                              flavour == OutputFlavour::CheckmkLocal ||
                              flavour == OutputFlavour::Json;
  const std::string line_end = platform_lines ? platform::PluginLineEnd() : "\r\n";
  const int status = flavour == OutputFlavour::NagiosPlugin ? 3 : 0;
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    return InfoAnswer{UsageText(flavour, line_end), status};
  }
  if (arguments[0] == "--version" || arguments[0] == "-V") {
    return InfoAnswer{VersionText(flavour, line_end), status};
  }
  return std::nullopt;
}

}  // namespace qzn
