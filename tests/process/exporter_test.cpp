// qzn-exporter as a process: its HTTP interface, probes of the simulated
// and fake controllers, the rules that keep controllers safe (one
// connection per target, the scrape's timeout), hostile and careless
// clients, a soak, and the end on SIGTERM. Every metrics answer goes
// through promtool, Prometheus' own linter.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/exporter_process.h"
#include "support/fake_plc.h"
#include "support/process.h"
#include "support/test_cpu.h"

namespace qzn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 0x0424 record of a CPU in RUN, and LED records of (code, on).
Bytes CpuRun() {
  return SzlList(20, 1, {0x43, 0x02, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x03, 0x05, 0x14,
                         0x00, 0x00, 0x00, 0x03});
}
Bytes Leds(std::initializer_list<std::array<std::uint8_t, 2>> leds) {
  Bytes records;
  for (const auto& led : leds) records.insert(records.end(), {0x00, led[0], led[1], 0x00});
  return SzlList(4, static_cast<std::uint16_t>(leds.size()), records);
}

// A controller that takes connections and never answers, counting how many
// are open at once: what the exporter may do to a controller shows here, as
// the single-threaded fake controller would serialize connections itself.
class CountingListener {
 public:
  explicit CountingListener(const std::string& address) : fd_(Listen102(address, 16)) {
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~CountingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int most_at_once() const { return most_; }
  int accepted() const { return accepted_; }

 private:
  void Serve() {
    std::vector<int> open;
    while (!stop_) {
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      for (int c : open) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[512];
        if (recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
          close(fds[i].fd);
          open.erase(std::find(open.begin(), open.end(), fds[i].fd));
        }
      }
      if (fds[0].revents & POLLIN) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          open.push_back(c);
          ++accepted_;
          most_ = std::max<int>(most_, static_cast<int>(open.size()));
        }
      }
    }
    for (int c : open) close(c);
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0}, accepted_{0};
  std::thread thread_;
};

const char kConfig[] =
    "modules:\n"
    "  health:\n"
    "    lists: [health]\n"
    "    timeout: 5s\n"
    "  plant:\n"
    "    lists: [leds, cpu]\n"
    "    timeout: 5s\n"
    "  patient:\n"
    "    lists: [health]\n"
    "    timeout: 5s\n"
    "    connect_timeout: 5s\n"
    "  both:\n"
    "    lists: [health, cpu]\n"
    "    timeout: 5s\n"
    "  tags:\n"
    "    timeout: 5s\n"
    "    tags:\n"
    "      - {name: Pressure, address: \"DB10.DBD8:REAL\", unit: bar}\n"
    "      - {name: Level, address: DB10.DBW6, help: Tank level}\n"
    "      - {name: Missing, address: DB99.DBW0}\n";

