// The command line: arguments joined into one line of keywords, and what the
// keywords select.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzn {

// Keyword tests are case-sensitive substring searches.
inline bool Contains(std::string_view text, std::string_view keyword) {
  return text.find(keyword) != std::string_view::npos;
}

// Arguments 1 to 5 (argv[1..5]), each non-empty one joined with a blank and
// the result trimmed after every join. Later arguments are ignored.
std::string BuildParamLine(const std::vector<std::string>& arguments);

// The sensor's name in the banner line: the last matching keyword wins.
std::string DeriveSensorName(std::string_view param_line);

// The word between the first and the second blank ("" with fewer than two
// blanks, or when the second lies more than 999 characters after the first).
std::string TakeSelector(std::string_view param_line);

// The SZL ID from "Szl=high.low" in the selector and the keywords of the
// line; a part of "Szl=" that is not a number ends the process.
std::int32_t ChooseSzlId(std::string_view selector, std::string_view param_line);

// The text of the "QZN Params: " trace line.
std::string ParamTraceText(std::string_view param_line, std::string_view profile_name);

}  // namespace qzn
