/*
 * Counts probes, requests and reloads as they happen and renders them, with the process's own
 * figures, as the text of /metrics. The counting methods and the first part of the rendering share
 * one mutex; the gauges are atomics that other parts set directly. The process figures are read
 * afresh for each rendering. Counts live in memory only and start from zero with the process.
 */
#include "exporter/own_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "exporter/metrics.h"
#include "util/version.h"

namespace qzn::exporter {

namespace {

// The process's own figures, from /proc (Linux).
struct ProcessFigures {
  // A figure that cannot be read stays 0 and is still exported.
  double cpu_seconds = 0, resident_bytes = 0, virtual_bytes = 0, open_fds = 0, max_fds = 0;
};

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in brackets and may itself hold spaces or brackets, so the fields are
  // counted from the last closing one.
  const std::size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> fields;
    std::string field;
    // Skips the bracket and the space after it, so fields[0] is the state. The round at
    // text.size() stores the last field, which no space follows.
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
    // The state is field 3, so field n sits at index n - 3: utime 14 at 11, rss 24 at 21, which
    // needs at least 22 fields.
    if (fields.size() > 21) {
      // CPU times are in clock ticks: 150 user and 50 system ticks at 100 per second make 2
      // seconds.
      figures.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
      figures.virtual_bytes = std::stod(fields[20]);
      // rss counts pages, not bytes: 500 pages of 4096 bytes are 2048000.
      figures.resident_bytes = std::stod(fields[21]) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      // Skips the entries "." and "..", which are not descriptors.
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

// Wall-clock time, which jumps when the system clock is set; unsuitable for measuring durations.
double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// start_time_ is declared before reload_success_time_ and so is initialised first; swapping the
// two members would copy an unset value.
OwnFigures::OwnFigures() : start_time_(EpochSeconds()), reload_success_time_(start_time_) {}

void OwnFigures::CountProbe(const std::string& module, bool success, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  probes_[{module, success ? "success" : "failure"}] += 1;
  auto& duration = durations_[module];
  duration.first += seconds;
  duration.second += 1;
}

void OwnFigures::CountRequest(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A status seen for the first time starts at 0, so it has no sample until it has been answered
  // once.
  requests_[status] += 1;
}

void OwnFigures::Reloaded(bool successful) {
  std::lock_guard<std::mutex> lock(mutex_);
  reload_successful_ = successful;
  // A refused reload keeps the old time, which therefore still tells the age of the configuration
  // last read successfully.
  if (successful) reload_success_time_ = EpochSeconds();
}

std::string OwnFigures::Text() {
  Exposition out;
  {
    // Held only while the maps and the reload state are copied out, so reading /proc below does
    // not hold up the counting. CountProbe changes sum and count under the same lock, so the two
    // always match here.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, count] : probes_) {
      out.Add("qzn_exporter_probes_total", "Probes run, by module and outcome", "counter",
              Labels({{"module", key.first}, {"outcome", key.second}}), count);
    }
    for (const auto& [module, duration] : durations_) {
      const std::string labels = Labels({{"module", module}});
      out.Add("qzn_exporter_probe_duration_seconds", "Time the probes took, by module",
              "summary", labels, duration.first, "_sum");
      out.Add("qzn_exporter_probe_duration_seconds", "Time the probes took, by module",
              "summary", labels, duration.second, "_count");
    }
    for (const auto& [code, count] : requests_) {
      out.Add("qzn_exporter_http_requests_total", "HTTP requests answered, by status code",
              "counter", Labels({{"code", std::to_string(code)}}), count);
    }
    out.Add("qzn_exporter_config_last_reload_successful",
            "Whether the last reload of the configuration succeeded (1) or was refused (0)",
            "gauge", "", reload_successful_ ? 1 : 0);
    out.Add("qzn_exporter_config_last_reload_success_timestamp_seconds",
            "When the configuration was last read successfully (at start or by a reload)",
            "gauge", "", reload_success_time_);
  }
  // The gauges are loaded one by one, so together they are not a snapshot of a single moment.
  out.Add("qzn_exporter_probes_in_flight", "Probes running now", "gauge", "", in_flight.load());
  out.Add("qzn_exporter_probes_queued", "Probes waiting for a worker or for their target",
          "gauge", "", queued.load());
  out.Add("qzn_exporter_probe_workers",
          "Probe workers running (they start as probes need them and end when fewer are needed)",
          "gauge", "", workers.load());
  out.Add("qzn_exporter_http_connections", "Open HTTP connections", "gauge", "",
          connections.load());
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
  // Needs no lock: it is set in the constructor and not changed afterwards.
  out.Add("process_start_time_seconds", "Start time since the epoch", "gauge", "", start_time_);
  return out.Text();
}

}  // namespace qzn::exporter
