#include "exporter/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <optional>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "exporter/metrics.h"
#include "exporter/web_sessions.h"
#include "plc/address.h"
#include "run/probe.h"
#include "run/web_access.h"
#include "util/convert.h"
#include "util/version.h"

namespace qzn::exporter {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 8192;  // request line and headers together
constexpr char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

// The process's own figures, from /proc (Linux).
struct ProcessFigures {
  double cpu_seconds = 0, resident_bytes = 0, virtual_bytes = 0, open_fds = 0, max_fds = 0;
};

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field.push_back(text[i]);
      }
    }
    // Fields from the state (3rd of the line): utime 14, stime 15, vsize 23,
    // rss 24, counted from 1 over the whole line.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (fields.size() > 21) {
      figures.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
      figures.virtual_bytes = std::stod(fields[20]);
      figures.resident_bytes = std::stod(fields[21]) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') figures.open_fds += 1;
    }
    closedir(dir);
    figures.open_fds -= 1;  // the directory's own
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.max_fds = static_cast<double>(limit.rlim_cur);
  return figures;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ServerOptions& options, std::string& error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "'" + text + "' is no host:port";
    return false;
  }
  const std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    error = "'" + port + "' is no port";
    return false;
  }
  beast::error_code ec;
  const std::string address = host.empty() ? "0.0.0.0" : host;
  net::ip::make_address(address, ec);
  if (ec) {
    error = "'" + host + "' is no IP address to listen on";
    return false;
  }
  options.host = address;
  options.port = static_cast<unsigned short>(std::stoi(port));
  return true;
}

std::optional<std::string> QueryValue(const std::string& query, const std::string& key,
                                      std::string& error) {
  std::optional<std::string> found;
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view pair(query.data() + at, end - at);
    const std::size_t equals = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, equals), name) ||
        (equals != std::string_view::npos && !PercentDecode(pair.substr(equals + 1), value))) {
      error = "malformed percent-encoding in the query";
      return std::nullopt;
    }
    if (name == key) {
      if (found) {
        error = "'" + key + "' given twice";
        return std::nullopt;
      }
      found = value;
    }
    at = end + 1;
  }
  return found;
}

// ---- Probes: a pool of workers, one probe at a time per target ---------------

namespace {

// The configuration in use, and which one it is: each reload counts up.
struct LoadedConfig {
  Config config;
  std::uint64_t generation = 0;
};

struct ProbeJob {
  std::string target;
  std::shared_ptr<const LoadedConfig> loaded;  // holds the module while it runs
  const Module* module = nullptr;
  Clock::time_point deadline;
  bool debug = false;  // answered with its log, its metrics and its module
  // Everyone waiting for this probe's answer (a second scrape of the same
  // target and module shares it).
  std::vector<std::function<void(const std::string&)>> waiters;
};

// Figures of the exporter itself, for /metrics.
struct OwnFigures {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, double> probes;  // (module, outcome) -> count
  std::map<std::string, std::pair<double, double>> durations;    // module -> (sum, count)
  std::map<int, double> requests;                                // HTTP status -> count
  std::atomic<int> in_flight{0};
  std::atomic<int> workers{0};
  std::atomic<int> queued{0};
  std::atomic<int> connections{0};
  double start_time = 0;
  // The last reload (the configuration read at start counts as one that
  // succeeded): whether it succeeded, and when the last one did.
  bool reload_successful = true;
  double reload_success_time = 0;
};

}  // namespace

// Now, in seconds since the epoch.
static double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Text for HTML: &, <, >, " and ' escaped, control characters as '?'.
static std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    }
  }
  return out;
}

// A query value: every byte but letters, digits and -._~ percent-encoded.
static std::string QueryEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

