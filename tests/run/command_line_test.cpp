/*
 * Pins down how the argument words of a run turn into a request, first step by step and then as a
 * whole. BuildParamLine joins the words into one line; TakeSelector, ListsNamedIn and
 * DeriveSensorName read such a line, and ChooseSzlId weighs the selector against the lists named,
 * so blanks and letter case matter throughout the tables. ParseRequest is checked for the fields
 * it fills and for the errors it keeps in them. Options such as -H take a longer way:
 * ParsePluginOptions rewrites them as positional words, ParseRequest reads those, and
 * ApplyPluginOptions then lays the options over the request.
 */
#include "run/command_line.h"
#include "run/plugin_options.h"

#include <gtest/gtest.h>

#include "szl/known_lists.h"

namespace qzn {
namespace {

TEST(BuildParamLine, JoinsTheFirstFiveNonEmptyArgumentsTrimmed) {
  EXPECT_EQ(BuildParamLine({}), "");
  EXPECT_EQ(BuildParamLine({"P.Prf", "LED-States", "#1"}), "P.Prf LED-States #1");
  // Empty arguments take up no place and leave no doubled blank behind.
  EXPECT_EQ(BuildParamLine({"", "P.Prf", "", "x"}), "P.Prf x");
  // The three blanks in the result are the joining one plus the two that lead the second argument:
  // its trailing blank is cut, its leading ones stay, while the first argument loses both.
  EXPECT_EQ(BuildParamLine({" P.Prf ", "  a b "}), "P.Prf   a b");
  // The sixth word is dropped whole, so a keyword standing there can select nothing.
  EXPECT_EQ(BuildParamLine({"a", "b", "c", "d", "e", "Block-Types"}), "a b c d e");
  // An argument of nothing but white space adds neither text nor a joining blank.
  EXPECT_EQ(BuildParamLine({"a", "\t\r"}), "a");
}

// Quarnel is the name when no keyword matches. The match is narrower than the one for lists:
// "Memory" alone changes nothing here although ChooseSzlId takes it for list 0x13, while "Block"
// alone is enough here and selects no list there.
TEST(DeriveSensorName, LastMatchingKeywordWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"P.Prf", "Quarnel"},
      {"P.Prf LED-States #1", "Pellino"},
      {"P.Prf led-states #1", "Quarnel"},
      {"LED-States x", "Quarnel"},  // needs the blank before it
      {"P.Prf Working-Memory #1", "Torvik"},
      {"P.Prf Memory #1", "Quarnel"},
      {"P.Prf Sys-Areas #1", "Quendal"},
      {"P.Prf Block #1", "Varnet"},
      {"P.Prf LED-States Block-Types", "Varnet"},
      {"P.Prf Working-Memory Sys-Areas", "Quendal"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(DeriveSensorName(line), name) << line;
}

// The selector is the text between the first and the second blank, so it needs a third word to end
// it: "P.Prf LED-States" has no second blank and gives an empty selector.
TEST(TakeSelector, SecondWordOfThreeOrMore) {
  EXPECT_EQ(TakeSelector("P.Prf LED-States #1"), "LED-States");
  EXPECT_EQ(TakeSelector("P.Prf LED-States"), "");
  EXPECT_EQ(TakeSelector("P.Prf"), "");
  EXPECT_EQ(TakeSelector(""), "");
  EXPECT_EQ(TakeSelector("a b c d"), "b");
  // A selector of 998 characters is still taken. One more and the result is empty rather than cut,
  // so a shortened word can never pass for a selector.
  EXPECT_EQ(TakeSelector("a " + std::string(998, 'x') + " c"), std::string(998, 'x'));
  EXPECT_EQ(TakeSelector("a " + std::string(999, 'x') + " c"), "");
}

// The two parts around the dot are combined as first * 256 + second: "1.28" gives 256 + 28 = 284,
// and "x1.x1C" gives the same from hex. An empty first part counts as 0, and a comma ends the
// number. A list keyword beats the number, so "Szl=0.25" beside "Memory" yields 0x13 and not 25.
// Among keywords Block-Types wins over Sys-Areas, that over Memory, and that over LED-States.
TEST(ChooseSzlId, SzlNumbersAndKeywordsInOrderOfPrecedence) {
  const std::tuple<const char*, const char*, std::int32_t> cases[] = {
      {"Szl=0.25", "P Szl=0.25 x", 25},
      {"Szl=1.28", "P Szl=1.28 x", 284},
      {"Szl=.5", "P Szl=.5 x", 5},
      {"Szl=0.25,7", "P Szl=0.25,7 x", 25},
      {"Szl=x1.x1C", "P Szl=x1.x1C x", 284},
      {"Szl=0x7.0x77", "P Szl=0x7.0x77 x", 0x0777},  // "0x" as README says
      {"Szl=0X1.0x1c", "P Szl=0X1.0x1c x", 284},
      {"Szl=0.25", "P Szl=0.25 Memory", 0x13},
      {"LED-States", "P LED-States #1", 0x19},
      {"Working-Memory", "P Working-Memory #1", 0x13},
      {"Sys-Areas", "P Sys-Areas #1", 0x14},
      {"Block-Types", "P Block-Types #1", 0x15},
      {"x", "P LED-States Memory Sys-Areas Block-Types", 0x15},
      {"x", "P LED-States Memory Sys-Areas", 0x14},
      {"x", "P LED-States Working-Memory", 0x13},
      {"Block", "P Block #1", 0},
      {"", "P Szl=0.25", 0},
      {"", "P led-states x", 0},
  };
  for (const auto& [selector, line, id] : cases) {
    // The number comes from the selector alone and the keywords from the line alone. Hence
    // "Szl=0.25" in the line with an empty selector gives 0, and a selector "x" does not stop the
    // line's keywords from counting.
    const SzlChoice choice = ChooseSzlId(selector, ListsNamedIn(line));
    EXPECT_EQ(choice.id, id) << selector << " / " << line;
    // An id of 0 is not an error in itself: "Block" or an empty selector finds no list and still
    // leaves bad_number unset.
    EXPECT_FALSE(choice.bad_number) << selector;
  }
}

// The text kept is the failing part with a "0" put before it: "a.1" fails at "a" and gives "0a",
// "1.0xG" fails at "0xG" and gives "00xG". A bare hex prefix without digits fails too, and so does
// a word without a dot.
TEST(ChooseSzlId, SzlPartThatIsNoNumberIsKeptToEndTheRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"Szl=25", ""},    {"Szl=0.x", "0x"},      {"Szl=a.1", "0a"},
      {"Szl=$1.1", "0$1"}, {"Szl=0x.1", "00x"}, {"Szl=1.0xG", "00xG"}};
  for (const auto& [selector, bad] : cases) {
    // "Memory" stands in every line here, so the cases also show that a valid keyword does not
    // cover up a bad number.
    const SzlChoice choice =
        ChooseSzlId(selector, ListsNamedIn(std::string("P ") + selector + " Memory"));
    // The optional has to be set before the next check may dereference it.
    ASSERT_TRUE(choice.bad_number) << selector;
    EXPECT_EQ(*choice.bad_number, bad);
  }
}

