// The exporter's parts on their own: the configuration, the probe's
// metrics, the query string, logfmt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "exporter/config.h"
#include "exporter/log.h"
#include "exporter/metrics.h"
#include "exporter/http_query.h"
#include "exporter/server.h"
#include "support/captured_replies.h"
#include "support/process.h"

namespace qzn::exporter {
namespace {

TEST(ExporterConfig, ModulesBecomePlans) {
  const Config config = ParseConfig(
      "modules:\n"
      "  plant:\n"
      "    lists: [health, leds, protection, memory, stations, cycle]\n"
      "    rack: 1\n"
      "    slot: 3\n"
      "    connection_type: OP\n"
      "    stations: [100, 2]\n"
      "    timeout: 2500ms\n"
      "  logo:\n"
      "    lists: [module]\n"
      "    type: LOGO\n"
      "    local_tsap: '01.00'\n"
      "    remote_tsap: '20.00'\n"
      "  edges:\n"
      "    lists: [stations]\n"
      "    slot: 0\n"
      "    stations: [31, 115]\n"
      "allowed_targets: [10.1.2.0/24, plc.example]\n");
  // The edges the sensors accept too: slot 0 (an S7-1200/1500, a CP),
  // the last DP and PROFINET systems.
  EXPECT_EQ(config.modules.at("edges").plan.settings.slot, 0);
  EXPECT_EQ(config.modules.at("edges").plan.station_systems,
            (std::vector<std::uint16_t>{31, 115}));
  const Module& plant = config.modules.at("plant");
  EXPECT_TRUE(plant.plan.asks(ReadingId::Health) && plant.plan.asks(ReadingId::Stations) &&
              plant.plan.asks(ReadingId::CycleTime));
  EXPECT_TRUE(plant.plan.leave_out_refused);
  EXPECT_EQ(plant.plan.settings.rack, 1);
  EXPECT_EQ(plant.plan.settings.slot, 3);
  EXPECT_EQ(plant.plan.settings.connection_type, 2);
  EXPECT_EQ(plant.plan.station_systems, (std::vector<std::uint16_t>{100, 2}));
  EXPECT_EQ(plant.timeout, std::chrono::milliseconds(2500));
  // One connection attempt, bounded on its own (3 s unless the module says).
  EXPECT_EQ(plant.plan.settings.retries, 0);
  EXPECT_EQ(plant.plan.connect_timeout, std::chrono::milliseconds(3000));
  ASSERT_EQ(plant.plan.each.size(), 3u);
  EXPECT_EQ(plant.plan.each[0].id, 0x0019);
  EXPECT_EQ(plant.plan.each[0].part, "leds");
  // Protection as the sensor reads it: index 4, 0x0132 when 0x0232 is refused.
  EXPECT_EQ(plant.plan.each[1].id, 0x0232);
  EXPECT_EQ(plant.plan.each[1].index, 4);
  EXPECT_EQ(plant.plan.each[1].fallback_id, 0x0132);
  EXPECT_EQ(plant.plan.each[2].id, 0x0013);
  EXPECT_EQ(plant.plan.each[2].selector, "Working-Memory");
  const Module& logo = config.modules.at("logo");
  EXPECT_TRUE(logo.plan.settings.logo());
  EXPECT_EQ(logo.plan.settings.remote_tsap_text, "20.00");
  EXPECT_EQ(logo.plan.settings.remote_tsap, 0x2000);  // parsed once, with the configuration
  EXPECT_EQ(logo.timeout, std::chrono::milliseconds(10000));

  struct Allowed {
    const char* host;
    bool allowed;
  };
  for (const Allowed& a : {Allowed{"10.1.2.200", true}, Allowed{"10.1.3.1", false},
                           Allowed{"plc.example", true}, Allowed{"other.example", false},
                           Allowed{"127.0.0.1", false}, Allowed{"127.9.9.9", false},
                           Allowed{"localhost", false}, Allowed{"10.1.2", false},
                           // A name that begins with an allowed address is
                           // a name: it resolves wherever its owner likes.
                           Allowed{"10.1.2.7.com", false}, Allowed{"10.1.2.200.example", false},
                           Allowed{"10.1.2.7.evil.com", false}, Allowed{"10.1.2.7.", false}}) {
    EXPECT_EQ(TargetAllowed(config, a.host), a.allowed) << a.host;
  }
  // Loopback only when named; without the key, every target.
  const Config local = ParseConfig(
      "modules:\n  m:\n    lists: [health]\nallowed_targets: [127.0.0.0/8, localhost]\n");
  for (const char* host : {"127.0.0.1", "127.9.9.9", "localhost"}) {
    EXPECT_TRUE(TargetAllowed(local, host)) << host;
  }
  EXPECT_FALSE(TargetAllowed(local, "10.1.2.3"));
  const Config open = ParseConfig("modules:\n  m:\n    lists: [health]\n");
  EXPECT_TRUE(TargetAllowed(open, "10.1.2.3"));
  EXPECT_TRUE(TargetAllowed(open, "127.0.0.1"));
}

TEST(ExporterConfig, AModuleMayHoldTagsAndNothingElse) {
  const Config config = ParseConfig(
      "modules:\n"
      "  plant:\n"
      "    tags:\n"
      "      - name: Pressure\n"
      "        address: \"DB10.DBD8:REAL\"\n"
      "        unit: bar\n"
      "        help: Line pressure\n"
      "      - {name: Level, address: DB10.DBW6, metric: tank_level_mm}\n"
      "  both:\n"
      "    lists: [cpu]\n"
      "    tags: [{name: Run, address: M30.7}]\n");
  const ProbePlan& plant = config.modules.at("plant").plan;
  EXPECT_TRUE(plant.each.empty() && !plant.asks(ReadingId::Health));
  ASSERT_EQ(plant.tags.size(), 2u);
  EXPECT_EQ(TagAddressText(plant.tags[0].address), "DB10.DBD8:REAL");
  EXPECT_EQ(plant.tags[0].unit, "bar");
  EXPECT_EQ(plant.tags[0].help, "Line pressure");
  EXPECT_EQ(plant.tags[1].metric, "tank_level_mm");
  const ProbePlan& both = config.modules.at("both").plan;
  EXPECT_EQ(both.each.size(), 1u);
  EXPECT_EQ(both.tags.size(), 1u);
  // The lists of the exporter are the readings' list names.
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"health", "stations", "cycle", "clock", "alarms",
                                                   "modules", "hmi", "leds", "cpu", "module", "diag",
                                                   "protection", "connections", "memory",
                                                   "load-memory", "sys-areas", "block-types"}));
}