// Seconds since the epoch as "2026-12-18 09:30:05".
static std::string UtcText(double seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// A host name in lower case (names are the same in any case).
static std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Workers started at once, and kept however idle.
constexpr std::size_t kFirstWorkers = 4;

struct Server::Impl {
  Impl(Config c, ServerOptions o, const Snap7Api& a, Log& l)
      : loaded(std::make_shared<const LoadedConfig>(LoadedConfig{std::move(c), 0})),
        options(std::move(o)),
        api(a),
        log(l),
        acceptor(net::make_strand(io)) {
    figures.start_time = EpochSeconds();
    figures.reload_success_time = figures.start_time;
    web_sessions.OnNoRoom(
        [this](const std::string& text) { log.Write(Level::Warn, "web api sessions", {{"problem", text}}); });
  }

  // Swapped whole by a reload; a probe keeps the one it began with.
  std::mutex config_mutex;
  std::shared_ptr<const LoadedConfig> loaded;
  ServerOptions options;
  const Snap7Api& api;
  Log& log;
  OwnFigures figures;

  // The probes: per target, the one running first, then those waiting.
  std::mutex probe_mutex;
  std::condition_variable probe_ready;
  std::condition_variable probe_idle;
  std::map<std::string, std::deque<std::shared_ptr<ProbeJob>>> by_target;
  std::deque<std::shared_ptr<ProbeJob>> ready;
  std::size_t waiting = 0;
  bool stopping = false;
  // Workers are started as probes need them, up to options.probe_workers:
  // a probe holds its worker while it waits for its controller (a dead one
  // until the connect bound), so the pool grows with the probes in flight,
  // not with the targets. Every options.trim_interval the pool is cut back
  // to the most that were busy at once in the interval past, and a quarter
  // more: the workers a burst started end again, so memory follows the load
  // rather than its highest peak.
  std::map<std::thread::id, std::thread> workers;
  std::thread ended_worker;      // the last to end: joined by the next one, or at the end
  std::size_t idle_workers = 0;  // waiting for a job
  std::size_t busy_most = 0;     // most workers busy at once in this interval
  std::size_t to_end = 0;        // idle workers asked to end
  Clock::time_point trim_at = Clock::now() + options.trim_interval;
  bool worker_start_failed = false;
  // The controllers' addresses (IPv4:port) a probe runs against now: a
  // target written two ways (a name and its address) is still one
  // controller, reached by one probe at a time.
  std::set<std::string> leased;
  std::condition_variable lease_returned;

  // The Web API sessions kept between probes (web_sessions.h).
  WebSessions web_sessions{options.max_web_sessions};

  std::shared_ptr<const LoadedConfig> Loaded() {
    std::lock_guard<std::mutex> lock(config_mutex);
    return loaded;
  }

  // Reads the configuration file again (POST /-/reload, SIGHUP): a good one
  // serves the probes from now on, a bad one is refused and logged, and the
  // one in use goes on serving. Kept Web API sessions of modules whose
  // access changed are logged out; the others serve on.
  bool Reload(std::string& error) {
    if (options.config_file.empty()) {
      error = "no configuration file to read again";
      return false;
    }
    std::shared_ptr<const LoadedConfig> fresh;
    try {
      Config config = LoadConfig(options.config_file);
      for (const std::string& warning : config.warnings) {
        log.Write(Level::Warn, "configuration",
                  {{"file", options.config_file}, {"warning", warning}});
      }
      std::lock_guard<std::mutex> lock(config_mutex);
      fresh = std::make_shared<const LoadedConfig>(
          LoadedConfig{std::move(config), loaded->generation + 1});
      loaded = fresh;
    } catch (const ConfigError& failure) {
      error = failure.what();
      log.Write(Level::Error, "configuration reload refused; the one in use goes on",
                {{"file", options.config_file}, {"error", error}});
      std::lock_guard<std::mutex> lock(figures.mutex);
      figures.reload_successful = false;
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(figures.mutex);
      figures.reload_successful = true;
      figures.reload_success_time = EpochSeconds();
    }
    log.Write(Level::Info, "configuration reloaded",
              {{"file", options.config_file},
               {"modules", std::to_string(fresh->config.modules.size())}});
    web_sessions.Reloaded(fresh->config);
    return true;
  }

  // Queues a probe; false when too many wait already.
  bool Submit(const std::string& target, std::shared_ptr<const LoadedConfig> config,
              const Module& module, Clock::time_point deadline, bool debug,
              std::function<void(const std::string&)> done) {
    std::lock_guard<std::mutex> lock(probe_mutex);
    if (stopping) return false;
    auto& queue = by_target[target];
    for (const auto& job : queue) {
      if (job->module == &module && job->debug == debug) {  // the same probe: share its answer
        job->waiters.push_back(std::move(done));
        return true;
      }
    }
    if (waiting >= options.max_queued) {
      if (queue.empty()) by_target.erase(target);
      return false;
    }
    auto job = std::make_shared<ProbeJob>();
    job->target = target;
    job->loaded = std::move(config);
    job->module = &module;
    job->deadline = deadline;
    job->debug = debug;
    job->waiters.push_back(std::move(done));
    queue.push_back(job);
    ++waiting;
    figures.queued = static_cast<int>(waiting);
    if (queue.size() == 1) MakeReady(job);
    return true;
  }

  // A job whose target is free goes to a worker: an idle one, or one started
  // for it while fewer than the most run. With probe_mutex held.
  void MakeReady(const std::shared_ptr<ProbeJob>& job) {
    ready.push_back(job);
    if (ready.size() > idle_workers) {
      to_end = 0;  // the load is back
      if (workers.size() < options.probe_workers) StartWorker();
    }
    probe_ready.notify_one();
  }

  // With probe_mutex held.
  void StartWorker() {
    if (worker_start_failed) return;
    try {
      std::thread worker([this] { Work(); });
      const std::thread::id id = worker.get_id();
      workers.emplace(id, std::move(worker));
      figures.workers = static_cast<int>(workers.size());
    } catch (const std::system_error& error) {
      // The system gives no more threads: the started ones serve.
      worker_start_failed = true;
      log.Write(Level::Warn, "no more probe workers: the system refused a thread",
                {{"workers", std::to_string(workers.size())}, {"error", error.what()}});
    }
  }

  // With probe_mutex held: once the interval is over, the idle workers
  // beyond the most busy at once in it (and a quarter more, and never fewer
  // than the first few) are asked to end.
  void Trim(Clock::time_point now) {
    if (now < trim_at) return;
    const std::size_t keep = std::max(kFirstWorkers, busy_most + busy_most / 4 + 1);
    to_end = workers.size() > keep ? std::min(workers.size() - keep, idle_workers) : 0;
    busy_most = workers.size() - idle_workers;
    trim_at = now + options.trim_interval;
    if (to_end > 0) probe_ready.notify_all();
  }

  void Work() {
    for (;;) {
      std::shared_ptr<ProbeJob> job;
      {
        std::unique_lock<std::mutex> lock(probe_mutex);
        ++idle_workers;
        while (!stopping && ready.empty() && to_end == 0) {
          if (probe_ready.wait_until(lock, trim_at) == std::cv_status::timeout) {
            Trim(Clock::now());
          }
        }
        --idle_workers;
        if (stopping) return;
        if (ready.empty()) {
          // Asked to end: the thread of the one that ended before is
          // joined (it has left this function), this one waits for the next.
          --to_end;
          std::thread before = std::move(ended_worker);
          const auto self = workers.find(std::this_thread::get_id());
          ended_worker = std::move(self->second);
          workers.erase(self);
          figures.workers = static_cast<int>(workers.size());
          lock.unlock();
          if (before.joinable()) before.join();
          return;
        }
        job = ready.front();
        ready.pop_front();
        --waiting;
        figures.queued = static_cast<int>(waiting);
        busy_most = std::max(busy_most, workers.size() - idle_workers);
        Trim(Clock::now());
      }
      ++figures.in_flight;
      const std::string answer = RunOne(*job);
      std::vector<std::function<void(const std::string&)>> waiters;
      {
        std::lock_guard<std::mutex> lock(probe_mutex);
        --figures.in_flight;
        auto& queue = by_target[job->target];
        queue.pop_front();
        if (queue.empty()) {
          by_target.erase(job->target);
        } else {
          MakeReady(queue.front());
        }
        waiters.swap(job->waiters);
        probe_idle.notify_all();
      }
      for (const auto& waiter : waiters) waiter(answer);
    }
  }

  // The addresses the target stands for, taken for its probe once no other
  // probe runs against any of them. A name is resolved here, once, within
  // the probe's time: the probe connects to what it resolved to, or reports
  // why it resolved to nothing, without asking the resolver again. Waiting
  // ends at the deadline; the probe then finds no time left.
  std::vector<std::string> Lease(ConnectionSettings& settings, Clock::time_point deadline) {
    const std::optional<PlcAddress>& address = settings.parsed_address;
    if (!address) return {};
    std::vector<std::string> ips = {address->host};
    if (address->is_name) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return {};
      std::string error;
      ips = ResolvePlcAddress(*address, error, left);
      settings.resolved = ips;
      settings.resolve_error = error;
    }
    std::vector<std::string> keys;
    for (const std::string& ip : ips) keys.push_back(ip + ":" + std::to_string(address->port));
    std::unique_lock<std::mutex> lock(probe_mutex);
    const auto free = [&] {
      for (const std::string& key : keys) {
        if (leased.count(key) != 0) return false;
      }
      return true;
    };
    if (!lease_returned.wait_until(lock, deadline, [&] { return stopping || free(); }) ||
        !free()) {
      return {};
    }
    leased.insert(keys.begin(), keys.end());
    return keys;
  }

  void Return(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    {
      std::lock_guard<std::mutex> lock(probe_mutex);
      for (const std::string& key : keys) leased.erase(key);
    }
    lease_returned.notify_all();
  }

  std::string RunOne(const ProbeJob& job) {
    const Module& module = *job.module;
    const auto start = Clock::now();
    const double started_at = EpochSeconds();
    ProbeMetrics metrics;
    metrics.UseTags(&module.plan.tags);
    // Its steps for the page of recent probes (unless it keeps none); every
    // trace line too when asked for its debug answer.
    if (job.debug || options.history_limit > 0 || options.history_failure_limit > 0) {
      metrics.KeepLog(job.debug);
    }
    if (start >= job.deadline) {
      metrics.NotRun("the scrape's time was up before a worker was free");
    } else {
      ProbePlan plan = module.plan;
      plan.settings.SetAddress(job.target, "target");
      const std::vector<std::string> leased_keys = Lease(plan.settings, job.deadline);
      try {
        if (plan.web && plan.settings.parsed_address) {
          // The CPU's Web API (the target names its port: see Probe), through
          // the session kept for the module at the CPU's address, whatever
          // the spelling (a name in any case, or its address).
          const PlcAddress& address = *plan.settings.parsed_address;
          plan.web->host = address.is_name ? Lowercase(address.host) : address.host;
          plan.web->port = WebApiPort(address);
          const std::string cpu = leased_keys.empty()
                                      ? plan.web->host + ":" + std::to_string(plan.web->port)
                                      : leased_keys.front();
          std::string refused;
          std::shared_ptr<web::KeptSession> kept =
              web_sessions.For(module.name, cpu, *plan.web, refused);
          if (!kept) {
            metrics.NotRun(refused);
          } else if (kept->Take(job.deadline)) {
            {
              // Given back also when the probe throws.
              struct GiveBack {
                web::KeptSession& kept;
                ~GiveBack() { kept.Give(); }
              } give_back{*kept};
              kept->client.SetHost(plan.web->host);
              RunWebProbe(plan, job.deadline, metrics, kept.get());
            }
            web_sessions.Done(module.name, cpu, kept);
          } else {
            metrics.NotRun("the CPU's Web API session was busy until the scrape's deadline");
          }
        } else {
          RunProbe(api, plan, job.deadline, metrics);
        }
      } catch (const std::exception& error) {
        metrics.NotRun(error.what());
      }
      Return(leased_keys);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool success = metrics.Success();
    {
      std::lock_guard<std::mutex> lock(figures.mutex);
      figures.probes[{module.name, success ? "success" : "failure"}] += 1;
      auto& duration = figures.durations[module.name];
      duration.first += seconds;
      duration.second += 1;
    }
    if (success) {
      log.Write(Level::Debug, "probe succeeded",
                {{"target", job.target}, {"module", module.name},
                 {"duration_seconds", std::to_string(seconds)}});
    } else {
      // Debug, as the answer says it already: a plant with a dead
      // controller would otherwise log it at every scrape.
      log.Write(Level::Debug, "probe failed",
                {{"target", job.target}, {"module", module.name},
                 {"duration_seconds", std::to_string(seconds)},
                 {"reason", metrics.FailureReason()}});
    }
    const std::string text = metrics.Text(seconds);
    Remember(RecentProbe{0, started_at, job.target, module.name, seconds, success,
                         metrics.FailureReason(), metrics.log()});
    if (!job.debug) return text;
    // As blackbox_exporter answers debug=true: the log, the metrics, the
    // module.
    return "Logs for the probe:\n" + metrics.log() +
           (success ? "Probe succeeded" : "Probe failed: " + metrics.FailureReason()) +
           ", duration_seconds=" + std::to_string(seconds) +
           "\n\n\n\nMetrics that would have been returned:\n" + text +
           "\n\n\nModule configuration:\n" + ModuleText(module);
  }

  // The recent probes (the page at /): the last successes and, apart from
  // them, the last failures, so successes do not push a failure out. Each
  // with its log (cut to 16 KiB).
  struct RecentProbe {
    std::uint64_t id;
    double at;  // seconds since the epoch
    std::string target, module;
    double seconds;
    bool success;
    std::string reason, log;
  };
  std::mutex history_mutex;
  std::deque<RecentProbe> recent_successes, recent_failures;
  std::uint64_t next_probe_id = 1;

  void Remember(RecentProbe probe) {
    constexpr std::size_t kMaxKeptLog = 16 * 1024;
    if (probe.log.size() > kMaxKeptLog) {
      probe.log.resize(kMaxKeptLog);
      probe.log += "\n(cut: the whole log is in the answer of debug=true)\n";
    }
    std::lock_guard<std::mutex> lock(history_mutex);
    probe.id = next_probe_id++;
    std::deque<RecentProbe>& kept = probe.success ? recent_successes : recent_failures;
    const std::size_t most = probe.success ? options.history_limit : options.history_failure_limit;
    if (most == 0) return;
    kept.push_back(std::move(probe));
    while (kept.size() > most) kept.pop_front();
  }

  // The log of a recent probe, absent when it left the history.
  std::optional<std::string> RecentLog(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(history_mutex);
    for (const std::deque<RecentProbe>* kept : {&recent_successes, &recent_failures}) {
      for (const RecentProbe& probe : *kept) {
        if (probe.id == id) {
          return "Probe " + std::to_string(id) + " of " + probe.target + ", module " +
                 probe.module + ": " + (probe.success ? "succeeded" : "failed: " + probe.reason) +
                 "\n\n" + probe.log;
        }
      }
    }
    return std::nullopt;
  }

  // The page at /: what it serves and the recent probes, failures first.
  std::string Page() {
    std::string html =
        "<!DOCTYPE html>\n<html><head><title>QZN exporter</title></head><body>\n"
        "<h1>QZN exporter</h1>\n<p>Siemens S7 controllers and LOGO! for Prometheus.</p>\n"
        "<ul><li><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</li>\n"
        "<li>/probe?target=ADDRESS[:PORT]&amp;module=NAME: one probe of a controller</li>"
        "</ul>\n";
    std::lock_guard<std::mutex> lock(history_mutex);
    const auto table = [&html](const char* title, const std::deque<RecentProbe>& probes) {
      html += "<h2>" + std::string(title) + "</h2>\n";
      if (probes.empty()) {
        html += "<p>none</p>\n";
        return;
      }
      html += "<table border=\"1\" cellpadding=\"3\"><tr><th>time (UTC)</th><th>module</th>"
              "<th>target</th><th>result</th><th>seconds</th><th>reason</th><th>log</th>"
              "<th>debug</th></tr>\n";
      for (auto it = probes.rbegin(); it != probes.rend(); ++it) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", it->seconds);
        const std::string debug = "/probe?target=" + QueryEscaped(it->target) +
                                  "&module=" + QueryEscaped(it->module) + "&debug=true";
        html += "<tr><td>" + UtcText(it->at) + "</td><td>" + HtmlEscaped(it->module) +
                "</td><td>" + HtmlEscaped(it->target) + "</td><td>" +
                (it->success ? "success" : "<b>failure</b>") + "</td><td>" + seconds +
                "</td><td>" + HtmlEscaped(it->reason) + "</td><td><a href=\"/logs?id=" +
                std::to_string(it->id) + "\">log</a></td><td><a href=\"" + HtmlEscaped(debug) +
                "\">probe again</a></td></tr>\n";
      }
      html += "</table>\n";
    };
    table("Recent failed probes", recent_failures);
    table("Recent successful probes", recent_successes);
    return html + "</body></html>\n";
  }

  std::string OwnMetrics() {
    Exposition out;
    {
      std::lock_guard<std::mutex> lock(figures.mutex);
      for (const auto& [key, count] : figures.probes) {
        out.Add("qzn_exporter_probes_total", "Probes run, by module and outcome", "counter",
                Labels({{"module", key.first}, {"outcome", key.second}}), count);
      }
      for (const auto& [module, duration] : figures.durations) {
        const std::string labels = Labels({{"module", module}});
        out.Add("qzn_exporter_probe_duration_seconds", "Time the probes took, by module",
                "summary", labels, duration.first, "_sum");
        out.Add("qzn_exporter_probe_duration_seconds", "Time the probes took, by module",
                "summary", labels, duration.second, "_count");
      }
      for (const auto& [code, count] : figures.requests) {
        out.Add("qzn_exporter_http_requests_total", "HTTP requests answered, by status code",
                "counter", Labels({{"code", std::to_string(code)}}), count);
      }
      out.Add("qzn_exporter_config_last_reload_successful",
              "Whether the last reload of the configuration succeeded (1) or was refused (0)",
              "gauge", "", figures.reload_successful ? 1 : 0);
      out.Add("qzn_exporter_config_last_reload_success_timestamp_seconds",
              "When the configuration was last read successfully (at start or by a reload)",
              "gauge", "", figures.reload_success_time);
    }
    out.Add("qzn_exporter_probes_in_flight", "Probes running now", "gauge", "",
            figures.in_flight.load());
    out.Add("qzn_exporter_probes_queued", "Probes waiting for a worker or for their target",
            "gauge", "", figures.queued.load());
    out.Add("qzn_exporter_probe_workers",
            "Probe workers running (they start as probes need them and end when fewer are needed)",
            "gauge", "", figures.workers.load());
    out.Add("qzn_exporter_http_connections", "Open HTTP connections", "gauge", "",
            figures.connections.load());
    out.Add("qzn_exporter_build_info", "The exporter's version, its source revision and its Snap7",
            "gauge",
            Labels({{"version", kVersion}, {"revision", kRevision}, {"snap7", kSnap7Version}}), 1);
    const ProcessFigures process = ReadProcessFigures();
    out.Add("process_cpu_seconds_total", "User and system CPU time spent", "counter", "",
            process.cpu_seconds);
    out.Add("process_resident_memory_bytes", "Resident memory size", "gauge", "",
            process.resident_bytes);
    out.Add("process_virtual_memory_bytes", "Virtual memory size", "gauge", "",
            process.virtual_bytes);
    out.Add("process_open_fds", "Open file descriptors", "gauge", "", process.open_fds);
    out.Add("process_max_fds", "Limit of open file descriptors", "gauge", "", process.max_fds);
    out.Add("process_start_time_seconds", "Start time since the epoch", "gauge", "",
            figures.start_time);
    return out.Text();
  }

  void CountRequest(int status) {
    std::lock_guard<std::mutex> lock(figures.mutex);
    figures.requests[status] += 1;
  }

  // Connections waiting for a request (one that has sent nothing yet, or
  // kept alive between requests), oldest first, each with how to close it.
  // When all connections are taken, the oldest idle one makes room: idle
  // connections cannot lock out a scrape.
  std::mutex idle_mutex;
  std::map<std::uint64_t, std::function<void()>> idle;
  std::uint64_t next_idle = 0;

  std::uint64_t MarkIdle(std::function<void()> close) {
    std::lock_guard<std::mutex> lock(idle_mutex);
    idle.emplace(++next_idle, std::move(close));
    return next_idle;
  }
  void Unmark(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(idle_mutex);
    idle.erase(id);
  }
  // Closes the oldest idle connection; false when none is idle.
  bool CloseOldestIdle() {
    // Taken out of the map as its node (GCC 10 takes a moved std::function
    // for one that may be used uninitialized).
    decltype(idle)::node_type oldest;
    {
      std::lock_guard<std::mutex> lock(idle_mutex);
      if (idle.empty()) return false;
      oldest = idle.extract(idle.begin());
    }
    oldest.mapped()();
    return true;
  }

  void Accept();
  void Refuse(tcp::socket& socket);

  // Last, so destroyed first: a probe's answer can still be queued in the
  // context when the server ends (its worker posted it after the context
  // stopped), and the connection it holds is ended with it, touching the
  // figures and the idle connections above, which are still there then.
  // (Connections that wait for a probe that never ran are ended before,
  // by ~Server, while the context is there.)
  net::io_context io;
  // On a strand of its own: the context runs on two threads, and the
  // acceptor's next accept and its close at the end must not meet.
  tcp::acceptor acceptor;
};