// The result is a bit mask in which bit n stands for row n of KnownLists(), so reordering that
// table moves the bits.
TEST(ListsNamedIn, KeywordsOfTheKnownListsCaseSensitive) {
  auto ids = [](const char* line) {
    std::vector<int> found;
    std::size_t row = 0;
    for (const KnownList& list : KnownLists()) {
      // The shift binds tighter than the &, so this tests bit "row" of the mask. The increment
      // sits in the condition and therefore runs for every list, found or not.
      if (ListsNamedIn(line) >> row++ & 1u) found.push_back(list.id);
    }
    return found;
  };
  EXPECT_EQ(ids("P LED-States #1"), std::vector<int>{0x19});
  EXPECT_EQ(ids("LED-States x"), std::vector<int>{});  // needs the blank before it
  // Any word ending in "-Memory" names list 0x13. The ids come out in table order, whatever their
  // order in the line.
  EXPECT_EQ(ids("P Eprom-Memory Block-Types"), (std::vector<int>{0x13, 0x15}));
  EXPECT_EQ(ids("P sys-areas Block #1"), std::vector<int>{});
}

// The profile argument is kept as given, leading blank included, while the line built from it is
// trimmed. "Szl=0.17" gives 0 * 256 + 17 = 0x11.
TEST(ParseRequest, FlagsSelectorAndProfileArgument) {
  const Request r = ParseRequest({" Profiler.Prf", "Szl=0.17", "Analyse", "Scn=1"});
  EXPECT_EQ(r.ParamLine, "Profiler.Prf Szl=0.17 Analyse Scn=1");
  EXPECT_EQ(r.profile_argument, " Profiler.Prf");
  EXPECT_EQ(r.Selector, "Szl=0.17");
  EXPECT_EQ(r.szl.id, 0x11);
  EXPECT_TRUE(r.analyse && r.trace && r.trace_only_failures);
  EXPECT_EQ(r.SensorName, "Quarnel");
  // With no arguments at all the request is still usable: flags off and an empty profile argument,
  // with no access to a first word that is not there.
  const Request plain = ParseRequest({});
  EXPECT_FALSE(plain.analyse || plain.trace || plain.trace_only_failures);
  EXPECT_EQ(plain.profile_argument, "");
}

