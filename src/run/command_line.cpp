#include "run/command_line.h"

#include <algorithm>
#include <utility>

#include "probe/readings.h"
#include "szl/decoders.h"
#include "szl/known_lists.h"
#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {
constexpr std::size_t kMaxArguments = 5;

// The file name of a path: what follows its last "/" or "\\".
std::string_view FileNameOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The keywords QZN added to the sensor's own: they count in any argument,
// also after the fifth.
constexpr std::string_view kAnywhereKeys[] = {"Host=", "Warn=", "Crit=", "Stations=", "Tags=",
                                              "Clock="};

// The word after the first occurrence of key ("Warn=80" gives "80") in the
// parameter line, or else in an argument after the fifth that starts with
// it.
std::optional<std::string> KeyValue(std::string_view line,
                                    const std::vector<std::string>& arguments,
                                    std::string_view key) {
  const std::size_t at = line.find(key);
  if (at != std::string_view::npos) return std::string(Before(line.substr(at + key.size()), " "));
  for (std::size_t i = kMaxArguments; i < arguments.size(); ++i) {
    const std::string argument = Trimmed(arguments[i]);
    if (argument.rfind(key, 0) == 0) {
      return std::string(Before(std::string_view(argument).substr(key.size()), " "));
    }
  }
  return std::nullopt;
}
}  // namespace

namespace {

// The first word after the profile that joins with "+" a part that is no
// keyword, as a usage error.
std::optional<std::string> KeywordError(std::string_view line) {
  bool profile_word = true;
  for (std::string_view rest = line; !rest.empty();) {
    const std::string_view word = Before(rest, " ");
    rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    if (word.empty() || std::exchange(profile_word, false)) continue;
    if (word.find('+') == std::string_view::npos || word.find('=') != std::string_view::npos) {
      continue;
    }
    for (std::string_view parts = word;;) {
      const std::size_t plus = parts.find('+');
      const std::string_view part = parts.substr(0, plus);
      if (!JoinableKeyword(part)) {
        return std::string(word) + ": '" + std::string(part) +
               "' is no keyword (keywords joined with + are written as in the usage, "
               "case matters: Health+Stations)";
      }
      if (plus == std::string_view::npos) break;
      parts.remove_prefix(plus + 1);
    }
  }
  return std::nullopt;
}

// Whether a word after the profile is the keyword, alone, as one part of
// words joined with "+", or with "=" and a value ("Tags=Level").
bool KeywordOnLine(std::string_view line, std::string_view keyword) {
  bool profile_word = true;
  for (std::string_view rest = line; !rest.empty();) {
    const std::string_view word = Before(rest, " ");
    rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    if (word.empty() || std::exchange(profile_word, false)) continue;
    if (word.size() > keyword.size() && word.substr(0, keyword.size()) == keyword &&
        word[keyword.size()] == '=') {
      return true;
    }
    for (std::string_view parts = word;;) {
      const std::size_t plus = parts.find('+');
      if (parts.substr(0, plus) == keyword) return true;
      if (plus == std::string_view::npos) break;
      parts.remove_prefix(plus + 1);
    }
  }
  return false;
}

// "Clock=WARN[,CRIT]": each a range of the offset in seconds; a bare number
// N allows N either way (-N:N).
Thresholds ClockLimits(const std::string& text, std::optional<std::string>& error) {
  const std::size_t comma = text.find(',');
  std::optional<std::string> parts[2] = {
      text.substr(0, comma),
      comma == std::string::npos ? std::optional<std::string>() : text.substr(comma + 1)};
  for (std::optional<std::string>& part : parts) {
    if (!part) continue;
    if (part->empty()) {
      part.reset();
    } else if (part->find_first_not_of("0123456789.") == std::string::npos) {
      part = "-" + *part + ":" + *part;
    }
  }
  std::optional<std::string> range_error;
  Thresholds limits = ParseThresholds(parts[0], parts[1], range_error);
  if (range_error || (!limits.warn && !limits.crit)) {
    error = "Clock=" + text + ": not WARN[,CRIT] ranges of seconds (Clock=60,300)";
  }
  return limits;
}

// The parts of a comma-separated list, each trimmed, empty ones left out.
std::vector<std::string> CommaParts(std::string_view text) {
  std::vector<std::string> parts;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view part = Before(rest, ",");
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    std::string trimmed = Trimmed(std::string(part));
    if (!trimmed.empty()) parts.push_back(std::move(trimmed));
  }
  return parts;
}

}  // namespace

