/*
 * Checks the connection code against a scripted fake of the Snap7 library, so no controller is
 * needed. The connection and clock tests reset the fake with a script of results, build a client,
 * run the code and then compare what the fake logged and what the trace holds. The reset has to
 * come first, because creating the client is already the first logged call. Two further tests
 * cover plain text conversions, the clock text and the TSAP value, without the fake.
 */
#include "plc/connection.h"

#include <gtest/gtest.h>

#include "support/calendar.h"
#include "support/run_fixture.h"

namespace qzn {
namespace {

using test::CapturedClient;
using test::FakeSnap7Script;
using test::ResetFakeSnap7;

using test::CalendarTime;

// An impossible date gives the fixed text 30.12.99 00:00 instead of being rolled over: 29 February
// 2023 does not become 1 March. Seconds are checked although the text does not show them, so
// second 60 alone is enough for the zero date. The years 2000 and 1900 cover both sides of the
// century rule, since only 2000 is divisible by 400.
TEST(PlcClockText, ValidDatesAndTheZeroDateForImpossibleOnes) {
  const std::pair<std::tm, const char*> cases[] = {
      {CalendarTime(2024, 3, 5, 14, 3, 7), "05.03.24 14:03"},
      {CalendarTime(2024, 2, 29, 23, 59, 59), "29.02.24 23:59"},
      {CalendarTime(2000, 2, 29, 0, 0, 0), "29.02.00 00:00"},
      {CalendarTime(1999, 12, 31, 8, 5, 0), "31.12.99 08:05"},
      {CalendarTime(2023, 2, 29, 0, 0, 0), "30.12.99 00:00"},  // not a leap year
      {CalendarTime(1900, 2, 29, 0, 0, 0), "30.12.99 00:00"},
      {CalendarTime(2024, 13, 1, 0, 0, 0), "30.12.99 00:00"},  // month 13
      {CalendarTime(2024, 1, 0, 0, 0, 0), "30.12.99 00:00"},
      {CalendarTime(2024, 4, 31, 0, 0, 0), "30.12.99 00:00"},
      {CalendarTime(2024, 1, 1, 24, 0, 0), "30.12.99 00:00"},
      {CalendarTime(2024, 1, 1, 0, 60, 0), "30.12.99 00:00"},
      {CalendarTime(2024, 1, 1, 0, 0, 60), "30.12.99 00:00"},
      {CalendarTime(2024, 1, 1, -1, 0, 0), "30.12.99 00:00"},
      {std::tm{}, "30.12.99 00:00"},  // day 0
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(PlcClockText(record), text);
}

// The first pair is the high byte and the second the low byte, both hexadecimal: "20.00" is 0x20 *
// 256 + 0 = 8192. Text too short for two pairs gives 0, not an error.
TEST(TsapValue, TwoHexPairsAroundAnySeparator) {
  EXPECT_EQ(TsapValue("01.00"), 256);
  EXPECT_EQ(TsapValue("20.00"), 8192);
  EXPECT_EQ(TsapValue("20-0a"), 0x200A);
  EXPECT_EQ(TsapValue("20."), 0);
  EXPECT_EQ(TsapValue(""), 0);
  EXPECT_EQ(TsapValue("0100"), 0);  // "01" + "0": too short
}

TEST(ConnectPlc, ControllerThatAnswersAtOnceIsAskedFiveTimesAndNeverWaitedFor) {
  test::FakeSnap7& fake = ResetFakeSnap7();
  CapturedClient c;
  c.settings.SetAddress("10.0.0.5");
  c.settings.connection_type = 3;
  c.settings.rack = 0;
  c.settings.slot = 2;
  EXPECT_TRUE(c.Connect().ok());
  // The whole list is compared, so an extra poll, a repeated connect or a changed order fails
  // here. No SetParam appears because the address names no port.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Create", "SetConnectionType 3",
                                                  "ConnectTo 10.0.0.5 0 2", "GetConnected",
                                                  "GetConnected", "GetConnected", "GetConnected",
                                                  "GetConnected", "GetPduLength", "GetPduLength"}));
  EXPECT_EQ(c.TraceLines(),
            (std::vector<std::string>{"SPS Connection-Type: S7 Basic", "SPS Unit Connection: OK",
                                      "SPS Connected: 10.0.0.5 Rack=0, Slot=2",
                                      "PDU Requested = 480", "PDU Negotiated = 240"}));
}

TEST(ConnectPlc, ConnectionTypeZeroIsPassedOnWithAnEmptyName) {
  test::FakeSnap7& fake = ResetFakeSnap7();
  CapturedClient c;
  c.settings.SetAddress("10.0.0.6");
  c.settings.connection_type = 0;
  EXPECT_TRUE(c.Connect().ok());
  EXPECT_EQ(fake.calls[1], "SetConnectionType 0");
  EXPECT_EQ(c.TraceLines()[0], "SPS Connection-Type: ");
}

// The TSAPs take the place of connection type, rack and slot, so neither SetConnectionType nor a
// GetConnected poll is expected. The library gets them as numbers, 256 and 8192, while the trace
// keeps the text as entered.
TEST(ConnectPlc, LogoConnectsOnceByTsapsAndTracesTheTexts) {
  FakeSnap7Script script;
  script.connect_results = {0};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  CapturedClient c;
  c.settings.SetAddress("10.0.0.9");
  c.settings.plc_type = "LOGO!";
  c.settings.SetTsaps("01.00", "20.00");
  EXPECT_TRUE(c.Connect().ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Create", "SetConnectionParams 10.0.0.9 256 8192",
                                                  "Connect", "GetPduLength", "GetPduLength"}));
  EXPECT_EQ(c.TraceLines(),
            (std::vector<std::string>{"SPS Unit Connection: OK",
                                      "SPS Connected: 10.0.0.9, LTsap=01.00, RTsap=20.00",
                                      "PDU Requested = 480", "PDU Negotiated = 240"}));
}

