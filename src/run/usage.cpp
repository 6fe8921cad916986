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
  }
  return "";
}

const char* ExitStatusOf(OutputFlavour flavour) {
  switch (flavour) {
    case OutputFlavour::NagiosPlugin:
      return "  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for --help and --version)";
    case OutputFlavour::StatisticLines:
      return "  0 Up; 1 Down: a failure, or no statistic (Message.Error says why)";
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
  const std::string line_end =
      flavour == OutputFlavour::NagiosPlugin ? platform::PluginLineEnd() : "\r\n";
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
