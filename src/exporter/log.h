// Log lines in logfmt on standard error, as Prometheus exporters write them:
//   ts=2026-12-16T12:00:00.123Z level=info msg="probe failed" target=10.0.0.5
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qzn::exporter {

enum class Level { Debug, Info, Warn, Error };

class Log {
 public:
  explicit Log(Level level) : level_(level) {}
  using Fields = std::vector<std::pair<std::string, std::string>>;
  void Write(Level level, const std::string& message, const Fields& fields = {});
  bool Enabled(Level level) const { return level >= level_; }

 private:
  Level level_;
  std::mutex mutex_;
};

// "debug", "info", "warn", "error"; false for any other text.
bool ParseLevel(const std::string& text, Level& level);

// A logfmt value: as it stands when it needs no quotes, else quoted with
// " and \ escaped and line ends as \n.
std::string LogfmtValue(const std::string& value);

}  // namespace qzn::exporter
