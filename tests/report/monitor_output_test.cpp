/*
 * Drives MonitorOutput through whole and broken-off runs in six output flavours and compares the
 * text left in a StringSink, mostly byte for byte. A run sets its facts, writes the header, emits
 * channels and failures, then the summary and the footer; a startup error, an abort entry or
 * EndWithError completes the output without a footer. Channels and thresholds meet in the writer,
 * which judges percentages and turns the worst result into a state, an exit status or limits,
 * depending on the flavour. SysAreaRun, Judged and CheckmkRun build the shared inputs, and most
 * tests walk a table of cases with a fresh sink and writer for each.
 */
#include "report/monitor_output.h"

#include "report/document_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace qzn {
namespace {

// Lines joined with CR LF, each line ending with one.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  // An empty entry stands for a blank line, so Lines({"A", ""}) is "A", CR LF, CR LF. The
  // std::string is needed because two C strings cannot be added.
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// The same calls for each flavour, so differences in the text come from the flavour alone. One
// channel has a unit and the other has none, which covers both ways a unit is written.
std::string SysAreaRun(OutputFlavour flavour) {
  StringSink sink;
  MonitorOutput out(flavour, sink);
  out.WriteHeader();
  out.EmitChannel("No of PII.s", "128", "Bytes");
  out.EmitChannel("No of Timers", "256", "");
  out.WriteSummary("(SPS) Press 4: Sys-Areas");
  out.WriteFooter();
  return sink.text;
}

TEST(MonitorOutput, SysAreaRunInEachFlavour) {
  // Without a unit the XML channel leaves out both the Unit and the CustomUnit element, as "No of
  // Timers" shows. Each channel is preceded by its own blank line.
  EXPECT_EQ(
      SysAreaRun(OutputFlavour::Xml),
      Lines({"", "<Prtg>", "", "<Result><Channel>No of PII.s</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>Bytes</CustomUnit>", "<Value>128</Value></Result>", "",
             "<Result><Channel>No of Timers</Channel>", "<Value>256</Value></Result>", "",
             "<Text>(SPS) Press 4: Sys-Areas</Text>", "", "</Prtg>", ""}));
  // The line flavours write a missing unit as "#". The name appears twice: as a key with its
  // blanks replaced ("No_of_PII.s") and unchanged as display text.
  EXPECT_EQ(SysAreaRun(OutputFlavour::StatisticLines),
            Lines({"Message.No_of_PII.s: No of PII.s (Bytes)", "Statistic.No_of_PII.s: 128", "",
                   "Message.No_of_Timers: No of Timers (#)", "Statistic.No_of_Timers: 256", "",
                   "# (SPS) Press 4: Sys-Areas", ""}));
  // Here a channel takes one line with no blank line after it, unlike the statistic lines, where
  // each Message and Statistic pair is followed by one.
  EXPECT_EQ(
      SysAreaRun(OutputFlavour::ContextLines),
      Lines({"ConText.No_of_PII.s 128, <No of PII.s (Bytes)>",
             "ConText.No_of_Timers 256, <No of Timers (#)>", "# (SPS) Press 4: Sys-Areas", ""}));
}

struct FlavourCase {
  OutputFlavour flavour;
  std::string expected;
};

// No header or footer is written around the call: ReportStartupError gives the complete output.
// The XML form therefore opens directly with <Prtg>, without the blank line WriteHeader puts
// before it.
TEST(MonitorOutput, StartupErrorIsAWholeOutputOfItsOwn) {
  const FlavourCase cases[] = {
      {OutputFlavour::Xml,
       Lines({"<Prtg>", "", "<Error>1</Error>",
              "<Text>Error 1007: Profile Parameters invalid...</Text>", "", "</Prtg>"})},
      {OutputFlavour::StatisticLines,
       Lines({" Error 1007: Profile Parameters invalid... ",
              "Message.Error: Error 1007: Profile Parameters invalid...", "Statistic.Error: 1"})},
      {OutputFlavour::ContextLines, Lines({" Error 1007: Profile Parameters invalid... "})},
  };
  for (const FlavourCase& c : cases) {
    StringSink sink;
    MonitorOutput out(c.flavour, sink);
    // The blanks at both ends are deliberate input. The plain line of the two line flavours keeps
    // them, while the XML text and the Message.Error line are trimmed.
    out.ReportStartupError(" Error 1007: Profile Parameters invalid... ");
    EXPECT_EQ(sink.text, c.expected);
    // Of these three flavours only the statistic lines report the error through the exit status.
    // XML and context lines return 0 and carry the error in their text.
    EXPECT_EQ(out.ExitStatus(), c.flavour == OutputFlavour::StatisticLines ? 1 : 0);
  }
}

// Channels already written stay in the document; the error entry follows them and the closing tag
// comes with it. That is why no WriteFooter follows WriteAbortEntry here.
TEST(MonitorOutput, AbortAfterTwoChannelsEndsTheDocumentWithTheError) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::Xml, sink);
  out.WriteHeader();
  out.EmitChannel("A", "1", "");
  out.EmitChannel("B", "2", "");
  out.WriteAbortEntry("Error 1008: SPS Date/Time failed...");
  EXPECT_EQ(sink.text, Lines({"", "<Prtg>", "", "<Result><Channel>A</Channel>",
                              "<Value>1</Value></Result>", "", "<Result><Channel>B</Channel>",
                              "<Value>2</Value></Result>", "<Error>1</Error>",
                              "<Text>Error 1008: SPS Date/Time failed...</Text>", "", "</Prtg>"}));

  // Both line flavours start with the "# Error: " line. The statistic lines add the Message.Error
  // and Statistic.Error pair, which the context lines do not have.
  for (OutputFlavour flavour : {OutputFlavour::StatisticLines, OutputFlavour::ContextLines}) {
    StringSink lines;
    MonitorOutput line_out(flavour, lines);
    line_out.WriteHeader();
    line_out.WriteAbortEntry("Error 1008: SPS Date/Time failed...");
    EXPECT_EQ(lines.text, flavour == OutputFlavour::StatisticLines
                              ? Lines({"# Error: Error 1008: SPS Date/Time failed...",
                                       "Message.Error: Error 1008: SPS Date/Time failed...",
                                       "Statistic.Error: 1"})
                              : Lines({"# Error: Error 1008: SPS Date/Time failed..."}));
  }
}

