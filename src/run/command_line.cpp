#include "run/command_line.h"

#include "report/monitor_output.h"
#include "run/convert.h"

namespace qzn {

namespace {
constexpr std::size_t kMaxArguments = 5;

// The text before the first occurrence of the marker, or all of it.
std::string_view Before(std::string_view text, std::string_view marker) {
  return text.substr(0, text.find(marker));
}
}  // namespace

std::string BuildParamLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size() && i < kMaxArguments; ++i) {
    if (arguments[i].empty()) continue;
    line = Trimmed(line + " " + arguments[i]);
  }
  return line;
}

std::string DeriveSensorName(std::string_view param_line) {
  std::string name = "Quarnel";
  if (Contains(param_line, " LED-States")) name = "Pellino";
  if (Contains(param_line, "-Memory")) name = "Torvik";
  if (Contains(param_line, "-Areas")) name = "Quendal";
  if (Contains(param_line, "Block")) name = "Varnet";
  return name;
}

std::string TakeSelector(std::string_view param_line) {
  const std::size_t first = param_line.find(' ');
  if (first == std::string_view::npos) return std::string();
  const std::string_view searched = param_line.substr(first + 1, 999);
  const std::size_t second = searched.find(' ');
  if (second == std::string_view::npos) return std::string();
  return std::string(searched.substr(0, second));
}

std::int32_t ChooseSzlId(std::string_view selector, std::string_view param_line) {
  std::int32_t id = 0;
  const std::size_t szl = selector.find("Szl=");
  if (szl != std::string_view::npos) {
    const std::string t = "0" + std::string(selector.substr(szl + 4, 99));
    const std::size_t point = t.find('.');
    // Without a point the high part is the empty text, which is no number.
    const std::int32_t high =
        TextToIntOrFail(point == std::string::npos ? std::string_view() : Before(t, "."));
    std::int32_t low = 0;
    if (point != std::string::npos) {
      const std::string u = "0" + t.substr(point + 1, 99) + ",";
      low = TextToIntOrFail(Before(u, ","));
    }
    id = static_cast<std::int32_t>(static_cast<std::uint32_t>(high) * 256u +
                                   static_cast<std::uint32_t>(low));
  }
  if (Contains(param_line, " LED-States")) id = 0x0019;
  if (Contains(param_line, "Memory")) id = 0x0013;
  if (Contains(param_line, "Sys-Areas")) id = 0x0014;
  if (Contains(param_line, "Block-Types")) id = 0x0015;
  return id;
}

std::string ParamTraceText(std::string_view param_line, std::string_view profile_name) {
  std::string_view text = Before(Before(param_line, " #"), " (");
  if (text.substr(0, 4) == "(Par") return std::string();
  if (text.substr(0, 12) == "Profiler.Prf") {
    return std::string(profile_name) + std::string(text.substr(12, 99));
  }
  return std::string(text);
}

}  // namespace qzn
