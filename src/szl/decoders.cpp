#include "szl/decoders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "util/text.h"

namespace qzn {

namespace {

struct CodeName {
  std::uint8_t code;
  const char* name;
  const char* unit;
  const char* label = nullptr;  // its label value as a measurement (areas, block types)
};

template <std::size_t N>
const CodeName* FindCode(std::optional<std::uint8_t> code, const CodeName (&table)[N]) {
  if (!code) return nullptr;
  for (const CodeName& row : table) {
    if (*code == row.code) return &row;
  }
  return nullptr;
}

const CodeName kLeds[] = {
    {0x01, "SF (Group Error)", "On/Off"},
    {0x02, "INTF (Internal Error)", "On/Off"},
    {0x03, "EXTF (External Error)", "On/Off"},
    {0x04, "RUN", "On/Off"},
    {0x05, "STOP", "On/Off"},
    {0x06, "FRCE (Force)", "On/Off"},
    {0x07, "CRST (Restart)", "On/Off"},
    {0x08, "BAF (Batterie Error)", "On/Off"},
    {0x09, "USR (User Defined)", "On/Off"},
    {0x0A, "USR1 (User Defined)", "On/Off"},
    {0x0B, "BUS1F (Bus Error Int)", "On/Off"},
    {0x0C, "BUS2F (Bus Error Int)", "On/Off"},
    {0x0D, "REDF (Redundancy Error)", "On/Off"},
    {0x0E, "MSTR (Master)", "On/Off"},
    {0x0F, "RACK0 (Rack No 0)", "On/Off"},
    {0x10, "RACK1 (Rack No 1)", "On/Off"},
    {0x11, "RACK2 (Rack No 2)", "On/Off"},
    {0x12, "IFM1F (Interface Error)", "On/Off"},
    {0x13, "IFM2F (Interface Error)", "On/Off"},
    // The LEDs of newer CPUs (the system software manual's INDEX list;
    // 0xEC and 0xED as Wireshark names them).
    {0x14, "BUS3F (Bus Error Int)", "On/Off"},
    {0x15, "MAINT (Maintenance)", "On/Off"},
    {0x16, "DC24V (24 V Supply)", "On/Off"},
    {0x80, "IF (Init Failure)", "On/Off"},
    {0x81, "UF (User Failure)", "On/Off"},
    {0x82, "MF (Monitoring Failure)", "On/Off"},
    {0x83, "CF (Communication Failure)", "On/Off"},
    {0x84, "TF (Task Failure)", "On/Off"},
    {0xEC, "APPL_STATE_RED", "On/Off"},
    {0xED, "APPL_STATE_GREEN", "On/Off"},
};

// The system areas (0x0014) by their index; the label names the area.
const CodeName kAreas[] = {
    {0x01, "No of PII.s", "Bytes", "pii"},
    {0x02, "No of PIQ.s", "Bytes", "piq"},
    {0x04, "No of Timers", "", "timers"},
    {0x05, "No of Counters", "", "counters"},
    {0x06, "Logical Addr Area", "Bytes", "logical_addresses"},
    {0x07, "Entire Local Data", "Bytes", "local_data"},
    {0x08, "Memory", "Bytes", "memory"},
    {0x09, "Entire local Data", "KBytes", "local_data_kbytes"},
};

// The block types (0x0015) by their type code; the label names the type.
const CodeName kBlocks[] = {
    {0x08, "Max. Org-Blocks", "Entries", "OB"},      {0x0A, "Max. Data-Blocks", "Entries", "DB"},
    {0x0B, "Max. SysData-Blocks", "Entries", "SDB"}, {0x0C, "Max. Functions", "Entries", "FC"},
    {0x0E, "Max. Function-Blocks", "Entries", "FB"},
};

std::uint64_t Percent(std::uint64_t used, std::uint64_t total) {
  return used == 0 || total == 0 ? 0 : used * 100 / total;
}

std::string TooShort(const std::string& what, const Record& record, std::size_t needed) {
  return what + " is " + std::to_string(record.size()) + " bytes, shorter than the " +
         std::to_string(needed) + " its fields take";
}

// The memory area the selector names: by name, or by its type code in
// upper-case hex ("Memory,Type=04").
bool MemorySelected(const Record& record, const std::string& selector) {
  const std::optional<std::uint8_t> code = record.Byte(1);
  if (!code) return false;
  if (*code == 0x01 && selector == "Working-Memory") return true;
  if (*code == 0x02 && selector == "Loading-Memory") return true;
  if (*code == 0x04 && selector == "Eprom-Memory") return true;
  const std::size_t type = selector.find("Memory,Type=");
  return type != std::string::npos && selector.substr(type + 12, 2) == record.hex().substr(2, 2);
}

// The unit a table row's display unit stands for.
Unit UnitOf(const char* display) {
  const std::string_view unit = display;
  if (unit == "Bytes") return Unit::Bytes;
  if (unit == "KBytes") return Unit::KBytes;
  if (unit == "Entries") return Unit::Count;
  return unit.empty() ? Unit::None : Unit::Custom;
}

// The memory area of a memory record by its type code: work (1), load (2),
// eprom (4), or the code in hex.
std::string MemoryArea(const Record& record) {
  switch (record.Byte(1).value_or(0)) {
    case 0x01:
      return "work";
    case 0x02:
      return "load";
    case 0x04:
      return "eprom";
    default:
      return "type " + std::string(record.hex().substr(2, 2));
  }
}

// A record whose code (byte code_at) picks a row of the table and whose
// 16-bit count at value_at is the value; other codes give no channel. A
// record that does not hold the whole count is no data, never the part of
// it that came.
template <std::size_t N>
void DecodeCodedCount(const Record& record, std::size_t code_at, std::size_t value_at,
                      const CodeName (&table)[N], const char* key, const char* label,
                      WalkOutput& out) {
  const CodeName* row = FindCode(record.Byte(code_at), table);
  if (row == nullptr) return;
  const std::optional<std::uint16_t> count = record.Word(value_at);
  if (!count) {
    out.NoData(TooShort(std::string("the record of ") + row->name, record, value_at + 2));
    return;
  }
  out.Measure(key, {{label, row->label}}, row->name, *count, UnitOf(row->unit), row->unit);
}

int FromBcd(int byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}

bool IsBcd(int byte) {
  return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}


// A BCD DATE_AND_TIME at first (year, month, day, hour, minute, second,
// then milliseconds and weekday, not read); absent when the record ends
// before its seconds or it is no valid calendar date and time.
std::optional<std::tm> BcdDateTime(const Record& record, std::size_t first) {
  if (record.size() < first + 6) return std::nullopt;
  int field[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const int byte = *record.Byte(first + i);
    if (!IsBcd(byte)) return std::nullopt;
    field[i] = FromBcd(byte);
  }
  const int year = (field[0] >= 90 ? 1900 : 2000) + field[0];
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > DaysInMonth(year, field[1]) ||
      field[3] > 23 || field[4] > 59 || field[5] > 59) {
    return std::nullopt;
  }
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = field[1] - 1;
  time.tm_mday = field[2];
  time.tm_hour = field[3];
  time.tm_min = field[4];
  time.tm_sec = field[5];
  return time;
}

// "DD.MM.YY hh:mm:ss", the product's date and time formats.
std::string DateTimeText(const std::tm& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", time.tm_mday, time.tm_mon + 1,
                (time.tm_year + 1900) % 100, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// Seconds since 1970 of a calendar time taken as it stands (no time zone).
long long Seconds(const std::tm& time) {
  // Days from civil (Howard Hinnant's algorithm).
  int year = time.tm_year + 1900;
  const int month = time.tm_mon + 1;
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + time.tm_mday - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  return days * 86400 + time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

const char* const kModeNames[] = {nullptr,
                                  "STOP (update)",
                                  "STOP (memory reset)",
                                  "STOP (self-initialisation)",
                                  "STOP (internal)",
                                  "STARTUP (complete restart)",
                                  "STARTUP (cold restart)",
                                  "STARTUP (warm restart)",
                                  "RUN",
                                  nullptr,
                                  "HOLD",
                                  nullptr,
                                  nullptr,
                                  "DEFECT"};

// The records of 0x0424 that hold a mode (the low nibble of byte 3,
// bzu-id), one per CPU (a redundant system answers one per CPU); a record
// too short for it, or no record at all, is no data: a state that was not
// read is never reported.
template <typename EachMode>
void CpuStates(const std::vector<Record>& records, WalkOutput& out, EachMode each) {
  constexpr std::size_t kModeBytes = 4;
  if (records.empty()) out.NoData("the answer held no CPU state record");
  for (const Record& record : records) {
    if (record.size() < kModeBytes) {
      out.NoData(TooShort("the CPU state record", record, kModeBytes));
    } else {
      each(record, *record.Byte(3) & 0x0F);
    }
  }
}


// A usage percentage from the 32-bit total at total_at and used at used_at:
// no data when the record ends before them or more is used than there is.
void EmitUsage(const char* name, MeasureLabels labels, const Record& record,
               std::size_t total_at, std::size_t used_at, const char* what, WalkOutput& out) {
  const std::optional<std::uint32_t> total = record.Dword(total_at);
  const std::optional<std::uint32_t> used = record.Dword(used_at);
  if (!total || !used) {
    out.NoData(std::string(name) + ": " + TooShort(what, record, used_at + 4));
  } else if (*used > *total) {
    out.NoData(std::string(name) + ": " + std::to_string(*used) + " bytes used of " +
               std::to_string(*total));
  } else {
    Channel channel =
        WalkOutput::Measurement("memory_usage", std::move(labels), name,
                                static_cast<long long>(Percent(*used, *total)), Unit::Percent,
                                "PerCent");
    channel.percentage = true;
    out.Emit(std::move(channel));
  }
}

// An LED record: index word (the LED in its low byte), on, flashing.
constexpr std::size_t kLedBytes = 4;

// On or flashing (a record of kLedBytes).
bool LedLit(const Record& record) {
  return *record.Byte(2) != 0 || *record.Byte(3) != 0;
}

// Fault LEDs of the LED table: the ones that report an error or a failure
// (their short name ends in "F").
bool FaultLed(std::optional<std::uint8_t> code) {
  if (!code) return false;
  for (int fault :
       {0x01, 0x02, 0x03, 0x08, 0x0B, 0x0C, 0x0D, 0x12, 0x13, 0x14, 0x80, 0x81, 0x82, 0x83, 0x84}) {
    if (*code == fault) return true;
  }
  return false;
}

// Short names of common diagnostic events (mode changes and memory resets).
const char* EventName(int id) {
  switch (id) {
    case 0x4300:
      return "power on backed up";
    case 0x4301:
      return "STOP to STARTUP";
    case 0x4302:
      return "STARTUP to RUN";
    case 0x4303:
      return "STOP by mode switch";
    case 0x4304:
      return "STOP by PG or SFB 20";
    case 0x4305:
      return "HOLD: breakpoint reached";
    case 0x4306:
      return "HOLD: breakpoint left";
    case 0x4307:
      return "memory reset by PG";
    case 0x4308:
      return "memory reset by switch";
    case 0x4309:
      return "memory reset at power on";
    default:
      return nullptr;
  }
}

// Printable text of bytes first to last, trailing blanks and NULs cut.
std::string RecordText(const Record& record, std::size_t first, std::size_t last) {
  std::string text;
  for (std::size_t b = first; b <= last; ++b) {
    const int byte = record.Byte(b).value_or(0);
    text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : ' ');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string CpuModeName(int mode) {
  if (mode >= 0 && mode < static_cast<int>(std::size(kModeNames)) && kModeNames[mode] != nullptr) {
    return kModeNames[mode];
  }
  return "unknown (" + std::to_string(mode) + ")";
}

void EmitCpuState(int mode, WalkOutput& out) {
  Channel channel = WalkOutput::Measurement("cpu_state", {}, "CPU State", mode, Unit::None, "");
  // RUN is fine; STARTUP and HOLD pass; STOP, DEFECT and unknown modes not.
  channel.judgement = mode == 8                                ? Channel::Judgement::Ok
                      : (mode >= 5 && mode <= 7) || mode == 10 ? Channel::Judgement::Warning
                                                               : Channel::Judgement::Critical;
  if (mode != 8) channel.reason = "CPU in " + CpuModeName(mode);
  out.Emit(std::move(channel));
}

void DecodeCpuStateList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  CpuStates(records, out, [&](const Record& record, int mode) {
    EmitCpuState(mode, out);
    const std::optional<std::tm> since = BcdDateTime(record, 12);
    out.Find(CpuModeName(mode) + (since ? " since " + DateTimeText(*since) : std::string()));
  });
}

void DecodeHealthCpuList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  CpuStates(records, out, [&](const Record&, int mode) {
    EmitCpuState(mode, out);
    out.Find(CpuModeName(mode));
  });
}

void DecodeModuleList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  if (records.empty()) {
    out.NoData("the answer held no module record");
    return;
  }
  std::string order;
  std::string firmware_order;
  std::optional<int> major, minor, patch;
  for (const Record& record : records) {
    const std::optional<std::uint16_t> index = record.Word(0);
    if (index == 0x0001 && order.empty()) order = RecordText(record, 2, 21);
    // The firmware: 'V', then major, minor and patch in Ausbg1 and Ausbg2.
    if (index == 0x0007 && record.size() >= 28 && record.Byte(24) == 'V') {
      major = *record.Byte(25);
      minor = *record.Byte(26);
      patch = *record.Byte(27);
      firmware_order = RecordText(record, 2, 21);  // an S7-1200 repeats it here
    }
  }
  if (order.empty()) order = firmware_order;
  if (!major) {
    if (!order.empty()) out.Find(order);
    return;
  }
  const std::string version =
      "V" + std::to_string(*major) + "." + std::to_string(*minor) + "." + std::to_string(*patch);
  // major * 10000 + minor * 100 + patch names one version only while minor
  // and patch stay below 100 (V1.100.0 and V2.0.0 would both be 20000).
  if (*minor < 100 && *patch < 100) {
    out.Measure("firmware_version", {}, "Firmware Version", *major * 10000 + *minor * 100 + *patch,
                Unit::None, "");
    out.Find(order.empty() ? version : order + " " + version);
    if (!order.empty()) out.Info("module", {{"order_number", order}, {"firmware", version}});
  } else {
    out.Find((order.empty() ? "" : order + " ") + version +
             " (no Firmware Version channel: a part above 99)");
  }
}

void DecodeDiagnosticList(const std::vector<Record>& records, const WalkOptions& options,
                          WalkOutput& out) {
  // A record shorter than an entry is no entry: the answer that holds it is
  // no data.
  constexpr std::size_t kEntryBytes = 20;
  for (const Record& record : records) {
    if (record.size() < kEntryBytes) {
      out.NoData(TooShort("a diagnostic entry", record, kEntryBytes));
      return;
    }
  }
  out.Measure("diagnostic_entries", {}, "Diagnostic Entries",
              static_cast<long long>(records.size()), Unit::Count, "Entries");
  if (options.clock) {
    const long long now = Seconds(*options.clock);
    int recent = 0;
    for (const Record& record : records) {
      const std::optional<std::tm> stamp = BcdDateTime(record, 12);
      if (stamp && Seconds(*stamp) <= now && Seconds(*stamp) > now - 3600) ++recent;
    }
    out.Measure("diagnostic_events_last_hour", {}, "Events last hour", recent, Unit::Count,
                "Events");
  }
  if (records.empty()) return;
  const int id = *records.front().Word(0);
  out.Measure("diagnostic_newest_event_id", {}, "Newest Event", id, Unit::None, "");
  char code[16];
  std::snprintf(code, sizeof code, "16#%04X", static_cast<unsigned>(id));
  std::string finding = std::string("newest event ") + code;
  if (const char* name = EventName(id)) finding += std::string(" ") + name;
  if (const std::optional<std::tm> stamp = BcdDateTime(records.front(), 12)) {
    finding += " at " + DateTimeText(*stamp);
  }
  out.Find(finding);
}

void DecodeProtectionList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // index, key switch level, level set by parameters, level in force, mode
  // selector: 10 bytes of the 40-byte record.
  constexpr std::size_t kProtectionBytes = 10;
  static const char* const kSelectors[] = {"undefined", "RUN", "RUN-P", "STOP", "MRES"};
  if (records.empty()) out.NoData("the answer held no protection record");
  for (const Record& record : records) {
    if (record.size() < kProtectionBytes) {
      out.NoData(TooShort("the protection record", record, kProtectionBytes));
      continue;
    }
    // The index word says which record this is: another (the time system's,
    // index 8, has the same length) is no protection record.
    if (record.Word(0) != 0x0004) {
      out.NoData("the answer is the record of index " + std::to_string(*record.Word(0)));
      continue;
    }
    const int in_force = *record.Word(6);
    const int by_parameters = *record.Word(4);
    const int selector = *record.Word(8);
    out.Measure("protection_level", {}, "Protection Level", in_force, Unit::None, "");
    out.Measure("mode_selector", {}, "Mode Selector", selector, Unit::None, "");
    out.Find("protection level " + std::to_string(in_force) + ", selector " +
             (selector < 5 ? kSelectors[selector] : "unknown (" + std::to_string(selector) + ")") +
             ", " +
             (by_parameters == 0 ? std::string("no password")
                                 : "password for level " + std::to_string(by_parameters)));
  }
}