TEST(ConnectPlc, FailedLogoConnectionIsReportedWithoutRetry) {
  FakeSnap7Script script;
  script.connect_results = {-5};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  CapturedClient c;
  c.settings.SetAddress("10.0.0.9");
  c.settings.plc_type = "LOGO!";
  const CallResult r = c.Connect();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(fake.connect_attempts, 1);
  // The report shows -1, not the -5 that the scripted connect returned.
  EXPECT_EQ(r.ReportText(), "Unit Connection: SPS Library Error (-1)");
}

// A result code other than 0 still counts as a completed read: it returns true and traces the zero
// date, but leaves the clock unset. Only an exception makes the read return false, and then
// nothing is traced.
TEST(ReadPlcClock, TracesTheClockOrTheZeroDateAndRaisesOnException) {
  struct Case {
    int result;
    bool throws;
    bool ok;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {0, false, true, {"PDU Date/Time: 05.03.24 14:03"}},
      {0x00500000, false, true, {"PDU Date/Time: 30.12.99 00:00"}},
      {0, true, false, {}},
  };
  for (const Case& k : cases) {
    FakeSnap7Script script;
    script.clock = CalendarTime(2024, 3, 5, 14, 3, 7);
    script.clock_result = k.result;
    script.clock_throws = k.throws;
    ResetFakeSnap7(script);
    CapturedClient c;
    std::optional<std::tm> clock;
    EXPECT_EQ(ReadPlcClock(c.client, c.trace, clock), k.ok);
    // Callers can't take a true return as proof of a clock; the optional has to be checked as
    // well.
    EXPECT_EQ(clock.has_value(), k.ok && k.result == 0);
    EXPECT_EQ(c.TraceLines(), k.trace);
  }
}

TEST(ConnectPlc, PortAndNameAreUsedAndTraced) {
  FakeSnap7Script script;
  script.connect_results = {0};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  CapturedClient c;
  c.settings.SetAddress(" localhost:1102 ", "Host=");
  EXPECT_TRUE(c.Connect().ok());
  // The port has to be set before ConnectTo, whose arguments carry only address, rack and slot.
  EXPECT_EQ(fake.calls[1], "SetParam 2 1102");
  EXPECT_EQ(fake.calls[3], "ConnectTo 127.0.0.1 0 2");
  // The trace keeps the name as entered, without the surrounding blanks, while the library is
  // given the resolved address.
  EXPECT_EQ(c.TraceLines()[0], "SPS Address: localhost:1102 (Host=) = 127.0.0.1:1102");
  EXPECT_EQ(c.TraceLines()[3], "SPS Connected: localhost:1102 Rack=0, Slot=2");
}

TEST(ConnectToAddresses, EachAddressOfANameIsTriedInTurnWithinTheRetries) {
  // The first address refuses, the second answers: connected at the first
  // attempt, without a retry wait.
  FakeSnap7Script script;
  // Results are used up one per connect attempt, so the first address gets the failure and the
  // second the 0.
  script.connect_results = {0x00020000, 0};
  test::FakeSnap7& fake = ResetFakeSnap7(script);
  CapturedClient c;
  EXPECT_TRUE(ConnectToAddresses(c.client, c.settings, {"10.0.0.5", "10.0.0.6"}, c.trace).ok());
  // The slice skips the client's creation. The connection type is set once, ahead of both
  // addresses, and not again for the second.
  EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + 1, fake.calls.begin() + 4),
            (std::vector<std::string>{"SetConnectionType 1", "ConnectTo 10.0.0.5 0 2",
                                      "ConnectTo 10.0.0.6 0 2"}));
  EXPECT_EQ(c.TraceLines(), (std::vector<std::string>{"SPS Connection-Type: PG",
                                                      "SPS Address answered: 10.0.0.6"}));
  // A LOGO! likewise, by its TSAPs.
  test::FakeSnap7& logo_fake = ResetFakeSnap7(script);
  CapturedClient logo;
  logo.settings.plc_type = "LOGO!";
  EXPECT_TRUE(ConnectToAddresses(logo.client, logo.settings, {"10.0.0.5", "10.0.0.6"}, logo.trace)
                  .ok());
  EXPECT_EQ(logo_fake.connect_attempts, 2);
  EXPECT_EQ(logo.TraceLines(), std::vector<std::string>{"SPS Address answered: 10.0.0.6"});
}

// Port 0 is refused while the address is checked, so the log holds nothing beyond the client's
// creation, and the reason reaches the report text.
TEST(ConnectPlc, AddressThatCanNeverWorkIsNotTried) {
  test::FakeSnap7& fake = ResetFakeSnap7();
  CapturedClient c;
  c.settings.SetAddress("10.0.0.5:0");
  const CallResult r = c.Connect();
  EXPECT_EQ(r.ReportText(),
            "Unit Connection: SPS Invalid address '10.0.0.5:0': port '0' is not 1 to 65535");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"Create"});
}

}  // namespace
}  // namespace qzn