// A Web API module: its user and password (from its file, relative to the
// configuration's directory), how the certificate is checked, and that
// skipping the check is said in so many words.
TEST(ExporterConfig, AWebApiModuleAndItsCertificateCheck) {
  test::TempDir dir;
  dir.Write("line1.pw", "Secret-1\r\n");
  const std::string head =
      "modules:\n  m:\n    access: webapi\n    user: monitor\n    password_file: line1.pw\n"
      "    lists: [health, alarms, modules]\n"
      "    tags: [{name: Level, address: '\"Tank\".\"Level\"'}]\n";
  const Config ca = ParseConfig(head + "    ca_file: ca.crt\n", dir.path());
  const ProbePlan& plan = ca.modules.at("m").plan;
  ASSERT_TRUE(plan.web);
  EXPECT_EQ(plan.web->user, "monitor");
  EXPECT_EQ(*plan.web->password, "Secret-1");
  EXPECT_EQ(plan.web->tls.mode, web::TlsCheck::Mode::CaFile);
  EXPECT_EQ(plan.web->tls.ca_file, dir.path() + "/ca.crt");
  EXPECT_TRUE(plan.asks(ReadingId::Health) && plan.asks(ReadingId::Alarms) &&
              plan.asks(ReadingId::Modules));
  ASSERT_EQ(plan.tags.size(), 1u);
  EXPECT_EQ(plan.tags[0].symbol, "\"Tank\".\"Level\"");
  const Config pinned = ParseConfig(head + "    ca_fingerprint: " + std::string(64, 'A') + "\n",
                                    dir.path());
  EXPECT_EQ(pinned.modules.at("m").plan.web->tls.fingerprint, std::string(64, 'a'));
  const Config insecure = ParseConfig(head + "    insecure_skip_verify: true\n", dir.path());
  EXPECT_EQ(insecure.modules.at("m").plan.web->tls.mode, web::TlsCheck::Mode::Insecure);
  // A check and no check at once: which one wins is no guess.
  for (const std::string& check :
       {std::string("    ca_file: ca.crt\n"), "    ca_fingerprint: " + std::string(64, 'A') + "\n"}) {
    try {
      ParseConfig(head + check + "    insecure_skip_verify: true\n", dir.path());
      ADD_FAILURE() << "accepted: " << check;
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find("insecure_skip_verify: true and ca_"),
                std::string::npos)
          << error.what();
    }
  }
  try {
    ParseConfig(head, dir.path());
    ADD_FAILURE() << "a Web API module without a certificate check was accepted";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("no ca_file, no ca_fingerprint (or, explicitly, "
                                             "insecure_skip_verify: true)"),
              std::string::npos)
        << error.what();
  }
}

