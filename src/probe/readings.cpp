/*
 * Holds the table of readings and answers from it what a plan asks for. Lookups by id, list name
 * or keyword scan the rows; PlanAsks tells whether a plan wants a row, and AddToPlan enters a row
 * in a plan. WebReadingsOf collects the rows asked for, sets aside those without a Web API source
 * and builds the rest in the order of kReportOrder. Rows are told apart by address, so callers
 * have to pass references into Readings(), not copies.
 */
#include "probe/readings.h"

#include <algorithm>

#include "probe/list_choice.h"
#include "szl/known_lists.h"
#include "util/text.h"

namespace qzn {

const std::vector<Reading>& Readings() {
  // Built on the first call and kept until the program ends, so the row pointers held in plans
  // stay valid. The order of the rows shows in KeywordsText and in without_source. A row that
  // stops before the last field gets own_word = true.
  static const std::vector<Reading> readings = {
      {"Health", "health", "health", ReadingId::Health, ReadHealth, true, MakeWebHealth, false},
      {"Stations", "stations", "stations", ReadingId::Stations, ReadStations, true, nullptr,
       false},
      {"Cycle-Time", "cycle", "cycle", ReadingId::CycleTime, ReadCycleTime, true,
       MakeWebCycleTime, false},
      {"Tags", "tags", "tags", ReadingId::Tags, ReadTags, false, MakeWebTags},
      {"Clock", "clock", "clock", ReadingId::Clock, ReadClockOffset, false, MakeWebClock},
      // Over a CPU's Web API only.
      {"Alarms", "alarms", "alarms", ReadingId::Alarms, nullptr, false, MakeWebAlarms},
      {"Modules", "modules", "modules", ReadingId::Modules, nullptr, false, MakeWebModules},
      {"HMI-Resources", "hmi", "hmi", ReadingId::HmiResources, nullptr, false,
       MakeWebHmiResources},
      {"LED-States", "leds", "leds", ReadingId::List, nullptr, false, MakeWebLeds},
      {"CPU-State", "cpu", "cpu", ReadingId::List, nullptr, false, MakeWebCpuState},
      {"Module-Id", "module", "module", ReadingId::List, nullptr, false, MakeWebModuleId},
      {"Diag-Buffer", "diag", "diag", ReadingId::List, nullptr, false, MakeWebDiagBuffer},
      {"Protection", "protection", "protection", ReadingId::List, nullptr, false, MakeWebProtection},
      {"Connections", "connections", "connections", ReadingId::List, nullptr, false, nullptr},
      {"Working-Memory", "memory", "memory work", ReadingId::List, nullptr, false, MakeWebWorkMemory},
      {"Loading-Memory", "load-memory", "memory load", ReadingId::List, nullptr, false,
       MakeWebLoadMemory},
      {"Eprom-Memory", nullptr, "memory eprom", ReadingId::List, nullptr, false, nullptr},
      {"Sys-Areas", "sys-areas", "sys-areas", ReadingId::List, nullptr, false, nullptr},
      {"Block-Types", "block-types", "block-types", ReadingId::List, nullptr, false, nullptr},
  };
  return readings;
}

// Many rows carry ReadingId::List and the first of them would be returned for it, so this suits
// the ids that a single row owns.
const Reading& ReadingOf(ReadingId id) {
  for (const Reading& reading : Readings()) {
    if (reading.id == id) return reading;
  }
  return Readings().front();  // not reached: every ReadingId has its row
}

const Reading* ReadingOfListName(std::string_view name) {
  for (const Reading& reading : Readings()) {
    // Eprom-Memory has no list name, and comparing a string_view with a null pointer is undefined,
    // hence the test before it.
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
  if (part == "Analyse") return true;
  for (const Reading& reading : Readings()) {
    // The comparison is exact, case included: "tags" is not the keyword "Tags".
    if (part == reading.keyword) return true;
  }
  // The lists' own words ("Memory") join too.
  for (const KnownList& list : KnownLists()) {
    if (list.keyword != nullptr && Trimmed(list.keyword) == part) return true;
  }
  return false;
}

bool PlanAsks(const ProbePlan& plan, const Reading& reading) {
  if (reading.id != ReadingId::List) return plan.asks(reading.id);
  // The memory keywords share one list; the selector says which.
  const bool memory = std::string_view(reading.part).rfind("memory ", 0) == 0;
  // With the shared list in the plan and a selector of "Loading-Memory", the Loading-Memory row is
  // asked for and the Working-Memory row is not.
  return (plan.lists & ListsNamedIn(" " + std::string(reading.keyword))) != 0 &&
         (!memory || Contains(plan.selector, reading.keyword));
}

namespace {

// The order of the Web API's values in a run of several readings.
const MakeWebReading kReportOrder[] = {
    MakeWebHealth,     MakeWebCpuState,   MakeWebProtection, MakeWebModuleId, MakeWebDiagBuffer,
    MakeWebLeds,       MakeWebClock,      MakeWebCycleTime,  MakeWebWorkMemory,
    MakeWebLoadMemory, MakeWebHmiResources, MakeWebAlarms,   MakeWebModules,
    MakeWebTags,
};

}  // namespace

WebReadings WebReadingsOf(const ProbePlan& plan) {
  WebReadings web;
  std::vector<const Reading*> asked;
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
    if (reading.id == ReadingId::List && PlanAsks(plan, reading)) ask(reading, reading.keyword);
  }
  for (const ListChoice& choice : plan.each) {
    if (choice.reading != nullptr) ask(*choice.reading, choice.selector);
  }
  // A list chosen by its bare number has no row to ask for, so it is noted here, provided the plan
  // names no other list.
  if (plan.lists == 0 && plan.each.empty() && (plan.szl_id != 0 || plan.bad_szl_number)) {
    web.without_source.push_back("Szl=");
  }
  if (plan.analyse) web.without_source.push_back("Analyse");
  for (const Reading& reading : Readings()) {
    if (reading.id != ReadingId::List && PlanAsks(plan, reading)) ask(reading, reading.keyword);
  }
  // Only makers in kReportOrder are reached: a row whose maker is missing there would give neither
  // a reading nor an entry in without_source.
  for (const MakeWebReading make : kReportOrder) {
    for (const Reading* reading : asked) {
      if (reading->web != make) continue;
      std::unique_ptr<WebReading> unit = make(plan);
      // When a maker returns null, the reading is left out and without_source does not mention it.
      if (unit) web.readings.emplace_back(reading->part, std::move(unit));
    }
  }
  return web;
}

void AddToPlan(const Reading& reading, ProbePlan& plan) {
  if (reading.id != ReadingId::List) {
    // The tags come with the plan.
    if (reading.id != ReadingId::Tags) plan.readings.Set(reading.id);
    return;
  }
  // The list the keyword chooses on a command line, its word the selector
  // (the memory area of a memory list).
  const ListSet lists = ListsNamedIn(" " + std::string(reading.keyword));
  const SzlChoice choice = ChooseSzlId(reading.keyword, lists);
  // The row's address is kept for WebReadingsOf to compare: adding the same list twice makes two
  // entries in plan.each but one Web API reading. plan.lists stays as it was.
  plan.each.push_back({reading.part, choice.id, choice.index, choice.fallback_id, lists,
                       reading.keyword, &reading});
}

}  // namespace qzn