Request ParseRequest(const std::vector<std::string>& arguments) {
  Request request;
  // Keywords come from the arguments: of argument 1, the profile, only its
  // file name counts (a directory named "Memory-site" selects nothing).
  request.ParamLine = BuildParamLine(arguments, true);
  const std::string& line = request.ParamLine;
  request.profile_argument = arguments.empty() ? std::string() : arguments[0];
  request.SensorName = DeriveSensorName(line);
  request.Selector = TakeSelector(line);
  request.lists = ListsNamedIn(line);
  request.szl = ChooseSzlId(request.Selector, request.lists);
  request.analyse = Contains(line, "Analyse");
  request.trace = Contains(line, "Profiler.Prf");
  request.trace_only_failures = Contains(line, "Scn=");
  // The readings of their own way, by their keywords in the table; the
  // tags by theirs or by "Tags=" (below).
  for (const Reading& reading : Readings()) {
    if (reading.id == ReadingId::List || reading.id == ReadingId::Tags) continue;
    request.readings.Set(reading.id, reading.own_word ? KeywordOnLine(line, reading.keyword)
                                                      : Contains(line, reading.keyword));
  }
  request.thresholds = ParseThresholds(KeyValue(line, arguments, "Warn="),
                                       KeyValue(line, arguments, "Crit="), request.threshold_error);
  request.host = KeyValue(line, arguments, "Host=");
  // Tag names may hold blanks ("Tags=Door open,Level") when the word is an
  // argument of its own: taken whole.
  std::optional<std::string> names;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front() && Trimmed(argument).rfind("Tags=", 0) == 0) {
      names = Trimmed(argument).substr(5);
      break;
    }
  }
  if (!names) names = KeyValue(line, arguments, "Tags=");
  if (names) {
    request.readings.Set(ReadingId::Tags);
    request.tag_names = CommaParts(*names);
  } else {
    request.readings.Set(ReadingId::Tags, KeywordOnLine(line, "Tags"));
  }
  if (request.readings.Has(ReadingId::Stations)) {
    request.station_systems = {1, 100};
    if (const std::optional<std::string> systems = KeyValue(line, arguments, "Stations=")) {
      request.station_systems.clear();
      for (std::string_view rest = *systems; !rest.empty();) {
        const std::string_view part = Before(rest, ",");
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        const std::optional<std::int32_t> number = TextToInt(part);
        if (!number || !StationSystemId(*number)) {
          request.station_error = "Stations=" + *systems +
                                  ": not a list of DP (1-31) and PROFINET (100-115) system IDs";
          break;
        }
        AddStationSystem(request.station_systems, static_cast<std::uint16_t>(*number));
      }
      if (request.station_systems.empty() && !request.station_error) {
        request.station_error = "Stations=: no system ID";
      }
    }
  }
  if (const std::optional<std::string> limits = KeyValue(line, arguments, "Clock=")) {
    request.clock_limits = ClockLimits(*limits, request.clock_error);
  }
  request.keyword_error = KeywordError(line);
  request.service = ServiceName(request);
  // Arguments after the fifth carry only the keys that count anywhere
  // (kAnywhereKeys).
  for (std::size_t i = kMaxArguments; i < arguments.size(); ++i) {
    const std::string argument = Trimmed(arguments[i]);
    if (argument.empty()) continue;
    bool used = false;
    for (std::string_view key : kAnywhereKeys) used = used || argument.rfind(key, 0) == 0;
    if (!used && !request.unused_argument) {
      request.unused_argument = "argument " + std::to_string(i + 1) + " '" + argument +
                                "' is used by no rule: keywords stand in arguments 2 to 5, only "
                                "Host=, Warn=, Crit=, Stations=, Tags= and Clock= count anywhere";
    }
  }
  return request;
}

std::string ServiceName(const Request& request) {
  std::string_view profile = FileNameOf(request.profile_argument);
  if (const std::size_t dot = profile.rfind('.'); dot != std::string_view::npos && dot > 0) {
    profile = profile.substr(0, dot);
  }
  std::string service(profile);
  // The words that choose the lists; not those that only judge, trace or
  // say where the controller is (that comes at the end).
  constexpr std::string_view kNotTheLists[] = {"Warn=", "Crit=", "Scn=", "Host=", "Profiler.Prf"};
  bool profile_word = true;
  for (std::string_view rest = request.ParamLine; !rest.empty();) {
    const std::string_view word = Before(rest, " ");
    rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    if (word.empty() || std::exchange(profile_word, false)) continue;
    bool list_word = true;
    for (std::string_view other : kNotTheLists) list_word = list_word && word.rfind(other, 0) != 0;
    if (list_word) service.append(" ").append(word);
  }
  if (request.host) service += " " + *request.host;
  return Trimmed(service);
}

std::string BuildParamLine(const std::vector<std::string>& arguments, bool profile_file_name) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size() && i < kMaxArguments; ++i) {
    const std::string_view argument =
        i == 0 && profile_file_name ? FileNameOf(arguments[0]) : std::string_view(arguments[i]);
    if (argument.empty()) continue;
    line = Trimmed(line + " " + std::string(argument));
  }
  return line;
}

std::string DeriveSensorName(std::string_view param_line) {
  std::string name = "Quarnel";
  for (const KnownList& list : KnownLists()) {
    if (list.sensor_keyword != nullptr && Contains(param_line, list.sensor_keyword)) {
      name = list.sensor_name;
    }
  }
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

std::string ParamTraceText(std::string_view param_line, std::string_view profile_name) {
  std::string_view text = Before(Before(param_line, " #"), " (");
  if (text.substr(0, 4) == "(Par") return std::string();
  if (text.substr(0, 12) == "Profiler.Prf") {
    return std::string(profile_name) + std::string(text.substr(12, 99));
  }
  return std::string(text);
}

}  // namespace qzn