// ---- The Nagios plugin ------------------------------------------------------

struct PluginCase {
  const char* what;
  // Called between WriteHeader and WriteFooter by the loop below the table, so a case holds just
  // the calls in the middle of a run.
  std::function<void(MonitorOutput&)> run;
  std::string expected;  // with LF line ends
  // The exit status follows the plugin convention: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
  int status;
};

// Builds a channel from plain texts and derives the fields the writers rely on: whether it is a
// percentage, the kind of unit, and the number if the text is one. The reason stays unset, so
// cases that need one fill it in afterwards.
Channel Judged(const char* name, const char* value, const char* unit,
               Channel::Judgement judgement = Channel::Judgement::Ok) {
  Channel channel;
  channel.name = name;
  channel.value = value;
  channel.unit = unit;
  channel.judgement = judgement;
  // Converted to std::string first, because == on two C strings would compare their addresses and
  // not their characters.
  channel.percentage = std::string(unit) == "PerCent";
  // The unit as the decoders give it beside its display text.
  const std::string text = unit;
  // A unit text that is not in this list becomes Custom, and an empty one None. A new unit kind
  // used in a case needs its own branch here, or the writer sees it as Custom.
  channel.unit_kind = text == "PerCent"  ? Unit::Percent
                      : text == "Bytes"  ? Unit::Bytes
                      : text == "On/Off" ? Unit::OnOff
                      : text == "ms"     ? Unit::Milliseconds
                      : text.empty()     ? Unit::None
                                         : Unit::Custom;
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  // The number is set only if strtod used up the whole text: "6ES7 315" stops after the 6 and
  // leaves it unset, while "0x10" and " 5" pass. The test for an empty text is needed because
  // there strtod stops at once on the terminating zero, which would otherwise count as 0.
  if (*value != '\0' && *end == '\0') channel.number = number;
  return channel;
}

