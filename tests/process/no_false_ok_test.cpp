// No false OK: whatever a controller, the network or the command line does,
// a flavour that judges (the plugin's state, the "Message."/"Statistic."
// exit status, PRTG's limits) never says good about a controller it did not
// read. Each case plays one way a run could report good without knowing,
// against the real executables and the fake controller on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_plc.h"
#include "support/monitor_formats.h"
#include "support/process.h"

namespace qzn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 0x0424 record: event ID, ae, bzu-id (previous and current mode), 8
// bytes, then the BCD time.
Bytes CpuState(std::uint8_t bzu_id) {
  return {0x43, 0x02, 0xFF, bzu_id, 0,    0,    0,    0,    0,    0,
          0,    0,    0x24, 0x03,   0x05, 0x14, 0x00, 0x00, 0x00, 0x03};
}

// LED records of (code, on, flashing).
Bytes Leds(std::initializer_list<std::array<std::uint8_t, 3>> leds) {
  Bytes records;
  for (const auto& led : leds) records.insert(records.end(), {0x00, led[0], led[1], led[2]});
  return SzlList(4, static_cast<std::uint16_t>(leds.size()), records);
}

// A 0x0013 record of the work memory: total and used bytes.
Bytes WorkMemory(std::uint32_t total, std::uint32_t used) {
  Bytes record(36, 0);
  record[1] = 0x01;
  for (int i = 0; i < 4; ++i) {
    record[12 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    record[16 + i] = static_cast<std::uint8_t>(used >> (24 - 8 * i));
  }
  return record;
}

// A 0x0011 firmware record naming an order number.
Bytes Firmware(const std::string& order) {
  Bytes record = {0x00, 0x07};
  for (std::size_t i = 0; i < 20; ++i) {
    record.push_back(static_cast<std::uint8_t>(i < order.size() ? order[i] : ' '));
  }
  record.insert(record.end(), {0x00, 0x00, 0x56, 0x03, 0x02, 0x06});
  return SzlList(28, 1, record);
}

// A controller in RUN with no LED lit and a quarter of its work memory used.
void HealthyPlc(FakePlcScript& s) {
  s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x08));
  s.szl_lists[0x0019] = Leds({{0x01, 0, 0}, {0x04, 1, 0}, {0x0B, 0, 0}});
  s.szl_lists[0x0013] = SzlList(36, 1, WorkMemory(200000, 50000));
}

// A data block 10 of 16 bytes, DBW6 = 42 (Level).
void TagPlc(FakePlcScript& s) {
  for (std::uint32_t i = 0; i < 16; ++i) s.memory[{0x84, 10, i}] = 0;
  s.memory[{0x84, 10, 7}] = 42;
}
const char kTagLines[] =
    "Tag........: Level; DB10.DBW6; mm; 30; 40\r\nTag........: Far; DB10.DBW100\r\n";

const std::vector<std::string> kHealth = {"P.Prf", "Health", "#1"};
const std::vector<std::string> kLeds = {"P.Prf", "LED-States", "#1"};

struct Case {
  const char* what;
  FakePlcSetup script;  // empty: nobody listens
  std::vector<std::string> args;               // "P.Prf" is the case's profile
  const char* exe;
  int status;                        // the exit status
  std::vector<std::string> present;  // texts standard output holds
  std::vector<std::string> absent = {};
  std::string profile_extra = "";             // more profile lines (a later key wins)
  std::vector<std::uint16_t> requested = {};  // the lists read, when checked
  int end_signal = 0;                         // sent after 1 s, once a list is asked for
};