void DecodeConnectionList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // index, reserved PG and OS connections, PG and OS connections in use,
  // configured connections and those established, free connections, free
  // ones in use, the communication load set (%): 20 bytes of the record.
  constexpr std::size_t kStatusBytes = 20;
  if (records.empty()) out.NoData("the answer held no communication status record");
  for (const Record& record : records) {
    if (record.size() < kStatusBytes) {
      out.NoData(TooShort("the communication status record", record, kStatusBytes));
      continue;
    }
    // Another index of 0x0132 (diagnostics, time system) is no connection
    // status, whatever its length.
    if (record.Word(0) != 0x0001) {
      out.NoData("the answer is the record of index " + std::to_string(*record.Word(0)));
      continue;
    }
    const int pg = *record.Word(6), os = *record.Word(8);
    const int free = *record.Word(14), free_used = *record.Word(16);
    out.Measure("connections", {{"kind", "pg"}}, "PG Connections", pg, Unit::Count, "");
    out.Measure("connections", {{"kind", "os"}}, "OP Connections", os, Unit::Count, "");
    out.Measure("connections", {{"kind", "free"}}, "Free Connections", free, Unit::Count, "");
    out.Measure("connections", {{"kind", "free_used"}}, "Free Connections Used", free_used,
                Unit::Count, "");
    out.Find("connections: PG " + std::to_string(pg) + " (" + std::to_string(*record.Word(2)) +
             " reserved), OP " + std::to_string(os) + " (" + std::to_string(*record.Word(4)) +
             " reserved), " + std::to_string(free_used) + " of " + std::to_string(free) +
             " free ones used, " + std::to_string(*record.Word(12)) + " of " +
             std::to_string(*record.Word(10)) + " configured established");
  }
}