// The first line is "S7 <state> - <text> | <performance data>", followed by the lesser reasons and
// then one line for each channel. The state depends on the worst event of the run, so the text is
// compared only after WriteFooter. In a performance label a quote is doubled and CR and LF each
// become a blank, which gives the two blanks in 'it''s  forged'.
TEST(NagiosPlugin, StatusLinePerformanceDataAndState) {
  const PluginCase cases[] = {
      {"all well",
       [](MonitorOutput& out) {
         out.EmitChannel(Judged("RUN", "1", "On/Off"));
         // Bytes carry the unit B in the performance data, while On/Off has no unit there and
         // shows it only in the channel's own line.
         out.EmitChannel(Judged("Total Memory", "131072", "Bytes"));
         out.WriteSummary("(SPS) Press: LED-States");
       },
       "S7 OK - (SPS) Press: LED-States | 'RUN'=1 'Total Memory'=131072B\n"
       "RUN: 1 On/Off\nTotal Memory: 131072 Bytes\n",
       0},
      {"a lit fault LED and forced values",
       [](MonitorOutput& out) {
         // The warning is emitted first and the critical channel second, yet the critical reason
         // must lead the status line. The performance data and the channel lines keep the order of
         // emission.
         Channel forced = Judged("FRCE (Force)", "1", "On/Off", Channel::Judgement::Warning);
         forced.reason = "FRCE (Force) lit";
         Channel fault = Judged("SF (Group Error)", "1", "On/Off", Channel::Judgement::Critical);
         fault.reason = "SF (Group Error) lit";
         out.EmitChannel(forced);
         out.EmitChannel(fault);
         out.WriteSummary("(SPS) Press: LED-States");
       },
       // The worst cause leads the status line, the others come below it.
       "S7 CRITICAL - SF (Group Error) lit - (SPS) Press: LED-States | 'FRCE (Force)'=1 "
       "'SF (Group Error)'=1\nFRCE (Force) lit\nFRCE (Force): 1 On/Off\nSF (Group Error): 1 On/Off\n",
       2},
      {"the worst state wins, not the last one judged",
       [](MonitorOutput& out) {
         // The same two channels in reverse order. A writer that simply kept the last judgement
         // would end with WARNING and status 1 here.
         Channel fault = Judged("SF (Group Error)", "1", "On/Off", Channel::Judgement::Critical);
         fault.reason = "SF (Group Error) lit";
         Channel forced = Judged("FRCE (Force)", "1", "On/Off", Channel::Judgement::Warning);
         forced.reason = "FRCE (Force) lit";
         out.EmitChannel(fault);
         out.EmitChannel(forced);
       },
       "S7 CRITICAL - SF (Group Error) lit | 'SF (Group Error)'=1 'FRCE (Force)'=1\n"
       "FRCE (Force) lit\nSF (Group Error): 1 On/Off\nFRCE (Force): 1 On/Off\n",
       2},
      // A state read for certain is not hidden by a later failure: CRITICAL
      // leads, both causes named; a warning is not certain enough to outrank
      // UNKNOWN.
      {"a CPU in STOP, then a lost read",
       [](MonitorOutput& out) {
         Channel stop = Judged("CPU State", "4", "", Channel::Judgement::Critical);
         stop.reason = "CPU in STOP";
         out.EmitChannel(stop);
         // Reported without a failure kind, which alone would mean UNKNOWN. CRITICAL ranks above
         // it, so the status stays 2 and the message is added after the reason of the STOP.
         out.ReportRunError("Read SZL - Id=19, Idx=0: SPS TCP : Connection reset");
       },
       "S7 CRITICAL - CPU in STOP - Read SZL - Id=19, Idx=0: SPS TCP : Connection reset | "
       "'CPU State'=4\nCPU State: 4\n",
       2},
      {"a CPU in STOP, then a failure kept in the trace",
       [](MonitorOutput& out) {
         Channel stop = Judged("CPU State", "4", "", Channel::Judgement::Critical);
         stop.reason = "CPU in STOP";
         out.EmitChannel(stop);
         // A traced failure does not put its message into the plugin text; the status line says
         // "no data" in its place.
         out.NoteTracedFailure("Read SZL - Id=19, Idx=0: SPS TCP : Connection reset");
       },
       "S7 CRITICAL - CPU in STOP - no data | 'CPU State'=4\nCPU State: 4\n", 2},
      {"forced values, then a lost read",
       [](MonitorOutput& out) {
         Channel forced = Judged("FRCE (Force)", "1", "On/Off", Channel::Judgement::Warning);
         forced.reason = "FRCE (Force) lit";
         out.EmitChannel(forced);
         // The opposite outcome to the STOP case: UNKNOWN ranks above WARNING, so the status is 3
         // and the reason for the forced values moves below the status line. The full order is OK,
         // WARNING, UNKNOWN, CRITICAL.
         out.ReportRunError("Read SZL - Id=19, Idx=0: SPS TCP : Connection reset");
       },
       "S7 UNKNOWN - Read SZL - Id=19, Idx=0: SPS TCP : Connection reset | 'FRCE (Force)'=1\n"
       "FRCE (Force) lit\nFRCE (Force): 1 On/Off\n",
       3},
      {"forced values only",
       [](MonitorOutput& out) {
         // This channel has no reason, so its name takes that place in the status line.
         out.EmitChannel(Judged("FRCE (Force)", "1", "On/Off", Channel::Judgement::Warning));
       },
       "S7 WARNING - FRCE (Force) | 'FRCE (Force)'=1\nFRCE (Force): 1 On/Off\n", 1},
      {"a refused connection",
       [](MonitorOutput& out) {
         // The kind Unreachable makes the run CRITICAL, whereas the refused list below, reported
         // without a kind, gives UNKNOWN. With no channel there is no "|" part at all.
         out.ReportRunError("Unit Connection: SPS TCP : Connection refused", Failure::Unreachable);
       },
       "S7 CRITICAL - Unit Connection: SPS TCP : Connection refused\n", 2},
      {"a refused list",
       [](MonitorOutput& out) {
         out.ReportRunError("Read SZL - Id=25, Idx=0: SPS CPU : Item not available");
       },
       "S7 UNKNOWN - Read SZL - Id=25, Idx=0: SPS CPU : Item not available\n", 3},
      {"a failure kept in the trace",
       [](MonitorOutput& out) {
         // With no channel read, the failure gives UNKNOWN and "no data", and the summary set
         // afterwards does not appear.
         out.NoteTracedFailure("Read SZL - Id=25, Idx=0: SPS CPU : Item not available");
         out.WriteSummary("(SPS) Press: LED-States");
       },
       "S7 UNKNOWN - no data\n", 3},
      {"a name with a quote and a line end",
       [](MonitorOutput& out) { out.EmitChannel(Judged("it's\r\nforged", "1", "")); },
       "S7 OK -  | 'it''s  forged'=1\nit's  forged: 1\n", 0},
      {"a | in any text cannot start performance data",
       [](MonitorOutput& out) {
         // A plugin's performance data begins at the first "|" of the line, so one inside a name
         // or summary would pass for data. Each becomes "/", and the one real separator is left.
         out.EmitChannel(Judged("RUN|x", "1", "On/Off"));
         out.WriteSummary("(SPS) Press | 'Evil'=1;2;3: 6ES7|315");
       },
       "S7 OK - (SPS) Press / 'Evil'=1;2;3: 6ES7/315 | 'RUN/x'=1\nRUN/x: 1 On/Off\n", 0},
      {"no channel and no failure: no verdict",
       [](MonitorOutput& out) {
         // The reason is used because the run ends with neither a channel nor a failure. Such a
         // run must not look OK: it ends UNKNOWN with status 3, and the reason replaces the
         // summary.
         out.SetEmptyRunReason("no list keyword on the command line");
         out.WriteSummary("(SPS) Press: Bogus");
       },
       "S7 UNKNOWN - no list keyword on the command line\n", 3},
  };
  for (const PluginCase& c : cases) {
    // Names the case in a failure message, as the assertions in the loop share the same lines for
    // all cases.
    SCOPED_TRACE(c.what);
    StringSink sink;
    MonitorOutput out(OutputFlavour::NagiosPlugin, sink);
    out.WriteHeader();
    c.run(out);
    out.WriteFooter();
    EXPECT_EQ(sink.text, c.expected);
    EXPECT_EQ(out.ExitStatus(), c.status);
  }
}