TEST(Exporter, PageMetricsAndClearRefusals) {
  Exporter exporter(std::string(kConfig) + "allowed_targets: [10.9.9.9, 192.0.2.0/28]\n");
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const int port = exporter.port();

  const HttpAnswer page = Get(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("href=\"/metrics\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("/probe?target="), std::string::npos);

  const HttpAnswer metrics = Get(port, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_EQ(Promtool(metrics.body), "");
  EXPECT_GT(Sample(metrics.body, "process_open_fds"), 0);
  // The build: version, the source's revision, its Snap7.
  const std::size_t build = metrics.body.find("qzn_exporter_build_info{version=\"3.2\",revision=\"");
  ASSERT_NE(build, std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("\",snap7=\"node-snap7 1.0.9 with QZN's patches\"} 1\n", build),
            std::string::npos)
      << metrics.body;

  struct Case {
    std::string request;
    int status;
    const char* says;
  };
  const std::string long_target(300, 'a');
  const Case cases[] = {
      {"/probe?module=health", 400, "target parameter is missing"},
      {"/probe?target=127.0.0.1", 400, "module parameter is missing"},
      {"/probe?target=127.0.0.1&module=", 400, "module parameter is missing"},
      {"/probe?target=127.0.0.1&module=nope", 400, "unknown module 'nope'"},
      {"/probe?target=0x7f000001&module=health", 400, "target '0x7f000001'"},
      {"/probe?target=10.0.0.1:99999&module=health", 400, "target '10.0.0.1:99999'"},
      {"/probe?target=a%20b&module=health", 400, "target 'a b'"},
      {"/probe?target=%5B::1%5D:102&module=health", 400, "IPv6 address"},
      {"/probe?target=%zz&module=health", 400, "malformed percent-encoding"},
      {"/probe?target=1.2.3.4&target=127.0.0.1&module=health", 400, "'target' given twice"},
      {"/probe?target=" + long_target + "&module=health", 403, "aaaa...' is not in"},
      {"/probe?target=192.0.2.77&module=health", 403, "not in allowed_targets"},
      {"/probe?target=plc.example&module=health", 403, "not in allowed_targets"},
      {"/nothing", 404, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const HttpAnswer answer = Get(port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head << answer.body;
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line: " << answer.body;
    EXPECT_LT(answer.seconds, 1.0);  // at once
  }
  const HttpAnswer post = Exchange(port, "POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\n\r\n");
  EXPECT_EQ(post.status, 405);
  // The allowed ones are probed (nobody answers at 192.0.2.1: a failed probe).
  const HttpAnswer allowed = exporter.Probe("192.0.2.1", "health",
                                            "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(Sample(allowed.body, "probe_success"), 0) << allowed.body;
  // The exporter counts what it answered.
  const std::string after = Get(port, "/metrics").body;
  EXPECT_EQ(Promtool(after), "");
  EXPECT_EQ(Sample(after, "qzn_exporter_http_requests_total{code=\"400\"}"), 10) << after;
  EXPECT_EQ(Sample(after, "qzn_exporter_http_requests_total{code=\"403\"}"), 3) << after;
  EXPECT_EQ(Sample(after, "qzn_exporter_probes_total{module=\"health\",outcome=\"failure\"}"), 1)
      << after;
  // Every refusal is logged with its reason.
  EXPECT_NE(exporter.log().find("level=info msg=\"request refused\" code=403 reason=\"target "
                                "'192.0.2.77' is not in allowed_targets"),
            std::string::npos)
      << exporter.log();
  EXPECT_NE(exporter.log().find("msg=\"request refused\" code=400 reason=\"unknown module 'nope'\""),
            std::string::npos)
      << exporter.log();
  // Health and readiness, as Prometheus' own servers answer them.
  for (const auto& [path, text] : {std::pair<const char*, const char*>{"/-/healthy", "Healthy\n"},
                                   {"/-/ready", "Ready\n"}}) {
    const HttpAnswer answer = Get(port, path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.body, text);
  }
}

// --config.check: 0 for a good file, 1 with what is wrong and its line.
TEST(Exporter, ConfigCheckNamesWhatIsWrongAndWhere) {
  TempDir dir;
  dir.Write("good.yml", "modules:\n  m:\n    lists: [health]\n");
  dir.Write("bad.yml", "modules:\n  m:\n    lists: [health,\n            bogus]\n");
  ProcessOptions options;
  const ProcessResult good = RunProcess(
      BinDir() + "/qzn-exporter", {"--config.check", "--config.file=" + dir.path() + "/good.yml"},
      options);
  EXPECT_EQ(good.exit_status, 0) << good.err;
  EXPECT_EQ(good.out, dir.path() + "/good.yml: good, 1 modules\n");
  const ProcessResult bad = RunProcess(
      BinDir() + "/qzn-exporter", {"--config.file", dir.path() + "/bad.yml", "--config.check"},
      options);
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("bad.yml: module m: unknown list 'bogus' (line 4;"), std::string::npos)
      << bad.err;
}

// POST /-/reload (with --web.enable-lifecycle) and SIGHUP read the
// configuration file again: a good one serves from then on, a bad one is
// refused with its line and the one in use goes on serving. Without the
// flag, an HTTP reload is refused and reads nothing.
TEST(Exporter, ReloadTakesAGoodConfigurationAndKeepsServingOnABadOne) {
  const std::string sim_address = UniqueLoopback(92);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();
  const auto reload_of = [](int port) {
    return Exchange(port, "POST /-/reload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
  };
  {
    Exporter locked("modules:\n  health:\n    lists: [health]\n");
    ASSERT_TRUE(locked.ready()) << locked.log();
    locked.Rewrite("modules:\n  leds:\n    lists: [leds]\n");
    const HttpAnswer refused = reload_of(locked.port());
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("--web.enable-lifecycle"), std::string::npos) << refused.body;
    EXPECT_EQ(locked.Probe(sim_address, "leds").status, 400) << "the file was not read";
  }
  Exporter exporter("modules:\n  health:\n    lists: [health]\n", {"--web.enable-lifecycle"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const int port = exporter.port();
  const auto reload = [port, &reload_of] { return reload_of(port); };
  EXPECT_EQ(exporter.Probe(sim_address, "leds").status, 400);

  exporter.Rewrite("modules:\n  health:\n    lists: [health]\n  leds:\n    lists: [leds]\n");
  const HttpAnswer good = reload();
  EXPECT_EQ(good.status, 200) << good.body;
  const HttpAnswer leds = exporter.Probe(sim_address, "leds");
  EXPECT_EQ(leds.status, 200) << leds.body;
  EXPECT_EQ(Sample(leds.body, "probe_success"), 1) << leds.body;
  EXPECT_TRUE(exporter.WaitForLog("msg=\"configuration reloaded\"")) << exporter.log();
  const std::string after_good = Get(port, "/metrics").body;
  EXPECT_EQ(Sample(after_good, "qzn_exporter_config_last_reload_successful"), 1) << after_good;
  const double good_at =
      Sample(after_good, "qzn_exporter_config_last_reload_success_timestamp_seconds");
  EXPECT_GT(good_at, Sample(after_good, "process_start_time_seconds") - 1) << after_good;

  exporter.Rewrite("modules:\n  health:\n    lists: [health,\n            bogus]\n");
  const HttpAnswer bad = reload();
  EXPECT_EQ(bad.status, 500);
  // A refused reload shows in a metric (an alert fires on it), not only in
  // the log; the time of the last good one stays.
  const std::string after_bad = Get(port, "/metrics").body;
  EXPECT_EQ(Sample(after_bad, "qzn_exporter_config_last_reload_successful"), 0) << after_bad;
  EXPECT_EQ(Sample(after_bad, "qzn_exporter_config_last_reload_success_timestamp_seconds"),
            good_at);
  EXPECT_NE(bad.body.find("unknown list 'bogus' (line 4"), std::string::npos) << bad.body;
  EXPECT_TRUE(exporter.WaitForLog("level=error msg=\"configuration reload refused"))
      << exporter.log();
  EXPECT_EQ(Sample(exporter.Probe(sim_address, "leds").body, "probe_success"), 1);
  const HttpAnswer ready = Get(port, "/-/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(Get(port, "/-/reload").status, 405);

  // SIGHUP does the same; the exporter goes on.
  exporter.Rewrite("modules:\n  cpu:\n    lists: [cpu]\n");
  exporter.Signal(SIGHUP);
  for (int i = 0; i < 1000 && exporter.Probe(sim_address, "cpu").status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const HttpAnswer cpu = exporter.Probe(sim_address, "cpu");
  EXPECT_EQ(Sample(cpu.body, "probe_success"), 1) << cpu.body;
  EXPECT_EQ(exporter.Probe(sim_address, "leds").status, 400);  // gone with the old file
  EXPECT_EQ(exporter.Stop() >= 0, true);
  EXPECT_EQ(exporter.status(), 0);
}

TEST(Exporter, ProbesTellWhatTheControllerSaysAndNeverSucceedWithoutReadingIt) {
  const std::string sim_address = UniqueLoopback(61);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();

  FakePlcScript lit;
  lit.szl_lists[0x0424] = CpuRun();
  lit.szl_lists[0x0019] = Leds({{0x01, 1}, {0x04, 1}});
  lit.szl_lists[0x0013] = SzlList(0, 0, {});
  FakePlc lit_plc(UniqueLoopback(62), lit);
  FakePlcScript refusing;
  refusing.szl_lists[0x0424] = CpuRun();
  refusing.refused_szl_ids = {0x0019};
  FakePlc refusing_plc(UniqueLoopback(63), refusing);
  FakePlcScript refusing_all;
  refusing_all.refused_szl_ids = {0x0019, 0x0424};
  FakePlc refusing_all_plc(UniqueLoopback(64), refusing_all);
  // An LED answer without a record; one claiming four, holding none; a
  // fault LED that only flashes.
  FakePlcScript no_leds;
  no_leds.szl_lists[0x0424] = CpuRun();
  no_leds.szl_lists[0x0019] = SzlList(4, 0, {});
  no_leds.szl_lists[0x0013] = SzlList(36, 1, Bytes(36, 0));
  FakePlc no_leds_plc(UniqueLoopback(66), no_leds);
  FakePlcScript claimed_leds = no_leds;
  claimed_leds.szl_lists[0x0019] = SzlList(4, 4, {});
  FakePlc claimed_leds_plc(UniqueLoopback(67), claimed_leds);
  FakePlcScript flashing;
  flashing.szl_lists[0x0424] = CpuRun();
  flashing.szl_lists[0x0019] = SzlList(4, 2, {0x00, 0x04, 0x01, 0x00, 0x00, 0x0B, 0x00, 0x01});
  FakePlc flashing_plc(UniqueLoopback(68), flashing);
  // A redundant system: a state record per CPU, the second in STOP.
  FakePlcScript redundant;
  redundant.szl_lists[0x0424] =
      SzlList(20, 2, {0x43, 0x02, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x03, 0x05, 0x14,
                      0x00, 0x00, 0x00, 0x03, 0x43, 0x02, 0xFF, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x24, 0x03, 0x05, 0x14, 0x00, 0x00, 0x00, 0x03});
  redundant.szl_lists[0x0019] = Leds({{0x04, 1}});
  FakePlc redundant_plc(UniqueLoopback(69), redundant);
  ASSERT_TRUE(lit_plc.ok() && refusing_plc.ok() && refusing_all_plc.ok() && no_leds_plc.ok() &&
              claimed_leds_plc.ok() && flashing_plc.ok() && redundant_plc.ok())
      << "port 102 needs root";

  Exporter exporter(kConfig, {"--log.level=debug"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  struct Case {
    const char* what;
    std::string target;
    const char* module;
    double success;
    std::vector<std::pair<std::string, double>> samples;
    const char* comment;  // the failure's log line, or nullptr
  };
  const Case cases[] = {
      {"the simulator", sim_address, "health", 1,
       {{"s7_cpu_state", 8}, {"s7_fault_leds", 0},
        {"s7_memory_used_ratio{area=\"work\",kind=\"all\"}", 0}}, nullptr},
      {"the simulator's LEDs and CPU", sim_address, "plant", 1,
       {{"s7_led_on{led=\"RUN\"}", 1}, {"s7_led_on{led=\"SF\"}", 0}, {"s7_cpu_state", 8}}, nullptr},
      {"a lit fault LED", UniqueLoopback(62), "plant", 1,
       {{"s7_led_on{led=\"SF\"}", 1}, {"s7_cpu_state", 8}}, nullptr},
      {"health of a controller whose memory answer holds no record", UniqueLoopback(62), "health", 0,
       {}, "# probe failed: "},
      {"a refused list is a value of its own", UniqueLoopback(63), "plant", 1,
       {{"s7_list_refused{szl=\"0x0019\",index=\"0x0000\"}", 1}, {"s7_cpu_state", 8}}, nullptr},
      {"every list refused", UniqueLoopback(64), "plant", 0,
       {{"s7_list_refused{szl=\"0x0424\",index=\"0x0000\"}", 1}},
       "# probe failed: the controller refused every list of the module"},
      {"nobody listens", UniqueLoopback(65), "health", 0, {}, "Connection refused"},
      // A part without data fails the probe and is named; the other part's
      // values stay.
      {"an LED answer without a record", UniqueLoopback(66), "plant", 0,
       {{"s7_part_no_data{part=\"leds\"}", 1}, {"s7_cpu_state", 8}},
       "# probe failed: leds: Read SZL - Id=25, Idx=0: no data (the answer held no record)"},
      {"health with an LED answer claiming 4 records, holding none", UniqueLoopback(67), "health",
       0, {{"s7_part_no_data{part=\"health\"}", 1}, {"s7_fault_leds", -1}},
       "no data (the answer holds 0 of the 4 records it claims)"},
      // Process values: each a sample; one the controller lacks is named
      // and does not hide the others.
      {"the simulator's tags", sim_address, "tags", 0,
       {{"s7_tag_value{tag=\"Pressure\",unit=\"bar\"}", 12.5},
        {"s7_tag_value{tag=\"Level\"}", 42},
        {"s7_tag_read_failed{tag=\"Missing\"}", 1},
        {"s7_part_no_data{part=\"tags\"}", 1}},
       "# probe failed: tags: Tag Missing (DB99.DBW0:INT): not available"},
      // The CPU state read by two parts is one sample; a second CPU is
      // another, by its label.
      {"health and cpu of one CPU", sim_address, "both", 1,
       {{"s7_cpu_state", 8}, {"s7_cpu_state{cpu=\"2\"}", -1}}, nullptr},
      {"a redundant system's two CPUs", UniqueLoopback(69), "plant", 1,
       {{"s7_cpu_state", 8}, {"s7_cpu_state{cpu=\"2\"}", 4}}, nullptr},
      {"a fault LED that flashes", UniqueLoopback(68), "plant", 1,
       {{"s7_led_on{led=\"BUS1F\"}", 1}, {"s7_led_flashing{led=\"BUS1F\"}", 1},
        {"s7_led_flashing{led=\"RUN\"}", 0}, {"s7_led_on{led=\"RUN\"}", 1}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer =
        exporter.Probe(c.target, c.module, "X-Prometheus-Scrape-Timeout-Seconds: 3\r\n");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Sample(answer.body, "probe_success"), c.success) << answer.body;
    EXPECT_GE(Sample(answer.body, "probe_duration_seconds"), 0);
    for (const auto& [series, value] : c.samples) {
      EXPECT_EQ(Sample(answer.body, series), value) << series << "\n" << answer.body;
    }
    EXPECT_EQ(answer.body.find("s7_channel_value{part=\"cpu\""), std::string::npos)
        << "what s7_cpu_state says already:\n" << answer.body;
    if (c.comment != nullptr) {
      EXPECT_NE(answer.body.find(c.comment), std::string::npos) << answer.body;
    } else {
      EXPECT_EQ(answer.body.find("probe failed"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(Promtool(answer.body), "");
  }
  EXPECT_NE(exporter.log().find("level=debug msg=\"probe failed\" target="), std::string::npos)
      << exporter.log();
  // A refused connection fails the probe at once, with time left in the
  // scrape: no retry pauses inside one scrape, the next scrape is the retry.
  const HttpAnswer refused =
      exporter.Probe(UniqueLoopback(65), "health", "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
  EXPECT_EQ(Sample(refused.body, "probe_success"), 0) << refused.body;
  EXPECT_LT(Sample(refused.body, "probe_duration_seconds"), 1.0) << refused.body;
}

// A controller that takes the connection and never answers holds its probe
// no longer than the module's connect_timeout, whatever the scrape allows:
// one attempt, within 1 s; bounded by the scrape alone (8 s), the library
// waits its full 3 s for the connection's answer.
// A CPU read over its Web API: the same metrics as over S7, one login for
// every probe of it (each login is a security event in its diagnostic
// buffer), a denied right or a failed certificate never a success, and the
// session ended when the exporter ends.
TEST(Exporter, AWebApiCpuCostsOneLoginForManyProbesAndItsSessionEndsWithTheExporter) {
  TestCpu cpu({"--alarms", "--faulty-module", "--password-expires-in", "30"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  dir.Write("viewer.pw", "Viewer-1\n");
  const std::string ca = Certificates().File("ca.crt");
  const std::string other_ca = Certificates().File("other-ca.crt");
  const std::string config =
      "modules:\n"
      "  web:\n"
      "    access: webapi\n"
      "    user: monitor\n"
      "    password_file: " + dir.File("line1.pw") + "\n"
      "    ca_file: " + ca + "\n"
      "    lists: [health, alarms, modules, leds, cycle, memory, load-memory, module, hmi]\n"
      "    tags:\n"
      "      - {name: Level, address: '\"Tank\".\"Level\"', unit: m}\n"
      "  viewer:\n"
      "    access: webapi\n"
      "    user: viewer\n"
      "    password_file: " + dir.File("viewer.pw") + "\n"
      "    ca_file: " + ca + "\n"
      "    lists: [cpu]\n"
      "  untrusted:\n"
      "    access: webapi\n"
      "    user: monitor\n"
      "    password_file: " + dir.File("line1.pw") + "\n"
      "    ca_file: " + other_ca + "\n"
      "    lists: [cpu]\n";
  Exporter exporter(config);
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string target = "127.0.0.1:" + std::to_string(cpu.port());
  for (int i = 0; i < 5; ++i) {
    const HttpAnswer answer = exporter.Probe(target, "web");
    ASSERT_EQ(answer.status, 200);
    SCOPED_TRACE(answer.body);
    EXPECT_EQ(Sample(answer.body, "probe_success"), 1);
    EXPECT_EQ(Sample(answer.body, "s7_cpu_state"), 8);
    EXPECT_EQ(Sample(answer.body, "s7_modules_not_good"), 1);
    EXPECT_EQ(Sample(answer.body, "s7_alarms_active"), 2);
    EXPECT_EQ(Sample(answer.body, "s7_alarms_unacknowledged"), 1);
    EXPECT_EQ(Sample(answer.body, "s7_led_on{led=\"ERROR\"}"), 0);
    EXPECT_EQ(Sample(answer.body, "s7_tag_value{tag=\"Level\",unit=\"m\"}"), 73.25);
    EXPECT_EQ(Sample(answer.body, "s7_cycle_max_seconds"), 0.012);
    EXPECT_EQ(Sample(answer.body, "s7_cycle_max_load_ratio"), 0.08);
    EXPECT_EQ(Sample(answer.body, "s7_program_load_ratio{obs=\"cyclic\"}"), 0.12);
    EXPECT_EQ(Sample(answer.body, "s7_communication_load_max_ratio"), 0.5);
    EXPECT_EQ(Sample(answer.body, "s7_memory_bytes{area=\"code_work\",kind=\"total\"}"),
              12582912);
    EXPECT_EQ(Sample(answer.body, "s7_memory_used_ratio{area=\"load\",kind=\"all\"}"), 0.31);
    EXPECT_EQ(Sample(answer.body, "s7_memory_card_service_life_used_ratio"), 0.12);
    EXPECT_EQ(Sample(answer.body, "s7_firmware_version"), 40102);
    EXPECT_EQ(Sample(answer.body,
                     "s7_module_info{order_number=\"6ES7 518-3AP00-0AB0\",firmware=\"V4.1.2\"}"),
              1);
    EXPECT_EQ(Sample(answer.body, "s7_module_mismatch"), 0);
    EXPECT_EQ(Sample(answer.body, "s7_hmi_resources{resource=\"subscriptions\",kind=\"max\"}"),
              750);
    EXPECT_EQ(Sample(answer.body,
                     "s7_hmi_resource_used_ratio{resource=\"subscription_memory\"}"),
              0);
    EXPECT_EQ(answer.body.find("s7_channel_value"), std::string::npos);
    EXPECT_GT(Sample(answer.body, "s7_webapi_password_expiry_seconds"), 29 * 86400);
    // The CPU gives the time in whole seconds: up to one more than 30 days.
    EXPECT_LE(Sample(answer.body, "s7_webapi_password_expiry_seconds"), 30 * 86400 + 1);
    EXPECT_EQ(Promtool(answer.body), "");
  }
  EXPECT_EQ(cpu.Count("login monitor ok"), 1) << "one login serves every probe";
  EXPECT_EQ(cpu.Count("logout"), 0);

  const HttpAnswer denied = exporter.Probe(target, "viewer");
  EXPECT_EQ(Sample(denied.body, "probe_success"), 0) << denied.body;
  EXPECT_NE(denied.body.find("lacks the right read_diagnostics"), std::string::npos) << denied.body;
  const long calls_before = cpu.Count("call ");
  const HttpAnswer untrusted = exporter.Probe(target, "untrusted");
  EXPECT_EQ(Sample(untrusted.body, "probe_success"), 0) << untrusted.body;
  EXPECT_EQ(cpu.Count("call "), calls_before) << "nothing sent to a server not trusted";

  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_EQ(cpu.Count("logout monitor"), 1) << "the kept session ended with the exporter";
  EXPECT_EQ(cpu.Count("logout viewer"), 1);
}

// A Web API module of the monitor user at the test CPU's certificate, with
// lines of its own (timeout, lists) after them.
std::string WebModule(const TempDir& dir, const std::string& name, const std::string& more,
                      const std::string& password_file = "line1.pw") {
  return "  " + name + ":\n    access: webapi\n    user: monitor\n    password_file: " +
         dir.File(password_file) + "\n    ca_file: " + Certificates().File("ca.crt") + "\n" +
         more;
}

// Web API targets that are refused, each another: a session that never
// logged in holds no descriptor after its probe, so a client that names one
// target after the other cannot make the exporter run out of them (it did,
// and ended). Here with a limit of 256 descriptors and 300 targets.
TEST(Exporter, UnreachableWebApiTargetsHoldNoDescriptors) {
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter("modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n") +
                        "allowed_targets: [127.0.0.0/8]\n",
                    {}, {}, 256);
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  ASSERT_EQ(Sample(exporter.Probe("127.0.9.1:1", "web").body, "probe_success"), 0);
  const long before = exporter.OpenFds();
  for (int i = 0; i < 300; ++i) {
    const std::string target =
        "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250) + ":1";
    const HttpAnswer answer = exporter.Probe(target, "web");
    ASSERT_EQ(answer.status, 200) << target << exporter.log();
    ASSERT_EQ(Sample(answer.body, "probe_success"), 0) << answer.body;
  }
  EXPECT_LE(exporter.OpenFds(), before + 2) << "descriptors held by sessions that never logged in";
  EXPECT_EQ(Get(exporter.port(), "/-/healthy").status, 200);
  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_TRUE(WIFEXITED(exporter.status()) && WEXITSTATUS(exporter.status()) == 0)
      << exporter.log();
}

// The spellings of one CPU (a name in any case, its address) share one
// session: each would hold one of the CPU's few sessions and lock its
// operators out.
TEST(Exporter, SpellingsOfOneCpuShareOneSession) {
  TestCpu cpu({"--session-limit", "2"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter("modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n"));
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string port = ":" + std::to_string(cpu.port());
  for (const char* host : {"localhost", "LOCALHOST", "Localhost", "127.0.0.1", "localhost"}) {
    const HttpAnswer answer = exporter.Probe(host + port, "web");
    EXPECT_EQ(Sample(answer.body, "probe_success"), 1) << host << "\n" << answer.body;
  }
  EXPECT_EQ(cpu.Count("login monitor ok"), 1);
  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// The exporter holds no more sessions at one CPU than a quarter of those
// the CPU allows (Api.GetQuantityStructures), at least one: operators need
// the rest. A module beyond that fails its probes saying why, and the log
// tells once.
TEST(Exporter, SessionsAtOneCpuStayWithinAQuarterOfWhatItAllows) {
  TestCpu cpu({"--session-limit", "7"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter("modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n") +
                    WebModule(dir, "other", "    lists: [protection]\n"));
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string target = "127.0.0.1:" + std::to_string(cpu.port());
  EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer other = exporter.Probe(target, "other");
    EXPECT_EQ(Sample(other.body, "probe_success"), 0) << other.body;
    EXPECT_NE(other.body.find("a quarter of the 7 the CPU allows"), std::string::npos)
        << other.body;
  }
  EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  EXPECT_EQ(cpu.Count("login monitor ok"), 1);
  const std::string log = exporter.log();
  const std::string warning = "module other needs one more Web API session at";
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << "told once\n" << log;
}

// A Web API target without a port is the CPU's port 443, not the S7
// default 102.
TEST(Exporter, AWebApiTargetWithoutAPortIsPort443) {
  if (getuid() != 0) GTEST_SKIP() << "binds port 443";
  const std::string address = UniqueLoopback(93);
  TestCpu cpu({"--address", address, "--port", "443"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  std::string fingerprint;
  {
    std::ifstream in(Certificates().File("server.sha256"));
    std::getline(in, fingerprint);
  }
  Exporter exporter(
      "modules:\n  web:\n    access: webapi\n    user: monitor\n    password_file: " +
      dir.File("line1.pw") + "\n    ca_fingerprint: \"" + fingerprint + "\"\n    lists: [cpu]\n");
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const HttpAnswer answer = exporter.Probe(address, "web");
  EXPECT_EQ(Sample(answer.body, "probe_success"), 1) << answer.body;
  EXPECT_EQ(Sample(answer.body, "s7_cpu_state"), 8) << answer.body;
}

// Logins a CPU refuses, or that take longer than a scrape: a refused login
// is not tried again at every scrape (each is a security event in the CPU's
// buffer) and the probe says why; a slow login is finished and its session
// kept, not left open on the CPU.
TEST(Exporter, ARefusedLoginBacksOffAndASlowOneIsKept) {
  TestCpu cpu({"--login-delay", "3"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  dir.Write("wrong.pw", "Secret-2\n");
  Exporter exporter("modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n    timeout: 1s\n") +
                    WebModule(dir, "wrong", "    lists: [cpu]\n    timeout: 5s\n", "wrong.pw"));
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string target = "127.0.0.1:" + std::to_string(cpu.port());
  for (int i = 0; i < 4; ++i) {
    const HttpAnswer answer = exporter.Probe(target, "wrong");
    EXPECT_EQ(Sample(answer.body, "probe_success"), 0) << answer.body;
    if (i > 0) {
      EXPECT_NE(answer.body.find("no new login for"), std::string::npos) << answer.body;
    }
  }
  EXPECT_EQ(cpu.Count("login monitor failed"), 1);
  // Each login takes 3 s, the scrape 1 s: the first probe fails, its login
  // is finished and kept; the next ones read through it.
  int read = 0;
  for (int i = 0; i < 4; ++i) {
    read += Sample(exporter.Probe(target, "web").body, "probe_success") == 1;
  }
  EXPECT_GE(read, 2);
  EXPECT_EQ(cpu.Count("login monitor ok"), 1);
  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_EQ(cpu.Count("logout monitor"), 1) << "no session left open on the CPU";
}

// A CPU that restarted closed the kept connection and forgot the token: the
// next probe sends its request again on a new connection, logs in again once
// and reads (not one false failure).
TEST(Exporter, AKeptSessionOutlivesACpuRestart) {
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter("modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n"));
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  int port = 0;
  {
    TestCpu before({});
    ASSERT_TRUE(before.ok());
    port = before.port();
    EXPECT_EQ(Sample(exporter.Probe("127.0.0.1:" + std::to_string(port), "web").body,
                     "probe_success"),
              1);
  }
  TestCpu after({"--port", std::to_string(port)});
  ASSERT_TRUE(after.ok());
  const HttpAnswer answer = exporter.Probe("127.0.0.1:" + std::to_string(port), "web");
  EXPECT_EQ(Sample(answer.body, "probe_success"), 1) << answer.body;
  EXPECT_EQ(after.Count("login monitor ok"), 1);
}

// A reload keeps the sessions of the modules whose access did not change
// (no new login, no security event) and logs out those whose did.
TEST(Exporter, AReloadKeepsTheSessionsOfUnchangedModules) {
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  const std::string config = "modules:\n" + WebModule(dir, "web", "    lists: [cpu]\n");
  Exporter exporter(config, {"--web.enable-lifecycle"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string target = "127.0.0.1:" + std::to_string(cpu.port());
  const auto reload = [&exporter] {
    return Exchange(exporter.port(), "POST /-/reload HTTP/1.1\r\nHost: x\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n")
        .status;
  };
  EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  for (int i = 0; i < 3; ++i) {
    exporter.Rewrite(config + "  other" + std::to_string(i) + ":\n    lists: [cpu]\n");
    ASSERT_EQ(reload(), 200);
    EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  }
  EXPECT_EQ(cpu.Count("login monitor ok"), 1) << "unchanged: the session kept";
  EXPECT_EQ(cpu.Count("logout monitor"), 0);
  exporter.Rewrite("modules:\n  web:\n    access: webapi\n    user: monitor\n"
                   "    password_file: " + dir.File("line1.pw") + "\n"
                   "    insecure_skip_verify: true\n    lists: [cpu]\n");
  ASSERT_EQ(reload(), 200);
  for (int i = 0; i < 500 && cpu.Count("logout monitor") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cpu.Count("logout monitor"), 1) << "changed: logged out";
  EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  EXPECT_EQ(cpu.Count("login monitor ok"), 2);
}

// debug=true answers what the probe did: its steps with their times, the
// failure's cause, the metrics it would have given and the module as
// understood (never the password). The page at / keeps the recent failures
// apart from the successes, each with its log.
TEST(Exporter, DebugAnswersAndRecentProbesShowWhatAProbeDid) {
  const std::string sim_address = UniqueLoopback(95);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter(kConfig + WebModule(dir, "web", "    lists: [cpu]\n"), {"--history.limit=3"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string nobody = UniqueLoopback(96);  // nothing listens there

  const HttpAnswer failed = exporter.Probe(nobody, "health&debug=true");
  EXPECT_EQ(failed.status, 200);
  EXPECT_NE(failed.head.find("text/plain"), std::string::npos) << failed.head;
  for (const char* part : {"Logs for the probe:\n", "step: Unit Connection", "Probe failed: ",
                           "Connection refused", "Metrics that would have been returned:\n",
                           "probe_success 0\n", "Module configuration:\nhealth:\n",
                           "  lists: [health]\n", "  access: s7\n", "  slot: 2\n"}) {
    EXPECT_NE(failed.body.find(part), std::string::npos) << part << "\n" << failed.body;
  }
  const HttpAnswer read = exporter.Probe(sim_address, "plant&debug=true");
  for (const char* part : {"Probe succeeded", "list 0x0019 index 0x0000: read", "probe_success 1\n",
                           "  lists: [leds, cpu]\n"}) {
    EXPECT_NE(read.body.find(part), std::string::npos) << part << "\n" << read.body;
  }
  const HttpAnswer web =
      exporter.Probe("127.0.0.1:" + std::to_string(cpu.port()), "web&debug=true");
  EXPECT_NE(web.body.find("WebAPI Api.Login as user monitor"), std::string::npos) << web.body;
  EXPECT_NE(web.body.find("  password: (set; never shown)\n"), std::string::npos) << web.body;
  EXPECT_EQ(web.body.find("Secret-1"), std::string::npos) << web.body;
  EXPECT_EQ(exporter.Probe(sim_address, "plant&debug=yes").status, 400);

  // Five successes after the failure, three kept: the failure stays.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Sample(exporter.Probe(sim_address, "plant").body, "probe_success"), 1);
  }
  const HttpAnswer page = Get(exporter.port(), "/");
  EXPECT_EQ(page.status, 200);
  const std::size_t failures = page.body.find("Recent failed probes");
  const std::size_t successes = page.body.find("Recent successful probes");
  ASSERT_NE(failures, std::string::npos) << page.body;
  ASSERT_NE(successes, std::string::npos) << page.body;
  const std::string failed_rows = page.body.substr(failures, successes - failures);
  EXPECT_NE(failed_rows.find(nobody + ":102"), std::string::npos) << page.body;
  std::size_t success_rows = 0;
  for (std::size_t at = page.body.find("<td>success</td>", successes); at != std::string::npos;
       at = page.body.find("<td>success</td>", at + 1)) {
    ++success_rows;
  }
  EXPECT_EQ(success_rows, 3u) << page.body;
  // The failure's log, by the link of its row.
  const std::size_t link = failed_rows.find("/logs?id=");
  ASSERT_NE(link, std::string::npos) << failed_rows;
  const std::string id = failed_rows.substr(link + 9, failed_rows.find('"', link) - link - 9);
  const HttpAnswer log = Get(exporter.port(), "/logs?id=" + id);
  EXPECT_EQ(log.status, 200) << id;
  EXPECT_NE(log.body.find("failed: "), std::string::npos) << log.body;
  EXPECT_NE(log.body.find("step: Unit Connection"), std::string::npos) << log.body;
  EXPECT_EQ(Get(exporter.port(), "/logs?id=999999").status, 404);
}

// A token the CPU no longer knows (it expired) gets one new login and the
// probe succeeds; a user who lacks a right does not get a login per probe.
TEST(Exporter, AnExpiredWebApiTokenGetsOneNewLoginADeniedUserNotOnePerProbe) {
  TestCpu cpu({"--token-idle", "2"});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  dir.Write("viewer.pw", "Viewer-1\n");
  const std::string config =
      "modules:\n"
      "  web:\n"
      "    access: webapi\n    user: monitor\n    password_file: " + dir.File("line1.pw") + "\n"
      "    ca_file: " + Certificates().File("ca.crt") + "\n    lists: [cpu]\n"
      "  viewer:\n"
      "    access: webapi\n    user: viewer\n    password_file: " + dir.File("viewer.pw") + "\n"
      "    ca_file: " + Certificates().File("ca.crt") + "\n    lists: [cpu]\n";
  Exporter exporter(config);
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string target = "127.0.0.1:" + std::to_string(cpu.port());
  EXPECT_EQ(Sample(exporter.Probe(target, "web").body, "probe_success"), 1);
  // The CPU forgets a token 2 s after its last call (long enough for a
  // login and its first request on a slow machine).
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const HttpAnswer again = exporter.Probe(target, "web");
  EXPECT_EQ(Sample(again.body, "probe_success"), 1) << again.body;
  EXPECT_EQ(Sample(again.body, "s7_cpu_state"), 8) << again.body;
  EXPECT_EQ(cpu.Count("login monitor ok"), 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Sample(exporter.Probe(target, "viewer").body, "probe_success"), 0);
  }
  EXPECT_EQ(cpu.Count("login viewer ok"), 2) << "its first login, and one new one: no more";
}

TEST(Exporter, TheConnectionIsBoundedOnItsOwn) {
  CountingListener mute(UniqueLoopback(87)), other(UniqueLoopback(88));
  ASSERT_TRUE(mute.ok() && other.ok()) << "port 102 needs root";
  Exporter exporter(std::string(kConfig) +
                    "  quick:\n"
                    "    lists: [health]\n"
                    "    connect_timeout: 1s\n"
                    "  slow:\n"
                    "    lists: [health]\n"
                    "    connect_timeout: 10s\n");
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string scrape = "X-Prometheus-Scrape-Timeout-Seconds: 8\r\n";
  const HttpAnswer quick = exporter.Probe(UniqueLoopback(87), "quick", scrape);
  EXPECT_EQ(Sample(quick.body, "probe_success"), 0) << quick.body;
  EXPECT_LT(Sample(quick.body, "probe_duration_seconds"), 1.0) << quick.body;
  EXPECT_EQ(mute.accepted(), 1);
  const HttpAnswer slow = exporter.Probe(UniqueLoopback(88), "slow", scrape);
  EXPECT_EQ(Sample(slow.body, "probe_success"), 0) << slow.body;
  EXPECT_GE(Sample(slow.body, "probe_duration_seconds"), 2.9) << slow.body;
  EXPECT_EQ(other.accepted(), 1);
}

TEST(Exporter, OneConnectionPerControllerAndTheScrapeTimeoutBoundsEveryProbe) {
  FakePlcScript slow;
  slow.szl_lists[0x0424] = CpuRun();
  slow.szl_lists[0x0019] = Leds({{0x04, 1}});
  slow.szl_delay_ms = 700;
  FakePlc slow_plc(UniqueLoopback(71), slow);
  // A controller that drips its answers byte by byte: each byte comes in
  // time for the library, the whole would take seconds.
  FakePlcScript dripping;
  dripping.szl_lists[0x0424] = CpuRun();
  dripping.drip_ms = 150;
  FakePlc dripping_plc(UniqueLoopback(72), dripping);
  const std::string sim_address = UniqueLoopback(73);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(slow_plc.ok() && dripping_plc.ok() && sim.ok()) << "port 102 needs root";
  Exporter exporter(kConfig);
  ASSERT_TRUE(exporter.ready()) << exporter.log();

  // Two scrapes of one target and module at once share one probe.
  HttpAnswer first, second;
  std::thread a([&] { first = exporter.Probe(UniqueLoopback(71), "plant"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread b([&] { second = exporter.Probe(UniqueLoopback(71), "plant"); });
  a.join();
  b.join();
  EXPECT_EQ(Sample(first.body, "probe_success"), 1) << first.body;
  EXPECT_EQ(Sample(second.body, "probe_success"), 1) << second.body;
  EXPECT_EQ(slow_plc.connections(), 1);
  // Two modules of one target at once: one after the other, never two
  // connections at a time, also to a controller that never answers (each
  // probe retries its connection until its deadline).
  CountingListener mute(UniqueLoopback(74));
  ASSERT_TRUE(mute.ok());
  const double start = Now();
  const std::string timeout = "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n";
  std::thread c([&] { first = exporter.Probe(UniqueLoopback(74), "plant", timeout); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread d([&] { second = exporter.Probe(UniqueLoopback(74), "health", timeout); });
  c.join();
  d.join();
  EXPECT_EQ(Sample(first.body, "probe_success"), 0) << first.body;
  EXPECT_EQ(Sample(second.body, "probe_success"), 0) << second.body;
  EXPECT_GE(mute.accepted(), 2);
  EXPECT_EQ(mute.most_at_once(), 1);
  // One controller written two ways, by a name and by its address, at once:
  // still one connection at a time.
  CountingListener named(UniqueLoopback(78));
  ASSERT_TRUE(named.ok());
  {
    TempDir etc;
    etc.Write("hosts", UniqueLoopback(78) + " plc-named.test\n");
    Exporter seeing_hosts(kConfig, {}, {{etc.File("hosts"), "hosts"}});
    ASSERT_TRUE(seeing_hosts.ready()) << seeing_hosts.log();
    std::thread e([&] { first = seeing_hosts.Probe("plc-named.test", "plant", timeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread f([&] { second = seeing_hosts.Probe(UniqueLoopback(78) + ":102", "plant", timeout); });
    e.join();
    f.join();
  }
  EXPECT_GE(named.accepted(), 2) << first.body << second.body;
  EXPECT_EQ(named.most_at_once(), 1);
  // One after the other: the two together took at least both probes' time.
  EXPECT_GE(Now() - start, Sample(first.body, "probe_duration_seconds") +
                               Sample(second.body, "probe_duration_seconds"));

  // The dripping controller holds its probe until the scrape's timeout less
  // the offset, not longer; the simulator's probe meanwhile is not delayed.
  HttpAnswer dead;
  std::thread e([&] {
    dead = exporter.Probe(UniqueLoopback(72), "health", "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const HttpAnswer live = exporter.Probe(sim_address, "health");
  e.join();
  // Had it waited for the dripping probe, it would have taken 1.3 s or more.
  EXPECT_EQ(Sample(live.body, "probe_success"), 1) << live.body;
  EXPECT_LT(live.seconds, 1.0);
  EXPECT_EQ(dead.status, 200);
  EXPECT_EQ(Sample(dead.body, "probe_success"), 0) << dead.body;
  // The probe stops at 1.5 s, as the exporter measures it; the answer is
  // there before Prometheus' own 2 s run out (room for a busy machine).
  EXPECT_LT(Sample(dead.body, "probe_duration_seconds"), 1.6) << dead.body;
  EXPECT_LT(dead.seconds, 1.9) << dead.body;
  // Without the header, the module's timeout (5 s) gives the library more
  // (with a connection bound as long).
  const HttpAnswer patient = exporter.Probe(UniqueLoopback(72), "patient");
  EXPECT_EQ(Sample(patient.body, "probe_success"), 0) << patient.body;
  EXPECT_GT(patient.seconds, 1.6);
  EXPECT_LT(patient.seconds, 5.0);
  EXPECT_EQ(Promtool(dead.body), "");
}

TEST(Exporter, NoMoreProbesAtOnceThanItsConcurrency) {
  CountingListener first_plc(UniqueLoopback(76)), second_plc(UniqueLoopback(77));
  ASSERT_TRUE(first_plc.ok() && second_plc.ok()) << "port 102 needs root";
  Exporter exporter(kConfig, {"--probe.concurrency=1"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const std::string timeout = "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n";
  HttpAnswer first, second;
  const double start = Now();
  std::thread a([&] { first = exporter.Probe(UniqueLoopback(76), "health", timeout); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread b([&] { second = exporter.Probe(UniqueLoopback(77), "health", timeout); });
  a.join();
  b.join();
  EXPECT_GE(first_plc.accepted(), 1);
  EXPECT_GE(second_plc.accepted(), 1);
  // Two controllers, one worker: the second probe waited for the first.
  EXPECT_GE(Now() - start, Sample(first.body, "probe_duration_seconds") +
                               Sample(second.body, "probe_duration_seconds"))
      << first.body << second.body;
  EXPECT_EQ(Promtool(second.body), "");
}

// A controller that accepts the connection and never answers: a socket
// listening on loopback (the system completes the connection whether or
// not anybody accepts it), and the target that names it. Closed with the
// object.
class DeadController {
 public:
  DeadController() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      target_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
  }
  ~DeadController() { close(fd_); }
  DeadController(const DeadController&) = delete;
  DeadController& operator=(const DeadController&) = delete;
  bool ok() const { return !target_.empty(); }
  int fd() const { return fd_; }
  const std::string& target() const { return target_; }

 private:
  int fd_ = -1;
  std::string target_;
};

// Dead controllers (they accept the connection and never answer) hold a
// probe until the connect bound, 3 s: with its default flags the exporter
// starts workers as probes come, so 40 of them at once leave a live
// controller's probe as quick as ever. Once they are over, the workers they
// started end again (here checked each second).
TEST(Exporter, DeadControllersDoNotHoldBackTheLiveOnes) {
  const std::string sim_address = UniqueLoopback(93);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();
  const std::vector<DeadController> dead(40);
  for (const DeadController& controller : dead) ASSERT_TRUE(controller.ok());
  Exporter exporter(kConfig, {"--probe.trim-interval=1"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  Get(exporter.port(), "/metrics");  // answered: every thread but the workers to come runs
  const long threads_idle = exporter.Threads();
  std::vector<std::thread> probes;
  std::vector<HttpAnswer> dead_answers(dead.size());
  for (std::size_t i = 0; i < dead.size(); ++i) {
    probes.emplace_back([&, i] {
      dead_answers[i] =
          exporter.Probe(dead[i].target(), "health", "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
    });
  }
  // Every dead probe runs (none waits for a worker) ...
  double in_flight = 0;
  double workers = 0;
  for (int i = 0; i < 500 && in_flight < 40; ++i) {
    const std::string own = Get(exporter.port(), "/metrics").body;
    in_flight = Sample(own, "qzn_exporter_probes_in_flight");
    workers = Sample(own, "qzn_exporter_probe_workers");
    if (in_flight < 40) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(in_flight, 40);
  EXPECT_GE(workers, 40);
  // ... and the live one is read at once beside them.
  const HttpAnswer live = exporter.Probe(sim_address, "health");
  EXPECT_EQ(Sample(live.body, "probe_success"), 1) << live.body;
  EXPECT_LT(live.seconds, 2.0);
  for (std::thread& probe : probes) probe.join();
  for (const HttpAnswer& answer : dead_answers) {
    EXPECT_EQ(Sample(answer.body, "probe_success"), 0) << answer.body;
    // Bounded by the connect bound (3 s), not by the scrape's 10 s.
    EXPECT_LT(Sample(answer.body, "probe_duration_seconds"), 5.0) << answer.body;
  }
  // Idle, the pool is cut back to the first four within a few intervals:
  // their threads end (a moment after the gauge says so), and a probe finds
  // a worker as before.
  long threads = 0;
  for (int i = 0; i < 600; ++i) {
    workers = Sample(Get(exporter.port(), "/metrics").body, "qzn_exporter_probe_workers");
    threads = exporter.Threads();
    if (workers <= 4 && threads <= threads_idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(workers, 4);
  EXPECT_EQ(threads, threads_idle);
  const HttpAnswer again = exporter.Probe(sim_address, "health");
  EXPECT_EQ(Sample(again.body, "probe_success"), 1) << again.body;
  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_EQ(exporter.status(), 0);
}

TEST(Exporter, HostileClientsGetA4xxOrAreCutOffAndOthersAreServed) {
  const std::string sim_address = UniqueLoopback(81);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok());
  Exporter exporter(kConfig, {"--web.max-connections=200", "--web.read-timeout=2"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  const int port = exporter.port();
  const auto served = [&] {
    return Sample(exporter.Probe(sim_address, "health").body, "probe_success") == 1;
  };

  // A URL and headers far over the limit: 431, at once.
  const HttpAnswer url = Get(port, "/probe?target=" + std::string(100000, 'a') + "&module=health");
  EXPECT_EQ(url.status, 431) << url.head;
  const HttpAnswer headers = Get(port, "/metrics", "X-Big: " + std::string(20000, 'b') + "\r\n");
  EXPECT_EQ(headers.status, 431) << headers.head;
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(Get(port, "/metrics", many).status, 431);
  // Not HTTP at all: 400, and the connection closed.
  const HttpAnswer garbage = Exchange(port, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n");
  EXPECT_EQ(garbage.status, 400) << garbage.head;
  // A request body where none belongs, far too big: 413.
  EXPECT_EQ(Exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                               std::string(100000, 'z'))
                .status,
            413);

  // A client that sends half a request and waits: cut off after the read
  // timeout, and others are served meanwhile.
  const int slow = Connect(port);
  ASSERT_GE(slow, 0);
  ASSERT_GT(send(slow, "GET /metr", 9, MSG_NOSIGNAL), 0);
  EXPECT_TRUE(served());
  pollfd p{slow, POLLIN, 0};
  const double start = Now();
  ASSERT_EQ(poll(&p, 1, 6000), 1);
  char byte;
  EXPECT_LE(recv(slow, &byte, 1, 0), 0);  // closed, nothing sent
  EXPECT_LT(Now() - start, 4);
  close(slow);

  // Two requests in one send (pipelining): both answered, in order.
  const HttpAnswer both = Exchange(port,
                                   "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(both.status, 200) << both.head;
  EXPECT_NE(both.body.find("\r\n\r\nnot found:"), std::string::npos)
      << "the second request unanswered";

  // More connections than allowed, all idle: each new one takes the place
  // of the one idle longest, the descriptors stay bounded, and a scrape is
  // served while the flood holds every connection.
  std::vector<int> flood;
  for (int i = 0; i < 1000; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) flood.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(exporter.OpenFds(), 260) << "open descriptors with 1000 connections";
  EXPECT_TRUE(served()) << "a scrape among idle connections that fill the limit";
  // Those that made room were closed by the exporter.
  int closed = 0;
  for (int fd : flood) {
    pollfd readable{fd, POLLIN, 0};
    char got;
    if (poll(&readable, 1, 0) == 1 && recv(fd, &got, 1, MSG_DONTWAIT) == 0) ++closed;
  }
  EXPECT_GE(closed, 800);
  for (int fd : flood) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(served());
  EXPECT_EQ(Promtool(Get(port, "/metrics").body), "");
}

// Every connection taken and none idle (each waits for a probe of a
// controller that accepts and never answers): a new connection gets a 503
// that says why, at once, and the waiting ones still get their answers.
TEST(Exporter, AConnectionBeyondTheLimitWithNoneIdleGetsA503ThatSaysWhy) {
  const std::vector<DeadController> dead(3);  // the test accepts: it sees each probe start
  for (const DeadController& controller : dead) ASSERT_TRUE(controller.ok());
  // A connect bound of 8 s: Snap7 waits 3 s for the controller's answer.
  Exporter exporter("modules:\n  slow:\n    lists: [health]\n    connect_timeout: 8s\n",
                    {"--web.max-connections=3"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  std::vector<HttpAnswer> answers(dead.size());
  std::vector<std::thread> probes;
  for (std::size_t i = 0; i < dead.size(); ++i) {
    probes.emplace_back([&, i] {
      answers[i] =
          exporter.Probe(dead[i].target(), "slow", "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
    });
  }
  // Each probe has reached its controller, so its connection is not idle.
  // (No ASSERT while the probes' threads run: it would end the program.)
  std::vector<int> held;
  for (const DeadController& controller : dead) {
    pollfd incoming{controller.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&incoming, 1, 10000), 1) << "a probe did not reach its controller";
    if (incoming.revents & POLLIN) held.push_back(accept(controller.fd(), nullptr, nullptr));
  }
  const HttpAnswer refused = Get(exporter.port(), "/metrics");
  EXPECT_EQ(refused.status, 503) << refused.head;
  EXPECT_NE(refused.body.find("too many open connections: all 3 wait for a probe or an answer "
                              "(--web.max-connections)"),
            std::string::npos)
      << refused.body;
  EXPECT_LT(refused.seconds, 2.0);
  for (std::thread& probe : probes) probe.join();
  for (const HttpAnswer& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(Sample(answer.body, "probe_success"), 0) << answer.body;
  }
  // Answered, they made room again; the refusal is counted.
  const HttpAnswer own = Get(exporter.port(), "/metrics");
  EXPECT_EQ(own.status, 200) << own.head;
  EXPECT_EQ(Sample(own.body, "qzn_exporter_http_requests_total{code=\"503\"}"), 1) << own.body;
  for (int fd : held) close(fd);
}

// More than 1024 descriptors open in the exporter (idle HTTP clients): the
// controller's socket gets a descriptor above 1023, which select() cannot
// take. Probes still succeed, and a burst of probes does not bring it down.
TEST(Exporter, ProbesSucceedWithMoreThan1024DescriptorsOpen) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2500 && limit.rlim_max >= 2500) {
    limit.rlim_cur = 2500;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 2500) GTEST_SKIP() << "this process may not hold 1100 connections";
  const std::string sim_address = UniqueLoopback(86);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();
  Exporter exporter(kConfig, {"--web.max-connections=2000", "--probe.concurrency=64"});
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    const int fd = Connect(exporter.port());
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_EQ(idle.size(), 1100u);
  for (int i = 0; i < 500 && exporter.OpenFds() < 1100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(exporter.OpenFds(), 1100);
  const HttpAnswer first = exporter.Probe(sim_address, "health");
  EXPECT_EQ(Sample(first.body, "probe_success"), 1) << first.body;
  // A burst: 64 probes at once, of the simulator and of 63 addresses where
  // nobody listens, each with its socket above 1023.
  std::vector<HttpAnswer> burst(64);
  SideBySide(burst.size(), [&](std::size_t i) {
    burst[i] = exporter.Probe(i == 0 ? sim_address : UniqueLoopback(static_cast<int>(150 + i)),
                              i == 0 ? "health" : "plant",
                              "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
  });
  EXPECT_EQ(Sample(burst[0].body, "probe_success"), 1) << burst[0].body;
  for (const HttpAnswer& answer : burst) EXPECT_EQ(answer.status, 200) << answer.body;
  const HttpAnswer after = exporter.Probe(sim_address, "health");
  EXPECT_EQ(Sample(after.body, "probe_success"), 1) << after.body;
  for (int fd : idle) close(fd);
  EXPECT_EQ(exporter.log().find("level=error"), std::string::npos) << exporter.log();
}

// A log whose reader went away (2>&1 | tee, then tee ends): the next log
// line fails to be written, and the exporter goes on serving.
TEST(Exporter, ALogWhoseReaderWentAwayDoesNotEndIt) {
  TempDir dir;
  dir.Write("qzn-exporter.yml", kConfig);
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  const std::string exe = BinDir() + "/qzn-exporter";
  const std::string config = "--config.file=" + dir.File("qzn-exporter.yml");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(log[1], 2);
    close(log[0]);
    close(log[1]);
    execl(exe.c_str(), exe.c_str(), "--web.listen-address=127.0.0.1:0", config.c_str(),
          "--log.level=debug", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log[1]);
  // The port, from the "listening" line; then nobody reads the log.
  std::string text;
  char buffer[512];
  for (ssize_t n; text.find("listening") == std::string::npos &&
                  (n = read(log[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(log[0]);
  const std::size_t at = text.find("address=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << text;
  const int port = std::atoi(text.c_str() + at + 18);
  // A probe's failure is logged before its answer is given: a write into
  // the broken pipe first.
  const HttpAnswer probe = Get(port, "/probe?target=" + UniqueLoopback(69) + "&module=health",
                               "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(Sample(probe.body, "probe_success"), 0) << probe.body;
  EXPECT_EQ(Get(port, "/metrics").status, 200);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended, status " << status;
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
}

// Its kept Web API sessions that no probe uses are logged out all the same.
TEST(Exporter, EndsOnSigtermWithinASecondOrTwoWhileAProbeWaitsForADeadController) {
  FakePlcScript silent;
  silent.faults[Stage::Szl] = Fault::Silent;
  FakePlc silent_plc(UniqueLoopback(91), silent);
  ASSERT_TRUE(silent_plc.ok());
  TestCpu cpu({});
  ASSERT_TRUE(cpu.ok());
  TempDir dir;
  dir.Write("line1.pw", "Secret-1\n");
  Exporter exporter(kConfig + WebModule(dir, "web", "    lists: [cpu]\n"));
  ASSERT_TRUE(exporter.ready()) << exporter.log();
  EXPECT_EQ(Sample(exporter.Probe("127.0.0.1:" + std::to_string(cpu.port()), "web").body,
                   "probe_success"),
            1);
  std::thread probe([&] { exporter.Probe(UniqueLoopback(91), "health"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // SIGHUP does not end it: it reads the configuration again, also while a
  // probe runs.
  exporter.Signal(SIGHUP);
  EXPECT_TRUE(exporter.WaitForLog("msg=\"configuration reloaded\"")) << exporter.log();
  EXPECT_EQ(Get(exporter.port(), "/").status, 200);
  const double seconds = exporter.Stop();
  probe.join();
  EXPECT_GE(seconds, 0) << "killed";
  EXPECT_LT(seconds, 2.0);
  EXPECT_TRUE(WIFEXITED(exporter.status()) && WEXITSTATUS(exporter.status()) == 0);
  EXPECT_NE(exporter.log().find("msg=\"shutting down\" signal=15"), std::string::npos)
      << exporter.log();
  EXPECT_NE(exporter.log().find("probes_cut_short=some"), std::string::npos) << exporter.log();
  EXPECT_EQ(cpu.Count("logout monitor"), 1);
}

// Answers on their way when SIGTERM comes (a worker hands its answer to
// the connection after the server stopped): the exporter ends cleanly. It
// once aborted in its end ("double free or corruption") about one end in a
// dozen under load: the connection such an answer held was ended after the
// server's bookkeeping it touches.
TEST(Exporter, EndsCleanlyWhileAnswersAreOnTheirWay) {
  const std::string sim_address = UniqueLoopback(97);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << sim.output();
  for (int round = 0; round < 12; ++round) {
    Exporter exporter(kConfig);
    ASSERT_TRUE(exporter.ready()) << exporter.log();
    std::atomic<bool> scraping{true};
    std::vector<std::thread> scrapers;
    for (int i = 0; i < 8; ++i) {
      scrapers.emplace_back([&] {
        while (scraping) exporter.Probe(sim_address, "health");
      });
    }
    // Under load: probes done and more coming.
    for (int i = 0; i < 500; ++i) {
      const double done = Sample(Get(exporter.port(), "/metrics").body,
                                 "qzn_exporter_probes_total{module=\"health\",outcome=\"success\"}");
      if (done >= 20 + round * 5) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = exporter.Stop();
    scraping = false;
    for (std::thread& scraper : scrapers) scraper.join();
    EXPECT_GE(seconds, 0) << "killed";
    ASSERT_TRUE(WIFEXITED(exporter.status()) && WEXITSTATUS(exporter.status()) == 0)
        << "round " << round << ", status " << exporter.status() << "\n" << exporter.log();
  }
}

// A name server that takes queries and never answers, counting them.
class SilentNameServer {
 public:
  explicit SilentNameServer(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~SilentNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd fd = {fd_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char buffer[512];
      if (recv(fd_, buffer, sizeof buffer, 0) > 0) ++queries_;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// A target given by a name whose name server never answers holds its probe
// no longer than the scrape's timeout, like a dead controller: the lookup is
// bounded too, and the worker is free for the next probe at once.
TEST(Exporter, ANameTheResolverNeverAnswersHoldsItsProbeNoLongerThanTheScrapesTimeout) {
  const std::string resolver_address = UniqueLoopback(78);
  SilentNameServer resolver(resolver_address);
  const std::string sim_address = UniqueLoopback(79);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(resolver.ok() && sim.ok()) << "ports 53 and 102 need root";
  TempDir dir;
  // One attempt of 30 s: the system's resolver would hold the probe that long.
  dir.Write("resolv.conf", "nameserver " + resolver_address + "\noptions timeout:30 attempts:1\n");
  Exporter exporter(kConfig, {"--probe.concurrency=1"}, {{dir.File("resolv.conf"), "resolv.conf"}});
  ASSERT_TRUE(exporter.ready()) << "an own mount namespace needs root\n" << exporter.log();

  const std::string timeout = "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const HttpAnswer named = exporter.Probe("press4.plant.example", "health", timeout);
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(Sample(named.body, "probe_success"), 0) << named.body;
    EXPECT_NE(named.body.find("no answer from the name resolver within"), std::string::npos)
        << named.body;
    EXPECT_LT(named.seconds, 1.5) << named.body;
    EXPECT_EQ(Promtool(named.body), "");
    // The only worker is free again although the lookup still waits.
    const HttpAnswer live = exporter.Probe(sim_address, "health");
    EXPECT_EQ(Sample(live.body, "probe_success"), 1) << live.body;
    EXPECT_LT(live.seconds, 1.0);
  }
  EXPECT_GE(resolver.queries(), 1);  // asked, and asked here
  // Lookups still waiting do not hold its end.
  const double seconds = exporter.Stop();
  EXPECT_GE(seconds, 0) << "killed";
  EXPECT_LT(seconds, 2.0);
  EXPECT_TRUE(WIFEXITED(exporter.status()) && WEXITSTATUS(exporter.status()) == 0)
      << exporter.log();
}

// Thousands of probes of good, dead, refusing and hostile controllers, and
// hostile clients beside them: memory and descriptors stay flat.
// QZN_SOAK_SECONDS sets the length (default 150).
TEST(Exporter, SoakKeepsMemoryAndDescriptorsFlat) {
  const double seconds = std::getenv("QZN_SOAK_SECONDS") ? std::atof(std::getenv("QZN_SOAK_SECONDS")) : 150;
  const std::string sim_address = UniqueLoopback(101);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  FakePlcScript refusing;
  refusing.szl_lists[0x0424] = CpuRun();
  refusing.refused_szl_ids = {0x0019};
  FakePlc refusing_plc(UniqueLoopback(102), refusing);
  FakePlcScript garbage;
  garbage.faults[Stage::Szl] = Fault::Raw;
  garbage.raw = Bytes(64, 0x41);
  FakePlc garbage_plc(UniqueLoopback(103), garbage);
  ASSERT_TRUE(sim.ok() && refusing_plc.ok() && garbage_plc.ok());
  Exporter exporter(kConfig);
  ASSERT_TRUE(exporter.ready()) << exporter.log();

  std::atomic<bool> done{false};
  std::atomic<long> probes{0}, bad_answers{0};
  const std::vector<std::pair<std::string, std::string>> targets = {
      {sim_address, "health"}, {sim_address, "plant"}, {UniqueLoopback(102), "plant"},
      {UniqueLoopback(103), "health"}, {UniqueLoopback(104), "health"}};
  std::vector<std::thread> clients;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    clients.emplace_back([&, t] {
      while (!done) {
        const HttpAnswer answer = exporter.Probe(targets[t].first, targets[t].second,
                                                 "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
        ++probes;
        if (answer.status != 200 || Sample(answer.body, "probe_success") < 0) ++bad_answers;
      }
    });
  }
  clients.emplace_back([&] {  // careless clients: half requests, big ones, garbage
    while (!done) {
      const int fd = Connect(exporter.port());
      if (fd >= 0) {
        send(fd, "GET /probe?tar", 14, MSG_NOSIGNAL);
        close(fd);
      }
      Get(exporter.port(), "/probe?target=%zz&module=x");
      Get(exporter.port(), "/metrics", "X-Big: " + std::string(10000, 'b') + "\r\n");
    }
  });
  const double start = Now();
  while (Now() - start < seconds * 0.2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long fds_before = exporter.OpenFds(), rss_before = exporter.RssKib();
  const long probes_before = probes;
  while (Now() - start < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long fds_after = exporter.OpenFds(), rss_after = exporter.RssKib();
  done = true;
  for (std::thread& client : clients) client.join();
  std::printf("soak: %ld probes in %.0f s; after warm-up %ld probes: fds %ld -> %ld, rss %ld -> %ld KiB\n",
              probes.load(), seconds, probes.load() - probes_before, fds_before, fds_after,
              rss_before, rss_after);
  EXPECT_EQ(bad_answers, 0);
  EXPECT_GT(probes - probes_before, 500);
  EXPECT_LE(fds_after, fds_before + 8);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers keep freed memory in quarantine or history: the resident
  // size says nothing there. LeakSanitizer's check at the end does.
#else
  EXPECT_LE(rss_after, rss_before + 2048);
#endif
  // A clean end: status 0, so also no leak under LeakSanitizer.
  EXPECT_GE(exporter.Stop(), 0);
  EXPECT_TRUE(WIFEXITED(exporter.status()) && WEXITSTATUS(exporter.status()) == 0)
      << exporter.log();
}

}  // namespace
}  // namespace qzn::test
