// The exporter's texts from outside: the query string of /probe (the target
// through the address parser and the allow-list), and channel names, units,
// measurements of any key, labels and number, facts and failure texts as a
// probe's answer writes them. Every line of
// the answer must stay a comment or a sample whose label values are quoted
// and escaped, whatever the texts hold; a line that is neither aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exporter/config.h"
#include "exporter/metrics.h"
#include "exporter/http_query.h"
#include "plc/address.h"

namespace {

bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// name{label="value",...} number
bool SampleLine(const std::string& line) {
  std::size_t i = 0;
  if (i >= line.size() || !NameChar(line[i], true)) return false;
  while (i < line.size() && NameChar(line[i], false)) ++i;
  if (i < line.size() && line[i] == '{') {
    ++i;
    for (;;) {
      if (i >= line.size() || !NameChar(line[i], true)) return false;
      while (i < line.size() && NameChar(line[i], false)) ++i;
      if (line.compare(i, 2, "=\"") != 0) return false;
      i += 2;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\') {
          if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"' && line[i + 1] != 'n')) {
            return false;
          }
          ++i;
        }
        ++i;
      }
      if (i >= line.size()) return false;
      ++i;
      if (i < line.size() && line[i] == ',') {
        ++i;
        continue;
      }
      if (i < line.size() && line[i] == '}') {
        ++i;
        break;
      }
      return false;
    }
  }
  if (i >= line.size() || line[i] != ' ') return false;
  char* end = nullptr;
  const std::string value = line.substr(i + 1);
  std::strtod(value.c_str(), &end);
  return !value.empty() && *end == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  using namespace qzn::exporter;
  // The query string: the first line.
  const std::string query = input.substr(0, input.find('\n'));
  std::string error;
  static const Config config = ParseConfig(
      "modules:\n  m:\n    lists: [health]\nallowed_targets: [10.0.0.0/8, plc.example]\n");
  if (const std::optional<std::string> target = QueryValue(query, "target", error)) {
    std::string why;
    if (const std::optional<qzn::PlcAddress> address = qzn::ParsePlcAddress(*target, why)) {
      TargetAllowed(config, address->host);
    }
  }
  // The rest: records of part, name, value, unit, separated by NUL.
  ProbeMetrics metrics;
  std::size_t at = query.size();
  std::string fields[4];
  int field = 0;
  for (std::size_t i = at; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != '\0') continue;
    fields[field++] = input.substr(at, i - at);
    at = i + 1;
    if (field == 4) {
      field = 0;
      metrics.Part(fields[0]);
      // A measurement of any key (the first field), labels and number.
      qzn::Channel channel = qzn::WalkOutput::Measurement(
          "", {{"led", fields[1]}, {"kind", fields[3]}}, fields[1], 0, qzn::Unit::Percent,
          fields[3]);
      channel.key = fields[0];
      channel.value = fields[2];
      channel.number = std::strtod(fields[2].c_str(), nullptr);
      if (fields[0] == "tag") channel.tag = fields[1];
      metrics.Channel(channel);
      metrics.Info(channel);
      metrics.TagFailed(fields[1]);
      metrics.List({static_cast<std::int32_t>(fields[2].size()), 0, qzn::ListOutcome::Refused});
    }
  }
  if (field == 2) metrics.Error(fields[0], qzn::Failure::NoData, fields[1]);
  const std::string text = metrics.Text(0.5);
  for (std::size_t line_at = 0; line_at < text.size();) {
    const std::size_t end = text.find('\n', line_at);
    if (end == std::string::npos) std::abort();  // every line ends
    const std::string line = text.substr(line_at, end - line_at);
    line_at = end + 1;
    if (line.rfind("# ", 0) == 0) continue;
    if (!SampleLine(line)) std::abort();
  }
  return 0;
}
