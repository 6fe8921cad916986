/*
 * Holds the table of readings and answers the questions asked of it: which reading a list name
 * means, which keywords exist, which may be joined, and what a reading changes in a ProbePlan. The
 * lookups walk the same static table, so a new row reaches them without further code. Only
 * AddToPlan depends on the way a reading is made.
 */
#include "run/readings.h"

#include "run/command_line.h"
#include "szl/known_lists.h"
#include "util/text.h"

namespace qzn {

const std::vector<Reading>& Readings() {
  // Built once and never changed, so the pointers ReadingOfListName returns into it stay valid.
  // The order of the rows is the order of the keywords in messages.
  static const std::vector<Reading> readings = {
      {"Health", "health", "health", ReadingWay::Health},
      {"Stations", "stations", "stations", ReadingWay::Stations},
      {"Cycle-Time", "cycle", "cycle", ReadingWay::CycleTime},
      {"Tags", "tags", "tags", ReadingWay::Tags},
      {"Clock", "clock", "clock", ReadingWay::Clock},
      // Over a CPU's Web API only.
      {"Alarms", "alarms", "alarms", ReadingWay::Alarms},
      {"Modules", "modules", "modules", ReadingWay::Modules},
      {"LED-States", "leds", "leds", ReadingWay::List},
      {"CPU-State", "cpu", "cpu", ReadingWay::List},
      {"Module-Id", "module", "module", ReadingWay::List},
      {"Diag-Buffer", "diag", "diag", ReadingWay::List},
      {"Protection", "protection", "protection", ReadingWay::List},
      {"Connections", "connections", "connections", ReadingWay::List},
      {"Working-Memory", "memory", "memory work", ReadingWay::List},
      {"Loading-Memory", "load-memory", "memory load", ReadingWay::List},
      {"Eprom-Memory", nullptr, "memory eprom", ReadingWay::List},
      {"Sys-Areas", "sys-areas", "sys-areas", ReadingWay::List},
      {"Block-Types", "block-types", "block-types", ReadingWay::List},
  };
  return readings;
}

const Reading* ReadingOfListName(std::string_view name) {
  for (const Reading& reading : Readings()) {
    // A row without a list name (Eprom-Memory) is passed over first, as comparing the name with a
    // null pointer would be undefined.
    if (reading.list_name != nullptr && name == reading.list_name) return &reading;
  }
  return nullptr;
}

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

bool JoinableKeyword(std::string_view part) {
  // Analyse has no row in the table, as it is not a reading of its own, so it is accepted here by
  // name.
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

void AddToPlan(const Reading& reading, ProbePlan& plan) {
  // A new ReadingWay needs its case here; without one the plan would come back unchanged and the
  // reading would be left out silently.
  switch (reading.way) {
    case ReadingWay::Health:
      plan.health = true;
      return;
    case ReadingWay::Stations:
      // Only switches the reading on; the systems to ask for stay as the caller put them in
      // station_systems.
      plan.stations = true;
      return;
    case ReadingWay::CycleTime:
      plan.cycle_time = true;
      return;
    case ReadingWay::Tags:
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
      // The values follow the order of ListChoice's fields. Each call appends, so a reading added
      // twice is listed twice.
      plan.each.push_back(
          {reading.part, choice.id, choice.index, choice.fallback_id, lists, reading.keyword});
      return;
    }
  }
}

}  // namespace qzn