namespace {

// The record of a station list: index word and 2048 status bits.
constexpr std::size_t kStationRecordBytes = 258;

// The station record of a reply when it holds it whole and it answers the
// system asked for (its index word: a record of another system, or of the
// central racks, index 0, is no answer); why not otherwise.
std::optional<Record> StationRecord(const std::uint8_t* reply, int count, std::uint16_t system,
                                    std::string& why) {
  const std::optional<Record> record = FirstRecord(reply, count);
  if (!record) {
    why = "the answer held no record";
  } else if (record->size() < kStationRecordBytes) {
    why = "the station record is " + std::to_string(record->size()) + " bytes, shorter than the " +
          std::to_string(kStationRecordBytes) + " its bits take";
  } else if (record->Word(0) != system) {
    why = "the answer is the record of index " + std::to_string(*record->Word(0));
  } else {
    return record;
  }
  return std::nullopt;
}

bool StationBit(const Record& record, std::size_t station) {
  return (*record.Byte(2 + station / 8) >> (station % 8) & 1) != 0;
}

std::string StationList(const std::vector<std::size_t>& stations, const char* what) {
  std::string text = stations.size() == 1 ? "station " : "stations ";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(stations[i]);
  }
  return text + " " + what;
}

}  // namespace

void DecodeStations(const std::vector<StationSystem>& systems, WalkOutput& out) {
  std::size_t failed_total = 0;
  std::size_t faulty_total = 0;
  std::size_t configured_total = 0;
  std::vector<std::string> findings;
  for (const StationSystem& system : systems) {
    const std::string name = (system.system >= 100 ? "PN " : "DP ") + std::to_string(system.system);
    std::string why;
    const std::optional<Record> configured =
        StationRecord(system.configured, system.configured_count, system.system, why);
    const std::optional<Record> working =
        configured ? StationRecord(system.working, system.working_count, system.system, why)
                   : std::nullopt;
    const std::optional<Record> faulty =
        working ? StationRecord(system.faulty, system.faulty_count, system.system, why)
                : std::nullopt;
    if (!faulty) {
      out.NoData(name + ": " + why);
      return;
    }
    std::vector<std::size_t> failed, faults;
    for (std::size_t station = 1; station < 2048; ++station) {
      const bool expected = StationBit(*configured, station);
      configured_total += expected;
      if (expected && !StationBit(*working, station)) failed.push_back(station);
      if (StationBit(*faulty, station)) faults.push_back(station);
    }
    failed_total += failed.size();
    faulty_total += faults.size();
    if (!failed.empty()) findings.push_back(name + ": " + StationList(failed, "failed"));
    if (!faults.empty()) findings.push_back(name + ": " + StationList(faults, "faulty"));
  }
  std::string all;
  for (const std::string& finding : findings) all += (all.empty() ? "" : ", ") + finding;
  // A count that is not 0 is judged, its reason the stations named.
  const auto emit = [&](const char* key, const char* name, std::size_t count,
                        Channel::Judgement judgement) {
    Channel channel = WalkOutput::Measurement(key, {}, name, static_cast<long long>(count),
                                              Unit::Count, "");
    if (count > 0) {
      channel.judgement = judgement;
      channel.reason = all;
    }
    out.Emit(std::move(channel));
  };
  emit("stations_failed", "Failed Stations", failed_total, Channel::Judgement::Critical);
  emit("stations_faulty", "Faulty Stations", faulty_total, Channel::Judgement::Warning);
  // The summary names what failed, or that nothing did.
  if (all.empty()) {
    all = configured_total == 1 ? std::string("the one station working")
                                : "all " + std::to_string(configured_total) + " stations working";
  }
  out.Find(all);
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

long long CalendarSeconds(const std::tm& time) {
  return Seconds(time);
}

void DecodeClockOffset(const std::tm& controller, const std::tm& host, WalkOutput& out) {
  const long long offset = Seconds(controller) - Seconds(host);
  out.Measure("clock_offset", {}, "Clock Offset", offset, Unit::Seconds, "s");
  out.Find(offset == 0 ? std::string("clock in step")
                       : "clock " + std::to_string(offset < 0 ? -offset : offset) + " s " +
                             (offset > 0 ? "ahead" : "behind"));
}

void DecodeCycleTime(const std::uint8_t* ob1, int ob1_count, const std::uint8_t* ob80,
                     int ob80_count, WalkOutput& out) {
  constexpr std::size_t kCycleBytes = 12;  // the start information up to the longest cycle
  const std::optional<Record> cycle = FirstRecord(ob1, ob1_count);
  const std::optional<Record> monitoring = FirstRecord(ob80, ob80_count);
  if (!cycle || cycle->size() < kCycleBytes) {
    out.NoData(cycle ? TooShort("the OB1 record", *cycle, kCycleBytes)
                     : "the answer held no OB1 record");
    return;
  }
  if (!monitoring || monitoring->size() < kCycleBytes) {
    out.NoData(monitoring ? TooShort("the OB80 record", *monitoring, kCycleBytes)
                          : "the answer held no OB80 record");
    return;
  }
  const std::uint16_t min_cycle = *cycle->Word(8);
  const std::uint16_t max_cycle = *cycle->Word(10);
  const std::uint16_t watchdog = *monitoring->Word(10);
  out.Measure("cycle_min", {}, "Min Cycle", min_cycle, Unit::Milliseconds, "ms");
  out.Measure("cycle_max", {}, "Max Cycle", max_cycle, Unit::Milliseconds, "ms");
  out.Measure("cycle_monitoring", {}, "Cycle Monitoring Time", watchdog, Unit::Milliseconds, "ms");
  if (watchdog == 0) {
    out.NoData("Max Cycle Load: a cycle monitoring time of 0 ms");
    return;
  }
  Channel load = WalkOutput::Measurement("cycle_max_load", {}, "Max Cycle Load",
                                         static_cast<unsigned>(max_cycle) * 100u / watchdog,
                                         Unit::Percent, "PerCent");
  load.percentage = true;
  out.Emit(std::move(load));
  out.Find("longest cycle " + std::to_string(max_cycle) + " ms of " + std::to_string(watchdog) +
           " ms");
}

void DecodeFaultLedList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // No LED record: no count of lit ones, least of all 0.
  if (records.empty()) {
    out.NoData("the answer held no LED record");
    return;
  }
  int lit = 0;
  std::string names;
  for (const Record& record : records) {
    if (record.size() < kLedBytes) {
      out.NoData(
          TooShort("LED record " + std::string(record.hex().substr(0, 4)), record, kLedBytes));
      return;
    }
    if (!FaultLed(record.Byte(1)) || !LedLit(record)) continue;
    ++lit;
    const std::string name = FindCode(record.Byte(1), kLeds)->name;
    names += (names.empty() ? "" : ", ") + name.substr(0, name.find(' '));
    if (record.Byte(2) == 0) names += " flashing";
  }
  Channel channel = WalkOutput::Measurement("fault_leds", {}, "Fault LEDs", lit, Unit::Count, "");
  if (lit > 0) {
    channel.judgement = Channel::Judgement::Critical;
    channel.reason = "fault LEDs lit: " + names;
  }
  out.Emit(std::move(channel));
  if (lit > 0) out.Find("fault LEDs lit: " + names);
}

