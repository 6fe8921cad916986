// Every reading a probe can make, named once: the keyword a sensor's user
// writes, the list name of an exporter's module, the part its values are
// labelled by, and how it is read. The command line and the exporter's
// configuration both plan their probes from this table.
//
// Adding a reading: a row here (readings.cpp); a list is a row of the
// known-list table (szl/known_lists.cpp) besides; a reading of its own way
// is a ReadingId, its S7 function (a file in probe/ behind probe_session.h)
// and its place in the S7 probe's order (probe.cpp); its unit over the Web
// API is a class in web_readings.cpp, named by `web`, in the Web API's
// order of values (readings.cpp).
#pragma once

#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "probe/probe.h"
#include "probe/web_reading.h"

namespace qzn {

struct Reading {
  const char* keyword;    // on the command line ("LED-States")
  const char* list_name;  // in an exporter module's lists ("leds"); nullptr: none
  const char* part;       // the part its values are labelled by ("leds")
  // Which reading of its own way it is; ReadingId::List: one SZL list,
  // chosen by the keyword as on the command line.
  ReadingId id;
  // Over S7 (a file of run/ behind probe_session.h) for a reading of its
  // own way; nullptr: S7 has no source for it. A list is read by the list
  // readings.
  ReadingFunction s7;
  // Read instead of the one list a run chooses (the health run's lists,
  // the stations, the cycle), not beside it (the clock, the tags).
  bool instead_of_list;
  // Its unit over a CPU's Web API (web_readings.cpp); nullptr: the Web API
  // has no source for it.
  MakeWebReading web;
  // How the command line finds the keyword of a reading of its own way: a
  // word of its own (alone, joined with "+", or with "=VALUE"), or, as the
  // first keywords always were, anywhere in the line.
  bool own_word = true;
};

// The row of a reading of its own way.
const Reading& ReadingOf(ReadingId id);

const std::vector<Reading>& Readings();

// The reading of an exporter list name; nullptr for none.
const Reading* ReadingOfListName(std::string_view name);

// The keywords in the order of the table, joined with ", ", and the words
// that choose a list of one's own ("; Szl=ID.INDEX Analyse"): for messages
// that name them all.
const std::string& KeywordsText();

// Whether a part of a word joined with "+" is a keyword.
bool JoinableKeyword(std::string_view part);

// Whether a plan asks for a reading: one of its own way switched on, or a
// list among the plan's lists (a memory list when the selector names it).
bool PlanAsks(const ProbePlan& plan, const Reading& reading);

// The readings a plan asks for that the Web API gives, in the order their
// values are reported, each with its part; and the keywords it has no
// source for.
struct WebReadings {
  std::vector<std::pair<const char*, std::unique_ptr<WebReading>>> readings;
  std::vector<std::string> without_source;
};

WebReadings WebReadingsOf(const ProbePlan& plan);

// The reading added to a plan read part by part (an exporter's module):
// a list as one more part of ProbePlan::each, chosen as the command line
// chooses it; the readings of their own way switched on (the tags come with
// the plan).
void AddToPlan(const Reading& reading, ProbePlan& plan);

}  // namespace qzn
