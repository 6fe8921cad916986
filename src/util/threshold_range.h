// Thresholds in the monitoring-plugins range syntax: "10" (0 to 10), "10:"
// (10 and more), "~:10" (10 and less), "10:20", and "@10:20" (alert inside
// instead of outside).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzn {

struct ThresholdRange {
  double start = 0;  // -infinity for "~"
  double end = 0;    // +infinity when empty
  bool alert_inside = false;
};

// Absent for a text that is no range (or whose start lies above its end).
std::optional<ThresholdRange> ParseThresholdRange(std::string_view text);

// The thresholds of "Warn=" and "Crit=", as given and as parsed.
struct Thresholds {
  std::optional<std::string> warn_text, crit_text;
  std::optional<ThresholdRange> warn, crit;
};

// "Warn=" and "Crit=" parsed; the error names the first that is no range.
Thresholds ParseThresholds(const std::optional<std::string>& warn,
                           const std::optional<std::string>& crit,
                           std::optional<std::string>& error);

// True when the value calls for the alert: outside the range, or inside it
// for "@".
bool Alerts(const ThresholdRange& range, double value);

}  // namespace qzn
