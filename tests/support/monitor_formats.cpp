/*
 * Checks program output against what monitors accept. A check line is matched as a whole by one
 * regular expression and its metrics one by one by another; levels stay text until the state is
 * computed, which relies on the parser having let only well-formed numbers through. JSON documents
 * go through temporary files to a Python script, whose exit status decides.
 */
#include "support/monitor_formats.h"

#include <algorithm>
#include <regex>

#include "support/process.h"

namespace qzn::test {

namespace {

// A level: "80", "-5.5" or "10:90".
std::optional<std::pair<double, double>> Level(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t colon = text.find(':');
  // A lone number is an upper level, with -1e300 as a lower bound no real value falls below: "80"
  // becomes -1e300 to 80.
  if (colon == std::string::npos) return std::make_pair(-1e300, std::stod(text));
  return std::make_pair(std::stod(text.substr(0, colon)), std::stod(text.substr(colon + 1)));
}

// Both comparisons are strict: "10:90" is broken by 9.9 and 90.1, but not by 10 or 90. An empty
// level is never broken.
bool Breaks(const std::string& level, double value) {
  const auto range = Level(level);
  return range && (value < range->first || value > range->second);
}

}  // namespace

std::optional<CheckmkLine> ParseCheckmkLine(const std::string& output, std::string& why) {
  static const std::string kNumber = "-?[0-9]+(?:\\.[0-9]+)?";
  static const std::string kLevel = "(?:" + kNumber + "(?::" + kNumber + ")?)?";
  // Windows programs end their lines with CR LF.
  static const std::regex kLine(std::string("([0-3P]) \"([^\"\r\n]+)\" (\\S+) ([^\r\n]+)") +
                                (UnderWine() ? "\r\n" : "\n"));
  // The levels part is all or nothing: "t=5" and "t=5;80;90;;" match, "t=5;80;90" does not.
  static const std::regex kMetric("([a-z0-9_]+)=(" + kNumber + ")(?:;(" + kLevel + ");(" + kLevel +
                                  ");(" + kNumber + ")?;(" + kNumber + ")?)?");
  std::smatch parts;
  if (!std::regex_match(output, parts, kLine)) {
    why = "not one local check line: [" + output + "]";
    return std::nullopt;
  }
  CheckmkLine line;
  line.state = parts[1];
  line.service = parts[2];
  line.text = parts[4];
  const std::string metrics = parts[3];
  if (metrics != "-") {
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = metrics.find('|', from);
      // For the last metric bar is npos, and substr cuts the huge length at the end of the string.
      // A trailing "|" leaves an empty metric, which is refused.
      const std::string metric = metrics.substr(from, bar - from);
      std::smatch m;
      if (!std::regex_match(metric, m, kMetric)) {
        why = "not a metric: [" + metric + "] in [" + output + "]";
        return std::nullopt;
      }
      line.metrics.push_back({m[1], std::stod(m[2]), m[3], m[4], m[5], m[6]});
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
  }
  std::vector<std::string> names;
  for (const CheckmkMetric& metric : line.metrics) names.push_back(metric.name);
  // Sorted because adjacent_find compares neighbours only.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    why = "a metric name twice: [" + output + "]";
    return std::nullopt;
  }
  if (line.text.front() == ' ' || line.service.front() == ' ') {
    why = "a part starts with a blank: [" + output + "]";
    return std::nullopt;
  }
  return line;
}

int CheckmkComputedState(const CheckmkLine& line) {
  int state = 0;
  for (const CheckmkMetric& metric : line.metrics) {
    // Critical is tested first, and max keeps a later warning from lowering a 2. A value of 85
    // with levels 80 and 90 gives 1.
    if (Breaks(metric.crit, metric.value)) {
      state = 2;
    } else if (Breaks(metric.warn, metric.value)) {
      state = std::max(state, 1);
    }
  }
  return state;
}

std::string SchemaErrors(const std::vector<std::string>& documents) {
  TempDir dir;
  std::vector<std::string> args = {QZN_SOURCE_DIR "/tests/json/validate.py",
                                   QZN_SOURCE_DIR "/doc/qzn-json.schema.json"};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string name = "document" + std::to_string(i) + ".json";
    dir.Write(name, documents[i]);
    args.push_back(dir.File(name));
  }
  ProcessOptions options;
  options.timeout_seconds = 60;
  const ProcessResult result = RunProcess("/usr/bin/python3", args, options);
  if (result.exit_status == 0) return std::string();
  std::string errors = result.out + result.err;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // The directory is gone after the return, so the content of each document the errors name is
    // appended here.
    if (errors.find("document" + std::to_string(i) + ".json") != std::string::npos) {
      errors += "\ndocument" + std::to_string(i) + ".json: " + documents[i];
    }
  }
  return errors.empty() ? "the validator failed to run" : errors;
}

}  // namespace qzn::test