// The directories in this path hold a list keyword, a reading and two keys on purpose. Only
// "P.Prf" goes into the line, yet profile_argument must keep the whole path, since the file is
// opened by it.
TEST(ParseRequest, OfTheProfileArgumentOnlyItsFileNameCarriesKeywords) {
  const Request absolute =
      ParseRequest({"/plant/Memory-site/Health/Scn=/Host=x/P.Prf", "LED-States", "#1"});
  EXPECT_EQ(absolute.ParamLine, "P.Prf LED-States #1");
  EXPECT_EQ(absolute.szl.id, 0x19);
  EXPECT_EQ(absolute.SensorName, "Pellino");
  EXPECT_FALSE(absolute.readings.Has(ReadingId::Health) || absolute.trace_only_failures ||
               absolute.host);
  EXPECT_EQ(absolute.profile_argument, "/plant/Memory-site/Health/Scn=/Host=x/P.Prf");
  // A directory with a blank no longer shifts the selector.
  EXPECT_EQ(ParseRequest({"C:\\My Plant\\Block-Types\\P.Prf", "LED-States", "#1"}).Selector,
            "LED-States");
  // The file name still opens the trace, as it always did.
  EXPECT_TRUE(ParseRequest({"/plant/Profiler.Prf", "LED-States"}).trace);
  // As a directory name the same word does not open the trace; only the last part of the path
  // counts.
  EXPECT_FALSE(ParseRequest({"/plant/Profiler.Prf/P.Prf", "LED-States"}).trace);
}

// Without a Stations= key, systems 1 and 100 are read. Systems that are given replace these
// defaults and keep the order they were written in.
TEST(ParseRequest, StationsAndTheirSystems) {
  EXPECT_FALSE(ParseRequest({"P", "Health", "#1"}).readings.Has(ReadingId::Stations));
  const Request plain = ParseRequest({"P", "Stations", "#1"});
  EXPECT_TRUE(plain.readings.Has(ReadingId::Stations));
  EXPECT_EQ(plain.station_systems, (std::vector<std::uint16_t>{1, 100}));
  const Request both = ParseRequest({"P", "Health+Stations", "#1", "Stations=100,2"});
  EXPECT_TRUE(both.readings.Has(ReadingId::Stations) && both.readings.Has(ReadingId::Health));
  EXPECT_EQ(both.station_systems, (std::vector<std::uint16_t>{100, 2}));
  // The accepted numbers have a gap: 2 and 100 pass above, 32 and 116 do not. One bad entry such
  // as the "x" in "1,x" makes the whole key an error, and so does an empty value.
  for (const char* bad : {"Stations=0", "Stations=32", "Stations=116", "Stations=1,x", "Stations="}) {
    EXPECT_TRUE(ParseRequest({"P", "Stations", "#1", bad}).station_error) << bad;
  }
  // A system named twice is read once: its failed stations count once.
  EXPECT_EQ(ParseRequest({"P", "Stations", "#1", "Stations=1,100,1"}).station_systems,
            (std::vector<std::uint16_t>{1, 100}));
}

