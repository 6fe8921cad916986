// The command line, parsed once: arguments joined into one line of keywords,
// and what the keywords ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/threshold_range.h"
#include "probe/list_choice.h"
#include "probe/probe.h"
#include "szl/walk.h"

namespace qzn {

struct Request {
  // The names the rest of the system knows them by.
  std::string ParamLine;         // arguments 1 to 5 joined
  std::string SensorName;        // for the banner line
  std::string Selector;          // the second word
  std::string profile_argument;  // argument 1 as given, "" without one
  std::string service;           // what the run watches, in words (ServiceName)
  ListSet lists = 0;             // known lists whose keyword stands on the line
  SzlChoice szl;
  bool analyse = false;              // "Analyse"
  bool trace = false;                // "Profiler.Prf"
  bool trace_only_failures = false;  // "Scn=": failed calls go to the trace only
  // The readings of their own way the keywords ask for: "Health" (several
  // lists, one health sensor), "Stations", "Cycle-Time", "Tags", "Clock",
  // "Alarms", "Modules" (also joined, as "Health+Stations").
  ReadingSet readings;
  // "Warn=RANGE", "Crit=RANGE": thresholds of the percentage channels,
  // parsed; the text naming a range that is malformed, reported by the run
  // in the flavours that judge them.
  Thresholds thresholds;
  std::optional<std::string> threshold_error;
  // "Host=ADDRESS": the controller's address instead of the profile's.
  std::optional<std::string> host;
  // "Stations": the failed and faulty field-bus stations of these DP (1-31)
  // and PROFINET (100-115) systems; "Stations=100,1" names them, the
  // default is 1 and 100. The text naming a list that is none, reported by
  // the run.
  // "Tags": the process values of the profile's Tag lines;
  // "Tags=Level,Pressure" names those read.
  std::vector<std::string> tag_names;
  // "Clock" (also as "Clock=WARN[,CRIT]"): the controller's clock against
  // this host's; the ranges judge how far it may be off (a number N is
  // -N:N), and the text naming one that is no range.
  std::optional<Thresholds> clock_limits;
  std::optional<std::string> clock_error;
  std::vector<std::uint16_t> station_systems;
  std::optional<std::string> station_error;
  // A word joining keywords with "+" ("Health+Stations") whose part is no
  // keyword ("Health+stations"), as a usage error: such a part would be
  // left out without a word.
  std::optional<std::string> keyword_error;
  // The first argument after the fifth that no rule uses, as a usage error
  // (the flavours that judge refuse it).
  std::optional<std::string> unused_argument;
};

// arguments: argv[1..] as the platform hands them over.
Request ParseRequest(const std::vector<std::string>& arguments);

// Arguments 1 to 5 (argv[1..5]), each non-empty one joined with a blank and
// the result trimmed after every join. Later arguments are ignored. With
// profile_file_name, of argument 1 only its file name joins the line.
std::string BuildParamLine(const std::vector<std::string>& arguments,
                           bool profile_file_name = false);

// What a run watches, the same in every run of one profile, list and
// address: the profile's file name without its extension, the words that
// choose the lists, and the "Host=" address ("S7-300 Health",
// "Press Memory,Type=Work 10.1.2.3").
std::string ServiceName(const Request& request);

// The sensor's name in the banner line: the last matching keyword wins.
std::string DeriveSensorName(std::string_view param_line);

// The word between the first and the second blank ("" with fewer than two
// blanks, or when the second lies more than 999 characters after the first).
std::string TakeSelector(std::string_view param_line);

// The text of the "QZN Params: " trace line.
std::string ParamTraceText(std::string_view param_line, std::string_view profile_name);

}  // namespace qzn