// ---- HTTP --------------------------------------------------------------------

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server) {
    ++server_.figures.connections;
  }
  ~Session() {
    if (idle_id_ != 0) server_.Unmark(idle_id_);
    --server_.figures.connections;
  }

  void Start() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Session::Read, shared_from_this()));
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(4096);
    // What the buffer holds after the last request is the next one (a
    // pipelining client's): it stays.
    stream_.expires_after(server_.options.request_timeout);
    // Waiting for a request: idle, the first to go when connections run out.
    std::weak_ptr<Session> weak = shared_from_this();
    idle_id_ = server_.MarkIdle([weak, executor = stream_.get_executor()] {
      net::post(executor, [weak] {
        if (const std::shared_ptr<Session> self = weak.lock()) self->Close();
      });
    });
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    server_.Unmark(idle_id_);
    idle_id_ = 0;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      Close();
      return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Answer(431, "text/plain", "request line and headers over " +
                                    std::to_string(kHeaderLimit) + " bytes\n", false);
      return;
    }
    if (ec == http::error::body_limit) {
      Answer(413, "text/plain", "request body too large\n", false);
      return;
    }
    if (ec) {
      Answer(400, "text/plain", "malformed request: " + ec.message() + "\n", false);
      return;
    }
    Handle(parser_->get());
  }

  void Handle(const http::request<http::string_body>& request) {
    keep_alive_ = request.keep_alive();
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    if (path == "/-/reload") {
      // As Prometheus: POST (or PUT) reads the configuration file again.
      if (!server_.options.enable_lifecycle) {
        Answer(403, "text/plain",
               "reload over HTTP is not enabled (--web.enable-lifecycle); SIGHUP reloads\n",
               keep_alive_);
        return;
      }
      if (request.method() != http::verb::post && request.method() != http::verb::put) {
        Answer(405, "text/plain", "only POST\n", keep_alive_);
        return;
      }
      std::string error;
      if (server_.Reload(error)) {
        Answer(200, "text/plain", "reloaded\n", keep_alive_);
      } else {
        Answer(500, "text/plain",
               "configuration refused, the one in use goes on: " + error + "\n", keep_alive_);
      }
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      Answer(405, "text/plain", "only GET\n", keep_alive_);
      return;
    }
    head_ = request.method() == http::verb::head;
    if (path == "/") {
      Answer(200, "text/html; charset=utf-8", server_.Page(), keep_alive_);
    } else if (path == "/logs") {
      std::string error;
      const std::optional<std::string> id = QueryValue(query, "id", error);
      const std::optional<std::int32_t> number = id ? TextToInt(*id) : std::nullopt;
      const std::optional<std::string> log =
          number && *number > 0 ? server_.RecentLog(static_cast<std::uint64_t>(*number))
                                : std::nullopt;
      if (log) {
        Answer(200, "text/plain; charset=utf-8", *log, keep_alive_);
      } else {
        Answer(404, "text/plain", "no such probe among the recent ones (/logs?id=N, N from /)\n",
               keep_alive_);
      }
    } else if (path == "/metrics") {
      Answer(200, kExposition, server_.OwnMetrics(), keep_alive_);
    } else if (path == "/-/healthy" || path == "/-/ready") {
      // Serving: a configuration is in use (a bad reload keeps the last
      // good one), the server answers.
      Answer(200, "text/plain", path == "/-/healthy" ? "Healthy\n" : "Ready\n", keep_alive_);
    } else if (path == "/probe") {
      Probe(request, query);
    } else {
      Answer(404, "text/plain",
             "not found: /, /metrics, /probe, /logs, /-/healthy and /-/ready are\n",
             keep_alive_);
    }
  }

  void Probe(const http::request<http::string_body>& request, const std::string& query) {
    std::string error;
    const std::optional<std::string> target = QueryValue(query, "target", error);
    const std::optional<std::string> module_name =
        error.empty() ? QueryValue(query, "module", error) : std::nullopt;
    if (!error.empty()) {
      Answer(400, "text/plain", error + "\n", keep_alive_);
      return;
    }
    if (!target || target->empty()) {
      Answer(400, "text/plain", "target parameter is missing\n", keep_alive_);
      return;
    }
    if (!module_name || module_name->empty()) {
      Answer(400, "text/plain", "module parameter is missing\n", keep_alive_);
      return;
    }
    const std::optional<std::string> debug_value = QueryValue(query, "debug", error);
    if (!error.empty() || (debug_value && *debug_value != "true" && *debug_value != "false")) {
      Answer(400, "text/plain", "debug parameter is neither true nor false\n", keep_alive_);
      return;
    }
    const bool debug = debug_value && *debug_value == "true";
    std::shared_ptr<const LoadedConfig> loaded = server_.Loaded();
    const Config& config = loaded->config;
    const auto module = config.modules.find(*module_name);
    if (module == config.modules.end()) {
      Answer(400, "text/plain", "unknown module '" + Printable(*module_name) + "'\n", keep_alive_);
      return;
    }
    const std::optional<PlcAddress> address = ParsePlcAddress(*target, error);
    if (!address) {
      Answer(400, "text/plain", "target '" + Printable(*target) + "': " + error + "\n",
             keep_alive_);
      return;
    }
    if (!TargetAllowed(config, address->host)) {
      Answer(403, "text/plain",
             "target '" + Printable(*target) + "' is not in allowed_targets\n", keep_alive_);
      return;
    }
    // The scrape's own timeout, less the offset, bounds the probe; the
    // module's timeout when Prometheus sends none, and at most.
    auto timeout = std::chrono::duration<double>(module->second.timeout);
    const auto header = request.find("X-Prometheus-Scrape-Timeout-Seconds");
    if (header != request.end()) {
      char* end = nullptr;
      const std::string text(header->value());
      const double seconds = std::strtod(text.c_str(), &end);
      if (end != text.c_str() && seconds > 0 && seconds < 3600) {
        const double left = std::max(0.1, seconds - server_.options.timeout_offset_seconds);
        timeout = std::min(timeout, std::chrono::duration<double>(left));
      }
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    stream_.expires_never();  // the probe has its own bound
    auto self = shared_from_this();
    // A Web API module's target without a port is the CPU's port 443, not
    // the S7 default the address holds.
    const std::uint16_t port =
        module->second.plan.web ? WebApiPort(*address) : address->port;
    const bool queued = server_.Submit(
        address->host + ":" + std::to_string(port), std::move(loaded), module->second,
        deadline, debug,
        [self, debug](const std::string& answer) {
          net::post(self->stream_.get_executor(), [self, answer, debug] {
            self->Answer(200, debug ? "text/plain; charset=utf-8" : kExposition, answer,
                         self->keep_alive_);
          });
        });
    if (!queued) {
      Answer(503, "text/plain",
             "too many probes waiting: " + std::to_string(server_.options.max_queued) +
                 " wait for a worker (--probe.queue, --probe.concurrency)\n",
             keep_alive_);
    }
  }

  // A text from the request for an answer: printable ASCII only, at most
  // 100 characters.
  static std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 100)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return text.size() > 100 ? out + "..." : out;
  }

  void Answer(int status, const std::string& type, std::string body, bool keep_alive) {
    server_.CountRequest(status);
    // A request refused for what it asks (a bad parameter, a target not
    // allowed) is worth a line: whoever sent it may be misconfigured.
    if (status == 400 || status == 403) {
      server_.log.Write(Level::Info, "request refused",
                        {{"code", std::to_string(status)}, {"reason", body.substr(0, body.find('\n'))}});
    }
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), 11);
    response->set(http::field::server, std::string("qzn-exporter/") + kVersion);
    response->set(http::field::content_type, type);
    response->keep_alive(keep_alive);
    response->body() = head_ ? std::string() : std::move(body);
    response->prepare_payload();
    stream_.expires_after(server_.options.request_timeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) {
                          self->Close();
                          return;
                        }
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit + 4096};
  std::optional<http::request_parser<http::string_body>> parser_;
  Server::Impl& server_;
  bool keep_alive_ = false;
  bool head_ = false;
  std::uint64_t idle_id_ = 0;  // while waiting for a request
};

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      // Full: the oldest idle connection makes room; with none idle (every
      // connection waits for a probe or is being answered) the new one is
      // refused at once, so a flood of connections cannot take the
      // descriptors the probes need.
      if (static_cast<std::size_t>(figures.connections.load()) < options.max_connections ||
          CloseOldestIdle()) {
        std::make_shared<Session>(std::move(socket), *this)->Start();
      } else {
        Refuse(socket);
      }
    } else if (ec == net::error::no_descriptors) {
      log.Write(Level::Warn, "out of file descriptors; accepting again in 100 ms");
      auto timer = std::make_shared<net::steady_timer>(acceptor.get_executor(),
                                                       std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) { Accept(); });
      return;
    }
    Accept();
  });
}

