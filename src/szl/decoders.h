// Record decoders of the known lists: each turns one record of its own list
// into trace lines and channels, reading its fields from the record's bytes.
// A judged value never comes from bytes a record lacks: such a value is no
// data (WalkOutput::NoData).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "szl/record.h"
#include "szl/walk.h"

namespace qzn {

void DecodeLedRecord(const Record& record, const WalkOptions& options, WalkOutput& out);
void DecodeMemoryRecord(const Record& record, const WalkOptions& options, WalkOutput& out);
void DecodeSysAreaRecord(const Record& record, const WalkOptions& options, WalkOutput& out);
void DecodeBlockRecord(const Record& record, const WalkOptions& options, WalkOutput& out);

// CPU state (0x0424): per CPU channel "CPU State", finding "RUN since
// 20.08.14 12:05:28"; no record is no data.
void DecodeCpuStateList(const std::vector<Record>& records, const WalkOptions& options,
                        WalkOutput& out);
// Module identification (0x0011): channel "Firmware Version", finding the
// order number and the version.
void DecodeModuleList(const std::vector<Record>& records, const WalkOptions& options,
                      WalkOutput& out);
// Diagnostic buffer (0x00A0, newest entry first): entries, events of the last
// hour before the controller clock, the newest event.
void DecodeDiagnosticList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out);

// SZL 0x0132 index 1, the communication status: the connections in use by
// programming devices and operator panels, the free ones and how many of
// them are used, the communication load set.
void DecodeConnectionList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out);
// Protection (0x0232 index 4): channels "Protection Level" (in force) and
// "Mode Selector" (0 undefined, 1 RUN, 2 RUN-P, 3 STOP, 4 MRES), per CPU;
// the finding names them and whether a password is set.
void DecodeProtectionList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out);

// Distributed I/O stations of one DP master system (1-31) or PROFINET IO
// system (100-115): the replies of 0x0094 (configured), 0x0294 (present
// and working) and 0x0694 (faulty or deactivated) read with its ID as the
// index, as the client delivers them.
struct StationSystem {
  std::uint16_t system;
  const std::uint8_t* configured;
  int configured_count;
  const std::uint8_t* working;
  int working_count;
  const std::uint8_t* faulty;
  int faulty_count;
};
// Channels "Failed Stations" (configured but not working, over all the
// systems) and "Faulty Stations", the finding naming them per system
// ("PN 100: stations 3, 12 failed"); a reply without a whole record is no
// data. Station n is bit n % 8 of byte 2 + n / 8 of the record (bit 0, the
// group bit, is no station).
void DecodeStations(const std::vector<StationSystem>& systems, WalkOutput& out);

// Whether an ID names a system whose stations can be read: a DP master
// system (1-31) or a PROFINET IO system (100-115).
bool StationSystemId(long long id);
// A system added to those read, once (a system named twice is read once:
// its failed stations count once).
void AddStationSystem(std::vector<std::uint16_t>& systems, std::uint16_t id);

// The scan cycle: the OB1 record of 0x0222 (bytes 8-9 the shortest, 10-11
// the longest cycle in ms) and the OB80 record (index 0x0050: bytes 10-11
// the cycle monitoring time), as the client delivers the two replies.
// Channels "Min Cycle", "Max Cycle", "Cycle Monitoring Time" (ms) and "Max
// Cycle Load" (the longest cycle as a percentage of the monitoring time);
// a record too short for its fields is no data.
void DecodeCycleTime(const std::uint8_t* ob1, int ob1_count, const std::uint8_t* ob80,
                     int ob80_count, WalkOutput& out);

// The controller's clock against the host's, read at the same time: the
// channel "Clock Offset" in seconds (positive: the controller is ahead),
// its key clock_offset, and the finding "clock N s ahead/behind".
void DecodeClockOffset(const std::tm& controller, const std::tm& host, WalkOutput& out);

// The health run: the CPU state with the mode as finding, the number of lit
// fault LEDs, the usage of the work memory.
void DecodeHealthCpuList(const std::vector<Record>& records, const WalkOptions& options,
                         WalkOutput& out);
void DecodeFaultLedList(const std::vector<Record>& records, const WalkOptions& options,
                        WalkOutput& out);
void DecodeWorkMemoryList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out);

// The name of an operating mode code of 0x0424 ("RUN", "STOP (internal)",
// "unknown (12)").
std::string CpuModeName(int mode);

// Seconds since 1970 of a calendar time taken as it stands (no time zone).
long long CalendarSeconds(const std::tm& time);

// The days of a month (1 to 12) of a year of the Gregorian calendar.
int DaysInMonth(int year, int month);

// The "CPU State" channel of a mode code, judged: RUN (8) fine, STARTUP
// (5-7) and HOLD (10) a warning, any other critical.
void EmitCpuState(int mode, WalkOutput& out);

}  // namespace qzn
