// qzn-exporter: a multi-target Prometheus exporter. Prometheus passes the
// controller in /probe?target=...&module=...; the exporter reads it during
// the scrape and answers its metrics.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporter/config.h"
#include "exporter/log.h"
#include "exporter/http_query.h"
#include "exporter/server.h"
#include "exporter/web_config.h"
#include "exporter/web_face.h"
#include "plc/snap7_api.h"
#include "util/version.h"

namespace {

// The {lists} in this text is a placeholder, not something to print: UsageText puts the list names
// in its place. Print the text through UsageText; its search and its replaced length of 7 depend
// on the placeholder staying in the text exactly as written.
constexpr char kUsage[] =
    "Usage: qzn-exporter [flags]\n"
    "\n"
    "A multi-target Prometheus exporter for Siemens S7 controllers and LOGO!:\n"
    "GET /probe?target=ADDRESS[:PORT]&module=NAME reads one controller with the\n"
    "lists of a module of the configuration file and answers its metrics;\n"
    "GET /metrics answers the exporter's own, /-/healthy and /-/ready 200 while\n"
    "it serves; / lists the recent probes (failures apart from successes), each\n"
    "with its log (/logs?id=N); /probe?...&debug=true answers a probe's log,\n"
    "its metrics and its module as text instead of the metrics. SIGHUP (and\n"
    "POST /-/reload, with --web.enable-lifecycle) reads the configuration file\n"
    "again: a good one serves from then on, a bad one is refused and logged (the\n"
    "reload answers 500 naming what is wrong) and the one in use goes on.\n"
    "\n"
    "The configuration file (YAML) names modules, each with\n"
    "  lists: {lists}\n"
    "  tags: each with name, address, unit, help, metric\n"
    "  rack, slot, type (S7 or LOGO), connection_type (PG, OP, S7 Basic),\n"
    "  local_tsap, remote_tsap, stations, timeout, connect_timeout;\n"
    "  for an S7-1500/1200 over its Web API: access: webapi, user,\n"
    "  password_file, ca_file or ca_fingerprint (or insecure_skip_verify:\n"
    "  true), language; tags by symbolic name (address: '\"Tank\".\"Level\"')\n"
    "and allowed_targets.\n"
    "QZN only reads: its Snap7 library has no function that writes to a\n"
    "controller, stops or starts it or sets its clock, and its Web API client\n"
    "sends only methods that read (README, \"QZN only reads\").\n"
    "Metrics: probe_success, probe_duration_seconds, s7_cpu_state,\n"
    "s7_fault_leds, s7_led_on, s7_memory_bytes, s7_memory_used_ratio,\n"
    "s7_tag_value and more (README, section Prometheus).\n"
    "\n"
    "Flags\n"
    "  --web.listen-address=HOST:PORT  where to listen (default :9716, every\n"
    "                                  interface; keep it inside the monitoring\n"
    "                                  network)\n"
    "  --config.file=PATH              the YAML configuration (default\n"
    "                                  qzn-exporter.yml)\n"
    "  --log.level=LEVEL               debug, info, warn or error (default info)\n"
    "  --probe.concurrency=N           probes running at once at most (default: as\n"
    "                                  many as the descriptor limit leaves beside\n"
    "                                  the connections, 16 to 1024); their workers\n"
    "                                  start as probes come\n"
    "  --probe.queue=N                 probes waiting for a worker at most (default\n"
    "                                  256); beyond, a scrape gets 503 at once\n"
    "  --probe.trim-interval=SECONDS   so often, the workers beyond the most that\n"
    "                                  were busy at once in the interval past\n"
    "                                  (and a quarter) end (default 20)\n"
    "  --probe.timeout-offset=SECONDS  taken from Prometheus' scrape timeout\n"
    "                                  (default 0.5)\n"
    "  --web.max-connections=N         open HTTP connections at most (default 512);\n"
    "                                  when all are open, the one idle longest\n"
    "                                  makes room for a new one; with none idle,\n"
    "                                  the new one gets 503\n"
    "  --web.read-timeout=SECONDS      time a client has to send its request or to\n"
    "                                  take the answer (default 10)\n"
    "  --history.limit=N               successful probes the page at / keeps (default\n"
    "                                  100)\n"
    "  --history.failure-limit=N       failed probes it keeps besides (default 100)\n"
    "  --web.config.file=PATH          TLS, basic authentication and response\n"
    "                                  headers in the exporter-toolkit format\n"
    "                                  (tls_server_config, basic_auth_users with\n"
    "                                  bcrypt hashes, http_server_config.headers),\n"
    "                                  judged as promtool check web-config does;\n"
    "                                  read again when it changes (default: plain\n"
    "                                  HTTP for everyone)\n"
    "  --web.enable-lifecycle          allow POST /-/reload (default: refused with\n"
    "                                  403; SIGHUP reloads either way)\n"
    "  --config.check                  check the configuration file (and the web\n"
    "                                  configuration, when given) and exit: 0 when\n"
    "                                  it is good, 1 naming what is wrong and where\n"
    "  --version                       the version\n"
    "  --help                          this text\n";

// The usage, the list names from the table of readings.
std::string UsageText() {
  std::string lists;
  // Counts only the names and their separators, not the indent, and starts again at 0 after each
  // break, so the limit of 60 applies to each line of names by itself.
  std::size_t line = 0;  // the length of the list's line so far
  for (const std::string& name : qzn::exporter::ListNames()) {
    // The break is decided before the name is added, so a name is never split. With line at 50, a
    // name of 10 characters still fits (60 is not above 60), while one of 11 starts the next line.
    // The test for an empty list keeps a separator from coming before the first name.
    if (!lists.empty() && line + name.size() > 60) {
      // The blanks after the line end are as wide as "  lists: " in the usage text, so continued
      // names stand under the first one.
      lists += ",\n         ";
      line = 0;
    } else if (!lists.empty()) {
      lists += ", ";
    }
    lists += name;
    // The 2 stands for the comma and blank that follow the name, counted even after the last name,
    // where none is written.
    line += name.size() + 2;
  }
  std::string text = kUsage;
  const std::size_t at = text.find("{lists}");
  // 7 is the length of "{lists}". Only the first occurrence is replaced.
  return text.replace(at, 7, lists);
}

// Every value stays text until main has read the whole command line. Defaults therefore pass
// through the same parsing and range checks as given values, and an error message can quote
// exactly what was typed.
struct Flags {
  std::string listen = ":9716";
  std::string config = "qzn-exporter.yml";
  std::string level = "info";
  std::string concurrency;  // empty: from the descriptor limit
  std::string queue = "256";
  std::string offset = "0.5";
  std::string max_connections = "512";
  std::string read_timeout = "10";
  std::string trim_interval = "20";
  std::string history_limit = "100";
  std::string history_failure_limit = "100";
  std::string web_config;  // empty: plain HTTP, no authentication
};

// Reads a whole decimal number between low and high, both included. The value is written even when
// the result is false, so callers may use it only after true. "12x" fails because strtol stops at
// the x; "5000" against 1 to 4096 fails on the range, with 5000 left in value.
bool Number(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol reads nothing from it and leaves end at the
  // terminating zero, which would look like a complete number 0. A number too large for a long
  // comes back as the largest or smallest long, which the ranges used in main exclude.
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Returns the exit status instead of exiting, so main can write "return UsageError(...)". Status 2
// marks a wrong command line; a refused configuration or a failed listen ends with 1.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "qzn-exporter: %s\n\n%s", message.c_str(), UsageText().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qzn::exporter;
  // A log whose reader went away (2>&1 | tee, a restarted journal) must not
  // end the exporter: a failed write is only a lost log line.
  std::signal(SIGPIPE, SIG_IGN);
  Flags flags;
  bool check_only = false;
  bool enable_lifecycle = false;
  // Maps each flag that takes a value to the member of flags it fills. The pointers go into the
  // local flags object, so the parsing loop needs no code per flag; a new flag with a value needs
  // a member and a row here. The two switches without a value are handled in the loop itself.
  const std::pair<const char*, std::string*> kFlags[] = {
      {"--web.listen-address", &flags.listen},     {"--config.file", &flags.config},
      {"--log.level", &flags.level},               {"--probe.concurrency", &flags.concurrency},
      {"--probe.queue", &flags.queue},             {"--probe.trim-interval", &flags.trim_interval},
      {"--probe.timeout-offset", &flags.offset},   {"--web.max-connections", &flags.max_connections},
      {"--web.read-timeout", &flags.read_timeout},
      {"--history.limit", &flags.history_limit},
      {"--history.failure-limit", &flags.history_failure_limit},
      {"--web.config.file", &flags.web_config},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Acts as soon as it is met: arguments after it are not looked at, but an unknown flag before
    // it has already ended the program with status 2.
    if (argument == "--help" || argument == "-h") {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("qzn-exporter %s (%s), revision %s, Snap7 of %s\n", qzn::kVersion,
                  qzn::kVersionDate, qzn::kRevision, qzn::kSnap7Version);
      return 0;
    }
    if (argument == "--config.check") {
      // Only noted here, and carried out after the loop, so that --config.file and
      // --web.config.file count even when they come later on the command line.
      check_only = true;
      continue;
    }
    if (argument == "--web.enable-lifecycle") {
      enable_lifecycle = true;
      continue;
    }
    bool known = false;
    for (const auto& [name, value] : kFlags) {
      // The "=" belongs to the prefix, so a flag is matched by its full name and not by the
      // beginning of a longer one. "--log.level=debug" stores "debug"; "--web.config.file=" stores
      // an empty text. When a flag is given twice, the last value stays.
      const std::string prefix = std::string(name) + "=";
      if (argument.rfind(prefix, 0) == 0) {
        *value = argument.substr(prefix.size());
        known = true;
      } else if (argument == name && i + 1 < argc) {
        *value = argv[++i];
        // The form with a blank takes the next argument as the value, whatever it looks like, and
        // moves i past it. A flag that comes last with no value does not get here and is reported
        // as unknown.
        known = true;
      }
    }
    if (!known) return UsageError("unknown flag '" + argument + "'");
  }
  // The check ends here, before the level, the numbers and the listen address are parsed, so it
  // judges nothing but the two files. No server is made and no port is bound.
  if (check_only) {
    if (!flags.web_config.empty()) {
      try {
        // The web configuration goes first, and a bad one returns at once, so the main
        // configuration is then not reported on. A good one falls through to the check below.
        // Warnings are printed but leave the exit status as it is.
        const WebState web = LoadWebState(flags.web_config);
        for (const std::string& warning : web.config.warnings) {
          std::fprintf(stderr, "%s: warning: %s\n", flags.web_config.c_str(), warning.c_str());
        }
        std::printf("%s: good\n", flags.web_config.c_str());
      } catch (const WebConfigError& failure) {
        std::fprintf(stderr, "%s: %s\n", flags.web_config.c_str(), failure.what());
        return 1;
      }
    }
    try {
      const Config checked = LoadConfig(flags.config);
      for (const std::string& warning : checked.warnings) {
        std::fprintf(stderr, "%s: warning: %s\n", flags.config.c_str(), warning.c_str());
      }
      std::printf("%s: good, %zu modules\n", flags.config.c_str(), checked.modules.size());
      return 0;
    } catch (const ConfigError& failure) {
      std::fprintf(stderr, "%s: %s\n", flags.config.c_str(), failure.what());
      return 1;
    }
  }
  Level level;
  if (!ParseLevel(flags.level, level)) return UsageError("--log.level: '" + flags.level + "'");
  ServerOptions options;
  std::string error;
  if (!ParseListenAddress(flags.listen, options.host, options.port, error)) {
    return UsageError("--web.listen-address: " + error);
  }
  // Shared by all the numeric flags below. It must start at 0: when --probe.concurrency is not
  // given, Number is not called and this 0 becomes probe_workers, meaning "not chosen yet".
  long number = 0;
  if (!flags.concurrency.empty() && !Number(flags.concurrency, 1, 4096, number)) {
    return UsageError("--probe.concurrency: '" + flags.concurrency + "' is no number 1-4096");
  }
  options.probe_workers = static_cast<std::size_t>(number);  // 0 until sized below
  if (!Number(flags.queue, 1, 100000, number)) {
    return UsageError("--probe.queue: '" + flags.queue + "' is no number 1-100000");
  }
  options.max_queued = static_cast<std::size_t>(number);
  if (!Number(flags.trim_interval, 1, 3600, number)) {
    return UsageError("--probe.trim-interval: '" + flags.trim_interval +
                      "' is no number of seconds 1-3600");
  }
  options.trim_interval = std::chrono::seconds(number);
  if (!Number(flags.max_connections, 1, 100000, number)) {
    return UsageError("--web.max-connections: '" + flags.max_connections + "'");
  }
  options.max_connections = static_cast<std::size_t>(number);
  if (!Number(flags.read_timeout, 1, 600, number)) {
    return UsageError("--web.read-timeout: '" + flags.read_timeout + "'");
  }
  options.request_timeout = std::chrono::seconds(number);
  // Unlike the limits above, the two history limits accept 0.
  if (!Number(flags.history_limit, 0, 10000, number)) {
    return UsageError("--history.limit: '" + flags.history_limit + "' is no number 0-10000");
  }
  options.history_limit = static_cast<std::size_t>(number);
  if (!Number(flags.history_failure_limit, 0, 10000, number)) {
    return UsageError("--history.failure-limit: '" + flags.history_failure_limit +
                      "' is no number 0-10000");
  }
  options.history_failure_limit = static_cast<std::size_t>(number);
  char* end = nullptr;
  options.enable_lifecycle = enable_lifecycle;
  options.timeout_offset_seconds = std::strtod(flags.offset.c_str(), &end);
  // strtod leaves end at the first character it could not use, so "0.5s" is refused. An empty text
  // leaves end at the terminating zero and so is tested separately.
  if (flags.offset.empty() || *end != '\0' || options.timeout_offset_seconds < 0 ||
      options.timeout_offset_seconds > 60) {
    return UsageError("--probe.timeout-offset: '" + flags.offset + "'");
  }

  // Made only once the flags are parsed, since it needs the level; errors up to here go to
  // standard error with the usage. It is declared before the server, which is given it, and so is
  // destroyed after it.
  Log log(level);
  // Every HTTP connection and every probe takes a descriptor: the soft
  // limit is raised to the hard one (systemd starts a service with 1024),
  // and the connections are held below what is left for the probes.
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    if (descriptors.rlim_cur < descriptors.rlim_max) {
      descriptors.rlim_cur = descriptors.rlim_max;
      // rlim_cur was already overwritten with the wished value. If raising fails, the limit is
      // read again so that the sums below use the one really in force.
      if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) getrlimit(RLIMIT_NOFILE, &descriptors);
    }
    // Per probe its controller's socket, and a few for the process itself.
    // Unless given, as many probes at once as the descriptors left beside
    // the connections allow, from 16 to 1024 (their workers start as
    // probes come: a dead controller holds one until the connect bound).
    if (options.probe_workers == 0) {
      const rlim_t limit = descriptors.rlim_cur == RLIM_INFINITY ? 1 << 20 : descriptors.rlim_cur;
      const rlim_t taken = options.max_connections + 64;
      // The comparison comes first because rlim_t is unsigned and a negative difference would wrap
      // to a huge number. With 512 connections, taken is 576: a limit of 1024 leaves 448 workers,
      // 4096 leaves 3520, cut to 1024, and 512 leaves 0, raised to 16.
      const rlim_t spare = limit > taken ? limit - taken : 0;
      options.probe_workers = std::clamp<std::size_t>(spare, 16, 1024);
    }
    // A kept Web API session holds four (its socket and its I/O context's
    // three): an eighth of the limit at most.
    const rlim_t limit = descriptors.rlim_cur == RLIM_INFINITY ? 1 << 20 : descriptors.rlim_cur;
    // A limit of 1024 gives 128 sessions, 4096 gives 512; from 8192 on it stays at 1024, and below
    // 128 the lower bound of 16 holds.
    options.max_web_sessions = std::clamp<std::size_t>(limit / 8, 16, 1024);
    // Worked out after probe_workers is settled, since given and computed values both count here.
    const rlim_t reserved = options.probe_workers + 64;
    if (descriptors.rlim_cur != RLIM_INFINITY &&
        options.max_connections + reserved > descriptors.rlim_cur) {
      // At least one connection remains, and the subtraction cannot wrap. With a limit of 1024 and
      // 2000 connections asked, the workers come to 16, reserved to 80 and the connections to 944.
      // With 1000 workers given, reserved is 1064, above the limit, and 1 connection is left.
      const std::size_t fitting =
          descriptors.rlim_cur > reserved + 1 ? descriptors.rlim_cur - reserved : 1;
      log.Write(Level::Warn, "fewer HTTP connections than asked: the descriptor limit",
                {{"max_connections", std::to_string(fitting)},
                 {"descriptor_limit", std::to_string(descriptors.rlim_cur)}});
      options.max_connections = fitting;
    }
  }
  // Reached with 0 only when getrlimit failed and no concurrency was given; the block above
  // otherwise sets at least 16.
  if (options.probe_workers == 0) options.probe_workers = 16;  // no limit known
  Config config;
  try {
    // Loaded before the server is made, so a bad file ends the start with status 1 before any port
    // is opened.
    config = LoadConfig(flags.config);
    for (const std::string& warning : config.warnings) {
      log.Write(Level::Warn, "configuration", {{"file", flags.config}, {"warning", warning}});
    }
  } catch (const ConfigError& failure) {
    log.Write(Level::Error, "configuration refused",
              {{"file", flags.config}, {"error", failure.what()}});
    return 1;
  }
  options.config_file = flags.config;
  options.web_config_file = flags.web_config;
  // An optional lets the server be constructed inside the try block, where a refused web
  // configuration is caught, and still live until the end of main.
  std::optional<Server> made;
  try {
    // The configuration is moved into the server, so config must not be read after this line. The
    // options have to be complete by now, including the limits adjusted above.
    made.emplace(std::move(config), options, qzn::Snap7Library(), log);
  } catch (const WebConfigError& failure) {
    log.Write(Level::Error, "web configuration refused",
              {{"file", flags.web_config}, {"error", failure.what()}});
    return 1;
  }
  Server& server = *made;
  if (!server.Listen(error)) {
    log.Write(Level::Error, "cannot listen", {{"error", error}});
    return 1;
  }
  // Holds main here for as long as the server serves; what follows is the shutdown.
  server.Run();
  // A probe of a dead controller may hold its worker until its deadline:
  // the process does not wait for it longer than a second.
  const bool idle = server.WaitIdle(std::chrono::milliseconds(1000));
  // WaitIdle tells only whether all probes ended within the second, not how many were left, hence
  // "some" instead of a number.
  log.Write(Level::Info, "stopped", {{"probes_cut_short", idle ? "0" : "some"}});
  if (!idle) {
    // The kept Web API sessions no probe uses are logged out all the same:
    // each holds one of its CPU's few sessions until the CPU ends it.
    server.EndSessions();
    // Ends the process without running destructors or exit handlers, so the server is not torn
    // down while a probe still uses it. The status is 0, as after a stop with no probe left.
    std::_Exit(0);
  }
  // With every probe finished, the normal return destroys the server first and then the log.
  return 0;
}