// A 503 that says why, in one write that never waits (it fits the buffer of
// a new socket), and the connection closed. What the client has sent
// already (a request: up to 16 KiB) is read first: a close with unread data
// resets the connection, and the client might lose the answer.
void Server::Impl::Refuse(tcp::socket& socket) {
  const std::string body = "too many open connections: all " +
                           std::to_string(options.max_connections) +
                           " wait for a probe or an answer (--web.max-connections)\n";
  const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n"
                             "Connection: close\r\n\r\n" + body;
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  std::array<char, 4096> sent;
  for (int i = 0; i < 4 && socket.read_some(net::buffer(sent), ignored) > 0; ++i) {
  }
  socket.write_some(net::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  CountRequest(503);
}

Server::Server(Config config, ServerOptions options, const Snap7Api& api, Log& log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(options), api, log)) {}

Server::~Server() {
  Stop();
  // Stopping, no worker ends on its own any more: every thread is in one of
  // these two.
  std::map<std::thread::id, std::thread> workers;
  std::thread ended;
  {
    std::lock_guard<std::mutex> lock(impl_->probe_mutex);
    workers.swap(impl_->workers);
    ended = std::move(impl_->ended_worker);
  }
  for (auto& [id, worker] : workers) worker.join();
  if (ended.joinable()) ended.join();
  // Probes that never ran hold the connections waiting for them: those end
  // here, while the I/O context their streams belong to is still there.
  std::map<std::string, std::deque<std::shared_ptr<ProbeJob>>> queued;
  std::deque<std::shared_ptr<ProbeJob>> ready;
  {
    std::lock_guard<std::mutex> lock(impl_->probe_mutex);
    queued.swap(impl_->by_target);
    ready.swap(impl_->ready);
  }
  queued.clear();
  ready.clear();
  EndSessions();
}