// Keywords joined with "+": every part must be one, as written, or the part
// that is none would be left out without a word.
TEST(ParseRequest, AWordJoinedWithPlusNamesOnlyKeywords) {
  // List keywords and readings may be mixed in one joined word.
  for (const char* good : {"Health+Stations", "Health+Stations+Cycle-Time", "LED-States+CPU-State",
                           "Health"}) {
    EXPECT_FALSE(ParseRequest({"P", good, "#1"}).keyword_error) << good;
  }
  // The profile's name may hold a "+"; a key's value is no keyword.
  EXPECT_FALSE(ParseRequest({"Line+4.Prf", "Health", "#1"}).keyword_error);
  EXPECT_FALSE(ParseRequest({"P", "Health", "#1", "Host=a+b"}).keyword_error);
  const struct {
    const char* word;
    const char* says;
  } bad[] = {
      {"Health+stations", "Health+stations: 'stations' is no keyword"},
      {"Health+Station", "Health+Station: 'Station' is no keyword"},
      {"Health+", "Health+: '' is no keyword"},
      {"+Stations", "+Stations: '' is no keyword"},
  };
  // The message must begin with the whole word and then the part that failed; what follows is left
  // open by the prefix comparison. An empty part, from a "+" at either end, is reported like a
  // misspelt one.
  for (const auto& b : bad) {
    const std::optional<std::string> error = ParseRequest({"P", b.word, "#1"}).keyword_error;
    ASSERT_TRUE(error) << b.word;
    EXPECT_EQ(error->rfind(b.says, 0), 0u) << *error;
  }
}

// "Tags" without names leaves tag_names empty, which stands for every tag of the profile and not
// for none. In "Tags=Door open, Level" the comma separates; the blank after it is dropped, the one
// inside the name stays.
TEST(ParseRequest, TagsAndClockWithWhatTheyTake) {
  const Request all = ParseRequest({"P.Prf", "Health+Tags", "#1"});
  EXPECT_TRUE(all.readings.Has(ReadingId::Tags) && all.readings.Has(ReadingId::Health));
  EXPECT_TRUE(all.tag_names.empty());
  EXPECT_FALSE(all.keyword_error);
  // Names with blanks in an argument of their own; in the line, to a blank.
  EXPECT_EQ(ParseRequest({"P.Prf", "Tags=Door open, Level", "#1"}).tag_names,
            (std::vector<std::string>{"Door open", "Level"}));
  EXPECT_EQ(ParseRequest({"P.Prf", "LED-States", "#1", "", "", "Tags=A,B"}).tag_names,
            (std::vector<std::string>{"A", "B"}));
  // The word, not a part of another: a profile named Tags selects nothing.
  EXPECT_FALSE(ParseRequest({"Tags.Prf", "LED-States", "#1"}).readings.Has(ReadingId::Tags));
  // A longer word that merely starts with the keyword does not select the reading.
  EXPECT_FALSE(ParseRequest({"P.Prf", "Tagsx", "#1"}).readings.Has(ReadingId::Tags));

  struct ClockCase {
    const char* word;
    const char* warn;  // the range kept, nullptr: none
    const char* crit;
    bool error;
  };
  // A plain number is a distance in either direction, so 60 becomes "-60:60"; a written range such
  // as "0:120" stays as it is. The part before the comma warns, the part after it is critical, and
  // either may be left out, but not both once the "=" is there.
  const ClockCase cases[] = {
      {"Clock", nullptr, nullptr, false},
      {"Clock=60", "-60:60", nullptr, false},
      {"Clock=60,300", "-60:60", "-300:300", false},
      {"Clock=,300", nullptr, "-300:300", false},
      {"Clock=0:120", "0:120", nullptr, false},
      {"Clock=@-5:5", "@-5:5", nullptr, false},
      {"Clock=soon", nullptr, nullptr, true},
      {"Clock=60,x", "-60:60", nullptr, true},
      {"Clock=", nullptr, nullptr, true},
  };
  for (const ClockCase& c : cases) {
    const Request request = ParseRequest({"P.Prf", c.word, "#1"});
    // The reading stays selected even when its limits are bad, so the error belongs to a reading
    // that was asked for.
    EXPECT_TRUE(request.readings.Has(ReadingId::Clock)) << c.word;
    EXPECT_EQ(request.clock_error.has_value(), c.error) << c.word;
    if (c.error) continue;
    // "Clock" alone sets no limits, hence the fallback to empty ones. "-" stands for an absent
    // range on both sides of the comparisons.
    const Thresholds limits = request.clock_limits.value_or(Thresholds{});
    EXPECT_EQ(limits.warn_text.value_or("-"), c.warn ? c.warn : "-") << c.word;
    EXPECT_EQ(limits.crit_text.value_or("-"), c.crit ? c.crit : "-") << c.word;
  }
}