// The password as the sensors read it: a file's first line (a regular file,
// at most 4 KiB: a FIFO would hold a reload for good, /dev/zero be read
// without end), an environment variable, a systemd credential; a file every
// user may read is a warning.
TEST(ExporterConfig, ThePasswordIsReadAsTheSensorsReadIt) {
  test::TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  chmod(dir.File("line1.pw").c_str(), 0600);
  dir.Write("open.pw", "Secret-2\n");
  chmod(dir.File("open.pw").c_str(), 0644);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const auto config = [&dir](const std::string& source) {
    return ParseConfig("modules:\n  m:\n    access: webapi\n    user: monitor\n"
                       "    password_file: " + source + "\n    insecure_skip_verify: true\n"
                       "    lists: [cpu]\n",
                       dir.path());
  };
  const Config quiet = config("line1.pw");
  EXPECT_EQ(*quiet.modules.at("m").plan.web->password, "Secret-1");
  EXPECT_TRUE(quiet.warnings.empty());
  const Config open = config("open.pw");
  EXPECT_EQ(*open.modules.at("m").plan.web->password, "Secret-2");
  ASSERT_EQ(open.warnings.size(), 1u);
  EXPECT_NE(open.warnings[0].find("open.pw can be read by every user"), std::string::npos);
  setenv("QZN_TEST_PASSWORD", "Secret-3", 1);
  EXPECT_EQ(*config("env:QZN_TEST_PASSWORD").modules.at("m").plan.web->password, "Secret-3");
  setenv("CREDENTIALS_DIRECTORY", dir.path().c_str(), 1);
  EXPECT_EQ(*config("credential:line1.pw").modules.at("m").plan.web->password, "Secret-1");
  unsetenv("CREDENTIALS_DIRECTORY");
  for (const auto& [source, says] : std::vector<std::pair<std::string, std::string>>{
           {"fifo", "password_file: no file " + dir.File("fifo")},
           {"/dev/zero", "password_file: no file /dev/zero"},
           {"env:QZN_NOT_SET_ANYWHERE", "the environment variable 'QZN_NOT_SET_ANYWHERE' is not set"},
           {"credential:line1.pw", "no credential 'line1.pw'"},
       }) {
    try {
      config(source);
      ADD_FAILURE() << "accepted: " << source;
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
}

// The module's own value replaces the default of 3 s that the first test finds.
TEST(ExporterConfig, ConnectTimeoutOfAModule) {
  const Config config =
      ParseConfig("modules:\n  m:\n    lists: [health]\n    connect_timeout: 1500ms\n");
  EXPECT_EQ(config.modules.at("m").plan.connect_timeout, std::chrono::milliseconds(1500));
}

// The first mention decides the place: 1, 100, 1 becomes 1, 100.
TEST(ExporterConfig, AStationSystemNamedTwiceIsReadOnce) {
  const Config config =
      ParseConfig("modules:\n  m:\n    lists: [stations]\n    stations: [1, 100, 1]\n");
  EXPECT_EQ(config.modules.at("m").plan.station_systems, (std::vector<std::uint16_t>{1, 100}));
}

TEST(ExporterConfig, MistakesAreRefusedWithWhereTheyAre) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"modules:\n  m:\n    lists: [health, bogus]\n", "unknown list 'bogus'"},
      {"modules:\n  m:\n    lists: []\n", "a list of list names"},
      {"modules:\n  m:\n    lists: [health]\n    rack: 9\n", "rack: '9' is no number from 0 to 7 (line 4)"},
      {"modules:\n  m:\n    lists: [health]\n    timeout: soon\n", "timeout: 'soon' is no duration"},
      {"modules:\n  m:\n    lists: [health]\n    timout: 5s\n", "timout: unknown key (line 4)"},
      // The tag notation of the profiles: a symbolic name not closed, an
      // address that is none, each with its line.
      {"modules:\n  m:\n    access: webapi\n    tags:\n      - {name: L, address: '\"Tank\".\"Level'}\n",
       "'\"Tank\".\"Level' is no symbolic name (\"Tank\".\"Level\") (line 5)"},
      {"modules:\n  m:\n    tags:\n      - {name: L, address: DB10.XYZ6}\n", "(line 4)"},
      {"modules:\n  m:\n    lists: [health]\n    type: S5\n", "neither S7 nor LOGO"},
      {"modules:\n  m:\n    lists: [stations]\n    stations: [50]\n", "no DP (1-31) or PROFINET"},
      {"modules:\n  m:\n    lists: [stations]\n    stations: [32]\n", "32 is no DP (1-31) or PROFINET"},
      {"modules:\n  m:\n    lists: [stations]\n    stations: [99]\n", "99 is no DP (1-31) or PROFINET"},
      {"modules:\n  m:\n    lists: [stations]\n    stations: [116]\n", "no number from 1 to 115"},
      {"modules:\n  m:\n    lists: [stations]\n    stations: [0]\n", "no number from 1 to 115"},
      {"modules:\n  m:\n    lists: [health]\n    slot: 32\n", "slot: '32' is no number from 0 to 31"},
      {"modules:\n  m:\n    lists: [health]\nallowed_targets: [10.0.0.0/33]\n", "no IPv4 network"},
      {"modules: {}\n", "no module"},
      {"modules: [\n", "not YAML"},
      {"moduls:\n  m:\n    lists: [health]\n", "moduls: unknown key"},
      {"modules:\n  m:\n    lists: [health]\nallowed_targets: []\n",
       "allowed_targets: an empty list (line 4)"},
      {"modules:\n  m:\n    lists: [health]\n    timeout: 0.4ms\n",
       "timeout: '0.4ms' is no duration from 1ms to 600s (line 4)"},
      {"modules:\n  m:\n    lists: [health]\n    timeout: nan\n", "timeout: 'nan' is no duration"},
      {"modules:\n  m:\n    lists: [health]\n    timeout: .nan\n", "is no duration"},
      {"modules:\n  m:\n    lists: [health]\n    timeout: infs\n", "is no duration"},
      {"modules:\n  m:\n    lists: [health]\n  n:\n    lists: [leds]\n  m:\n    lists: [cpu]\n",
       "modules: m defined twice (line 2 and line 6)"},
      {"modules:\n  m:\n    tags: [{name: P, address: DB10.DBQ8}]\n",
       "'DB10.DBQ8' is no address: the width 'Q' is none of X, B, W, D (line 3)"},
      {"modules:\n  m:\n    tags: [{name: P}]\n", "a tag needs name and address"},
      {"modules:\n  m:\n    tags: [{name: P, address: MW2}, {name: P, address: MW4}]\n",
       "tag P named twice"},
      {"modules:\n  m:\n    tags: [{name: P, address: MW2, metric: 2bad}]\n",
       "metric '2bad' is no metric name"},
      {"modules:\n  m:\n    tags: [{name: P, address: MW2, warn: 3}]\n",
       "unknown key warn of a tag"},
      {"modules:\n  m:\n    tags: []\n", "a list of tags"},
      {"modules:\n  m:\n    lists: [tags]\n", "unknown list 'tags'"},
      {"modules:\n  m:\n    rack: 0\n", "module m: no lists and no tags"},
      {"modules:\n  m:\n    lists: [alarms]\n",
       "list 'alarms' (line 3) is read over a CPU's Web API only (access: webapi)"},
      {"modules:\n  m:\n    tags: [{name: L, address: '\"Tank\".\"Level\"'}]\n",
       "tag L: a symbolic name is read over the CPU's Web API (access: webapi)"},
      {"modules:\n  m:\n    access: https\n    lists: [cpu]\n", "'https' is neither s7 nor webapi"},
      {"modules:\n  m:\n    access: webapi\n    lists: [cpu]\n",
       "module m (access: webapi, line 3): no user"},
      {"modules:\n  m:\n    access: webapi\n    user: monitor\n    lists: [cpu]\n",
       "no password_file"},
      {"modules:\n  m:\n    access: webapi\n    user: monitor\n    password_file: /nonexistent/pw\n"
       "    lists: [cpu]\n",
       "password_file: no file /nonexistent/pw"},
      {"modules:\n  m:\n    access: webapi\n    tags: [{name: F, address: DB10.DBW6}]\n",
       "tag F: over the CPU's Web API a tag is read by its symbolic name"},
      {"modules:\n  m:\n    access: webapi\n    ca_fingerprint: AB:CD\n    lists: [cpu]\n",
       "ca_fingerprint: no SHA-256 fingerprint"},
      // A tag's metric named like one the exporter writes: a second HELP
      // line (the whole scrape refused), or a tag taken for the CPU state.
      {"modules:\n  m:\n    tags:\n      - {name: P, address: MW2, metric: probe_success}\n",
       "metric 'probe_success' is a metric the exporter writes itself; name the tag's another "
       "(line 4)"},
      {"modules:\n  m:\n    tags: [{name: S, address: MW2, metric: s7_cpu_state}]\n",
       "metric 's7_cpu_state' is a metric the exporter writes itself"},
      {"modules:\n  m:\n    tags: [{name: S, address: MW2, metric: s7_tag_value}]\n",
       "metric 's7_tag_value' is a metric the exporter writes itself"},
      {"modules:\n  m:\n    tags: [{name: S, address: MW2, metric: process_open_fds}]\n",
       "metric 'process_open_fds' is a metric the exporter writes itself"},
  };
  for (const auto& c : cases) {
    try {
      ParseConfig(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << error.what() << "\nwanted: " << c.says;
    }
  }
}

