/*
 * Keeps one table of readings and answers from it which keyword or list name means what, what a
 * plan asks for, and which Web API units serve it. AddToPlan writes a reading into a plan, and
 * PlanAsks and WebReadingsOf read plans back. Entries are passed around as pointers into the table
 * and compared by address, so callers must hand in the table's own entries, not copies.
 */
#include "run/readings.h"

#include <algorithm>

#include "run/command_line.h"
#include "szl/known_lists.h"
#include "util/text.h"

namespace qzn {

const std::vector<Reading>& Readings() {
  // Built on first use and constant afterwards, so pointers to its entries stay valid. The row
  // order is the order of the keyword text and of the names without a Web API source. A null
  // factory marks a reading the Web API cannot serve; a new factory must also be entered in
  // kReportOrder, or its reading is dropped without a message.
  static const std::vector<Reading> readings = {
      {"Health", "health", "health", ReadingWay::Health, MakeWebHealth},
      {"Stations", "stations", "stations", ReadingWay::Stations, nullptr},
      {"Cycle-Time", "cycle", "cycle", ReadingWay::CycleTime, MakeWebCycleTime},
      {"Tags", "tags", "tags", ReadingWay::Tags, MakeWebTags},
      {"Clock", "clock", "clock", ReadingWay::Clock, MakeWebClock},
      // Over a CPU's Web API only.
      {"Alarms", "alarms", "alarms", ReadingWay::Alarms, MakeWebAlarms},
      {"Modules", "modules", "modules", ReadingWay::Modules, MakeWebModules},
      {"LED-States", "leds", "leds", ReadingWay::List, MakeWebLeds},
      {"CPU-State", "cpu", "cpu", ReadingWay::List, MakeWebCpuState},
      {"Module-Id", "module", "module", ReadingWay::List, MakeWebModuleId},
      {"Diag-Buffer", "diag", "diag", ReadingWay::List, MakeWebDiagBuffer},
      {"Protection", "protection", "protection", ReadingWay::List, MakeWebProtection},
      {"Connections", "connections", "connections", ReadingWay::List, nullptr},
      {"Working-Memory", "memory", "memory work", ReadingWay::List, MakeWebWorkMemory},
      {"Loading-Memory", "load-memory", "memory load", ReadingWay::List, MakeWebLoadMemory},
      {"Eprom-Memory", nullptr, "memory eprom", ReadingWay::List, nullptr},
      {"Sys-Areas", "sys-areas", "sys-areas", ReadingWay::List, nullptr},
      {"Block-Types", "block-types", "block-types", ReadingWay::List, nullptr},
  };
  return readings;
}

const Reading* ReadingOfListName(std::string_view name) {
  for (const Reading& reading : Readings()) {
    // The null check comes first because a string_view cannot be compared with a null pointer;
    // "Eprom-Memory" has no list name and is never found here.
    if (reading.list_name != nullptr && name == reading.list_name) return &reading;
  }
  return nullptr;
}

// Gives "Health, Stations, ..., Block-Types; Szl=ID.INDEX Analyse", joined once from the table, so
// a new row appears in it without a change here.
const std::string& KeywordsText() {
  static const std::string text = [] {
    std::string keywords;
    for (const Reading& reading : Readings()) {
      keywords += (keywords.empty() ? "" : ", ") + std::string(reading.keyword);
    }
    return keywords + "; Szl=ID.INDEX Analyse";
  }();
  return text;
}

// The whole word must match, case included. The known lists' keywords are trimmed before the
// comparison, as they may carry blanks that a single word lacks.
bool JoinableKeyword(std::string_view part) {
  if (part == "Analyse") return true;
  for (const Reading& reading : Readings()) {
    if (part == reading.keyword) return true;
  }
  // The lists' own words ("Memory") join too.
  for (const KnownList& list : KnownLists()) {
    if (list.keyword != nullptr && Trimmed(list.keyword) == part) return true;
  }
  return false;
}

// Looks at the plan's flags, tags and list set, but not at plan.each: a list reading added by
// AddToPlan is not seen here, and WebReadingsOf walks those entries itself.
bool PlanAsks(const ProbePlan& plan, const Reading& reading) {
  switch (reading.way) {
    case ReadingWay::Health:
      return plan.health;
    case ReadingWay::Stations:
      return plan.stations;
    case ReadingWay::CycleTime:
      return plan.cycle_time;
    case ReadingWay::Tags:
      return !plan.tags.empty();
    case ReadingWay::Clock:
      return plan.clock;
    case ReadingWay::Alarms:
      return plan.alarms;
    case ReadingWay::Modules:
      return plan.modules;
    case ReadingWay::List: {
      // The memory keywords share one list; the selector says which.
      const bool memory = std::string_view(reading.part).rfind("memory ", 0) == 0;
      // With "Loading-Memory" as the selector, the shared list bit is set for "Working-Memory"
      // too, but the selector lacks that word, so only the loading memory counts as asked for.
      // Other lists need the bit alone.
      return (plan.lists & ListsNamedIn(" " + std::string(reading.keyword))) != 0 &&
             (!memory || Contains(plan.selector, reading.keyword));
    }
  }
  return false;
}

namespace {

// The order of the Web API's values in a run of several readings.
const MakeWebReading kReportOrder[] = {
    MakeWebHealth,     MakeWebCpuState,   MakeWebProtection, MakeWebModuleId, MakeWebDiagBuffer,
    MakeWebLeds,       MakeWebClock,      MakeWebCycleTime,  MakeWebWorkMemory,
    MakeWebLoadMemory, MakeWebAlarms,     MakeWebModules,    MakeWebTags,
};

}  // namespace

WebReadings WebReadingsOf(const ProbePlan& plan) {
  WebReadings web;
  std::vector<const Reading*> asked;
  // Collects a reading once, even when both the plan's list set and plan.each name it; identity is
  // the entry's address.
  const auto ask = [&](const Reading& reading, const std::string& name) {
    if (reading.web == nullptr) {
      web.without_source.push_back(name);
    } else if (std::find(asked.begin(), asked.end(), &reading) == asked.end()) {
      asked.push_back(&reading);
    }
  };
  // The lists first, then what reads its own way: the order the monitor
  // is told what has no source.
  for (const Reading& reading : Readings()) {
    if (reading.way == ReadingWay::List && PlanAsks(plan, reading)) ask(reading, reading.keyword);
  }
  for (const ListChoice& choice : plan.each) {
    if (choice.reading != nullptr) ask(*choice.reading, choice.selector);
  }
  // A list number given directly has no Web API counterpart. It is named only when no list or
  // separate choice is present, and an unreadable number counts as given.
  if (plan.lists == 0 && plan.each.empty() && (plan.szl_id != 0 || plan.bad_szl_number)) {
    web.without_source.push_back("Szl=");
  }
  if (plan.analyse) web.without_source.push_back("Analyse");
  for (const Reading& reading : Readings()) {
    if (reading.way != ReadingWay::List && PlanAsks(plan, reading)) ask(reading, reading.keyword);
  }
  // The fixed order decides, not the order of asking: tags and clock come out as clock, then tags.
  // A factory that returns null adds nothing.
  for (const MakeWebReading make : kReportOrder) {
    for (const Reading* reading : asked) {
      if (reading->web != make) continue;
      std::unique_ptr<WebReading> unit = make(plan);
      if (unit) web.readings.emplace_back(reading->part, std::move(unit));
    }
  }
  return web;
}

// The counterpart of PlanAsks for one reading. Flags can be set repeatedly without effect, while a
// list reading appends a new entry to plan.each at each call.
void AddToPlan(const Reading& reading, ProbePlan& plan) {
  switch (reading.way) {
    case ReadingWay::Health:
      plan.health = true;
      return;
    case ReadingWay::Stations:
      plan.stations = true;
      return;
    case ReadingWay::CycleTime:
      plan.cycle_time = true;
      return;
    case ReadingWay::Tags:
      // Nothing to set: a plan asks for tags by holding their definitions, which must be put into
      // plan.tags separately.
      return;
    case ReadingWay::Clock:
      plan.clock = true;
      return;
    case ReadingWay::Alarms:
      plan.alarms = true;
      return;
    case ReadingWay::Modules:
      plan.modules = true;
      return;
    case ReadingWay::List: {
      // The list the keyword chooses on a command line, its word the
      // selector (the memory area of a memory list).
      const std::string line = " " + std::string(reading.keyword);
      const ListSet lists = ListsNamedIn(line);
      const SzlChoice choice = ChooseSzlId(reading.keyword, lists);
      // The entry keeps the address of the reading passed in, so that reading must outlive the
      // plan.
      plan.each.push_back({reading.part, choice.id, choice.index, choice.fallback_id, lists,
                           reading.keyword, &reading});
      return;
    }
  }
}

}  // namespace qzn
