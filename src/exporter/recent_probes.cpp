/*
 * Keeps finished probes in two bounded queues, one for successes and one for failures, and renders
 * them as a log text or an HTML page. Remember files a probe under a fresh number, which Page
 * writes into the /logs link and Log later looks up. One mutex guards both queues and the counter,
 * so a worker may add a probe while a page is built.
 */
#include "exporter/recent_probes.h"

#include <cstdio>
#include <ctime>

#include "exporter/http_query.h"

namespace qzn::exporter {

namespace {

// Text for HTML: &, <, >, " and ' escaped, control characters as '?'.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
  // below 0x20 and turn into '?'.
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

// Seconds since the epoch as "2026-12-18 09:30:05".
std::string UtcText(double seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // The reentrant form fills the caller's own struct, not a static one shared between threads.
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace

void RecentProbes::Remember(RecentProbe probe) {
  // Cut before the mutex is taken, so readers don't wait for it; the note comes on top of the
  // 16384 bytes.
  constexpr std::size_t kMaxKeptLog = 16 * 1024;
  if (probe.log.size() > kMaxKeptLog) {
    probe.log.resize(kMaxKeptLog);
    probe.log += "\n(cut: the whole log is in the answer of debug=true)\n";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // One counter numbers both queues, so an id names at most one probe; it moves on even when the
  // probe is not kept.
  const std::uint64_t id = next_id_++;
  std::deque<Kept>& kept = probe.success ? successes_ : failures_;
  const std::size_t most = probe.success ? most_successes_ : most_failures_;
  if (most == 0) return;
  // With room for 2 and ids 1 and 2 kept, adding 3 drops 1, the oldest.
  kept.push_back(Kept{id, std::move(probe)});
  while (kept.size() > most) kept.pop_front();
}

std::optional<std::string> RecentProbes::Log(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::deque<Kept>* kept : {&successes_, &failures_}) {
    for (const Kept& entry : *kept) {
      if (entry.id == id) {
        const RecentProbe& probe = entry.probe;
        return "Probe " + std::to_string(id) + " of " + probe.target + ", module " +
               probe.module + ": " + (probe.success ? "succeeded" : "failed: " + probe.reason) +
               "\n\n" + probe.log;
      }
    }
  }
  return std::nullopt;
}

std::string RecentProbes::Page() {
  std::string html =
      "<!DOCTYPE html>\n<html><head><title>QZN exporter</title></head><body>\n"
      "<h1>QZN exporter</h1>\n<p>Siemens S7 controllers and LOGO! for Prometheus.</p>\n"
      "<ul><li><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</li>\n"
      "<li>/probe?target=ADDRESS[:PORT]&amp;module=NAME: one probe of a controller</li>"
      "</ul>\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs with the mutex held, so it must not call Remember or Log, which lock it too.
  const auto table = [&html](const char* title, const std::deque<Kept>& probes) {
    html += "<h2>" + std::string(title) + "</h2>\n";
    if (probes.empty()) {
      html += "<p>none</p>\n";
      return;
    }
    html += "<table border=\"1\" cellpadding=\"3\"><tr><th>time (UTC)</th><th>module</th>"
            "<th>target</th><th>result</th><th>seconds</th><th>reason</th><th>log</th>"
            "<th>debug</th></tr>\n";
    // Backwards, as Remember appends at the end: newest first.
    for (auto it = probes.rbegin(); it != probes.rend(); ++it) {
      const RecentProbe& probe = it->probe;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", probe.seconds);
      // Escaped twice: for the query here, then for the HTML attribute below, where "&module="
      // becomes "&amp;module=".
      const std::string debug = "/probe?target=" + QueryEscaped(probe.target) +
                                "&module=" + QueryEscaped(probe.module) + "&debug=true";
      html += "<tr><td>" + UtcText(probe.at) + "</td><td>" + HtmlEscaped(probe.module) +
              "</td><td>" + HtmlEscaped(probe.target) + "</td><td>" +
              (probe.success ? "success" : "<b>failure</b>") + "</td><td>" + seconds +
              "</td><td>" + HtmlEscaped(probe.reason) + "</td><td><a href=\"/logs?id=" +
              std::to_string(it->id) + "\">log</a></td><td><a href=\"" + HtmlEscaped(debug) +
              "\">probe again</a></td></tr>\n";
    }
    html += "</table>\n";
  };
  table("Recent failed probes", failures_);
  table("Recent successful probes", successes_);
  return html + "</body></html>\n";
}

}  // namespace qzn::exporter
