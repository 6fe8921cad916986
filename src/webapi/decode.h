// The Web API's results as the measurements the S7 path gives: the same
// channels, keys, values and judgements where they overlap (RUN is 8 in
// "CPU State", STOP 4), new ones where the Web API tells more (alarms,
// modules). Pure: a result in, walk items out; a result that lacks what is
// read is no data, never 0.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "szl/walk.h"
#include "webapi/jsonrpc.h"

namespace qzn::webapi {

// Plc.ReadOperatingMode: "CPU State" (run 8, stop 4, startup 5, hold 10,
// stop_fwupdate 1; the R/H modes run_redundant and run_syncup 8, syncup 5;
// any other string 0, unknown), the mode as a finding.
void DecodeOperatingMode(const nlohmann::json& result, WalkOutput& out);

// Plc.ReadModeSelectorState: "Mode Selector" (1 RUN, 3 STOP, 4 MRES, 0 for
// no switch or an unknown position).
void DecodeModeSelector(const nlohmann::json& result, WalkOutput& out);

// DiagnosticBuffer.Browse: "Diagnostic Entries" (count_current), "Events
// last hour" (entries stamped within the hour before now, UTC), "Newest
// Event" (the newest entry's text id) and its short text as a finding.
void DecodeDiagnosticBuffer(const nlohmann::json& result, const std::tm& now_utc,
                            WalkOutput& out);

// Modules.ReadLeds of the CPU: a channel per LED ("RUN/STOP", "ERROR",
// "MAINT (Maintenance)"; 1 on or flashing, 0 off), the error LED lit critical and the
// maintenance LED lit a warning; "Fault LEDs" counts the lit error LED.
// A health run takes only the count.
void DecodeLeds(const nlohmann::json& result, WalkOutput& out, bool count_only = false);

// Plc.ReadCpuType: the CPU's order number and product name as a finding
// and a fact (module, order_number).
void DecodeCpuType(const nlohmann::json& result, WalkOutput& out);

// The expiry of the monitor's own password (Api.GetSessionInfo, firmware
// 4.0), when the CPU tells it: "Password Expires In" in seconds from
// now_utc, a warning when the CPU says its warning threshold is reached
// (then also the PRTG limit the value crosses), and the days left as a
// finding. Nothing when the CPU does not expire the password; a time stamp
// that is none is no data.
void DecodeSessionInfo(const nlohmann::json& result, const std::tm& now_utc, WalkOutput& out);

// An R/H system's state (Redundancy.ReadSystemState, firmware 4.0) as the
// "Redundancy State" channel: 1 run_redundant (good), 2 run_solo, 3 syncup,
// 4 startup (a warning), 5 stop, 6 halt (critical), with PRTG's limits for
// the same verdicts; "unknown" or a state not known here is no data. With
// the system information (null when not read): the pairing and each CPU's
// role as a finding; with the syncup progress while the state is syncup,
// its phase.
void DecodeRedundancy(const nlohmann::json& state, const nlohmann::json& information,
                      const nlohmann::json& syncup, WalkOutput& out);

// The CPU's identification as read from it (Modules.ReadIdentificationMaintenance,
// I&M0, "actual") beside Plc.ReadCpuType's product name: order number,
// firmware (the Firmware Version channel and the module fact, as over S7),
// serial number and hardware revision; with the configured I&M0 (null when
// not read), a "Wrong Module" channel: 1, a warning, when the order number
// fitted differs from the configured one. A firmware version that is
// there but no numbers is no data, as is an answer without data.
void DecodeIdentification(const nlohmann::json& cpu_type, const nlohmann::json& actual,
                          const nlohmann::json& configured, WalkOutput& out);

// Alarms.Browse asked for `asked` entries: "Active Alarms" (count_current),
// "Unacknowledged Alarms" (entries waiting for an acknowledgement), the
// newest alarm's text and id (a 64-bit id, as sent) as a finding. The
// unacknowledged ones are no data unless the entries cover every alarm
// they could be among: min(count_current, asked), each an object.
void DecodeAlarms(const nlohmann::json& result, std::size_t asked, WalkOutput& out);

// Modules.ReadStatus of the modules read (name and result each):
// "Modules Not Good" (the modules whose own state is not "good"; when
// none is, those with a state below them that is not), judged critical,
// the modules named with their state.
struct ModuleStatus {
  std::string name;
  nlohmann::json result;
};
void DecodeModuleStatus(const std::vector<ModuleStatus>& modules, WalkOutput& out);

// PlcProgram.Read of one tag: its number (a Bool 1 or 0, an integer, a
// float, a 64-bit integer sent as a string), or absent with why: null (a
// NaN or infinite REAL), a string that is no number, a structure.
std::optional<double> TagNumber(const nlohmann::json& result, std::string& why);

// Plc.ReadSystemTime: "Clock Offset", the CPU's clock (UTC) against this
// host's (UTC), as the S7 path's; a timestamp that is no time is no data.
void DecodeSystemTime(const nlohmann::json& result, const std::tm& host_utc, WalkOutput& out);

// Plc.ReadRuntimeInformation (4.1): the cycle as over S7, "Min Cycle",
// "Max Cycle" (the shortest and longest since the CPU started, in ms with
// their fraction), "Cycle Monitoring Time" (the configured maximum) and
// "Max Cycle Load" (the longest against it, in percent, judged by
// Warn=/Crit=), then the load: "Cyclic Program Load", "High Priority Load",
// "Communication Load" and its configured maximum, in percent. A field
// missing or a duration that is none is no data, never 0.
void DecodeRuntimeInformation(const nlohmann::json& result, WalkOutput& out);

// Plc.ReadMemoryInformation (4.1), for Working-Memory: code and data work
// memory and retentive memory, each "<Area> Total", "<Area> Free" (bytes,
// 64-bit) and "<Area> Usage" (percent used, judged by Warn=/Crit=). An area
// missing, or free above total, is no data.
void DecodeMemoryInformation(const nlohmann::json& result, WalkOutput& out);

// Plc.ReadLoadMemoryInformation (4.1), for Loading-Memory: "Load Memory
// Total", "Free", "Usage" as above, and, when the CPU tells the memory
// card's aging, "Card Service Life Used" (percent): a warning at or over
// the CPU's own threshold when it gives one, else judged by Warn=/Crit=.
void DecodeLoadMemoryInformation(const nlohmann::json& result, WalkOutput& out);

// Communication.ReadProtocolResources (4.1), for HMI-Resources: of the HMI
// protocol, its subscriptions, their attributes and their memory, each
// "<Resource> Used", "<Resource> Max" (a number; the memory in bytes) and
// "<Resource> Usage" (percent used, judged by Warn=/Crit=). A resource
// missing, or free above max, or a max of 0, is no data.
void DecodeProtocolResources(const nlohmann::json& result, WalkOutput& out);

// An xs:duration of the Web API ("PT0.000973S", "PT1M2.5S", "P1DT2H") in
// seconds, absent when it is none (a sign, years or months, no number).
std::optional<double> DurationSeconds(const std::string& text);

// "2023-06-07T18:25:43.511854547Z" as a UTC calendar time, absent when it
// is none.
std::optional<std::tm> UtcTimestamp(const std::string& text);

}  // namespace qzn::webapi