// A channel with display texts only: number, key and tag stay unset. It gives no sample until a
// test sets a number.
Channel Made(const char* name, const char* value, const char* unit = "") {
  Channel channel;
  channel.name = name;
  channel.value = value;
  channel.unit = unit;
  return channel;
}

// A measurement as a decoder makes it.
Channel Measured(const char* key, MeasureLabels labels, const char* name, long long number,
                 Unit unit = Unit::None) {
  // Built by the decoders' own function, so that key, labels and unit reach the metrics in the
  // same form as in a real probe.
  return WalkOutput::Measurement(key, std::move(labels), name, number, unit, "");
}

// Channels are handed over as a probe would, each after the Part it belongs to, and the exposition
// is searched for the samples they must become. Values are converted to base units on the way: 25
// percent is 0.25, 12 ms is 0.012 s and 8 percent is 0.08.
TEST(ProbeMetrics, MeasurementsBecomeMetricsByTheirKeyInBaseUnits) {
  ProbeMetrics metrics;
  metrics.Part("health");
  metrics.Channel(Measured("cpu_state", {}, "CPU State", 8));
  metrics.Channel(Measured("memory_usage", {{"area", "work"}, {"kind", "all"}},
                           "Work Memory Usage", 25, Unit::Percent));
  metrics.Part("leds");
  // An on/off unit of a LED gives two series: the value 1 means s7_led_on 1 and s7_led_flashing 0.
  metrics.Channel(Measured("led", {{"led", "SF"}}, "SF (Group Error)", 1, Unit::OnOff));
  metrics.Part("cpu");
  // A second CPU: its state by the label the probe gives a repeated one.
  metrics.Channel(Measured("cpu_state", {{"cpu", "2"}}, "CPU State 2", 4));
  metrics.Part("memory load");
  metrics.Channel(Measured("memory_bytes", {{"area", "load"}, {"kind", "total"}}, "Total Memory",
                           65536, Unit::Bytes));
  metrics.Part("cycle");
  metrics.Channel(Measured("cycle_max", {}, "Max Cycle", 12, Unit::Milliseconds));
  metrics.Channel(Measured("cycle_max_load", {}, "Max Cycle Load", 8, Unit::Percent));
  metrics.Part("module");
  // Texts such as an order number cannot be samples, so they travel as labels of a metric whose
  // value is 1.
  metrics.Info(WalkOutput::Measurement(
      "module", {{"order_number", "6ES7 315-2EH14-0AB0"}, {"firmware", "V3.2.6"}}, "", 1,
      Unit::None, ""));
  metrics.Channel(Made("Order", "6ES7 315"));  // no number: no sample
  // The name holds a quote, a backslash and a line break, the three characters that must be
  // escaped in a label's value of the Prometheus text format.
  Channel odd = Made("Odd \"name\"\\\n", "3");
  odd.number = 3;  // no key: a value with no metric of its own
  metrics.Channel(odd);
  // A display text that is no number does not matter: the number does.
  Channel shown = Measured("fault_leds", {}, "Fault LEDs", 2);
  shown.value = "two";
  metrics.Channel(shown);
  metrics.List({0x0019, 0, ListOutcome::Refused});
  metrics.List({0x0232, 4, ListOutcome::Replaced});  // read as 0x0132: not refused
  metrics.Measured("");
  // One refused list does not spoil the probe as long as other values were read; it only shows as
  // s7_list_refused.
  EXPECT_TRUE(metrics.Success());
  // The argument is the probe's duration in seconds.
  const std::string text = metrics.Text(0.25);
  // Each expected text ends in the line break, so a value has to match to its end: "s7_cpu_state
  // 8" would otherwise be found in 80 as well.
  for (const char* line : {
           "probe_success 1\n", "probe_duration_seconds 0.25\n", "s7_cpu_state 8\n",
           "s7_memory_used_ratio{area=\"work\",kind=\"all\"} 0.25\n",
           "s7_led_on{led=\"SF\"} 1\n", "s7_led_flashing{led=\"SF\"} 0\n",
           "s7_cpu_state{cpu=\"2\"} 4\n",
           "s7_memory_bytes{area=\"load\",kind=\"total\"} 65536\n",
           "s7_cycle_max_seconds 0.012\n", "s7_cycle_max_load_ratio 0.08\n",
           "s7_module_info{order_number=\"6ES7 315-2EH14-0AB0\",firmware=\"V3.2.6\"} 1\n",
           "s7_channel_value{part=\"module\",channel=\"Odd \\\"name\\\"\\\\\\n\",unit=\"\"} 3\n",
           "s7_fault_leds 2\n",
           "s7_list_refused{szl=\"0x0019\",index=\"0x0000\"} 1\n",
           "# TYPE s7_led_on gauge\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // What must not appear: the replaced list, the order text that has no number, and the display
  // name of a measurement that has a key. The closing quote after 6ES7 315 keeps the search from
  // hitting the longer order number of s7_module_info.
  EXPECT_EQ(text.find("0x0232"), std::string::npos) << text;
  EXPECT_EQ(text.find("6ES7 315\""), std::string::npos) << text;
  EXPECT_EQ(text.find("CPU State 2"), std::string::npos) << text;
}

// Each measurement key's metric name, as README documents it: a family
// renamed is a broken dashboard and broken alerts.
TEST(ProbeMetrics, EachKeyHasItsDocumentedName) {
  const struct {
    const char* key;
    const char* sample;
  } families[] = {
      {"cpu_state", "s7_cpu_state 1\n"},
      {"fault_leds", "s7_fault_leds 1\n"},
      {"led", "s7_led_on 1\n"},
      {"diagnostic_entries", "s7_diagnostic_buffer_entries 1\n"},
      {"diagnostic_events_last_hour", "s7_diagnostic_events_last_hour 1\n"},
      {"diagnostic_newest_event_id", "s7_diagnostic_newest_event_id 1\n"},
      {"firmware_version", "s7_firmware_version 1\n"},
      {"stations_failed", "s7_stations_failed 1\n"},
      {"stations_faulty", "s7_stations_faulty 1\n"},
      {"cycle_min", "s7_cycle_min_seconds 1\n"},
      {"cycle_max", "s7_cycle_max_seconds 1\n"},
      {"cycle_monitoring", "s7_cycle_monitoring_seconds 1\n"},
      {"cycle_max_load", "s7_cycle_max_load_ratio 1\n"},
      {"protection_level", "s7_protection_level 1\n"},
      {"mode_selector", "s7_mode_selector 1\n"},
      {"memory_bytes", "s7_memory_bytes 1\n"},
      {"connections", "s7_connections 1\n"},
      {"clock_offset", "s7_clock_offset_seconds 1\n"},
      {"memory_usage", "s7_memory_used_ratio 1\n"},
      {"alarms_active", "s7_alarms_active 1\n"},
      {"alarms_unacknowledged", "s7_alarms_unacknowledged 1\n"},
      {"modules_not_good", "s7_modules_not_good 1\n"},
      {"communication_load", "s7_communication_load_ratio 1\n"},
      {"communication_load_max", "s7_communication_load_max_ratio 1\n"},
      {"card_service_life_used", "s7_memory_card_service_life_used_ratio 1\n"},
      {"system_area", "s7_system_area_size 1\n"},
      {"block_type_max", "s7_block_type_max 1\n"},
      {"module_mismatch", "s7_module_mismatch 1\n"},
      {"password_expiry", "s7_webapi_password_expiry_seconds 1\n"},
      {"redundancy_state", "s7_redundancy_state 1\n"},
      {"hmi_resource", "s7_hmi_resources 1\n"},
      {"hmi_resource_usage", "s7_hmi_resource_used_ratio 1\n"},
  };
  for (const auto& family : families) {
    ProbeMetrics metrics;
    metrics.Channel(Measured(family.key, {}, "X", 1));
    const std::string text = metrics.Text(0);
    EXPECT_NE(text.find(family.sample), std::string::npos) << family.key << "\n" << text;
    EXPECT_TRUE(ExporterWrites(std::string(family.sample).substr(0, std::string(family.sample).find(' '))));
  }
  ProbeMetrics module;
  module.Info(Measured("module", {{"order_number", "6ES7"}}, "", 1));
  EXPECT_NE(module.Text(0).find("s7_module_info{order_number=\"6ES7\"} 1\n"), std::string::npos);
}

// Every value the decoders make of a controller's lists has a family of
// its own: walked over the simulator's captured replies with every row of
// the table (the health rows included), no sample is s7_channel_value.
TEST(ProbeMetrics, EveryListsValueHasAFamily) {
  const std::vector<test::CapturedReply> replies = test::CapturedReplies();
  ASSERT_FALSE(replies.empty());
  ProbeMetrics metrics;
  int values = 0;
  for (const test::CapturedReply& reply : replies) {
    WalkOptions options;
    options.id = reply.id;
    options.lists = ~ListSet{0};
    options.trace = false;
    options.clock = std::tm{};
    for (const char* selector : {"Working-Memory", "Loading-Memory"}) {
      options.selector = selector;
      metrics.Part(reply.id_text + " " + selector);
      for (const WalkItem& item :
           WalkReply(reply.bytes.data(), static_cast<int>(reply.bytes.size()), options)) {
        if (item.kind == WalkItem::Kind::Channel) {
          metrics.Channel(item.channel);
          ++values;
        }
      }
    }
  }
  EXPECT_GT(values, 20);
  const std::string text = metrics.Text(0);
  EXPECT_EQ(text.find("s7_channel_value"), std::string::npos) << text;
  for (const char* sample : {"s7_system_area_size{area=\"pii\"} 2048\n",
                             "s7_block_type_max{type=\"DB\"} 16001\n"}) {
    EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
  }
}

// Numbers in the shortest text that reads back as the same number, whole
// ones without an exponent while they are exact.
TEST(Exposition, NumbersAreTheShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.15, "0.15"},         {150.0 / 1000, "0.15"},  {static_cast<double>(0.1f), "0.10000000149011612"},
      {42, "42"},             {-3, "-3"},              {123456789012345.0, "123456789012345"},
      {1e20, "1e+20"},        {1.5e-7, "1.5e-07"},     {2.01, "2.01"},
      {-0.5, "-0.5"},         {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    Exposition exposition;
    exposition.Add("x", "X", "gauge", "", c.value);
    const std::string text = exposition.Text();
    EXPECT_NE(text.find(std::string("\nx ") + c.text + "\n"), std::string::npos) << c.text << "\n" << text;
    EXPECT_EQ(std::stod(c.text), c.value) << c.text;
  }
}

// A value read twice (health and cpu, a LED of two lists) is one sample:
// a series twice in one exposition makes Prometheus refuse the scrape.
TEST(ProbeMetrics, AValueReadTwiceIsOneSample) {
  ProbeMetrics metrics;
  metrics.Part("health");
  metrics.Channel(Measured("cpu_state", {}, "CPU State", 8));
  metrics.Channel(Measured("led", {{"led", "SF"}}, "SF", 1, Unit::OnOff));
  metrics.Part("cpu");
  metrics.Channel(Measured("cpu_state", {}, "CPU State", 8));
  metrics.Part("leds");
  metrics.Channel(Measured("led", {{"led", "SF"}}, "SF", 1, Unit::OnOff));
  const std::string text = metrics.Text(0);
  // The line break in front ties the match to the beginning of a line, so that the HELP and TYPE
  // lines, which hold the name after a "# ", are not counted.
  for (const char* series : {"\ns7_cpu_state ", "\ns7_led_on{led=\"SF\"} ",
                             "\ns7_led_flashing{led=\"SF\"} "}) {
    std::size_t count = 0;
    // The search goes on one character after the last hit; without the step it would find the same
    // place for ever.
    for (std::size_t at = text.find(series); at != std::string::npos;
         at = text.find(series, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << series << "\n" << text;
  }
}

TEST(ProbeMetrics, ATagIsItsNumberAsReadByTagAndAFailedOneIsNamed) {
  // Three kinds of tag: one with a help text, one with a metric name and an address, and one that
  // has only its name and will fail.
  std::vector<TagDefinition> tags(3);
  tags[0].name = "Pressure";
  tags[0].help = "Line pressure";
  tags[1].name = "Level";
  tags[1].metric = "tank_level_mm";
  tags[1].address_text = "DB10.DBW6";
  tags[2].name = "Far";
  ProbeMetrics metrics;
  metrics.UseTags(&tags);
  metrics.Part("tags");
  Channel pressure = Made("Pressure", "0.1", "bar");  // the text is the display only
  // A 32-bit REAL cannot hold 0.1 exactly. Widened to double it is 0.10000000149011612, and that
  // is what the sample must show, not the 0.1 of the display text.
  pressure.number = static_cast<double>(0.1f);  // a REAL as read
  pressure.tag = "Pressure";
  metrics.Channel(pressure);
  Channel level = Made("Level", "42", "mm");
  level.number = 42;
  level.tag = "Level";
  metrics.Channel(level);
  // The failed tag gets a series of its own, so that an alert can name it. The error that follows
  // marks the part as without data and makes the whole probe fail, though two tags were read.
  metrics.TagFailed("Far");
  metrics.Error("Tag Far (DB10.DBW100:INT): address out of range", Failure::NoData, "");
  const std::string text = metrics.Text(0.5);
  // Tags without a metric name share s7_tag_value, which can have only one HELP line, so their
  // help texts are added to it behind their names. A tag with its own metric has its own HELP
  // line, made from name and address when it gives no help text.
  for (const char* line : {
           "# HELP s7_tag_value A process value read from the controller, by its tag; Pressure: "
           "Line pressure\n",
           "s7_tag_value{tag=\"Pressure\",unit=\"bar\"} 0.10000000149011612\n",
           "# HELP tank_level_mm Process value Level (DB10.DBW6)\n",
           "tank_level_mm{tag=\"Level\",unit=\"mm\"} 42\n",
           "s7_tag_read_failed{tag=\"Far\"} 1\n",
           "s7_part_no_data{part=\"tags\"} 1\n",
           "probe_success 0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // A tag's value must not show a second time as a channel without a metric.
  EXPECT_EQ(text.find("s7_channel_value"), std::string::npos) << text;

  // A help text with a line break and a backslash, escaped: a raw line
  // would make Prometheus refuse the whole scrape.
  tags[1].help = "Tank level\\mm\nin the yard";
  tags[0].help = "Line\r\npressure";
  // A new object, as the definitions were changed after the first text had been made.
  ProbeMetrics helped;
  helped.UseTags(&tags);
  helped.Channel(level);
  helped.Channel(pressure);
  const std::string escaped = helped.Text(0);
  EXPECT_NE(escaped.find("# HELP tank_level_mm Tank level\\\\mm\\nin the yard\n"),
            std::string::npos)
      << escaped;
  // The CR and the LF are each written as an escaped line break, hence the two in a row.
  EXPECT_NE(escaped.find("; Pressure: Line\\n\\npressure\n"), std::string::npos) << escaped;
}

// Four ways for a probe to fail: an error while reading, every list refused, an answer without a
// record, and a probe that never ran.
TEST(ProbeMetrics, NoSuccessWithoutReadingTheController) {
  ProbeMetrics failed;
  failed.Channel(Made("CPU State", "8"));
  failed.Error("Read SZL - Id=25, Idx=0: SPS CPU : timeout", Failure::NoData, "");
  EXPECT_FALSE(failed.Success());
  // The reason is written as a comment line, which Prometheus skips and a person who opens the
  // page can read.
  EXPECT_NE(failed.Text(1).find("# probe failed: Read SZL - Id=25"), std::string::npos);
  EXPECT_NE(failed.Text(1).find("probe_success 0\n"), std::string::npos);

  // Unlike the single refused list further up, nothing else was read here, so the probe fails. The
  // reason names each list and index in hex.
  ProbeMetrics refused;
  refused.List({0x0019, 0, ListOutcome::Refused});
  refused.List({0x0424, 0, ListOutcome::Refused});
  EXPECT_FALSE(refused.Success());
  EXPECT_EQ(refused.FailureReason(),
            "the controller refused every list of the module: 0x0019 index 0x0000, 0x0424 index "
            "0x0000");

  // The reason given beforehand becomes the failure's reason because no measurement arrived.
  ProbeMetrics nothing;
  nothing.EmptyReason("the controller's answer held no record");
  nothing.Measured("");
  EXPECT_FALSE(nothing.Success());
  EXPECT_EQ(nothing.FailureReason(), "the controller's answer held no record");

  ProbeMetrics not_run;
  not_run.NotRun("the scrape's time was up before a worker was free");
  EXPECT_NE(not_run.Text(0).find("probe_success 0"), std::string::npos);
}

TEST(ExporterQuery, ValuesDecodedAndMistakesNamed) {
  std::string error;
  EXPECT_EQ(QueryValue("target=10.0.0.5%3A1102&module=s7%2D300", "target", error), "10.0.0.5:1102");
  EXPECT_EQ(QueryValue("target=10.0.0.5%3A1102&module=s7%2D300", "module", error), "s7-300");
  EXPECT_EQ(QueryValue("module=a+b", "module", error), "a b");
  EXPECT_FALSE(QueryValue("module=x", "target", error));
  EXPECT_EQ(error, "");
  for (const char* bad : {"target=%zz", "target=%4", "target=%"}) {
    error.clear();
    EXPECT_FALSE(QueryValue(bad, "target", error)) << bad;
    EXPECT_EQ(error, "malformed percent-encoding in the query") << bad;
  }
  error.clear();
  EXPECT_FALSE(QueryValue("target=a&target=b", "target", error));
  EXPECT_EQ(error, "'target' given twice");

  ServerOptions options;
  EXPECT_TRUE(ParseListenAddress(":9716", options.host, options.port, error));
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 9716);
  EXPECT_TRUE(ParseListenAddress("127.0.0.1:0", options.host, options.port, error));
  for (const char* bad : {"9716", "host:9716", "127.0.0.1:65536", "127.0.0.1:x", ":"}) {
    EXPECT_FALSE(ParseListenAddress(bad, options.host, options.port, error)) << bad;
  }
}

// A value stays bare as long as a logfmt reader can tell where it ends. A blank, an equals sign, a
// quote or an empty value calls for quotes.
TEST(Logfmt, ValuesQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(LogfmtValue("10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(LogfmtValue("probe failed"), "\"probe failed\"");
  EXPECT_EQ(LogfmtValue(""), "\"\"");
  EXPECT_EQ(LogfmtValue("a=b"), "\"a=b\"");
  // Within the quotes a quote and a backslash get a backslash in front, and the line break becomes
  // \n, so that a log entry stays on one line.
  EXPECT_EQ(LogfmtValue("say \"hi\"\\\nbye"), "\"say \\\"hi\\\"\\\\\\nbye\"");
  // A control character is replaced by a blank, so that it cannot reach a terminal, and the result
  // is quoted.
  EXPECT_EQ(LogfmtValue(std::string("bell\x07", 5)), "\"bell \"");
}

}  // namespace
}  // namespace qzn::exporter