// The text ends before "#" or "(", without the blank in front, so a line that starts with "("
// gives nothing. Profiler.Prf is replaced by the profile name only at the very start, which leaves
// MyProfiler.Prf alone.
TEST(ParamTraceText, CutsAndReplacesTheProfilerKeyword) {
  const std::tuple<const char*, const char*> cases[] = {
      {"Profiler.Prf LED-States #1", "Press4 LED-States"},
      {"Profiler.Prf LED-States (x) #1", "Press4 LED-States"},
      {"MyProfiler.Prf LED-States #1", "MyProfiler.Prf LED-States"},
      {"(Par a) #1", ""},
      {"(Parx LED-States", ""},
      {"P.Prf Sys-Areas", "P.Prf Sys-Areas"},
      {"Profiler.Prf", "Press4"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(ParamTraceText(line, "Press4"), text) << line;
  // At most 99 characters follow the profile name.
  EXPECT_EQ(ParamTraceText("Profiler.Prf" + std::string(150, 'x'), "N"),
            "N" + std::string(99, 'x'));
}

}  // namespace
}  // namespace qzn

namespace qzn {
namespace {

// Only the last extension goes, so "Line.4.Prf" becomes "Line.4", and both kinds of slash end a
// directory. The value of Host= moves to the end without its key. As Warn= and Crit= are left out,
// changing a limit does not rename the service.
TEST(ServiceName, TheProfileTheListWordsAndTheAddressNothingThatOnlyJudgesOrTraces) {
  const struct {
    std::vector<std::string> args;
    const char* service;
  } cases[] = {
      {{"S7-300.Prf", "Health", "#1"}, "S7-300 Health #1"},
      {{"/etc/qzn/Press.Prf", "Working-Memory", "#1", "Warn=80", "Crit=90"},
       "Press Working-Memory #1"},
      {{"Press.Prf", "LED-States", "Profiler.Prf", "Scn=1"}, "Press LED-States"},
      {{"Press.Prf", "Health", "#1", "", "", "Host=10.0.0.5"}, "Press Health #1 10.0.0.5"},
      {{"Press.Prf", "Health", "Host=10.0.0.6:1102"}, "Press Health 10.0.0.6:1102"},
      {{"C:\\QZN\\Line.4.Prf", "Memory,Type=Work"}, "Line.4 Memory,Type=Work"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRequest(c.args).service, c.service);
  }
}

}  // namespace
}  // namespace qzn

