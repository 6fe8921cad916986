/*
 * Parses range texts into two inclusive bounds and judges values against them. ParseThresholds
 * keeps each given text beside its parsed range, so a text that fails stays known while its range
 * is absent.
 */
#include "util/threshold_range.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>

namespace qzn {

namespace {

// A whole decimal number (sign, digits, one point); nothing else.
std::optional<double> Number(std::string_view text) {
  // Forty characters keep the value far below a double's maximum, so strtod gives no infinity.
  if (text.empty() || text.size() > 40) return std::nullopt;
  std::size_t digits = 0;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else if (!((c == '-' || c == '+') && i == 0)) {
      return std::nullopt;
    }
  }
  // Refuses a lone sign or point, and "1.2.3".
  if (digits == 0 || points > 1) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace

std::optional<ThresholdRange> ParseThresholdRange(std::string_view text) {
  ThresholdRange range;
  if (!text.empty() && text[0] == '@') {
    range.alert_inside = true;
    text.remove_prefix(1);
  }
  const std::size_t colon = text.find(':');
  // Without a colon the text is the end: "10" means 0 to 10, and "-5" fails the order check below.
  const std::string_view start = colon == std::string_view::npos ? "0" : text.substr(0, colon);
  const std::string_view end = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (start == "~") {
    range.start = -std::numeric_limits<double>::infinity();
  } else if (const auto value = Number(start)) {
    range.start = *value;
  } else {
    return std::nullopt;
  }
  // The end may be empty after a colon; ":10" was refused above, its start being no number.
  if (end.empty() && colon != std::string_view::npos) {
    range.end = std::numeric_limits<double>::infinity();
  } else if (const auto value = Number(end)) {
    range.end = *value;
  } else {
    return std::nullopt;
  }
  if (range.start > range.end) return std::nullopt;
  return range;
}

bool Alerts(const ThresholdRange& range, double value) {
  const bool inside = value >= range.start && value <= range.end;
  // The bounds belong to the range: 20 is quiet for "10:20" and alerts for "@10:20".
  return range.alert_inside ? inside : !inside;
}

Thresholds ParseThresholds(const std::optional<std::string>& warn,
                           const std::optional<std::string>& crit,
                           std::optional<std::string>& error) {
  Thresholds thresholds;
  thresholds.warn_text = warn;
  thresholds.crit_text = crit;
  for (const auto& [key, text, range] : {std::tuple{"Warn=", &warn, &thresholds.warn},
                                         std::tuple{"Crit=", &crit, &thresholds.crit}}) {
    if (!*text) continue;
    *range = ParseThresholdRange(**text);
    // An error already set, by "Warn=" or the caller, is kept.
    if (!*range && !error) error = std::string(key) + **text + ": not a valid range";
  }
  return thresholds;
}

}  // namespace qzn