// Judged hands the percentages over as Ok, so a status other than 0 comes from the writer
// comparing the value with Warn= and Crit=.
TEST(NagiosPlugin, ThresholdsJudgeThePercentagesAndStandInTheirPerformanceData) {
  struct Case {
    std::optional<std::string> warn, crit;
    const char* value;
    int status;
  };
  // A plain "80" allows 0 to 80, so 75 passes, 85 warns, and 95 is also above 90 and is critical.
  // "10:" has no upper end and alerts below 10, "~:50" has no lower end and alerts above 50. "@"
  // turns the range round: "@10:20" alerts at 15, inside it, and not at 25.
  const Case cases[] = {
      {"80", "90", "75", 0},
      {"80", "90", "85", 1},
      {"80", "90", "95", 2},
      {"10:", std::nullopt, "5", 1},
      {"~:50", std::nullopt, "60", 1},
      {"@10:20", std::nullopt, "15", 1},
      {"@10:20", std::nullopt, "25", 0},
  };
  for (const Case& c : cases) {
    StringSink sink;
    std::optional<std::string> error;
    MonitorOutput out(OutputFlavour::NagiosPlugin, sink, ParseThresholds(c.warn, c.crit, error));
    // ParseThresholds fills error while the writer is being constructed, so it can be checked from
    // here on. A range that did not parse would make the status below meaningless.
    ASSERT_FALSE(error);
    out.WriteHeader();
    out.EmitChannel(Judged("Usage Memory", c.value, "PerCent"));
    out.WriteFooter();
    EXPECT_EQ(out.ExitStatus(), c.status) << c.warn.value_or("") << " " << c.value;
    // The ranges stand in the data as they were given, and one that was not given leaves its field
    // empty: 5 with Warn "10:" reads "5%;10:;;0;100".
    EXPECT_NE(sink.text.find("'Usage Memory'=" + std::string(c.value) + "%;" + c.warn.value_or("") +
                             ";" + c.crit.value_or("") + ";0;100"),
              std::string::npos)
        << sink.text;
  }
  // No number, start above end, too many colons, an empty text, and "@" or "~" with nothing to
  // apply to. An empty text is an error, while std::nullopt means that no range was given.
  for (const char* bad : {"abc", "20:10", "1:2:3", "", "@", "~"}) {
    std::optional<std::string> error;
    ParseThresholds(std::string(bad), std::string("90"), error);
    EXPECT_EQ(error, std::optional<std::string>("Warn=" + std::string(bad) + ": not a valid range"));
    // Cleared so that the second message cannot be the one left by the first call. The other range
    // is valid in both calls, so the message must name the option that is wrong.
    error.reset();
    ParseThresholds(std::string("80"), std::string(bad), error);
    EXPECT_EQ(error, std::optional<std::string>("Crit=" + std::string(bad) + ": not a valid range"));
  }
  // The plugin and PRTG use them; the line flavours ignore a bad range.
  StringSink sink;
  EXPECT_TRUE(MonitorOutput(OutputFlavour::NagiosPlugin, sink).JudgesThresholds());
  EXPECT_TRUE(MonitorOutput(OutputFlavour::Xml, sink).JudgesThresholds());
  EXPECT_FALSE(MonitorOutput(OutputFlavour::ContextLines, sink).JudgesThresholds());
}

// Warn=/Crit= given to a run whose values they do not judge (LED states)
// are named in the long output, and the state stays what the values say; a
// run with a percentage they judge does not get that line.
TEST(NagiosPlugin, RangesThatJudgeNothingAreNamed) {
  // The two runs differ in one percentage channel only, so the extra line can depend on nothing
  // else.
  const auto run = [](bool with_percentage) {
    StringSink sink;
    std::optional<std::string> error;
    MonitorOutput out(OutputFlavour::NagiosPlugin, sink,
                      ParseThresholds(std::string("80"), std::string("90"), error));
    out.WriteHeader();
    Channel led;
    led.name = "RUN";
    led.value = "1";
    led.unit = "On/Off";
    out.EmitChannel(led);
    // 50 lies within both ranges, so the status is 0 with or without this channel. Only the long
    // output can tell the two runs apart.
    if (with_percentage) out.EmitChannel(Judged("Usage Memory", "50", "PerCent"));
    out.WriteFooter();
    EXPECT_EQ(out.ExitStatus(), 0);
    return sink.text;
  };
  const std::string unjudged = run(false);
  // The search text starts with a line end to show that the notice opens a line of its own below
  // the status line.
  EXPECT_NE(unjudged.find("\nWarn=80 Crit=90 judge no value of this run (they judge percentages"),
            std::string::npos)
      << unjudged;
  EXPECT_EQ(run(true).find("judge no value"), std::string::npos);
}

// The "Message."/"Statistic." monitor takes Down from the exit status and
// its reason from the Error pair: whenever the status is 1, the pair is
// there, and a document without any statistic is Down.
// ---- Checkmk local check ----------------------------------------------------

// One run of the Checkmk writer: the service of the profile "Press.Prf"
// and "Health", the thresholds given, what run does.
std::string CheckmkRun(std::optional<std::string> warn, std::optional<std::string> crit,
                       const std::function<void(MonitorOutput&)>& run) {
  std::optional<std::string> error;
  StringSink sink;
  MonitorOutput out(OutputFlavour::CheckmkLocal, sink, ParseThresholds(warn, crit, error));
  // Facts are set before the header. The second one becomes the service name, written after "S7 "
  // and in quotes; the third is the controller's address and the fourth its description.
  out.SetFacts({"Press.Prf", "Press Health", "10.0.0.5", "Press"});
  out.WriteHeader();
  run(out);
  out.WriteFooter();
  return sink.text;
}

