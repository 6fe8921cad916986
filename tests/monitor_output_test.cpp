/*
 * Pins the text a MonitorOutput writes into a StringSink in its three flavours: an XML document,
 * statistic lines and context lines. Each test makes the calls a run would make, in their order,
 * and mostly compares the whole text, so a lost blank line or line end fails as well. The output
 * object counts its channels, and both the placeholder names and the limit of the statistic
 * flavour depend on that count, so the tests for these send several channels through one object.
 * ChannelKey, tested last, is the rule that turns a channel name into the key of the line
 * flavours.
 */
#include "report/monitor_output.h"

#include <gtest/gtest.h>

namespace qzn {
namespace {

// Lines joined with CR LF, each line ending with one.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  // An empty entry becomes a bare CR LF, which is how the expected texts below spell a blank line.
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// A complete normal run: header, channels, summary, footer. One channel has a unit and one has
// none, because the flavours differ there: XML leaves out both unit elements, while the line
// flavours write (#) in place of the unit.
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
  EXPECT_EQ(
      SysAreaRun(OutputFlavour::Xml),
      Lines({"", "<Prtg>", "", "<Result><Channel>No of PII.s</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>Bytes</CustomUnit>", "<Value>128</Value></Result>", "",
             "<Result><Channel>No of Timers</Channel>", "<Value>256</Value></Result>", "",
             "<Text>(SPS) Press 4: Sys-Areas</Text>", "", "</Prtg>", ""}));
  EXPECT_EQ(SysAreaRun(OutputFlavour::StatisticLines),
            Lines({"Message.No_of_PII.s: No of PII.s (Bytes)", "Statistic.No_of_PII.s: 128", "",
                   "Message.No_of_Timers: No of Timers (#)", "Statistic.No_of_Timers: 256", "",
                   "# (SPS) Press 4: Sys-Areas", ""}));
  EXPECT_EQ(
      SysAreaRun(OutputFlavour::ContextLines),
      Lines({"ConText.No_of_PII.s 128, <No of PII.s (Bytes)>",
             "ConText.No_of_Timers 256, <No of Timers (#)>", "# (SPS) Press 4: Sys-Areas", ""}));
}

struct FlavourCase {
  OutputFlavour flavour;
  std::string expected;
};

// No header is written first: the XML form opens and closes its own document, so a caller must not
// wrap it in WriteHeader and WriteFooter. XML trims the text, but the line flavours keep its outer
// blanks.
TEST(MonitorOutput, StartupErrorIsAWholeOutputOfItsOwn) {
  const FlavourCase cases[] = {
      {OutputFlavour::Xml,
       Lines({"<Prtg>", "", "<Error>1</Error>",
              "<Text>Error 1007: Profile Parameters invalid...</Text>", "", "</Prtg>"})},
      {OutputFlavour::StatisticLines, Lines({" Error 1007: Profile Parameters invalid... "})},
      {OutputFlavour::ContextLines, Lines({" Error 1007: Profile Parameters invalid... "})},
  };
  for (const FlavourCase& c : cases) {
    StringSink sink;
    MonitorOutput out(c.flavour, sink);
    out.ReportStartupError(" Error 1007: Profile Parameters invalid... ");
    EXPECT_EQ(sink.text, c.expected);
  }
}

// The abort entry takes the place of summary and footer. It closes the XML document itself, so a
// footer after it would close it twice.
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

  for (OutputFlavour flavour : {OutputFlavour::StatisticLines, OutputFlavour::ContextLines}) {
    StringSink lines;
    MonitorOutput line_out(flavour, lines);
    // The header writes nothing in the line flavours, so the abort line is the whole output.
    line_out.WriteHeader();
    line_out.WriteAbortEntry("Error 1008: SPS Date/Time failed...");
    EXPECT_EQ(lines.text, Lines({"# Error: Error 1008: SPS Date/Time failed..."}));
  }
}

// The carriage return at the end is trimmed along with the blanks. An empty text still produces an
// entry, so no reported error disappears.
TEST(MonitorOutput, RunErrorsAreTrimmedAndEachGetsItsEntry) {
  StringSink xml;
  MonitorOutput out(OutputFlavour::Xml, xml);
  out.ReportRunError("  Unit Connection: SPS TCP : Connection refused \r");
  out.ReportRunError("");
  EXPECT_EQ(xml.text,
            Lines({"<Error>1</Error>", "<Text>Unit Connection: SPS TCP : Connection refused</Text>",
                   "", "<Error>1</Error>", "<Text></Text>", ""}));

  StringSink lines;
  MonitorOutput line_out(OutputFlavour::ContextLines, lines);
  line_out.ReportRunError(" x ");
  line_out.ReportRunError("");
  EXPECT_EQ(lines.text, Lines({"# Error: x", "# Error: "}));
}

// Name, unit, error text and summary are all escaped in XML. In the context line only the blank of
// the key changes, giving A&B_<x>, and the name in the brackets stays as it was given.
TEST(MonitorOutput, XmlEscapesMarkupCharactersLineFlavoursDoNot) {
  StringSink xml;
  MonitorOutput out(OutputFlavour::Xml, xml);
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
  EXPECT_EQ(lines.text, Lines({"ConText.A&B_<x> 1, <A&B <x> (#)>"}));
}

// The limit only holds back output: channels 11 and 12 are still counted, so channel_count gives
// 12. The context flavour has no such limit at twelve channels.
TEST(MonitorOutput, StatisticLinesShowOnlyTheFirstTenChannels) {
  StringSink stat;
  MonitorOutput out(OutputFlavour::StatisticLines, stat);
  StringSink ctx;
  MonitorOutput ctx_out(OutputFlavour::ContextLines, ctx);
  for (int i = 1; i <= 12; ++i) {
    out.EmitChannel("C" + std::to_string(i), "0", "");
    ctx_out.EmitChannel("C" + std::to_string(i), "0", "");
  }
  EXPECT_EQ(out.channel_count(), 12);
  EXPECT_NE(stat.text.find("Statistic.C10: 0"), std::string::npos);
  EXPECT_EQ(stat.text.find("C11"), std::string::npos);
  EXPECT_NE(ctx.text.find("ConText.C12 0"), std::string::npos);
}

// The placeholder takes the channel's position among all channels, named ones included: the second
// nameless channel is the third sent, so it is LED.3. Its colon and blank each turn into an
// underscore in the key.
TEST(MonitorOutput, EmptyNameGetsThePlaceholderOfItsChannelNumber) {
  StringSink sink;
  MonitorOutput out(OutputFlavour::StatisticLines, sink);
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
  EXPECT_EQ(ChannelKey(std::string(200, 'x')), std::string(200, 'x'));
  // The cut counts from the first replaced character, not from the start of the name. Here 7
  // digits stay, the blank becomes an underscore and 99 of the 112 letters follow, 107 characters
  // in all. A name with nothing to replace is not cut, as the 200 letters above show.
  const std::string name = "1234567 " + std::string(112, 'y');  // first special at position 8
  ASSERT_EQ(name.size(), 120u);
  EXPECT_EQ(ChannelKey(name), "1234567_" + std::string(99, 'y'));
}


}  // namespace
}  // namespace qzn