namespace qzn {
namespace {

// With -H and no profile file, "S7" fills the profile's place in the positional form, and "#1" is
// added unless a "#" word such as "#2" is given. Without -H the first word is the profile, so "-w
// 10 Health" lacks a keyword.
TEST(PluginOptions, TheMonitoringPluginOptionsBecomeThePositionalForm) {
  using Args = std::vector<std::string>;
  using Text = std::optional<std::string>;
  const struct {
    Args given;
    Args positional;
    bool no_profile;
    const char* error;  // a text the usage error holds, nullptr: none
    Text host, warn, crit;
  } cases[] = {
      // The positional form stays as it is.
      {{"P.Prf", "Health", "#1"}, {"P.Prf", "Health", "#1"}, false, nullptr, {}, {}, {}},
      {{"-H", "10.0.0.5", "LED-States"}, {"S7", "LED-States", "#1"}, true, nullptr, "10.0.0.5", {},
       {}},
      {{"-H10.0.0.5:1102", "-w", "80", "--critical=90", "Health", "#2"}, {"S7", "Health", "#2"},
       true, nullptr, "10.0.0.5:1102", "80", "90"},
      // A word naming a file is the profile; without -H the first word is.
      {{"-H", "plc4", "/etc/qzn/Press4.Prf", "Health"}, {"/etc/qzn/Press4.Prf", "Health", "#1"},
       false, nullptr, "plc4", {}, {}},
      {{"-c", "90", "Press4.prf", "Working-Memory", "#1"}, {"Press4.prf", "Working-Memory", "#1"},
       false, nullptr, {}, {}, "90"},
      {{"-w", "10", "Health"}, {}, false, "no keyword after the profile 'Health'", {}, {}, {}},
      {{"-v", "LED-States"}, {}, false, "no keyword after the profile", {}, {}, {}},
      {{"-H", "plc4"}, {}, true, "no keyword: what to read", {}, {}, {}},
      {{"-H", "plc4", "--bogus", "Health"}, {}, true, "unknown option --bogus", {}, {}, {}},
      {{"-H", "plc4", "-t", "0", "Health"}, {}, true, "-t 0: not a number of seconds", {}, {}, {}},
      {{"-H", "plc4", "Health", "-t"}, {}, true, "-t needs a value", {}, {}, {}},
      {{"-H", "plc4", "a", "b", "c", "d", "e"}, {}, true, "more than four keywords", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const PluginOptions options = ParsePluginOptions(c.given);
    std::string given;
    for (const std::string& word : c.given) given += word + " ";
    if (c.error != nullptr) {
      ASSERT_TRUE(options.error) << given;
      EXPECT_NE(options.error->find(c.error), std::string::npos) << given << ": " << *options.error;
      // Rows with an error end here; their other columns are not compared.
      continue;
    }
    EXPECT_FALSE(options.error) << given << ": " << options.error.value_or("");
    EXPECT_EQ(options.arguments, c.positional) << given;
    EXPECT_EQ(options.no_profile, c.no_profile) << given;
    EXPECT_EQ(options.host, c.host) << given;
    EXPECT_EQ(options.warn, c.warn) << given;
    EXPECT_EQ(options.crit, c.crit) << given;
  }
  // The request: the controller and the ranges as Host=, Warn=, Crit=
  // would give them; an option replaces its key's word, the other stays.
  const PluginOptions mixed = ParsePluginOptions({"-H", "plc4", "-w", "70:", "Health", "Crit=95"});
  ASSERT_FALSE(mixed.error) << *mixed.error;
  Request request = ParseRequest(mixed.arguments);
  // This has to follow ParseRequest, because it changes a request that is already filled.
  ApplyPluginOptions(mixed, request);
  EXPECT_EQ(request.host, "plc4");
  EXPECT_EQ(request.thresholds.warn_text, "70:");
  EXPECT_EQ(request.thresholds.crit_text, "95");
  ASSERT_TRUE(request.thresholds.warn && request.thresholds.crit);
  EXPECT_FALSE(request.threshold_error);
  // The "S7" that fills the profile's place must not show up in the service name or, as checked
  // next, in profile_argument, where it would be taken for a file.
  EXPECT_EQ(request.service, "Health plc4");
  EXPECT_TRUE(request.profile_argument.empty());
  // The bad range surfaces in the request's threshold_error, the same field a bad Warn= or Crit=
  // word would use.
  const PluginOptions bad = ParsePluginOptions({"-H", "plc4", "-c", "x:y", "Health"});
  Request refused = ParseRequest(bad.arguments);
  ApplyPluginOptions(bad, refused);
  EXPECT_TRUE(refused.threshold_error) << "a range that is none is named";
  // Rack and slot stay text, as in a profile, while the timeout is already a number.
  const PluginOptions settings =
      ParsePluginOptions({"-H", "plc4", "--rack", "1", "--slot=3", "--type", "S7-400", "-t", "9",
                          "-v", "CPU-State"});
  EXPECT_EQ(settings.rack, "1");
  EXPECT_EQ(settings.slot, "3");
  EXPECT_EQ(settings.type, "S7-400");
  EXPECT_EQ(settings.timeout_seconds, 9);
  EXPECT_TRUE(settings.verbose);
}

}  // namespace
}  // namespace qzn
