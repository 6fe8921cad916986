/*
 * Turns the parsed JSON results of the CPU's Web API into channels, findings, facts and no-data
 * items, handed one by one to a WalkOutput. A decoder first checks that the answer has the shape
 * it needs; when it has not, it says NoData with the reason and returns, and what it emitted
 * before that stays with the sink. Texts and whole numbers are mostly read through small helpers
 * that turn a missing or mistyped field into a fallback or an absent value instead of an
 * exception. Nothing is kept between calls: the host's time comes in as UTC from the caller, so
 * that stamps can be compared without a time zone. The channels' own judgements and their limits
 * are set side by side and have to agree, as some monitors read one and some the other.
 */
#include "webapi/decode.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "szl/decoders.h"
#include "util/text.h"

namespace qzn::webapi {

namespace {

// A count field of a result: a whole number from 0, or absent.
std::optional<long long> Count(const nlohmann::json& result, const char* key) {
  // An answer that is an array, a text or null has no fields to look up, so it counts as one
  // without the field.
  if (!result.is_object()) return std::nullopt;
  const auto field = result.find(key);
  if (field == result.end() || !field->is_number_integer()) return std::nullopt;
  // An unsigned number too large for 64 bits signed comes out negative here and is dropped by the
  // next check, together with real negative counts.
  const long long value = field->get<long long>();
  if (value < 0) return std::nullopt;
  return value;
}

// A text field of an object, or the fallback when it is absent or no text
// (a CPU's answer is not trusted to hold the types it should).
std::string TextOf(const nlohmann::json& object, const char* key, const char* fallback = "") {
  if (!object.is_object()) return fallback;
  const auto field = object.find(key);
  // The fallback stands in only for a field that is absent or of another type; a field that holds
  // an empty text gives that empty text.
  return field != object.end() && field->is_string() ? field->get<std::string>() : fallback;
}

}  // namespace

// Checks the whole form before it converts a digit, then the ranges of the parts. The fraction is
// checked but dropped, so the result is exact to the second.
std::optional<std::tm> UtcTimestamp(const std::string& text) {
  // "YYYY-MM-DDThh:mm:ss", a fraction of digits, "Z" and nothing else: a
  // stamp with an offset ("+02:00") is refused rather than taken as UTC.
  static const char kForm[] = "dddd-dd-ddTdd:dd:dd";
  // The size without the terminating zero: 19 characters, which is also the index where a fraction
  // or the "Z" must follow.
  constexpr std::size_t kFormLength = sizeof kForm - 1;
  // The shortest stamp is the 19 characters and the "Z", 20 in all. This check also refuses an
  // empty text, which callers pass on when the field is missing, and makes the indexing below
  // valid.
  if (text.size() < kFormLength + 1 || text.back() != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < kFormLength; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A "d" in the form stands for one digit; any other character of the form must appear as it
    // is.
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  // The index of the closing "Z". With "2024-01-31T12:00:00.25Z" it is 22, and the search from
  // index 20 for the first character that is no digit must stop right there. Without a fraction it
  // is 19 and the check is skipped.
  const std::size_t fraction_end = text.size() - 1;
  if (fraction_end > kFormLength &&
      (text[kFormLength] != '.' || fraction_end == kFormLength + 1 ||
       text.find_first_not_of("0123456789", kFormLength + 1) != fraction_end)) {
    return std::nullopt;
  }
  const auto number = [&text](std::size_t at, std::size_t digits) {
    // Cannot throw: the loop above has proven these positions to be digits, and at most four of
    // them fit an int.
    return std::stoi(text.substr(at, digits));
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The month is tested first, so DaysInMonth is asked about months 1 to 12 only. Second 60 is let
  // through, as UTC has leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Zeroed first, so the fields that the stamp does not give (weekday, day of the year, daylight
  // saving) are 0 and not left undefined. tm counts years from 1900 and months from 0.
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// Maps the mode's name to a number and hands it to the decoder shared with the SZL walk, so the
// state channel is the same for both ways of reading.
void DecodeOperatingMode(const nlohmann::json& result, WalkOutput& out) {
  if (!result.is_string()) {
    out.NoData("the operating mode is no text");
    return;
  }
  const std::string mode = result.get<std::string>();
  struct Mode {
    const char* name;
    int code;
  };
  // Several names share a code on purpose of the table: the redundant forms of run give 8 like
  // "run", and "syncup" gives 5 like "startup". The exact name is kept in the finding.
  static const Mode kModes[] = {{"run", 8},          {"stop", 4},         {"startup", 5},
                                {"hold", 10},        {"stop_fwupdate", 1}, {"run_redundant", 8},
                                {"run_syncup", 8},   {"syncup", 5}};
  // Stays 0 for a name that is not in the table. That is still emitted as a state, not reported as
  // no data.
  int code = 0;
  for (const Mode& known : kModes) {
    if (mode == known.name) code = known.code;
  }
  EmitCpuState(code, out);
  // The CPU's own word goes in parentheses, so that modes which share a code can be told apart and
  // an unknown one can be read.
  out.Find(code == 0 ? "unknown (" + mode + ")" : CpuModeName(code) + " (" + mode + ")");
}

void DecodeModeSelector(const nlohmann::json& result, WalkOutput& out) {
  // The lookup is made only on an object; otherwise the iterator is the end of the result, and the
  // next check has to test is_object before it trusts the iterator.
  const auto field = result.is_object() ? result.find("mode_selector") : result.end();
  if (!result.is_object() || field == result.end() || !field->is_string()) {
    out.NoData("the answer holds no mode_selector");
    return;
  }
  const std::string position = field->get<std::string>();
  // A position other than these three gives 0 and is still measured; the finding below shows its
  // text as sent.
  const int code = position == "run" ? 1 : position == "stop" ? 3 : position == "mres" ? 4 : 0;
  out.Measure("mode_selector", {}, "Mode Selector", code, Unit::None, "");
  out.Find("selector " + position);
}

// Works on two kinds of answer: one with the count alone, and one with entries, from which it also
// makes the number of recent events and the newest event.
void DecodeDiagnosticBuffer(const nlohmann::json& result, const std::tm& now_utc,
                            WalkOutput& out) {
  const std::optional<long long> count = Count(result, "count_current");
  if (!count) {
    out.NoData("the answer holds no count_current");
    return;
  }
  out.Measure("diagnostic_entries", {}, "Diagnostic Entries", *count, Unit::Count, "Entries");
  const auto entries = result.find("entries");
  if (entries == result.end() || !entries->is_array()) return;  // count only asked
  // The stamps and now_utc go through the same conversion and are both UTC, so their difference is
  // real seconds.
  const long long now = CalendarSeconds(now_utc);
  int recent = 0;
  const nlohmann::json* newest = nullptr;
  long long newest_at = 0;
  for (const nlohmann::json& entry : *entries) {
    // One entry without a usable stamp ends the decoding before the hourly number is written,
    // because a number that left the entry out would look complete. The entry count has already
    // been emitted.
    if (!entry.is_object() || !entry.contains("timestamp") || !entry["timestamp"].is_string()) {
      out.NoData("a diagnostic entry without its time stamp");
      return;
    }
    const std::optional<std::tm> stamp = UtcTimestamp(entry["timestamp"].get<std::string>());
    if (!stamp) {
      out.NoData("a diagnostic entry whose time stamp is no time");
      return;
    }
    const long long at = CalendarSeconds(*stamp);
    // The window is open at its old end: with now at 10000, stamps from 6401 to 10000 count. A
    // stamp later than the host's clock is not counted here, but it can still be the newest entry
    // below.
    if (at <= now && at > now - 3600) ++recent;
    // Strictly later, so of several entries with the same second the first in the answer is kept.
    // The null test lets the first entry in whatever its time is.
    if (newest == nullptr || at > newest_at) {
      // Points into the result, which the caller keeps alive for the whole call; nothing is
      // copied.
      newest = &entry;
      newest_at = at;
    }
  }
  out.Measure("diagnostic_events_last_hour", {}, "Events last hour", recent, Unit::Count,
              "Events");
  // An empty entries array ends here, with 0 events in the last hour and no newest event.
  if (newest == nullptr) return;
  // value() needs an object, which the loop has checked for each entry. It returns a copy, and
  // binding that to the const reference keeps it alive to the end of the function.
  const nlohmann::json& event = newest->value("event", nlohmann::json::object());
  // contains() must come before the [] access: on a const JSON object, [] requires the key to
  // exist.
  if (event.is_object() && event.contains("text_id") && event["text_id"].is_number_integer()) {
    out.Measure("diagnostic_newest_event_id", {}, "Newest Event", event["text_id"].get<long long>(),
                Unit::None, "");
  }
  out.Find("newest event " + TextOf(*newest, "short_text", "(no text)") + " at " +
           (*newest)["timestamp"].get<std::string>());
}

// With count_only the LEDs are checked and counted just the same, but only the "Fault LEDs"
// channel is written.
void DecodeLeds(const nlohmann::json& result, WalkOutput& out, bool count_only) {
  const auto leds = result.is_object() ? result.find("leds") : result.end();
  if (!result.is_object() || leds == result.end() || !leds->is_array() || leds->empty()) {
    out.NoData("the answer holds no LED");
    return;
  }
  int fault = 0;
  for (const nlohmann::json& led : *leds) {
    const std::string type = TextOf(led, "type");
    const std::string status = TextOf(led, "status");
    // A state outside these three is refused rather than read as off. LED channels written before
    // the bad entry remain, but no fault count follows them.
    if (type.empty() || (status != "on" && status != "off" && status != "flashing")) {
      out.NoData("an LED without its type or state");
      return;
    }
    // A type without a display name of its own is shown under the type text that the CPU sent.
    const char* name = type == "run_stop" ? "RUN/STOP" : type == "error" ? "ERROR"
                       : type == "maintenance" ? "MAINT (Maintenance)" : nullptr;
    const std::string label = name != nullptr ? name : type;
    // A flashing LED counts as lit, so its value is 1; the flashing member tells the two apart.
    const bool lit = status != "off";
    Channel channel = WalkOutput::Measurement("led", {{"led", label}}, label, lit ? 1 : 0,
                                              Unit::OnOff, "On/Off");
    channel.flashing = status == "flashing";
    // Only a lit "error" LED counts as a fault; a lit "maintenance" LED warns without being
    // counted. With error flashing and maintenance on, the channels are Critical ("ERROR
    // flashing") and Warning, and the fault count is 1. A run_stop LED is not judged.
    if (lit && type == "error") {
      channel.judgement = Channel::Judgement::Critical;
      channel.reason = label + (channel.flashing ? " flashing" : " lit");
      ++fault;
    } else if (lit && type == "maintenance") {
      channel.judgement = Channel::Judgement::Warning;
      channel.reason = label + (channel.flashing ? " flashing" : " lit");
    }
    // The channel is moved from here, so label and the judgement must be finished before this
    // line.
    if (!count_only) out.Emit(std::move(channel));
  }
  Channel count =
      WalkOutput::Measurement("fault_leds", {}, "Fault LEDs", fault, Unit::Count, "");
  // The reason can name ERROR outright, because no other type raises the count.
  if (fault > 0) {
    count.judgement = Channel::Judgement::Critical;
    count.reason = "fault LEDs lit: ERROR";
  }
  out.Emit(std::move(count));
}

void DecodeSystemTime(const nlohmann::json& result, const std::tm& host_utc, WalkOutput& out) {
  // A missing stamp arrives as an empty text, which UtcTimestamp refuses, so missing and malformed
  // stamps share one path.
  const std::optional<std::tm> cpu = UtcTimestamp(TextOf(result, "timestamp"));
  if (!cpu) {
    out.NoData("the answer holds no time stamp of the CPU's clock");
    return;
  }
  DecodeClockOffset(*cpu, host_utc, out);
}

void DecodeCpuType(const nlohmann::json& result, WalkOutput& out) {
  const std::string order = TextOf(result, "order_number");
  const std::string product = TextOf(result, "product_name");
  if (order.empty() && product.empty()) {
    out.NoData("the answer holds neither order number nor product name");
    return;
  }
  // Whichever of the two texts is there, or both with a blank between them; the check above has
  // ruled out that both are empty.
  out.Find(order.empty() ? product : product.empty() ? order : order + " " + product);
  // The fact is keyed by the order number, so an answer with a product name alone gives the
  // finding and no fact.
  if (!order.empty()) out.Info("module", {{"order_number", order}});
}

// asked is the number of entries the request was limited to. It is needed to tell an answer cut at
// that limit from one that lacks entries.
void DecodeAlarms(const nlohmann::json& result, std::size_t asked, WalkOutput& out) {
  const std::optional<long long> count = Count(result, "count_current");
  if (!count) {
    out.NoData("the answer holds no count_current");
    return;
  }
  out.Measure("alarms_active", {}, "Active Alarms", *count, Unit::Count, "");
  const auto entries = result.find("entries");
  if (entries == result.end() || !entries->is_array()) {
    out.NoData("the answer holds no alarm entries");
    return;
  }
  // The smaller of what the CPU says it has and what was asked for. With 12 active alarms and 10
  // asked for, 10 entries are a full answer and 8 are no data; with 0 alarms an empty array is
  // enough.
  const std::size_t due =
      std::min(static_cast<std::size_t>(std::max(*count, 0LL)), asked);
  if (entries->size() < due) {
    out.NoData("the answer holds " + std::to_string(entries->size()) + " of the " +
               std::to_string(due) + " alarm entries asked for");
    return;
  }
  // Counted over the entries in the answer, whereas "Active Alarms" above is the CPU's own total.
  long long unacknowledged = 0;
  const nlohmann::json* newest = nullptr;
  std::string newest_stamp;
  for (const nlohmann::json& entry : *entries) {
    if (!entry.is_object()) {
      out.NoData("an alarm entry that is no object");
      return;
    }
    const auto acknowledgement = entry.find("acknowledgement");
    // An alarm without an acknowledgement object is not counted: only an explicit
    // "not_acknowledged" is.
    if (acknowledgement != entry.end() && acknowledgement->is_object() &&
        TextOf(*acknowledgement, "state", "") == "not_acknowledged") {
      ++unacknowledged;
    }
    // ISO 8601 UTC stamps of one form compare as text.
    const std::string stamp = TextOf(entry, "timestamp", "");
    // The first entry is taken even when its stamp is missing, so there is a newest alarm whenever
    // there are entries; any entry with a stamp then replaces one without.
    if (newest == nullptr || stamp > newest_stamp) {
      newest = &entry;
      newest_stamp = stamp;
    }
  }
  Channel channel = WalkOutput::Measurement("alarms_unacknowledged", {}, "Unacknowledged Alarms",
                                            unacknowledged, Unit::Count, "");
  if (unacknowledged > 0) {
    channel.judgement = Channel::Judgement::Warning;
    channel.reason = std::to_string(unacknowledged) + " alarms not acknowledged";
  }
  out.Emit(std::move(channel));
  if (newest != nullptr) {
    // The id is a 64-bit number: its digits as sent, never through a double.
    const auto id = newest->find("id");
    // The unsigned case is asked first, because the JSON library calls an unsigned number an
    // integer too, and an id in the upper half of 64 bits would turn negative when read as signed.
    // An id that is missing or no whole number shows as "?".
    const std::string id_text =
        id != newest->end() && id->is_number_unsigned() ? std::to_string(id->get<std::uint64_t>())
        : id != newest->end() && id->is_number_integer() ? std::to_string(id->get<std::int64_t>())
                                                          : std::string("?");
    out.Find("newest alarm " + TextOf(*newest, "alarm_text", "(no text)") + " (id " +
             id_text + ")");
  }
}

// Reads the text from left to right, one number and its unit at a time, and adds up the seconds.
// "P1DT2H3.5S" gives 86400 + 7200 + 3.5 = 93603.5.
std::optional<double> DurationSeconds(const std::string& text) {
  // P[nD][T[nH][nM][n[.n]S]]: each part digits (a fraction only in the
  // seconds), at least one part, nothing else.
  if (text.size() < 3 || text.size() > 64 || text[0] != 'P') return std::nullopt;
  double seconds = 0;
  bool any = false, in_time = false;
  std::size_t at = 1;
  // Starts at "P", which ranks below the units in kOrder, so any unit may come first.
  char last = 'P';
  while (at < text.size()) {
    if (text[at] == 'T') {
      if (in_time) return std::nullopt;
      in_time = true;
      ++at;
      continue;
    }
    // Finds the unit letter behind the number. No such letter means digits without a unit ("PT5");
    // a letter right at the start means a unit without a number ("PTS").
    const std::size_t end = text.find_first_not_of("0123456789.", at);
    if (end == std::string::npos || end == at) return std::nullopt;
    const std::string number = text.substr(at, end - at);
    const char unit = text[end];
    const std::size_t dot = number.find('.');
    // A point is allowed only before "S", once, and with digits on both sides: "1.5S" passes,
    // while "1.5H", ".5S" and "5.S" do not.
    if (dot != std::string::npos &&
        (unit != 'S' || dot == 0 || dot + 1 == number.size() ||
         number.find('.', dot + 1) != std::string::npos)) {
      return std::nullopt;
    }
    const double value = std::strtod(number.c_str(), nullptr);
    // The units in their order: D before T; H, M, S after it.
    static const std::string kOrder = "PDHMS";
    // The first test is true for "D" after the "T" and for any other unit before it, so "P1M", a
    // month, is refused and not read as a minute. The last test asks for a rising rank, which
    // rules out both a wrong order and a repeated unit.
    if ((unit == 'D') == in_time || kOrder.find(unit) == std::string::npos || unit == 'P' ||
        kOrder.find(unit) <= kOrder.find(last)) {
      return std::nullopt;
    }
    seconds += value * (unit == 'D' ? 86400 : unit == 'H' ? 3600 : unit == 'M' ? 60 : 1);
    last = unit;
    any = true;
    at = end + 1;
  }
  // A "T" with nothing behind it, as in "P1DT", leaves "D" as the last unit and is refused here.
  if (!any || (in_time && last == 'D') || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Emits the three cycle times, the load computed from them and the four load percentages, then one
// finding. The finding is written only when all of these could be read.
void DecodeRuntimeInformation(const nlohmann::json& result, WalkOutput& out) {
  // A field by its path, absent when the answer lacks it.
  const auto field = [&result](std::initializer_list<const char*> path) -> const nlohmann::json* {
    // Walks down one key per step and gives up at the first level that is no object or lacks the
    // key. The pointer returned points into result.
    const nlohmann::json* at = &result;
    for (const char* key : path) {
      if (!at->is_object()) return nullptr;
      const auto next = at->find(key);
      if (next == at->end()) return nullptr;
      at = &*next;
    }
    return at;
  };
  const auto duration_ms = [&](std::initializer_list<const char*> path) -> std::optional<double> {
    const nlohmann::json* value = field(path);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::optional<double> seconds = DurationSeconds(value->get<std::string>());
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
  };
  const std::optional<double> shortest = duration_ms({"cycle_time", "actual", "shortest"});
  const std::optional<double> longest = duration_ms({"cycle_time", "actual", "longest"});
  const std::optional<double> maximum = duration_ms({"cycle_time", "configured", "max"});
  // All three are checked before the first channel goes out, so no cycle time is shown alone.
  if (!shortest || !longest || !maximum) {
    out.NoData("the answer holds no cycle times (shortest, longest and the configured maximum, "
               "as durations)");
    return;
  }
  // Milliseconds with the microseconds the CPU gives.
  const auto milliseconds = [&out](const char* key, const char* name, double ms) {
    // The 0 is only a filler to get key, name and unit set; value and number are replaced below.
    Channel channel = WalkOutput::Measurement(key, {}, name, 0, Unit::Milliseconds, "ms");
    char text[32];
    // Three decimals of a millisecond are microseconds. The zeros at the end are then removed, and
    // the point if nothing follows it: 12.5 becomes "12.500" and then "12.5", 150 becomes
    // "150.000" and then "150".
    std::snprintf(text, sizeof text, "%.3f", ms);
    std::string value = text;
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
    channel.value = value;
    // Read back from the shortened text, so the number a monitor stores is the same as the one
    // displayed.
    channel.number = std::stod(value);
    channel.real = true;
    out.Emit(std::move(channel));
    // The text is returned for the finding, which thereby shows the same digits as the channels.
    return value;
  };
  milliseconds("cycle_min", "Min Cycle", *shortest);
  const std::string longest_text = milliseconds("cycle_max", "Max Cycle", *longest);
  const std::string maximum_text =
      milliseconds("cycle_monitoring", "Cycle Monitoring Time", *maximum);
  // Keeps the division below from a zero divisor. The three time channels are already out; only
  // the load and what follows it are missing.
  if (*maximum <= 0) {
    out.NoData("Max Cycle Load: a cycle monitoring time of 0 ms");
    return;
  }
  // Cut to a whole percent: 12.5 ms of 150 ms is 8.33, shown as 8. The cap at 1e9 keeps the ratio
  // inside the range of the integer cast, which would be undefined beyond it.
  Channel load = WalkOutput::Measurement(
      "cycle_max_load", {}, "Max Cycle Load",
      static_cast<long long>(std::min(*longest * 100 / *maximum, 1e9)), Unit::Percent, "PerCent");
  load.percentage = true;
  out.Emit(std::move(load));
  // The CPU's load, each as it gives it (whole percent).
  const auto percent = [&](std::initializer_list<const char*> path, const char* key,
                           MeasureLabels labels, const char* name) {
    const nlohmann::json* value = field(path);
    // A negative number, a fraction or a value above 100 is refused, not clamped.
    if (value == nullptr || !value->is_number_unsigned() || value->get<std::uint64_t>() > 100) {
      out.NoData(std::string(name) + ": the answer holds no percentage");
      return false;
    }
    out.Measure(key, std::move(labels), name, static_cast<long long>(value->get<std::uint64_t>()),
                Unit::Percent, "PerCent");
    return true;
  };
  // The calls run in order and stop at the first that fails, so the channels before it stay and
  // the finding is left out. The first two share the key "program_load" and differ only in their
  // "obs" label.
  if (!percent({"load", "actual", "program_load_cyclic_program_obs_percentage"}, "program_load",
               {{"obs", "cyclic"}}, "Cyclic Program Load") ||
      !percent({"load", "actual", "program_load_high_priority_obs_percentage"}, "program_load",
               {{"obs", "high_priority"}}, "High Priority Load") ||
      !percent({"load", "actual", "current_communication_load_percentage"}, "communication_load",
               {}, "Communication Load") ||
      !percent({"load", "configured", "max_communication_load_percentage"},
               "communication_load_max", {}, "Max Communication Load")) {
    return;
  }
  out.Find("longest cycle " + longest_text + " ms of " + maximum_text + " ms");
}

namespace {

// A whole number from 0 of a result, absent when the field is no such
// number (a text, a fraction, below 0, beyond 64 bits signed).
std::optional<long long> Whole(const nlohmann::json& value) {
  // Has to come before the integer test, which is also true for unsigned numbers: read as signed
  // there, a value beyond the signed range would be taken wrongly.
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<long long>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// A memory area of the Web API ({free_bytes, total_bytes}) as its total,
// free and usage channels; false (no data said) when it is none.
bool MemoryArea(const nlohmann::json& result, const char* field, const char* area,
                const std::string& name, WalkOutput& out, std::string& finding) {
  const auto at = result.is_object() ? result.find(field) : result.end();
  const auto bytes = [&](const char* key) -> std::optional<long long> {
    // Tests for the end first, because the iterator must not be dereferenced when the area is
    // missing.
    if (at == result.end() || !at->is_object()) return std::nullopt;
    const auto value = at->find(key);
    if (value == at->end()) return std::nullopt;
    return Whole(*value);
  };
  const std::optional<long long> free = bytes("free_bytes");
  const std::optional<long long> total = bytes("total_bytes");
  // A total of 0 would be the divisor below, and more free than total would make the usage
  // negative.
  if (!free || !total || *total == 0 || *free > *total) {
    out.NoData(name + ": the answer holds no free and total bytes (free at most total)");
    return false;
  }
  out.Measure("memory_bytes", {{"area", area}, {"kind", "total"}}, name + " Total", *total,
              Unit::Bytes, "Bytes");
  out.Measure("memory_bytes", {{"area", area}, {"kind", "free"}}, name + " Free", *free,
              Unit::Bytes, "Bytes");
  // Computed in long double because the byte difference times 100 could overflow 64 bits. The
  // result is cut, not rounded: 1 byte free of 1000 gives 99, not 100.
  const long long used = static_cast<long long>(
      static_cast<long double>(*total - *free) * 100 / static_cast<long double>(*total));
  Channel usage = WalkOutput::Measurement("memory_usage", {{"area", area}, {"kind", "all"}},
                                          name + " Usage", used, Unit::Percent, "PerCent");
  usage.percentage = true;
  out.Emit(std::move(usage));
  std::string lower = name;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Appends to the caller's text, so areas read one after another make one sentence: "code work
  // memory 40 % used, data work memory 12 % used".
  finding += (finding.empty() ? "" : ", ") + lower + " " + std::to_string(used) + " % used";
  return true;
}

}  // namespace

void DecodeMemoryInformation(const nlohmann::json& result, WalkOutput& out) {
  std::string finding;
  // Stops at the first area that is none. Channels of the areas before it have been written by
  // then, but the finding, which would be incomplete, is not.
  if (!MemoryArea(result, "code_work_memory", "code_work", "Code Work Memory", out, finding) ||
      !MemoryArea(result, "data_work_memory", "data_work", "Data Work Memory", out, finding) ||
      !MemoryArea(result, "retentive_memory", "retentive", "Retentive Memory", out, finding)) {
    return;
  }
  out.Find(finding);
}

void DecodeProtocolResources(const nlohmann::json& result, WalkOutput& out) {
  const nlohmann::json* hmi = nullptr;
  // Goes down one level at a time, as [] on a const object needs a key that exists and contains()
  // has to prove it first.
  if (result.is_object() && result.contains("protocols") && result["protocols"].is_object() &&
      result["protocols"].contains("hmi") && result["protocols"]["hmi"].is_object()) {
    hmi = &result["protocols"]["hmi"];
  }
  if (hmi == nullptr) {
    out.NoData("the answer holds no HMI resources");
    return;
  }
  // One row per resource, so that the reading and the writing loop below can treat them alike.
  struct Resource {
    const char* field;  // in the answer, and the label
    const char* name;   // of the channels
    const char* free_key;
    const char* max_keys[2];  // the fixture's key, and the one the model names
    Unit unit;
    const char* display;
  };
  static const Resource kResources[] = {
      {"subscriptions", "HMI Subscriptions", "free", {"max", nullptr}, Unit::Count, ""},
      {"subscription_attributes", "HMI Subscription Attributes", "free", {"max", nullptr},
       Unit::Count, ""},
      {"subscription_memory", "HMI Subscription Memory", "free_bytes",
       {"total_bytes", "max_bytes"}, Unit::Bytes, "Bytes"},
  };
  // Every resource first: no value of one is shown when another is none.
  struct Read {
    long long used, max;
  };
  // Runs parallel to kResources: the same index means the same resource in both loops.
  Read read[std::size(kResources)];
  for (std::size_t i = 0; i < std::size(kResources); ++i) {
    const Resource& resource = kResources[i];
    const auto at = hmi->find(resource.field);
    const auto number = [&](const char* key) -> std::optional<long long> {
      // A null key is the mark for "no second name" in the table and gives an absent value.
      if (key == nullptr || at == hmi->end() || !at->is_object()) return std::nullopt;
      const auto value = at->find(key);
      return value == at->end() ? std::nullopt : Whole(*value);
    };
    const std::optional<long long> free = number(resource.free_key);
    std::optional<long long> max = number(resource.max_keys[0]);
    // The second name is tried whenever the first gives no whole number, whether it is missing or
    // of the wrong type.
    if (!max) max = number(resource.max_keys[1]);
    // The same rule as for a memory area: max is the divisor below, and free above max would give
    // a negative use.
    if (!free || !max || *max == 0 || *free > *max) {
      out.NoData(std::string(resource.name) +
                 ": the answer holds no free and max (free at most max, max above 0)");
      return;
    }
    read[i] = {*max - *free, *max};
  }
  std::string finding;
  for (std::size_t i = 0; i < std::size(kResources); ++i) {
    const Resource& resource = kResources[i];
    const std::string name = resource.name;
    out.Measure("hmi_resource", {{"resource", resource.field}, {"kind", "used"}}, name + " Used",
                read[i].used, resource.unit, resource.display);
    out.Measure("hmi_resource", {{"resource", resource.field}, {"kind", "max"}}, name + " Max",
                read[i].max, resource.unit, resource.display);
    // Cut to whole percent like the memory usage, and in long double for the same reason.
    const long long used = static_cast<long long>(static_cast<long double>(read[i].used) * 100 /
                                                  static_cast<long double>(read[i].max));
    Channel usage = WalkOutput::Measurement("hmi_resource_usage", {{"resource", resource.field}},
                                            name + " Usage", used, Unit::Percent, "PerCent");
    usage.percentage = true;
    out.Emit(std::move(usage));
    std::string lower = name.substr(4);  // after "HMI "
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "HMI " is put once at the front, which is why it is cut from the names: "HMI subscriptions
    // 10 % used, subscription attributes 5 % used".
    finding += (finding.empty() ? "HMI " : ", ") + lower + " " + std::to_string(used) + " % used";
  }
  out.Find(finding);
}

void DecodeLoadMemoryInformation(const nlohmann::json& result, WalkOutput& out) {
  std::string finding;
  if (!MemoryArea(result, "load_memory", "load", "Load Memory", out, finding)) return;
  // Valid without a further check: MemoryArea returns true only when result is an object that
  // holds this area as an object.
  const nlohmann::json& load = result["load_memory"];
  const auto aging = load.find("aging");
  // The aging data is optional. Without it the finding covers the memory alone, and nothing is
  // reported as missing.
  if (aging != load.end()) {
    const auto percent = [&](const char* key) -> std::optional<long long> {
      if (!aging->is_object()) return std::nullopt;
      const auto value = aging->find(key);
      const std::optional<long long> number =
          value == aging->end() ? std::nullopt : Whole(*value);
      if (!number || *number > 100) return std::nullopt;
      return number;
    };
    const std::optional<long long> used = percent("service_life_used_percentage");
    if (!used) {
      out.NoData("Card Service Life Used: the answer holds no percentage");
      return;
    }
    Channel wear = WalkOutput::Measurement("card_service_life_used", {},
                                           "Card Service Life Used", *used, Unit::Percent,
                                           "PerCent");
    // Tells a threshold that is absent, which is fine, from one that is there but no percentage,
    // which is no data.
    const bool has_threshold = aging->is_object() && aging->contains("threshold_percentage");
    const std::optional<long long> threshold = percent("threshold_percentage");
    if (has_threshold && !threshold) {
      out.NoData("Card Service Life Used: the answer's threshold is no percentage");
      return;
    }
    if (threshold) {
      // At or over the CPU's own threshold: a warning, and PRTG's warning
      // limit (whole percent: over threshold - 1).
      Thresholds limits;
      // With a threshold of 80 the range is "~:79", which alerts from 80 upwards. For whole
      // numbers that is the same verdict as the comparison below, so the two must be changed
      // together.
      limits.warn_text = "~:" + std::to_string(*threshold - 1);
      limits.warn = ParseThresholdRange(*limits.warn_text);
      wear.limits = limits;
      if (*used >= *threshold) {
        wear.judgement = Channel::Judgement::Warning;
        wear.reason = "memory card service life " + std::to_string(*used) +
                      " % used, at or over the CPU's threshold of " + std::to_string(*threshold) +
                      " %";
      }
    } else {
      // Without a threshold of the CPU's own, the channel is marked as a percentage and left to
      // the user's "Warn=" and "Crit=".
      wear.percentage = true;
    }
    out.Emit(std::move(wear));
    finding += ", memory card service life " + std::to_string(*used) + " % used" +
               (threshold ? " (the CPU warns at " + std::to_string(*threshold) + " %)" : "");
  }
  out.Find(finding);
}

void DecodeModuleStatus(const std::vector<ModuleStatus>& modules, WalkOutput& out) {
  // A module counts when its own state is not good. A state below a module
  // ("subordinate") that none of the modules read accounts for counts as
  // that module's (the fault lies deeper than was read); so one faulty
  // module is counted once, and a fault below is never taken for good.
  long long own_not_good = 0;
  std::string own_named, below_named;
  long long below_not_good = 0;
  for (const ModuleStatus& module : modules) {
    const auto status = module.result.is_object() ? module.result.find("status")
                                                  : module.result.end();
    const std::string own =
        status != module.result.end() && status->is_object() ? TextOf(*status, "own") : "";
    // An empty own state also covers a status that is missing or no object, so past this point
    // status can be dereferenced.
    if (own.empty()) {
      out.NoData("the status of module " + module.name + " holds no state");
      return;
    }
    // A module that does not mention what lies below it counts as good there.
    const std::string subordinate = TextOf(*status, "subordinate", "good");
    // A module that is bad itself and also has something bad below it is counted once, under its
    // own state.
    if (own != "good") {
      ++own_not_good;
      own_named += (own_named.empty() ? "" : ", ") + module.name + " " + own;
    } else if (subordinate != "good") {
      ++below_not_good;
      below_named += (below_named.empty() ? "" : ", ") + module.name + " below it " + subordinate;
    }
  }
  // States below are used only when no module read is bad itself. A rack that is good but reports
  // an error below it, together with the faulty module, gives 1 and names the module; the rack
  // alone gives 1 and names the rack.
  const long long not_good = own_not_good > 0 ? own_not_good : below_not_good;
  const std::string named = own_not_good > 0 ? own_named : below_named;
  Channel channel = WalkOutput::Measurement("modules_not_good", {}, "Modules Not Good", not_good,
                                            Unit::Count, "");
  if (not_good > 0) {
    channel.judgement = Channel::Judgement::Critical;
    channel.reason = "modules not good: " + named;
  }
  out.Emit(std::move(channel));
  if (!named.empty()) out.Find("modules not good: " + named);
}

// Gives the value as a double, or nothing with the reason in why; why is left untouched on
// success.
std::optional<double> TagNumber(const nlohmann::json& result, std::string& why) {
  if (result.is_boolean()) return result.get<bool>() ? 1.0 : 0.0;
  // Signed and unsigned numbers are read by their own type, so that the upper half of 64 bits does
  // not turn negative. A double holds whole numbers exactly only up to 2 to the power of 53.
  if (result.is_number_integer() || result.is_number_unsigned()) {
    return result.is_number_unsigned() ? static_cast<double>(result.get<std::uint64_t>())
                                       : static_cast<double>(result.get<std::int64_t>());
  }
  if (result.is_number_float()) {
    const double value = result.get<double>();
    if (std::isfinite(value)) return value;
  }
  if (result.is_null()) {
    why = "the CPU holds no number there (a REAL that is NaN or infinite)";
    return std::nullopt;
  }
  if (result.is_string()) {
    // LInt, ULInt, LWord come as decimal text.
    const std::string text = result.get<std::string>();
    char* end = nullptr;
    // Tested before the conversion, because strtod alone would also take "inf", "nan", "1e5",
    // hexadecimal and leading blanks.
    const bool digits = !text.empty() && text.find_first_not_of("-0123456789") == std::string::npos;
    const double value = digits ? std::strtod(text.c_str(), &end) : 0;
    // The conversion must use the whole text: for "1-2" it stops at the second sign, and for "-"
    // it does not start, so both are refused as text.
    if (digits && end == text.c_str() + text.size() && std::isfinite(value)) return value;
    // Reached with the whole text converted only when the result is infinite, which takes more
    // than 300 digits. The reason therefore gives the length and not the digits.
    why = digits && end == text.c_str() + text.size()
              ? "the value is a number beyond any a tag holds (" + std::to_string(text.size()) +
                    " digits)"
              : "the value is text, no number";
    return std::nullopt;
  }
  why = "the value is a structure or an array, no number";
  return std::nullopt;
}

// Joins up to three answers: actual carries the I&M0 data and must be there, cpu_type fills in the
// product name and a missing order number, and configured is used only for the comparison at the
// end.
void DecodeIdentification(const nlohmann::json& cpu_type, const nlohmann::json& actual,
                          const nlohmann::json& configured, WalkOutput& out) {
  const auto data = actual.is_object() ? actual.find("data") : actual.end();
  if (!actual.is_object() || data == actual.end() || !data->is_object()) {
    out.NoData("the I&M0 answer holds no data");
    return;
  }
  std::string order = Trimmed(TextOf(*data, "order_number"));
  if (order.empty()) order = Trimmed(TextOf(cpu_type, "order_number"));
  const std::string product = Trimmed(TextOf(cpu_type, "product_name"));
  std::string finding = order;
  if (!product.empty()) finding += (finding.empty() ? "" : " ") + product;
  const auto revision = data->find("software_revision");
  // The firmware version may be missing, but one that is there must be complete; otherwise the
  // decoding ends without a finding.
  if (revision != data->end()) {
    const auto part = [&](const char* key) -> std::optional<long long> {
      if (!revision->is_object()) return std::nullopt;
      const auto value = revision->find(key);
      return value == revision->end() ? std::nullopt : Whole(*value);
    };
    const std::optional<long long> major = part("major"), minor = part("minor"),
                                   patch = part("patch");
    if (!major || !minor || !patch || *major > 255 || *minor > 255 || *patch > 255) {
      out.NoData("the I&M0 answer's firmware version is no version");
      return;
    }
    // A missing type letter counts as "V", so the parts 2, 9 and 4 give "V2.9.4".
    const std::string version = Trimmed(TextOf(*revision, "type", "V")) +
                                std::to_string(*major) + "." + std::to_string(*minor) + "." +
                                std::to_string(*patch);
    // As over S7: one number names one version while minor and patch stay
    // below 100.
    if (*minor < 100 && *patch < 100) {
      // Version 2.9.4 becomes 20904. With a minor of 100 the numbers would collide: 1.100.0 and
      // 2.0.0 would both be 20000. Such a version is still in the finding and the fact.
      out.Measure("firmware_version", {}, "Firmware Version",
                  *major * 10000 + *minor * 100 + *patch, Unit::None, "");
    }
    finding += (finding.empty() ? "" : " ") + version;
    if (!order.empty()) out.Info("module", {{"order_number", order}, {"firmware", version}});
  } else if (!order.empty()) {
    out.Info("module", {{"order_number", order}});
  }
  const std::string serial = Trimmed(TextOf(*data, "serial_number"));
  if (!serial.empty()) finding += ", serial number " + serial;
  const auto hardware = data->find("hardware_revision");
  // The hardware revision is an extra: a value that is no whole number is left out without a word.
  if (hardware != data->end() && Whole(*hardware)) {
    finding += ", hardware revision " + std::to_string(*Whole(*hardware));
  }
  if (finding.empty()) {
    out.NoData("the I&M0 answer holds neither order number nor firmware");
    return;
  }
  out.Find(finding);
  // The module fitted against the one configured, when both are known.
  const auto wanted = configured.is_object() ? configured.find("data") : configured.end();
  if (!order.empty() && configured.is_object() && wanted != configured.end() &&
      wanted->is_object()) {
    const std::string planned = Trimmed(TextOf(*wanted, "order_number"));
    if (!planned.empty()) {
      const bool wrong = planned != Trimmed(TextOf(*data, "order_number"));
      Channel channel = WalkOutput::Measurement("module_mismatch", {}, "Wrong Module",
                                                wrong ? 1 : 0, Unit::Count, "");
      Thresholds limits;
      // Alerts above 0, so the channel's 1 for a wrong module calls for the warning and its 0 does
      // not, in line with the judgement below.
      limits.warn_text = "~:0";
      limits.warn = ParseThresholdRange(*limits.warn_text);
      channel.limits = limits;
      if (wrong) {
        channel.judgement = Channel::Judgement::Warning;
        channel.reason = "module " + Trimmed(TextOf(*data, "order_number")) +
                         " fitted where " + planned + " is configured";
        out.Find(channel.reason);
      }
      out.Emit(std::move(channel));
    }
  }
}

void DecodeSessionInfo(const nlohmann::json& result, const std::tm& now_utc, WalkOutput& out) {
  if (!result.is_object()) {
    out.NoData("the session information is no object");
    return;
  }
  const auto expiration = result.find("password_expiration");
  // No expiry, or null in its place, is a normal answer: nothing is written, not even no data.
  if (expiration == result.end() || expiration->is_null()) return;
  const std::optional<std::tm> when = UtcTimestamp(TextOf(*expiration, "timestamp"));
  const auto warning = expiration->is_object() ? expiration->find("warning") : expiration->end();
  // The warning flag may be missing, but if present it must be a boolean, since get<bool>() below
  // would throw on another type.
  if (!when || (warning != expiration->end() && !warning->is_boolean())) {
    out.NoData("the password's expiry holds no time stamp");
    return;
  }
  // Positive while the password is valid, 0 or negative once it has expired.
  const long long seconds = CalendarSeconds(*when) - CalendarSeconds(now_utc);
  const std::string user = Trimmed(TextOf(result, "username"));
  // For a time still to come the days are cut down: 90000 seconds give 1, and less than a day
  // gives 0.
  const long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d UTC", when->tm_year + 1900,
                when->tm_mon + 1, when->tm_mday, when->tm_hour, when->tm_min);
  // Exactly 0 seconds reads as expired, which matches the "seconds <= 0" that sets the warning
  // below.
  const std::string text = "the password of user " + (user.empty() ? "?" : user) +
                           (seconds > 0 ? " expires in " + std::to_string(days) + " days ("
                                        : " has expired (") +
                           date + ")";
  Channel channel = WalkOutput::Measurement("password_expiry", {}, "Password Expires In", seconds,
                                            Unit::Seconds, "s");
  const bool warned = warning != expiration->end() && warning->get<bool>();
  if (warned || seconds <= 0) {
    channel.judgement = Channel::Judgement::Warning;
    channel.reason = text + (warned ? ", the CPU warns" : "");
    // PRTG's limit: the value itself lies under it.
    Thresholds limits;
    // A range that starts one above the value, so the value falls outside it: 86400 seconds left
    // give "86401:". The limit is thus made from the value of this call and only set when there is
    // a warning.
    limits.warn_text = std::to_string(seconds + 1) + ":";
    limits.warn = ParseThresholdRange(*limits.warn_text);
    channel.limits = limits;
  }
  out.Find(text);
  out.Emit(std::move(channel));
}

// Only state decides the code and the judgement. information and syncup merely add words to the
// finding, and when they are empty or of another type those words are left out.
void DecodeRedundancy(const nlohmann::json& state, const nlohmann::json& information,
                      const nlohmann::json& syncup, WalkOutput& out) {
  const std::string name = TextOf(state, "state");
  // The position plus one is the code in the channel, and the order is part of the judgement: 1 is
  // Ok, 2 to 4 warn, 5 and 6 are critical. A name put in between would shift both the codes and
  // the limits below.
  static const char* const kStates[] = {"run_redundant", "run_solo", "syncup", "startup",
                                        "stop",          "halt"};
  int code = 0;
  for (int i = 0; i < 6; ++i) {
    if (name == kStates[i]) code = i + 1;
  }
  // 0 marks a name that is not in the list; it is reported as no data, not as a state of its own.
  if (code == 0) {
    out.NoData(name.empty() ? std::string("the answer holds no R/H system state")
                            : "the R/H system's state is " + name);
    return;
  }
  Channel channel =
      WalkOutput::Measurement("redundancy_state", {}, "Redundancy State", code, Unit::None, "");
  // PRTG's limits give the same verdicts as the judgement.
  Thresholds limits;
  // "~:1" alerts from 2 upwards and "~:4" from 5 upwards, the same borders as the code tests
  // below.
  limits.warn_text = "~:1";
  limits.warn = ParseThresholdRange(*limits.warn_text);
  limits.crit_text = "~:4";
  limits.crit = ParseThresholdRange(*limits.crit_text);
  channel.limits = limits;
  std::string finding = "R/H system " + name;
  // The higher border is tested first, as codes 5 and 6 would also pass the test for 2.
  if (code >= 5) {
    channel.judgement = Channel::Judgement::Critical;
  } else if (code >= 2) {
    channel.judgement = Channel::Judgement::Warning;
  }
  const std::string pairing = TextOf(information, "pairing_state");
  if (!pairing.empty()) finding += ", pairing " + pairing;
  const auto plcs = information.is_object() ? information.find("plcs") : information.end();
  if (information.is_object() && plcs != information.end() && plcs->is_object()) {
    for (const char* plc : {"plc_1", "plc_2"}) {
      const auto entry = plcs->find(plc);
      // A PLC that is missing, or has no role, is passed over; the other is still named.
      if (entry == plcs->end()) continue;
      const std::string role = TextOf(*entry, "role");
      if (!role.empty()) finding += ", " + std::string(plc) + " " + role;
    }
  }
  // Code 3 is "syncup", the only state in which the phase is read.
  if (code == 3) {
    const std::string phase = TextOf(syncup, "syncup_phase");
    if (!phase.empty()) finding += ", syncup phase " + phase;
  }
  // Set only now, after the last addition to the finding, so that the reason carries the pairing,
  // the roles and the phase too.
  if (channel.judgement != Channel::Judgement::Ok) channel.reason = finding;
  out.Find(finding);
  out.Emit(std::move(channel));
}

}  // namespace qzn::webapi