// A local check line holds a state, the quoted service, the metrics joined by "|" or "-" if there
// are none, and a text. "P" leaves the state to Checkmk, which works it out from the levels in the
// metrics. It may be written only if those levels lead to the same state as the writer's own
// judgement; otherwise the number is written.
TEST(CheckmkLocal, StateOrPWhereCheckmkComesToTheSameState) {
  const auto usage = [](const char* value) {
    // The lambda keeps the pointer and not a copy of the text. That holds because usage is called
    // with string literals, which live as long as the program.
    return [value](MonitorOutput& out) {
      out.EmitChannel(Judged("CPU State", "8", ""));
      out.EmitChannel(Judged("Work Memory Usage", value, "PerCent"));
      out.WriteSummary("(SPS) Press: Health RUN");
    };
  };
  struct Case {
    const char* what;
    std::optional<std::string> warn, crit;
    std::function<void(MonitorOutput&)> run;
    std::string expected;
  };
  // Levels are the ends of the ranges: "80" and "90" give "85;80;90", while "10:80" with "~:90"
  // gives "5;10:80;90", as "~" means no lower end. "80:" has no upper end and "@20:30" alerts
  // inside, so neither can be written as a level; the fields stay empty and the state is given as
  // 1 or 2.
  const Case cases[] = {
      {"no thresholds: the state itself", std::nullopt, std::nullopt, usage("25"),
       "0 \"S7 Press Health\" cpu_state=8|work_memory_usage=25;;;0;100 (SPS) Press: Health RUN\n"},
      {"upper levels: Checkmk computes", "80", "90", usage("85"),
       "P \"S7 Press Health\" cpu_state=8|work_memory_usage=85;80;90;0;100 Work Memory Usage 85 % "
       "> 80 - (SPS) Press: Health RUN\n"},
      {"ranges become lo:hi levels", "10:80", "~:90", usage("5"),
       "P \"S7 Press Health\" cpu_state=8|work_memory_usage=5;10:80;90;0;100 Work Memory Usage 5 % "
       "< 10 - (SPS) Press: Health RUN\n"},
      {"an open upper end is no level: the state itself", "80:", std::nullopt, usage("25"),
       "1 \"S7 Press Health\" cpu_state=8|work_memory_usage=25;;;0;100 Work Memory Usage 25 % < 80 "
       "- (SPS) Press: Health RUN\n"},
      {"an alert inside is no level: the state itself", std::nullopt, "@20:30", usage("25"),
       "2 \"S7 Press Health\" cpu_state=8|work_memory_usage=25;;;0;100 Work Memory Usage 25 % in "
       "@20:30 - (SPS) Press: Health RUN\n"},
      {"a lit fault LED is never left to the levels", "80", std::nullopt,
       [](MonitorOutput& out) {
         // The usage of 25 is below its level of 80, so with "P" Checkmk would come to OK and the
         // lit LED would be lost. The line must therefore start with 2, although the level is
         // still written.
         Channel fault = Judged("Fault LEDs", "1", "", Channel::Judgement::Critical);
         fault.reason = "fault LEDs lit: SF";
         out.EmitChannel(fault);
         out.EmitChannel(Judged("Work Memory Usage", "25", "PerCent"));
         out.WriteSummary("(SPS) Press: Health RUN");
       },
       "2 \"S7 Press Health\" fault_leds=1|work_memory_usage=25;80;;0;100 fault LEDs lit: SF - "
       "(SPS) Press: Health RUN\n"},
      {"a failure is never left to the levels", "80", "90",
       [](MonitorOutput& out) {
         // The third argument is the cause. It comes first in the text, followed by "; " and the
         // full message.
         out.ReportRunError("Unit Connection: SPS TCP : Connection refused", Failure::Unreachable,
                            "10.0.0.5: Connection refused");
       },
       "2 \"S7 Press Health\" - 10.0.0.5: Connection refused; Unit Connection: SPS TCP : "
       "Connection refused\n"},
      {"no channel: UNKNOWN", std::nullopt, std::nullopt,
       [](MonitorOutput& out) { out.SetEmptyRunReason("no list keyword on the command line"); },
       "3 \"S7 Press Health\" - no list keyword on the command line\n"},
      {"names that differ only in what a metric name drops, texts with | and line ends",
       std::nullopt, std::nullopt,
       [](MonitorOutput& out) {
         out.EmitChannel(Judged("CPU State", "8", ""));
         // Both names reduce to cpu_state. Metric names must differ within a line, so the second
         // one gets "_2" instead of replacing the first.
         out.EmitChannel(Judged("CPU-State", "4", ""));
         out.EmitChannel(Judged("Order", "6ES7 315", ""));  // no number: no metric
         // Judged does set a number for this one and for " 5", as strtod accepts both. The writer
         // must still leave them out, so having a number is not enough for a metric.
         out.EmitChannel(Judged("Hex", "0x10", ""));        // nor what only strtod takes
         out.EmitChannel(Judged("Blank", " 5", ""));
         out.WriteSummary("(SPS) Press | x=1\r\nforged");
       },
       "0 \"S7 Press Health\" cpu_state=8|cpu_state_2=4 (SPS) Press / x=1  forged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckmkRun(c.warn, c.crit, c.run), c.expected);
  }
}

// The name stands in double quotes, so quotes inside it become single ones. The line end becomes a
// blank and "|" becomes "/", which keeps the check on one line with its fields apart.
TEST(CheckmkLocal, ServiceNameHasNoQuoteAndStaysOnItsLine) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::CheckmkLocal, sink);
  out.SetFacts({"P.Prf", "P \"x\"\n| LED-States", "", ""});
  // No header or footer is needed here either. A startup error alone gives the whole line, with
  // state 3 and "-" for the metrics.
  out.ReportStartupError("Error 1006: Profile P.Prf missing...");
  EXPECT_EQ(sink.text, "3 \"S7 P 'x' / LED-States\" - Error 1006: Profile P.Prf missing...\n");
}

// ---- JSON document ------------------------------------------------------------

