/*
 * Collects what a probe reports and renders it as Prometheus text. Each channel first tries the
 * tag path, then the key table, then the catch-all metric, and ends as a sample in one Exposition
 * that drops repeats. Errors and refused lists are kept aside: errors and the channel count decide
 * success, while refused lists only help to explain an empty probe. The final text joins three
 * Expositions: the probe's verdict, the refused lists and the measurements. Nothing here locks, so
 * calls on one object must not overlap.
 */
#include "exporter/metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qzn::exporter {

namespace {

// How a measurement becomes a sample: its key, the metric family (the
// measurement's labels are the sample's), and what the family is. One row
// per key; a measurement of a key no row names is s7_channel_value.
struct Family {
  // Compared whole with the channel's key; the searches stop at the first row that matches, so a
  // second row with the same key would have no effect.
  const char* key;
  // ExporterWrites reads this column too, so a new row also reserves its metric name against the
  // users' tags.
  const char* metric;
  const char* help;
};
// A new row moves its key out of s7_channel_value, and the sample then carries the channel's own
// labels instead of part, channel and unit.
const Family kFamilies[] = {
    {"cpu_state", "s7_cpu_state",
     "Operating mode, the code of the CPU State channel: 0 unknown, 1 STOP (update), "
     "2 STOP (memory reset), 3 STOP (self-initialisation), 4 STOP (internal), 5 STARTUP "
     "(complete restart), 6 STARTUP (cold restart), 7 STARTUP (warm restart), 8 RUN, 10 HOLD, "
     "13 DEFECT"},
    {"fault_leds", "s7_fault_leds", "Fault LEDs lit or flashing"},
    {"led", "s7_led_on", "LED lit (1) or dark (0); a fault LED that flashes counts as lit"},
    {"diagnostic_entries", "s7_diagnostic_buffer_entries", "Entries in the diagnostic buffer"},
    {"diagnostic_events_last_hour", "s7_diagnostic_events_last_hour",
     "Diagnostic buffer entries of the last hour by the controller's clock"},
    {"diagnostic_newest_event_id", "s7_diagnostic_newest_event_id",
     "Event ID of the newest diagnostic entry"},
    {"firmware_version", "s7_firmware_version",
     "Firmware version as major*10000 + minor*100 + patch"},
    {"module", "s7_module_info", "Order number and firmware of the CPU"},
    {"stations_failed", "s7_stations_failed", "Configured field-bus stations that failed"},
    {"stations_faulty", "s7_stations_faulty", "Field-bus stations that report a fault"},
    {"cycle_min", "s7_cycle_min_seconds", "Shortest scan cycle (OB1)"},
    {"cycle_max", "s7_cycle_max_seconds", "Longest scan cycle (OB1)"},
    {"cycle_monitoring", "s7_cycle_monitoring_seconds", "Scan cycle monitoring time"},
    {"cycle_max_load", "s7_cycle_max_load_ratio",
     "Longest scan cycle as a part of the monitoring time"},
    {"protection_level", "s7_protection_level", "Protection level in force (1-3)"},
    {"mode_selector", "s7_mode_selector",
     "Mode selector: 0 undefined, 1 RUN, 2 RUN-P, 3 STOP, 4 MRES"},
    {"memory_bytes", "s7_memory_bytes", "Memory of an area, in bytes"},
    {"connections", "s7_connections",
     "Connections by kind (communication status, SZL 0x0132 index 1): pg and os in use, free, "
     "free_used"},
    {"clock_offset", "s7_clock_offset_seconds",
     "The controller's clock minus the exporter host's local time (controllers often keep "
     "local time)"},
    {"memory_usage", "s7_memory_used_ratio", "Memory used, as a part of the total"},
    {"alarms_active", "s7_alarms_active", "Active alarms (Web API)"},
    {"alarms_unacknowledged", "s7_alarms_unacknowledged",
     "Active alarms waiting for an acknowledgement (Web API)"},
    {"modules_not_good", "s7_modules_not_good",
     "Modules whose state is not good (Web API; when none is, those with a fault below them)"},
    {"program_load", "s7_program_load_ratio",
     "Program load by the kind of OBs: cyclic, high_priority (Web API)"},
    {"communication_load", "s7_communication_load_ratio", "Communication load (Web API)"},
    {"card_service_life_used", "s7_memory_card_service_life_used_ratio",
     "Part of the memory card's service life used (Web API)"},
    {"communication_load_max", "s7_communication_load_max_ratio",
     "Communication load the CPU is configured to allow at most (Web API)"},
    {"system_area", "s7_system_area_size",
     "Size of a system area (SZL 0x0014) in its own unit: pii, piq, logical_addresses, "
     "local_data and memory in bytes, local_data_kbytes in KiB, timers and counters in number"},
    {"block_type_max", "s7_block_type_max", "Most blocks of a type the CPU can hold (SZL 0x0015)"},
    {"redundancy_state", "s7_redundancy_state",
     "State of an R/H system (Web API): 1 run_redundant, 2 run_solo, 3 syncup, 4 startup, 5 stop, "
     "6 halt"},
    {"password_expiry", "s7_webapi_password_expiry_seconds",
     "Time until the password of the exporter's Web API user expires (negative: expired)"},
    {"hmi_resource", "s7_hmi_resources",
     "HMI resources (Web API) by resource and kind (used, max), in the resource's own unit: "
     "subscriptions and subscription_attributes in number, subscription_memory in bytes"},
    {"hmi_resource_usage", "s7_hmi_resource_used_ratio",
     "HMI resource used, as a part of its maximum (Web API)"},
    {"module_mismatch", "s7_module_mismatch",
     "1 when the CPU fitted differs from the configured one by order number (Web API, I&M0)"},
};

// A number in the base unit of its unit: seconds, ratios.
double BaseUnits(double number, Unit unit) {
  // 37.5 percent becomes 0.375 and 150 milliseconds become 0.15.
  switch (unit) {
    case Unit::Percent:
      return number / 100;
    case Unit::Milliseconds:
      return number / 1000;
    // A unit without a case passes through unscaled, so a new scaled unit needs its own case here.
    default:
      return number;
  }
}

std::string Hex4(unsigned value) {
  // Room for "0x", four digits and the terminator. The mask keeps it at four digits: 0x10132
  // prints as 0x0132.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

std::string Number(double value) {
  // The exposition format spells these NaN, +Inf and -Inf, where printf would write nan and inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest text that reads back as the same number: 0.15, not
  // 0.14999999999999999. (Not std::to_chars: the packages build against
  // Debian 11's C++ library, which has it for integers only.)
  char text[32];
  // Below 1e15 every whole double prints exactly without an exponent, so 42 gives 42. Larger ones
  // take the loop below, where 1e15 comes out as 1e+15.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);  // a whole number, the most common
    return text;
  }
  // 17 significant digits identify any double, so the last round needs no check. 0.1 + 0.2 fails
  // at 15 and 16 digits, which both give 0.3, and ends as 0.30000000000000004.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Label values pass quote as true; HELP texts and comments pass false, since a double quote needs
// no escape there. One pass over the input keeps the added backslashes from being escaped again.
std::string Escaped(const std::string& text, bool quote) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' || c == '\r') {
      // A raw line end would split the sample or comment in two. A carriage return is written the
      // same way, so a CR LF pair gives two escapes.
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Three sources are checked: the table, the names written out in this file's functions, and the
// prefixes of the /metrics page.
bool ExporterWrites(const std::string& metric) {
  for (const Family& family : kFamilies) {
    if (metric == family.metric) return true;
  }
  // These are the literals passed to Add further down; a metric added there under a new literal
  // name must be listed here as well.
  static const char* const kOwn[] = {
      "probe_success",    "probe_duration_seconds", "s7_led_flashing", "s7_tag_value",
      "s7_tag_read_failed", "s7_part_no_data",      "s7_list_refused", "s7_channel_value"};
  for (const char* own : kOwn) {
    if (metric == own) return true;
  }
  // The exporter's /metrics: its own and the process' figures.
  return metric.rfind("qzn_exporter_", 0) == 0 || metric.rfind("process_", 0) == 0;
}

// Keeps the order given and escapes values only, so names must already be valid. Exposition
// compares this text as a whole: the same labels in another order would count as a different
// sample.
std::string Labels(const std::vector<std::pair<std::string, std::string>>& labels) {
  if (labels.empty()) return std::string();
  std::string text = "{";
  for (const auto& [name, value] : labels) {
    // A size of 1 means only the opening brace is there, so the first label gets no comma.
    text += (text.size() > 1 ? "," : "") + name + "=\"" + Escaped(value, true) + "\"";
  }
  return text + "}";
}

// The first call for a name fixes the family's help and type; later calls with other texts only
// add samples. For a repeated sample the first value stays.
bool Exposition::Add(const std::string& name, const std::string& help, const std::string& type,
                     const std::string& labels, double value, const std::string& suffix) {
  for (MetricFamily& family : families_) {
    if (family.name != name) continue;
    // The suffix is part of the identity, so the _sum and _count of a summary can carry the same
    // labels.
    for (const MetricFamily::Sample& sample : family.samples) {
      if (sample.suffix == suffix && sample.labels == labels) return false;
    }
    family.samples.push_back({suffix, labels, value});
    return true;
  }
  families_.push_back({name, help, type, {{suffix, labels, value}}});
  return true;
}

// Escaping keeps an error text of several lines on its one comment line.
void Exposition::Comment(const std::string& text) { comments_.push_back(Escaped(text, false)); }

// HELP and TYPE carry the bare family name, and the suffix appears on the sample lines only. With
// nothing added the result is empty, so callers can join it without a check.
std::string Exposition::Text() const {
  std::string text;
  for (const std::string& comment : comments_) text += "# " + comment + "\n";
  for (const MetricFamily& family : families_) {
    text += "# HELP " + family.name + " " + Escaped(family.help, false) + "\n";
    text += "# TYPE " + family.name + " " + family.type + "\n";
    for (const MetricFamily::Sample& sample : family.samples) {
      text += family.name + sample.suffix + sample.labels + " " + Number(sample.value) + "\n";
    }
  }
  return text;
}

// Must come before the probe's first step: earlier events are not logged, and the times in the log
// count from this call.
void ProbeMetrics::KeepLog(bool trace) {
  logging_ = true;
  trace_ = trace;
  log_start_ = std::chrono::steady_clock::now();
}

void ProbeMetrics::Log(std::string_view line) {
  // A probe's log is read by a person: beyond this, it says so and stops.
  constexpr std::size_t kMaxLog = 256 * 1024;
  // The size is checked before the append, so the line that crosses the limit is kept whole and
  // followed by the cut note. Every later call stops here, so the note appears once.
  if (log_.size() >= kMaxLog) return;
  char at[32];
  std::snprintf(at, sizeof at, "%8.3fs ",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - log_start_)
                    .count());
  log_.append(at).append(line).append("\n");
  if (log_.size() >= kMaxLog) log_.append("(the log is cut here: it is longer than 256 KiB)\n");
}

void ProbeMetrics::List(const ListRead& list) {
  if (logging_) {
    static const char* const kOutcomes[] = {"read", "refused", "read from its fallback",
                                            "failed"};
    // The outcome's numeric value picks the text, so the array must follow the order of
    // ListOutcome and cover all its values.
    Log("list " + Hex4(static_cast<unsigned>(list.id)) + " index " + Hex4(list.index) + ": " +
        kOutcomes[static_cast<int>(list.outcome)]);
  }
  // A refusal alone does not fail the probe; a list read from its fallback is not counted as
  // refused.
  if (list.outcome == ListOutcome::Refused) {
    refused_.push_back({static_cast<std::uint16_t>(list.id), list.index});
  }
}

// The fact is in the labels and the value is a constant 1. It does not raise channels_, so facts
// alone do not make a probe successful; a key without a row is dropped.
void ProbeMetrics::Info(const qzn::Channel& fact) {
  for (const Family& family : kFamilies) {
    if (fact.key == family.key) {
      metrics_.Add(family.metric, family.help, "gauge", Labels(fact.labels), 1);
      return;
    }
  }
}

// Leaves errors_ alone, so a probe with an unreadable tag can still succeed.
void ProbeMetrics::TagFailed(const std::string& tag) {
  metrics_.Add("s7_tag_read_failed", "A tag of the module that gave no value (see the log)",
               "gauge", Labels({{"tag", tag}}), 1);
}

bool ProbeMetrics::TagSample(const qzn::Channel& channel) {
  if (channel.tag.empty() || !channel.number) return false;
  const TagDefinition* defined = nullptr;
  // Without a plan, or without a matching tag, defined stays null and the value goes to
  // s7_tag_value. If two tags share a name, the last one counts.
  for (std::size_t i = 0; tags_ != nullptr && i < tags_->size(); ++i) {
    if ((*tags_)[i].name == channel.tag) defined = &(*tags_)[i];
  }
  std::vector<std::pair<std::string, std::string>> labels = {{"tag", channel.tag}};
  if (!channel.unit.empty()) labels.emplace_back("unit", channel.unit);
  // The number is not passed through BaseUnits. Tags may share a metric: the tag label keeps their
  // samples apart, and the first one's help is used.
  if (defined != nullptr && !defined->metric.empty()) {
    metrics_.Add(defined->metric,
                 defined->help.empty()
                     ? "Process value " + channel.tag + " (" + defined->address_text + ")"
                     : defined->help,
                 "gauge", Labels(labels), *channel.number);
    return true;
  }
  // One family for all tags: its help names the tags' own help texts.
  std::string help = "A process value read from the controller, by its tag";
  // Built from all tags on each call, because Exposition keeps only the help of the first sample
  // and any tag may come first. Tags with their own metric are left out.
  for (std::size_t i = 0; tags_ != nullptr && i < tags_->size(); ++i) {
    const TagDefinition& tag = (*tags_)[i];
    if (tag.metric.empty() && !tag.help.empty()) help += "; " + tag.name + ": " + tag.help;
  }
  metrics_.Add("s7_tag_value", help, "gauge", Labels(labels), *channel.number);
  return true;
}

void ProbeMetrics::Channel(const qzn::Channel& channel) {
  // Counted before any check, so a channel without a number still counts as something read for
  // Success.
  ++channels_;
  if (TagSample(channel)) return;
  if (!channel.number) return;  // no number (a raw listing): no sample
  const std::string labels = Labels(channel.labels);
  for (const Family& family : kFamilies) {
    if (channel.key != family.key) continue;
    // The flashing sample is added only when the lit one was new, so both come from the same
    // reading.
    if (metrics_.Add(family.metric, family.help, "gauge", labels,
                     BaseUnits(*channel.number, channel.unit_kind)) &&
        channel.key == "led") {
      metrics_.Add("s7_led_flashing", "LED flashing (1) or not (0)", "gauge", labels,
                   channel.flashing ? 1 : 0);
    }
    // Read again by another part of the module (health and cpu): the
    // metric says it already.
    return;
  }
  // Here the number stays in the channel's own unit, which the label names.
  metrics_.Add("s7_channel_value", "A value with no metric of its own, by its channel's name",
               "gauge", Labels({{"part", part_}, {"channel", channel.name}, {"unit", channel.unit}}),
               *channel.number);
}

// Cause "timeout" with text "read DB1" in part "cpu" is stored as "cpu: timeout (read DB1)". One
// stored error makes Success false for good.
void ProbeMetrics::Error(const std::string& text, Failure, const std::string& cause) {
  if (logging_) Log("failed: " + (cause.empty() ? text : cause + " (" + text + ")"));
  // Named by the part of the module it came in, for the log.
  errors_.push_back((part_.empty() ? "" : part_ + ": ") +
                    (cause.empty() ? text : cause + " (" + text + ")"));
  // The part of the module that did not give what it exists for.
  if (!part_.empty()) {
    // Several errors in one part still give one sample. An error before the first part, such as a
    // probe that never ran, gives none.
    metrics_.Add("s7_part_no_data", "A part of the module that gave no data (see the log)",
                 "gauge", Labels({{"part", part_}}), 1);
  }
}

// The first error wins, as later ones often follow from it. The tests mirror Success, so the text
// is empty exactly when the probe succeeded.
std::string ProbeMetrics::FailureReason() const {
  if (!errors_.empty()) return errors_.front();
  if (channels_ == 0) {
    std::string refused;
    for (const auto& [id, index] : refused_) {
      refused += (refused.empty() ? "" : ", ") + Hex4(id) + " index " + Hex4(index);
    }
    if (!refused.empty()) return "the controller refused every list of the module: " + refused;
    return empty_reason_.empty() ? "no data" : empty_reason_;
  }
  return std::string();
}

std::string ProbeMetrics::Text(double duration_seconds) const {
  // Duplicates are caught only within one Exposition, not across these three, so a tag's metric
  // must not take a name written here; ExporterWrites is the test for that.
  Exposition head;
  if (!Success()) head.Comment("probe failed: " + FailureReason());
  head.Add("probe_success", "Whether the probe read the controller without a failure", "gauge",
           "", Success() ? 1 : 0);
  head.Add("probe_duration_seconds", "How long the probe took", "gauge", "", duration_seconds);
  std::string text = head.Text();
  // A list refused twice is stored twice in refused_, and Add reduces it to one sample.
  Exposition refused;
  for (const auto& [id, index] : refused_) {
    refused.Add("s7_list_refused", "A list of the module the controller says it does not have",
                "gauge", Labels({{"szl", Hex4(id)}, {"index", Hex4(index)}}), 1);
  }
  return text + refused.Text() + metrics_.Text();
}

}  // namespace qzn::exporter