void DecodeWorkMemoryList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  for (const Record& record : records) {
    if (record.Byte(1) != 0x01) continue;
    EmitUsage("Work Memory Usage", {{"area", "work"}, {"kind", "all"}}, record, 12, 16,
              "the work memory record", out);
    return;
  }
  out.NoData("the answer held no work memory record");
}

void DecodeLedRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // A code without a name is named by its code ("LED 0x70"): LEDs of newer
  // CPUs stay apart.
  const CodeName* led = FindCode(record.Byte(1), kLeds);
  std::string name = led != nullptr ? led->name : "";
  if (led == nullptr && record.Byte(1)) {
    static const char kHex[] = "0123456789ABCDEF";
    name = std::string("LED 0x") + kHex[*record.Byte(1) >> 4] + kHex[*record.Byte(1) & 0x0F];
  }
  if (out.tracing()) out.Trace("LED " + std::string(record.hex().substr(0, 8)) + " - " + name);
  if (record.size() < kLedBytes) {
    out.NoData(TooShort("LED record " + std::string(record.hex().substr(0, 4)), record, kLedBytes));
    return;
  }
  // The value says whether the LED is on; a fault LED that flashes (a
  // flashing BUSF: a failed station) is a lit one, for the monitors that
  // judge the value by a limit (PRTG) as for the judgement.
  const bool fault = FaultLed(record.Byte(1));
  Channel channel = WalkOutput::Measurement(
      "led", {{"led", name.substr(0, name.find(" ("))}}, "",
      record.Byte(2) != 0 || (fault && LedLit(record)) ? 1 : 0, Unit::OnOff, "On/Off");
  channel.flashing = record.Byte(3) != 0;
  if (LedLit(record) && fault) {
    channel.judgement = Channel::Judgement::Critical;
  } else if (LedLit(record) && (record.Byte(1) == 0x06 || record.Byte(1) == 0x15)) {
    channel.judgement = Channel::Judgement::Warning;  // FRCE: forced values; MAINT
  }
  if (channel.judgement != Channel::Judgement::Ok) {
    channel.reason = name + (record.Byte(2) != 0 ? " lit" : " flashing");
  }

  // Flashing shows in the summary.
  const std::string flashing =
      record.Byte(3) != 0 && !name.empty()
          ? (led != nullptr ? name.substr(0, name.find(' ')) : name) + " flashing"
          : "";
  channel.name = std::move(name);
  out.Emit(std::move(channel));
  if (!flashing.empty()) out.Find(flashing);
}