TEST(JsonDocument, HoldsTheRunJudgedAndItsTextsAsUtf8) {
  std::optional<std::string> error;
  StringSink sink;
  MonitorOutput out(OutputFlavour::Json, sink, ParseThresholds("80", std::nullopt, error));
  // A description saved by a Windows editor (Windows-1252 "ä").
  out.SetFacts({"P.Prf", "P Health", "10.0.0.5", "Pr\xE4sse \"4\""});
  out.WriteHeader();
  // The id and index come back as text with four hex digits, 0x0019 as "0x0019". A refused list is
  // recorded under "lists" and is not a failure, which the empty "failures" below confirms.
  out.NoteList({0x0019, 0, ListOutcome::Refused});
  out.NoteList({0x0424, 0, ListOutcome::Read});
  out.EmitChannel(Judged("CPU State", "8", ""));
  out.EmitChannel(Judged("Work Memory Usage", "85", "PerCent"));
  out.EmitChannel(Judged("Order", "6ES7 315", ""));
  out.NoteFinding("RUN");
  out.WriteSummary("(SPS) Press: Health RUN");
  out.WriteFooter();
  ASSERT_EQ(sink.text.back(), '\n');
  // The first line end found must also be the last character, so none can be hidden inside the
  // document.
  EXPECT_EQ(sink.text.find('\n'), sink.text.size() - 1);  // one line
  // parse throws on text that is not valid JSON or not valid UTF-8, so the Windows-1252 byte of
  // the description would fail here if it had been copied unchanged.
  const nlohmann::json doc = nlohmann::json::parse(sink.text);
  EXPECT_EQ(doc["controller"]["description"], "Pr\u00e4sse \"4\"");
  EXPECT_EQ(doc["service"], "P Health");
  EXPECT_EQ(doc["state"], "WARNING");
  EXPECT_EQ(doc["state_code"], 1);
  EXPECT_EQ(doc["lists"], nlohmann::json::parse(
                              R"([{"id":"0x0019","index":"0x0000","outcome":"refused"},
                                  {"id":"0x0424","index":"0x0000","outcome":"read"}])"));
  EXPECT_EQ(doc["channels"][0], nlohmann::json::parse(
                                    R"({"name":"CPU State","value":8,"unit":"","judgement":"ok"})"));
  // The channel was emitted as Ok. 85 is above Warn=80, so the writer raises it to a warning and
  // adds the reason itself; this also decides the state of the whole document.
  EXPECT_EQ(doc["channels"][1]["judgement"], "warning");
  EXPECT_EQ(doc["channels"][1]["reason"], "Work Memory Usage 85 % > 80");
  // A value that is not a number is null, with its original text beside it under "text". Channels
  // with a number have no such field, as the full comparison of the first one shows.
  EXPECT_TRUE(doc["channels"][2]["value"].is_null());
  EXPECT_EQ(doc["channels"][2]["text"], "6ES7 315");
  EXPECT_EQ(doc["findings"], nlohmann::json::parse(R"(["RUN"])"));
  EXPECT_TRUE(doc["failures"].empty());
  // The status is 0 although the state is WARNING: in this flavour the result is carried by
  // "state" and "state_code".
  EXPECT_EQ(out.ExitStatus(), 0);
}

TEST(JsonDocument, FailuresNameTheirStepAndDecideTheState) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::Json, sink);
  out.SetFacts({"P.Prf", "P LED-States", "10.0.0.5", "Press"});
  out.WriteHeader();
  // Set before the failure is reported, because the entry under "failures" takes its "step" from
  // here.
  out.SetStep("Unit Connection");
  out.ReportRunError("Unit Connection: SPS TCP : Connection refused", Failure::Unreachable,
                     "10.0.0.5: Connection refused");
  out.WriteFooter();
  const nlohmann::json doc = nlohmann::json::parse(sink.text);
  EXPECT_EQ(doc["state"], "CRITICAL");
  // If a cause is given, it becomes the document's main text. The longer message is kept in the
  // failure's own entry.
  EXPECT_EQ(doc["text"], "10.0.0.5: Connection refused");
  EXPECT_EQ(doc["failures"], nlohmann::json::parse(R"([{"step":"Unit Connection",
      "kind":"unreachable","message":"Unit Connection: SPS TCP : Connection refused",
      "cause":"10.0.0.5: Connection refused"}])"));
  EXPECT_TRUE(doc["channels"].empty());
}

// The cases make all their calls themselves, including header and footer, because they differ in
// how far a run gets before it ends.
TEST(StatisticLines, EveryFailureStatusComesWithItsErrorPair) {
  struct Case {
    const char* what;
    std::function<void(MonitorOutput&)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"ended after the summary",
       [](MonitorOutput& out) {
         out.WriteHeader();
         out.EmitChannel("RUN", "1", "On/Off");
         out.WriteSummary("(SPS) Press: LED-States");
         // Ends the run after its summary with no footer call. The pair is still added, below a
         // channel that was read successfully.
         out.EndWithError("Disconnect: terminated", true, Failure::Ended);
       },
       Lines({"Message.RUN: RUN (On/Off)", "Statistic.RUN: 1", "", "# (SPS) Press: LED-States",
              "Message.Error: Disconnect: terminated", "Statistic.Error: 1", ""})},
      {"no statistic, a failure kept in the trace",
       [](MonitorOutput& out) {
         out.WriteHeader();
         // In the plugin flavour a traced failure shows as "no data"; here its message is written
         // out in the pair, since the run has no statistic of its own.
         out.NoteTracedFailure("Unit Connection: SPS TCP : Connection refused");
         out.WriteFooter();
       },
       Lines({"Message.Error: Unit Connection: SPS TCP : Connection refused",
              "Statistic.Error: 1", ""})},
      {"no statistic, no failure",
       [](MonitorOutput& out) {
         out.WriteHeader();
         // No failure was reported, so this reason fills the pair. It has to be set before the
         // footer, as the pair comes at the end of the text.
         out.SetEmptyRunReason("no list keyword on the command line");
         out.WriteSummary("(SPS) Press: Bogus");
         out.WriteFooter();
       },
       Lines({"# (SPS) Press: Bogus", "Message.Error: no list keyword on the command line",
              "Statistic.Error: 1", ""})},
      {"a failure that ends the run before the document",
       [](MonitorOutput& out) { out.EndWithError("'x' is not a valid integer value", false,
                                                 Failure::Ended); },
       Lines({"'x' is not a valid integer value", "Message.Error: 'x' is not a valid integer value",
              "Statistic.Error: 1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringSink sink;
    MonitorOutput out(OutputFlavour::StatisticLines, sink);
    c.run(out);
    EXPECT_EQ(sink.text, c.expected);
    EXPECT_EQ(out.ExitStatus(), 1);
  }
}

// PRTG is told a channel's value lookup and error limit by its measurement's
// key; a channel of the same name but another key gets neither.
TEST(PrtgWriter, LookupAndLimitFromTheMeasurementsKey) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::Xml, sink);
  // The last two entries share the name "Fault LEDs" and differ in the key, so a writer that went
  // by the name would give the third channel a limit as well.
  for (const auto& [name, key] : {std::pair{"Mode Selector", "mode_selector"},
                                  std::pair{"Fault LEDs", "fault_leds"},
                                  std::pair{"Fault LEDs", "tag"}}) {
    Channel channel;
    channel.name = name;
    channel.key = key;
    channel.value = "1";
    channel.number = 1;
    out.EmitChannel(channel);
  }
  // A limit of 0 makes the value 1 of a lit LED an error in PRTG. The lookup and the limit lines
  // stand before the value, and the third channel is written plain.
  EXPECT_EQ(sink.text,
            Lines({"", "<Result><Channel>Mode Selector</Channel>",
                   "<ValueLookup>qzn.modeselector</ValueLookup>", "<Value>1</Value></Result>", "",
                   "<Result><Channel>Fault LEDs</Channel>", "<LimitMode>1</LimitMode>",
                   "<LimitMaxError>0</LimitMaxError>",
                   "<LimitErrorMsg>A fault LED is lit</LimitErrorMsg>", "<Value>1</Value></Result>",
                   "", "<Result><Channel>Fault LEDs</Channel>", "<Value>1</Value></Result>"}));
}

