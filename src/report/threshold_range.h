// Thresholds in the monitoring-plugins range syntax: "10" (0 to 10), "10:"
// (10 and more), "~:10" (10 and less), "10:20", and "@10:20" (alert inside
// instead of outside).
#pragma once

#include <optional>
#include <string_view>

namespace qzn {

struct ThresholdRange {
  double start = 0;  // -infinity for "~"
  double end = 0;    // +infinity when empty
  bool alert_inside = false;
};

// Absent for a text that is no range (or whose start lies above its end).
std::optional<ThresholdRange> ParseThresholdRange(std::string_view text);

// True when the value calls for the alert: outside the range, or inside it
// for "@".
bool Alerts(const ThresholdRange& range, double value);

}  // namespace qzn