void DecodeMemoryRecord(const Record& record, const WalkOptions& options, WalkOutput& out) {
  if (out.tracing()) {
    // The trace shows raw digit ranges of the record, as it always did.
    auto raw = [&](std::size_t p, std::size_t q) {
      return std::string(Digits(record.hex(), p, q));
    };
    out.Trace("MEM Type: " + raw(1, 4));
    out.Trace("MEM Total: " + raw(27, 32));
    out.Trace("MEM Used: " + raw(35, 40));
    out.Trace("MEM Largest: " + raw(43, 48));
    out.Trace("MEM NonVol: " + raw(51, 56));
    out.Trace("MEM NonVol: " + raw(59, 64));
  }
  if (!MemorySelected(record, options.selector)) return;

  // Each byte count comes from its field only: a record too short for it
  // gives no value (never 0), and the percentages that need the missing
  // fields say so as no data.
  const std::string area = MemoryArea(record);
  const auto size = [&](const char* kind, const char* name, std::optional<std::uint32_t> bytes) {
    if (bytes) out.Measure("memory_bytes", {{"area", area}, {"kind", kind}}, name, *bytes,
                           Unit::Bytes, "Bytes");
  };
  const std::optional<std::uint32_t> total = record.Dword(12);
  const std::optional<std::uint32_t> used = record.Dword(16);
  size("total", "Total Memory", total);
  if (total && used && *used <= *total) size("free", "Free Memory", *total - *used);
  size("used", "Used Memory", used);
  EmitUsage("Usage Memory", {{"area", area}, {"kind", "all"}}, record, 12, 16, "the memory record",
            out);
  size("largest_free_block", "Largest free Block", record.Dword(20));
  size("retentive_total", "Avail None Volatile", record.Dword(24));
  size("retentive_used", "Used None Volatile", record.Dword(28));
  EmitUsage("Usage None Volatile", {{"area", area}, {"kind", "retentive"}}, record, 24, 28,
            "the memory record", out);
}

void DecodeSysAreaRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // Area index in byte 1, number of elements in bytes 4-5.
  DecodeCodedCount(record, 1, 4, kAreas, "system_area", "area", out);
}

void DecodeBlockRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // Block type in byte 0, maximum number in bytes 2-3.
  DecodeCodedCount(record, 0, 2, kBlocks, "block_type_max", "type", out);
}

bool StationSystemId(long long id) {
  return (id >= 1 && id <= 31) || (id >= 100 && id <= 115);
}

void AddStationSystem(std::vector<std::uint16_t>& systems, std::uint16_t id) {
  if (std::find(systems.begin(), systems.end(), id) == systems.end()) systems.push_back(id);
}

}  // namespace qzn