// Warn= and Crit= as PRTG limits of the percentage channels: above an end,
// below a start above 0; an "@" range has no PRTG form.
TEST(PrtgWriter, ThresholdsBecomeLimitsOfThePercentageChannels) {
  struct Case {
    std::optional<std::string> warn, crit;
    std::vector<const char*> limits;  // the lines between the unit and the value
  };
  // An end becomes a maximum and a start above 0 a minimum: "5:95.5" gives 95.5 and 5, while "80"
  // starts at 0 and gives only the maximum. LimitMode is written once and only if there is a
  // limit, and the messages quote the range as it was given.
  const Case cases[] = {
      {"80", "90",
       {"<LimitMode>1</LimitMode>", "<LimitMaxError>90</LimitMaxError>",
        "<LimitMaxWarning>80</LimitMaxWarning>",
        "<LimitErrorMsg>Usage Memory outside Crit=90</LimitErrorMsg>",
        "<LimitWarningMsg>Usage Memory outside Warn=80</LimitWarningMsg>"}},
      {"10:", std::nullopt,
       {"<LimitMode>1</LimitMode>", "<LimitMinWarning>10</LimitMinWarning>",
        "<LimitWarningMsg>Usage Memory outside Warn=10:</LimitWarningMsg>"}},
      {std::nullopt, "5:95.5",
       {"<LimitMode>1</LimitMode>", "<LimitMaxError>95.5</LimitMaxError>",
        "<LimitMinError>5</LimitMinError>",
        "<LimitErrorMsg>Usage Memory outside Crit=5:95.5</LimitErrorMsg>"}},
      {"@10:20", std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::optional<std::string> error;
    StringSink sink;
    MonitorOutput out(OutputFlavour::Xml, sink, ParseThresholds(c.warn, c.crit, error));
    ASSERT_FALSE(error);
    out.EmitChannel(Judged("Usage Memory", "85", "PerCent"));
    out.EmitChannel(Judged("Total Memory", "100", "Bytes"));  // not a percentage: no limits
    // The expected text is put together around the limits of the case. An empty list adds nothing,
    // so the value then follows the unit directly.
    std::vector<const char*> lines = {"", "<Result><Channel>Usage Memory</Channel>",
                                      "<Unit>Custom</Unit>", "<CustomUnit>PerCent</CustomUnit>"};
    lines.insert(lines.end(), c.limits.begin(), c.limits.end());
    for (const char* line :
         {"<Value>85</Value></Result>", "", "<Result><Channel>Total Memory</Channel>",
          "<Unit>Custom</Unit>", "<CustomUnit>Bytes</CustomUnit>", "<Value>100</Value></Result>"}) {
      lines.push_back(line);
    }
    std::string expected;
    for (const char* line : lines) expected += std::string(line) + "\r\n";
    EXPECT_EQ(sink.text, expected) << c.warn.value_or("") << " " << c.crit.value_or("");
  }
}

TEST(MonitorOutput, RunErrorsAreTrimmedAndEachGetsItsEntry) {
  StringSink xml;
  MonitorOutput out(OutputFlavour::Xml, xml);
  // Blanks in front and the blank and CR at the end are removed; the blanks inside the message
  // stay.
  out.ReportRunError("  Unit Connection: SPS TCP : Connection refused \r");
  // An empty message still gets its full entry, so the number of entries matches the number of
  // errors reported.
  out.ReportRunError("");
  EXPECT_EQ(xml.text,
            Lines({"<Error>1</Error>", "<Text>Unit Connection: SPS TCP : Connection refused</Text>",
                   "", "<Error>1</Error>", "<Text></Text>", ""}));

  StringSink lines;
  MonitorOutput line_out(OutputFlavour::ContextLines, lines);
  line_out.ReportRunError(" x ");
  line_out.ReportRunError("");
  // The line for the empty message keeps the blank after the colon.
  EXPECT_EQ(lines.text, Lines({"# Error: x", "# Error: "}));
}

// A failure whose cause is the connection names the controller in every
// flavour's text, also the run limit's that ends a document; a failure of
// another kind, or one that names the address already, is left as it is.
TEST(MonitorOutput, ConnectionFailuresNameTheController) {
  const RunFacts facts{"A.Prf", "A LED-States", "10.0.0.5:1102", ""};
  for (OutputFlavour flavour : {OutputFlavour::Xml, OutputFlavour::ContextLines,
                                OutputFlavour::StatisticLines, OutputFlavour::NagiosPlugin}) {
    SCOPED_TRACE(static_cast<int>(flavour));
    StringSink sink;
    MonitorOutput out(flavour, sink);
    out.SetFacts(facts);
    out.WriteHeader();
    // The kind decides whether the address is added, not the wording. The NoData message below
    // stays as it is, and so does the third one, because it already contains the address.
    out.ReportRunError("Unit Connection: SPS TCP : Connection refused", Failure::Unreachable);
    out.ReportRunError("Unit SZL: no data", Failure::NoData);
    out.ReportRunError("10.0.0.5:1102: Connection refused", Failure::Unreachable);
    // Completes the output in all four flavours, so no footer follows. The plugin's text, too, can
    // be searched after this call.
    out.EndWithError("SPS Run time limit of 25 s exceeded", false, Failure::Unreachable);
    EXPECT_NE(sink.text.find("Connection refused (controller 10.0.0.5:1102)"), std::string::npos)
        << sink.text;
    EXPECT_NE(sink.text.find("limit of 25 s exceeded (controller 10.0.0.5:1102)"),
              std::string::npos)
        << sink.text;
    EXPECT_EQ(sink.text.find("no data (controller"), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find("10.0.0.5:1102: Connection refused (controller"), std::string::npos)
        << sink.text;
  }
  // Before the document: the whole error document names it too.
  StringSink early;
  MonitorOutput out(OutputFlavour::Xml, early);
  out.SetFacts(facts);
  // Nothing was written before this, so the call produces the whole error document, and the
  // address must stand inside its Text element.
  out.EndWithError("SPS Run time limit of 25 s exceeded", true, Failure::Unreachable);
  EXPECT_NE(early.text.find("exceeded (controller 10.0.0.5:1102)</Text>"), std::string::npos)
      << early.text;
}

TEST(MonitorOutput, XmlEscapesMarkupCharactersLineFlavoursDoNot) {
  StringSink xml;
  MonitorOutput out(OutputFlavour::Xml, xml);
  // Markup characters are placed in the name, the unit, an error and the summary, because each of
  // these is written at a different point and needs escaping there.
  out.EmitChannel("A&B <x>", "1", "m<s");
  out.ReportRunError("x & y");
  out.WriteSummary("(SPS) R&D <1>: LED-States");
  EXPECT_EQ(xml.text,
            Lines({"", "<Result><Channel>A&amp;B &lt;x&gt;</Channel>", "<Unit>Custom</Unit>",
                   "<CustomUnit>m&lt;s</CustomUnit>", "<Value>1</Value></Result>",
                   "<Error>1</Error>", "<Text>x &amp; y</Text>", "", "",
                   "<Text>(SPS) R&amp;D &lt;1&gt;: LED-States</Text>"}));

  StringSink lines;
  MonitorOutput line_out(OutputFlavour::ContextLines, lines);
  line_out.EmitChannel("A&B <x>", "1", "");
  // Only the blank in the key is replaced. "&", "<" and ">" stay as they are, even inside the
  // angle brackets that enclose the display text.
  EXPECT_EQ(lines.text, Lines({"ConText.A&B_<x> 1, <A&B <x> (#)>"}));
}

TEST(MonitorOutput, StatisticLinesShowOnlyTheFirstTenChannels) {
  StringSink stat;
  MonitorOutput out(OutputFlavour::StatisticLines, stat);
  StringSink ctx;
  MonitorOutput ctx_out(OutputFlavour::ContextLines, ctx);
  // Two more than the limit of ten, so there are channels on both sides of it.
  for (int i = 1; i <= 12; ++i) {
    out.EmitChannel("C" + std::to_string(i), "0", "");
    ctx_out.EmitChannel("C" + std::to_string(i), "0", "");
  }
  // The count goes on past the ten channels shown, so it gives what was emitted and not what was
  // written.
  EXPECT_EQ(out.channel_count(), 12);
  EXPECT_NE(stat.text.find("Statistic.C10: 0"), std::string::npos);
  EXPECT_EQ(stat.text.find("C11"), std::string::npos);
  EXPECT_NE(ctx.text.find("ConText.C12 0"), std::string::npos);
}

TEST(MonitorOutput, EmptyNameGetsThePlaceholderOfItsChannelNumber) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::StatisticLines, sink);
  // The number in the placeholder is the channel's position among all channels: the second unnamed
  // one comes third and is LED.3, not LED.2. In the key both the colon and the blank after it are
  // replaced, hence the two underscores.
  out.EmitChannel("", "1", "On/Off");
  out.EmitChannel("RUN", "1", "On/Off");
  out.EmitChannel("", "0", "On/Off");
  EXPECT_EQ(sink.text,
            Lines({"Message.LED.1__UnKnown: LED.1: UnKnown (On/Off)", "Statistic.LED.1__UnKnown: 1",
                   "", "Message.RUN: RUN (On/Off)", "Statistic.RUN: 1", "",
                   "Message.LED.3__UnKnown: LED.3: UnKnown (On/Off)", "Statistic.LED.3__UnKnown: 0",
                   ""}));
}

TEST(ChannelKey, ReplacesTheNineCharactersAndCutsAfter99) {
  EXPECT_EQ(ChannelKey("Used Memory"), "Used_Memory");
  EXPECT_EQ(ChannelKey("Max. Org-Blocks"), "Max._Org-Blocks");
  EXPECT_EQ(ChannelKey("LED.3: UnKnown"), "LED.3__UnKnown");
  EXPECT_EQ(ChannelKey("a/b\\c[d]e*f(g)h:i j"), "a_b_c_d_e_f_g_h_i_j");
  // Nothing is replaced in this name, so it is not cut either, whatever its length.
  EXPECT_EQ(ChannelKey(std::string(200, 'x')), std::string(200, 'x'));
  const std::string name = "1234567 " + std::string(112, 'y');  // first special at position 8
  ASSERT_EQ(name.size(), 120u);
  // The cut counts from the first replaced character: 7 characters before it, the underscore, then
  // 99 more, which makes 107 of the original 120.
  EXPECT_EQ(ChannelKey(name), "1234567_" + std::string(99, 'y'));
}

}  // namespace
}  // namespace qzn