void Server::EndSessions() {
  impl_->web_sessions.EndAll(Clock::now() + std::chrono::seconds(3));
}

bool Server::Listen(std::string& error) {
  Impl& s = *impl_;
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address(s.options.host), s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = s.options.host + ":" + std::to_string(s.options.port) + ": " + ec.message();
    return false;
  }
  s.options.port = s.acceptor.local_endpoint().port();  // port 0: the one the system chose
  return true;
}

void Server::Run() {
  Impl& s = *impl_;
  {
    // A few to begin with; more as probes come.
    std::lock_guard<std::mutex> lock(s.probe_mutex);
    while (s.workers.size() < std::min(s.options.probe_workers, kFirstWorkers)) {
      if (s.worker_start_failed) break;
      s.StartWorker();
    }
  }
  net::signal_set signals(s.io, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code ec, int signal) {
    if (ec) return;
    impl_->log.Write(Level::Info, "shutting down", {{"signal", std::to_string(signal)}});
    Stop();
  });
  // SIGHUP reads the configuration file again, as POST /-/reload does.
  struct Hangup {
    net::signal_set& signals;
    Impl& server;
    void operator()(beast::error_code ec, int) const {
      if (ec) return;
      std::string error;
      server.Reload(error);  // logged either way
      signals.async_wait(*this);
    }
  };
  net::signal_set hangup(s.io, SIGHUP);
  hangup.async_wait(Hangup{hangup, s});
  s.Accept();
  s.log.Write(Level::Info, "listening",
              {{"address", s.options.host + ":" + std::to_string(s.options.port)},
               {"version", kVersion},
               {"probe_concurrency", std::to_string(s.options.probe_workers)},
               {"max_connections", std::to_string(s.options.max_connections)}});
  std::thread second([&s] { s.io.run(); });
  s.io.run();
  second.join();
}

bool Server::WaitIdle(std::chrono::milliseconds longest) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.probe_mutex);
  return s.probe_idle.wait_for(lock, longest, [&s] { return s.figures.in_flight.load() == 0; });
}

void Server::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.probe_mutex);
    if (s.stopping) return;
    s.stopping = true;
  }
  s.probe_ready.notify_all();
  s.lease_returned.notify_all();
  net::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.io.stop();
  });
}

}  // namespace qzn::exporter