std::vector<Case> Cases() {
  using S = FakePlcScript;
  const auto late_leds = [](S& s) {
    HealthyPlc(s);
    s.szl_delay_ms_by_id[0x0019] = 3500;
  };
  const auto dropped_leds = [](S& s) {
    HealthyPlc(s);
    s.szl_faults_by_id[0x0019] = Fault::Close;
  };
  return {
      // 1. A failed read is not a refused list.
      {"health: LED answer 3.5 s late (plugin)",
       late_leds,
       kHealth,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: SPS "},
       {"S7 OK"}},
      {"health: LED answer 3.5 s late (SAM)",
       late_leds,
       kHealth,
       "qzn-statistic",
       1,
       {"Message.Error: Read SZL - Id=25, Idx=0: SPS ", "Statistic.Error: 1"},
       {"Health RUN"}},
      {"health: LED answer 3.5 s late (PRTG)",
       late_leds,
       kHealth,
       "qzn",
       0,
       {"<Error>1</Error>\r\n<Text>Read SZL - Id=25, Idx=0: SPS "},
       {"Health RUN"}},
      {"health: connection dropped at the LED read",
       dropped_leds,
       kHealth,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: SPS "},
       {"S7 OK"}},
      {"health: a refused LED list is left out",
       [](S& s) {
         HealthyPlc(s);
         s.refused_szl_ids = {0x0019};
       },
       kHealth,
       "qzn-nagios",
       0,
       {"S7 OK - (SPS) Line 4 press: Health RUN"}},
      // 2. Keywords come from the arguments, never from the profile's
      // directories (the profile lies in Memory-site/Health/).
      {"directories of an absolute profile path select nothing",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = Leds({{0x01, 1, 0}});
       },
       {"/Memory-site/Health/P.Prf", "LED-States", "#1"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'SF (Group Error)'=1"},
       {"Work"},
       "",
       {0x0019}},
      // 3. A decoder runs only on the records of its own list.
      {"LED-States and Memory: the memory list is read, no LED made of it",
       [](S& s) { HealthyPlc(s); },
       {"P.Prf", "LED-States", "#1", "Memory"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - the controller's answer held no record"},
       {"SF (Group Error)"},
       "",
       {0x0013}},
      // 4. No record, no value.
      {"CPU-State: no record",
       [](S& s) { s.szl_lists[0x0424] = SzlList(20, 0, {}); },
       {"P.Prf", "CPU-State", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=1060, Idx=0: no data (the answer held no CPU state record)"}},
      {"CPU-State: record length 0",
       [](S& s) { s.szl_lists[0x0424] = SzlList(0, 1, Bytes(20, 0x08)); },
       {"P.Prf", "CPU-State", "#1"},
       "qzn",
       0,
       {"<Text>Read SZL - Id=1060, Idx=0: no data (the answer's records have length 0)</Text>"},
       {"(SPS) Line 4 press"}},
      {"health: the CPU state answer holds no record",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 0, {});
       },
       kHealth,
       "qzn-statistic",
       1,
       {"Message.Error: Read SZL - Id=1060, Idx=0: no data (the answer held no CPU state record)"}},
      // 5. and 18. A record too short for a field, or more used than there
      // is: no percentage.
      {"a work memory record cut short",
       [](S& s) {
         const Bytes whole = WorkMemory(100, 50);
         s.szl_list = SzlList(16, 1, Bytes(whole.begin(), whole.begin() + 16));
       },
       {"P.Prf", "Working-Memory", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=19, Idx=0: no data (Usage Memory: the memory record is 16 "
        "bytes"},
       {"'Usage Memory'"}},
      {"more memory used than there is",
       [](S& s) { s.szl_list = SzlList(36, 1, WorkMemory(100, 250)); },
       {"P.Prf", "Working-Memory", "#1", "Crit=90"},
       "qzn-nagios",
       3,
       {"no data (Usage Memory: 250 bytes used of 100)"},
       {"250%"}},
      // 6. An answer for another list is refused.
      {"an answer naming 0x0424 to a 0x00A0 request",
       [](S& s) {
         s.szl_lists[0x00A0] = SzlList(20, 1, CpuState(0x08));
         s.answered_szl_ids[0x00A0] = 0x0424;
       },
       {"P.Prf", "Diag-Buffer", "#1"},
       "qzn-context",
       0,
       {"# Error: Read SZL - Id=160, Idx=0: SPS CLI : invalid CPU answer"},
       {"Newest"}},
      // 7. No text can forge performance data.
      {"a | in the order number and in the description",
       [](S& s) { s.szl_list = Firmware("6ES7|'Evil'=1;2;3"); },
       {"P.Prf", "Module-Id", "#1"},
       "qzn-nagios",
       0,
       {"S7 OK - (SPS) Press / 'X'=1: Module-Id 6ES7/'Evil'=1;2;3 V3.2.6 | 'Firmware "
        "Version'=30206"},
       {"6ES7|", "Press |"},
       "Description: Press | 'X'=1\r\n"},
      // 8. SAM: no document without a statistic exits 0.
      {"SAM with Scn= and nobody listening",
       nullptr,
       {"P.Prf", "LED-States", "#1", "Scn=1"},
       "qzn-statistic",
       1,
       {"Message.Error: Unit Connection: SPS TCP : Connection refused", "Statistic.Error: 1"},
       {},
       "",
       {},
       0},
      {"SAM with a rack that is no number",
       nullptr,
       kLeds,
       "qzn-statistic",
       1,
       {"Message.Error: SPS-Rack...: line 8: 'x' is not a valid integer value",
        "Statistic.Error: 1"},
       {},
       "SPS-Rack...: x\r\n"},
      // 9. Szl= as documented.
      {"Szl= parts written with 0x",
       [](S& s) {
         s.szl_list = Leds({{0x04, 1, 0}});
       },
       {"P.Prf", "Szl=0x7.0x77", "Analyse"},
       "qzn-context",
       0,
       {"ConText.Idx0004__0100_ 4,"},
       {"Error"},
       "",
       {0x0777}},
      // 10. SIGHUP and SIGQUIT close the document.
      {"SIGHUP",
       [](S& s) { s.faults[Stage::Szl] = Fault::Silent; },
       kLeds,
       "qzn",
       1,
       {"<Text>Read SZL - Id=25, Idx=0: terminated</Text>\r\n\r\n\r\n</Prtg>\r\n\r\n"},
       {},
       "",
       {},
       SIGHUP},
      {"SIGQUIT",
       [](S& s) { s.faults[Stage::Szl] = Fault::Silent; },
       kLeds,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: terminated"},
       {},
       "",
       {},
       SIGQUIT},
      // 11. A controller clock that is no BCD is no clock.
      {"a clock with minute 0x3A",
       [](S& s) {
         s.clock = {0x24, 0x03, 0x05, 0x14, 0x3A, 0x07, 0x00, 0x03};
         s.szl_list =
             SzlList(20, 1, Bytes{0x43, 0x01, 0x01, 0x64, 0xC4, 0,    0,    0,    8,    0x10,
                                  0x77, 0x10, 0x24, 0x03, 0x05, 0x14, 0x30, 0x00, 0x00, 0x01});
       },
       {"P.Prf", "Diag-Buffer", "#1"},
       "qzn-context",
       0,
       {"ConText.Diagnostic_Entries 1,"},
       {"Events_last_hour"}},
      // 12. and 14. Addresses a resolver would guess at, and settings that
      // are wrong, are configuration errors: UNKNOWN, at once.
      {"Host= in hex",
       nullptr,
       {"P.Prf", "LED-States", "#1", "Host=0x7f000001"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Unit Connection: SPS Invalid address '0x7f000001': not an IPv4 address"},
       {},
       "",
       {},
       0},
      {"Host= in dotted hex",
       nullptr,
       {"P.Prf", "LED-States", "#1", "Host=0x7f.0x4d.0x14.1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Unit Connection: SPS Invalid address"},
       {},
       "",
       {},
       0},
      {"an empty Host=",
       nullptr,
       {"P.Prf", "LED-States", "#1", "Host="},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Unit Connection: SPS Invalid address '': no address"},
       {},
       "",
       {},
       0},
      {"a name that does not resolve",
       nullptr,
       {"P.Prf", "LED-States", "#1", "Host=" + std::string(70, 'a') + ".example"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Unit Connection: SPS Cannot resolve"},
       {},
       "",
       {},
       0},
      // 15. A flashing fault LED is lit for every judgement.
      {"LED-States: BUS1F flashing",
       [](S& s) {
         s.szl_list = Leds({{0x0B, 0, 1}});
       },
       kLeds,
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'BUS1F (Bus Error Int)'=1"}},
      {"LED-States: BUS1F flashing (PRTG limit)",
       [](S& s) { s.szl_list = Leds({{0x0B, 0, 1}}); },
       kLeds,
       "qzn",
       0,
       {"<Channel>BUS1F (Bus Error Int)</Channel>\r\n<Unit>Custom</Unit>\r\n<CustomUnit>On/Off"
        "</CustomUnit>\r\n<LimitMode>1</LimitMode>\r\n<LimitMaxError>0</LimitMaxError>\r\n"
        "<LimitErrorMsg>A fault LED is lit</LimitErrorMsg>\r\n<Value>1</Value>"}},
      {"health: BUS1F flashing",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = Leds({{0x04, 1, 0}, {0x0B, 0, 1}});
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "fault LEDs lit: BUS1F flashing", "'Fault LEDs'=1"}},
      // Stations: a working list refused after the configuration answered,
      // and a record cut short, are failures, not a good scan.
      {"stations: the working list refused",
       [](S& s) {
         Bytes record(258, 0);
         record[1] = 100;
         record[3] = 0x02;  // station 9 configured
         s.szl_indexed[{0x0094, 100}] = SzlList(258, 1, record);
         s.refused_indexed = {{0x0094, 1}, {0x0294, 100}};
       },
       {"P.Prf", "Stations", "#1"}, "qzn-nagios", 3,
       {"S7 UNKNOWN - Read SZL - Id=660, Idx=100: SPS CPU : Item not available"}},
      {"stations: a record cut short",
       [](S& s) {
         Bytes record(258, 0);
         record[1] = 100;
         for (std::uint16_t id : {0x0094, 0x0294, 0x0694}) {
           s.szl_indexed[{id, 100}] = SzlList(258, 1, record);
         }
         s.szl_indexed[{0x0294, 100}] = SzlList(100, 1, Bytes(100, 0));
         s.refused_indexed = {{0x0094, 1}};
       },
       {"P.Prf", "Stations", "#1"}, "qzn-statistic", 1,
       {"Message.Error: Stations: no data (PN 100: the station record is 100 bytes"}},
      {"cycle time: the OB80 record refused",
       [](S& s) {
         Bytes record(28, 0);
         record[11] = 3;
         s.szl_indexed[{0x0222, 1}] = SzlList(28, 1, record);
         s.refused_indexed = {{0x0222, 0x0050}};
       },
       {"P.Prf", "Cycle-Time", "#1"}, "qzn-nagios", 3,
       {"S7 UNKNOWN - Read SZL - Id=546, Idx=80: SPS CPU : Item not available"}},
      // 17. Two CPUs: two channels of their own.
      {"a redundant system answers one record per CPU",
       [](S& s) {
         s.szl_list = SzlList(20, 2, Join({CpuState(0x08), CpuState(0x84)}));
       },
       {"P.Prf", "CPU-State", "#1"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'CPU State'=8 'CPU State 2'=4"}},
      // 19. An error acknowledgement is the answer, at once.
      {"an acknowledgement with error class 0x81, code 0x04",
       [](S& s) { s.szl_ack_error = 0x8104; },
       kLeds,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: SPS CPU : Function not available"},
       {},
       "",
       {},
       0},
      // 20. No list, no OK.
      {"an unknown keyword (plugin)",
       [](S&) {},
       {"P.Prf", "Bogus", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - no list keyword on the command line (keywords, case matters: Health, "
        "Stations, Cycle-Time, Tags, Clock, Alarms, Modules, HMI-Resources, LED-States"}},
      {"health in lower case (SAM)",
       [](S&) {},
       {"P.Prf", "health", "#1"},
       "qzn-statistic",
       1,
       {"Message.Error: no list keyword on the command line"}},
      {"an unknown keyword (PRTG, as it always was)",
       [](S&) {},
       {"P.Prf", "Bogus", "#1"},
       "qzn",
       0,
       {"<Text>(SPS) Line 4 press: Bogus</Text>"},
       {"<Error>"}},
      {"LED-States with no record",
       [](S& s) { s.szl_list = SzlList(4, 0, {}); },
       kLeds,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: no data (the answer held no record)"}},
      // An answer without records, or with fewer than it claims, gives no
      // count of lit fault LEDs: never 0, never OK.
      {"health: an LED answer without records",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = SzlList(4, 0, {});
       },
       kHealth,
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Read SZL - Id=25, Idx=0: no data (the answer held no LED record)"},
       {"'Fault LEDs'"}},
      {"health: an LED answer claiming 4 records, holding none (PRTG)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = SzlList(4, 4, {});
       },
       kHealth,
       "qzn",
       0,
       {"<Error>1</Error>\r\n<Text>Read SZL - Id=25, Idx=0: no data (the answer holds 0 of the 4 "
        "records it claims)</Text>"},
       {"Fault LEDs", "Health RUN"}},
      {"health: 3 of 4 LED records, SF among the missing (SAM)",
       [](S& s) {
         HealthyPlc(s);
         Bytes list = Leds({{0x04, 1, 0}, {0x05, 0, 0}, {0x0B, 0, 0}});
         list[3] = 4;  // the count word claims a fourth record
         s.szl_lists[0x0019] = list;
       },
       kHealth,
       "qzn-statistic",
       1,
       {"Message.Error: Read SZL - Id=25, Idx=0: no data (the answer holds 3 of the 4 records it "
        "claims)"},
       {"Statistic.Fault_LEDs"}},
      // The worst state wins, whichever channel comes last.
      {"LED-States: SF lit, then FRCE lit",
       [](S& s) { s.szl_list = Leds({{0x01, 1, 0}, {0x06, 1, 0}}); },
       kLeds,
       "qzn-nagios",
       2,
       {"S7 CRITICAL - SF (Group Error) lit"}},
      {"health: CPU in STOP, work memory above Warn=",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x84));
       },
       {"P.Prf", "Health", "#1", "Warn=20"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL - CPU in STOP"}},
      // Every mode but RUN is judged; DEFECT and modes without a name are
      // faults.
      {"CPU-State: DEFECT",
       [](S& s) { s.szl_list = SzlList(20, 1, CpuState(0x8D)); },
       {"P.Prf", "CPU-State", "#1"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL - CPU in DEFECT"}},
      {"health: a mode without a name (9)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x89));
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'CPU State'=9"}},
      {"health: HOLD",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x8A));
       },
       kHealth,
       "qzn-nagios",
       1,
       {"S7 WARNING - CPU in HOLD"}},
      {"health: BUS2F lit",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = Leds({{0x04, 1, 0}, {0x0C, 1, 0}});
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL - fault LEDs lit: BUS2F", "'Fault LEDs'=1"}},
      // A state read for certain is not hidden by a later failure; both are
      // named.
      {"health: CPU in STOP, then the memory read lost",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x84));
         s.szl_faults_by_id[0x0013] = Fault::Close;
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL - CPU in STOP (internal) - Read SZL - Id=19, Idx=0: SPS "}},
      // Scn= keeps a failed call in the trace: what was read before it is
      // no whole reading.
      {"health with Scn=: the CPU read, the LED read lost",
       dropped_leds,
       {"P.Prf", "Health", "#1", "Scn=1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN"},
       {"S7 OK"}},
      // A part joined with "+" that is no keyword would be left out: a
      // usage error, not a run without it.
      {"Health+stations (plugin)",
       [](S& s) { HealthyPlc(s); },
       {"P.Prf", "Health+stations", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Health+stations: 'stations' is no keyword"},
       {"S7 OK"}},
      {"Health+Station (SAM)",
       [](S& s) { HealthyPlc(s); },
       {"P.Prf", "Health+Station", "#1"},
       "qzn-statistic",
       1,
       {"Message.Error: Health+Station: 'Station' is no keyword"}},
      // 21. Every judgement in every flavour that judges.
      {"health: all well (plugin)",
       [](S& s) { HealthyPlc(s); },
       kHealth,
       "qzn-nagios",
       0,
       {"S7 OK - (SPS) Line 4 press: Health RUN | 'CPU State'=8 'Fault LEDs'=0 'Work Memory "
        "Usage'=25%;;;0;100"}},
      {"health: SF lit (plugin)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = Leds({{0x01, 1, 0}, {0x04, 1, 0}});
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'Fault LEDs'=1"}},
      {"health: SF lit (PRTG limit)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0019] = Leds({{0x01, 1, 0}, {0x04, 1, 0}});
       },
       kHealth,
       "qzn",
       0,
       {"<Channel>Fault LEDs</Channel>\r\n<LimitMode>1</LimitMode>\r\n<LimitMaxError>0</"
        "LimitMaxError>\r\n<LimitErrorMsg>A fault LED is lit</LimitErrorMsg>\r\n<Value>1</Value>"}},
      {"health: CPU in STOP (plugin)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x84));
       },
       kHealth,
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'CPU State'=4"}},
      {"health: CPU in STOP (SAM: Down)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x84));
       },
       kHealth,
       "qzn-statistic",
       1,
       {"Message.Error: CPU in STOP (internal)\r\nStatistic.Error: 1"}},
      {"CPU-State: STARTUP (SAM: Down)",
       [](S& s) { s.szl_list = SzlList(20, 1, CpuState(0x87)); },
       {"P.Prf", "CPU-State", "#1"},
       "qzn-statistic",
       1,
       {"Message.Error: CPU in STARTUP"}},
      {"health: CPU in STOP (PRTG: an alarm without the lookup)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x84));
       },
       kHealth,
       "qzn",
       0,
       {"<Channel>CPU Running</Channel>\r\n<LimitMode>1</LimitMode>\r\n<LimitMinError>1</"
        "LimitMinError>\r\n<LimitErrorMsg>The CPU is not in RUN</LimitErrorMsg>\r\n<Value>0</Value>"}},
      {"health: CPU in STARTUP (plugin)",
       [](S& s) {
         HealthyPlc(s);
         s.szl_lists[0x0424] = SzlList(20, 1, CpuState(0x47));
       },
       kHealth,
       "qzn-nagios",
       1,
       {"S7 WARNING", "'CPU State'=7"}},
      {"health: work memory above Crit= (plugin)",
       [](S& s) { HealthyPlc(s); },
       {"P.Prf", "Health", "#1", "Crit=20"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL", "'Work Memory Usage'=25%;;20;0;100"}},
      {"health: a failure is status 1 (SAM)",
       dropped_leds,
       kHealth,
       "qzn-statistic",
       1,
       {"Statistic.Error: 1"}},
      // Process values: a tag that was not read is never a value, and a
      // read that failed is never a good scan.
      {"tags: one tag out of range, the other read and critical (plugin)",
       [](S& s) { TagPlc(s); },
       {"P.Prf", "Tags", "#1"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL - Level 42 mm > 40 - Tag Far (DB10.DBW100:INT): address out of range",
        "'Level'=42"},
       {"S7 OK", "'Far'="},
       kTagLines},
      {"tags: PUT/GET not permitted (plugin)",
       [](S& s) {
         TagPlc(s);
         s.read_error = 0x8104;
       },
       {"P.Prf", "Tags=Level", "#1"},
       "qzn-nagios",
       3,
       {"allow PUT/GET"},
       {"S7 OK", "'Level'="},
       kTagLines},
      {"tags: an item the answer gives in another length (SAM)",
       [](S& s) {
         TagPlc(s);
         s.read_length_delta_bits = -8;
       },
       {"P.Prf", "Tags=Level", "#1"},
       "qzn-statistic",
       1,
       {"Message.Error: Tag Level (DB10.DBW6:INT): the controller's answer for it was malformed"},
       {"Statistic.Level"},
       kTagLines},
      {"tags: an optimized block (PRTG)",
       [](S& s) {
         TagPlc(s);
         s.refused_dbs = {10};
       },
       {"P.Prf", "Tags=Level", "#1"},
       "qzn",
       0,
       {"<Text>Tag Level (DB10.DBW6:INT): access refused by the CPU"},
       {"<Channel>Level</Channel>", "(SPS) Line 4 press"},
       kTagLines},
      {"tags: a level above its critical range (plugin)",
       [](S& s) { TagPlc(s); },
       {"P.Prf", "Tags=Level", "#1"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL - Level 42 mm > 40", "'Level'=42;30;40"},
       {},
       kTagLines},
      {"tags: a Tag line that is no address (plugin)",
       [](S& s) { TagPlc(s); },
       {"P.Prf", "Tags", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Error 1007: Profile Parameters invalid... Tag........: line 10"},
       {"'Level'="},
       std::string(kTagLines) + "Tag........: Flow; DB10.DBQ2\r\n"},
      // The clock: an offset only from a clock that was read.
      {"clock: the fake's clock of 2024 is far behind (plugin)",
       [](S& s) { HealthyPlc(s); },
       {"P.Prf", "Clock", "#1", "Clock=60,300"},
       "qzn-nagios",
       2,
       {"S7 CRITICAL - Clock Offset -", " s < -300"},
       {"S7 OK"}},
      {"clock: a clock answer that is no date (plugin)",
       [](S& s) {
         HealthyPlc(s);
         s.clock = {0x24, 0x13, 0x45, 0x14, 0x03, 0x07, 0x00, 0x03};
       },
       {"P.Prf", "Clock", "#1"},
       "qzn-nagios",
       3,
       {"S7 UNKNOWN - Clock Offset: no data (the controller's clock could not be read or holds no "
        "valid date)"},
       {"'Clock Offset'="}},
      {"health: all well (SAM)",
       [](S& s) { HealthyPlc(s); },
       kHealth,
       "qzn-statistic",
       0,
       {"Statistic.Fault_LEDs: 0"},
       {"Error"}},
  };
}

std::string Profile(const std::string& address, const std::string& extra) {
  return "IP-Addr....: " + address +
         "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7 - 300\r\n"
         "SPS-ConTyp.: PG\r\nSPS-Profile: Press4\r\nDescription: Line 4 press\r\n" +
         extra;
}

struct Outcome {
  ProcessResult result;
  std::vector<std::uint16_t> requested;
  bool listening = true;
};

// One case run by the executable exe, on its own loopback address (slot
// numbers them apart) with its profile in dir.
Outcome RunCase(const Case& c, int slot, const std::string& exe, const TempDir& dir) {
  Outcome outcome;
  const std::string address = UniqueLoopback(slot);
  const std::unique_ptr<FakePlc> plc = StartFakePlc(address, c.script);
  outcome.listening = !plc || plc->ok();
  std::vector<std::string> args = c.args;
  std::string profile = "P.Prf";
  if (args[0] != "P.Prf") {  // a path below the directory
    std::string path = dir.path();
    for (std::size_t from = 1, to; (to = args[0].find('/', from)) != std::string::npos;
         from = to + 1) {
      path += "/" + args[0].substr(from, to - from);
      mkdir(path.c_str(), 0700);
    }
    profile = args[0].substr(1);
    args[0] = AsSeenBySensor(dir.path()) + SensorSeparator() + profile;
    if (SensorSeparator() != "/") {
      for (char& ch : args[0]) ch = ch == '/' ? '\\' : ch;
    }
  }
  dir.Write(profile, Profile(address, c.profile_extra));
  ProcessOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = UnderWine() ? 180 : 60;
  if (c.end_signal != 0) {
    // Once it waits for the controller's answer to its first list.
    options.terminate_after = 1.0;
    options.terminate_signal = c.end_signal;
    options.terminate_when = [&plc] { return plc && !plc->szl_ids().empty(); };
  }
  outcome.result = RunProcess(SensorPath(exe), args, options);
  if (plc) outcome.requested = plc->szl_ids();
  return outcome;
}

TEST(NoFalseOk, NoFlavourThatJudgesSaysGoodAboutWhatItDidNotRead) {
  const std::vector<Case> cases = Cases();
  std::vector<Outcome> outcomes(cases.size());
  std::vector<TempDir> dirs(cases.size());
  SideBySide(cases.size(), [&](std::size_t i) {
    const Case& c = cases[i];
    if (c.end_signal != 0 && UnderWine()) return;
    outcomes[i] = RunCase(c, static_cast<int>(100 + i), c.exe, dirs[i]);
  });

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.what);
    if (c.end_signal != 0 && UnderWine()) continue;  // POSIX signals
    if (!o.listening) {
      ADD_FAILURE() << "the fake controller could not listen (port 102 needs root)";
      continue;
    }
    EXPECT_EQ(o.result.signal, 0);
    EXPECT_EQ(o.result.exit_status, c.status) << o.result.out << o.result.err;
    // What a run promises, from the fork; under wine, whose start-up
    // precedes the program, the document is what this test needs.
    if (!UnderWine()) {
      EXPECT_LT(o.result.seconds, kRunPromiseSeconds + kBusyMachineSeconds);
    }
    for (const std::string& text : c.present) {
      EXPECT_NE(o.result.out.find(text), std::string::npos) << text << "\n" << o.result.out;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(o.result.out.find(text), std::string::npos) << text << "\n" << o.result.out;
    }
    if (!c.requested.empty()) {
      EXPECT_EQ(o.requested, c.requested);
    }
    // A plugin's first line holds at most the one "|" before its
    // performance data.
    if (std::string(c.exe) == "qzn-nagios") {
      const std::string first = o.result.out.substr(0, o.result.out.find('\n'));
      EXPECT_LE(std::count(first.begin(), first.end(), '|'), 1) << first;
    }
  }
}

// The formats that carry a state without an exit status (Checkmk's local
// check, the JSON document) give the plugin's state in every case: a line
// Checkmk reads as written, a document the schema accepts.
TEST(NoFalseOk, CheckmkAndJsonGiveThePluginsState) {
  const std::vector<Case> cases = Cases();
  const char* const kExes[] = {"qzn-nagios", "qzn-checkmk", "qzn-json"};
  std::vector<std::array<Outcome, 3>> outcomes(cases.size());
  std::vector<std::array<TempDir, 3>> dirs(cases.size());
  SideBySide(cases.size() * 3, [&](std::size_t n) {
    const std::size_t i = n / 3, e = n % 3;
    if (cases[i].end_signal != 0 && UnderWine()) return;
    outcomes[i][e] = RunCase(cases[i], static_cast<int>(300 + n), kExes[e], dirs[i][e]);
  });

  std::vector<std::string> documents;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.end_signal != 0 && UnderWine()) continue;
    if (!outcomes[i][0].listening || !outcomes[i][1].listening || !outcomes[i][2].listening) {
      ADD_FAILURE() << "the fake controller could not listen (port 102 needs root)";
      continue;
    }
    const ProcessResult& plugin = outcomes[i][0].result;
    const ProcessResult& checkmk = outcomes[i][1].result;
    const ProcessResult& json = outcomes[i][2].result;
    ASSERT_TRUE(plugin.exit_status >= 0 && plugin.exit_status <= 3) << plugin.out;
    const int state = plugin.exit_status;
    // Exit status 1 only for a run that was ended (a signal, a failure that
    // ends the process); the JSON document says which.
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    bool ended = false;
    for (const nlohmann::json& failure : document.value("failures", nlohmann::json::array())) {
      ended = ended || failure.value("kind", "") == "ended";
    }
    EXPECT_EQ(ended, c.end_signal != 0 || !json.err.empty()) << json.out << json.err;

    std::string why;
    const std::optional<CheckmkLine> line = ParseCheckmkLine(checkmk.out, why);
    ASSERT_TRUE(line) << why;
    EXPECT_EQ(checkmk.exit_status, ended ? 1 : 0) << checkmk.err;
    // Named by the profile's file and the list, whatever happened.
    EXPECT_EQ(line->service.rfind("S7 P " + c.args[1], 0), 0u) << line->service;
    if (line->state == "P") {
      // Only where Checkmk, computing from the levels, comes to the same.
      EXPECT_EQ(CheckmkComputedState(*line), state) << checkmk.out;
    } else {
      EXPECT_EQ(line->state, std::to_string(state)) << checkmk.out << plugin.out;
    }

    EXPECT_EQ(json.exit_status, ended ? 1 : 0) << json.err;
    EXPECT_EQ(document.value("state_code", -1), state) << json.out;
    EXPECT_EQ("S7 " + document.value("service", ""), line->service);
    documents.push_back(json.out);
  }
  EXPECT_EQ(SchemaErrors(documents), "");
}

}  // namespace
}  // namespace qzn::test
