/*
 * Builds one logfmt line per message and writes it to standard error in one piece. Write drops
 * messages below the log's level, and LogfmtValue quotes the message and each field's value; keys
 * are written as given.
 */
#include "exporter/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace qzn::exporter {

std::string LogfmtValue(const std::string& value) {
  bool plain = !value.empty();
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and fall under the first test, so
    // UTF-8 text gets quoted; the unsigned cast below then keeps it unchanged.
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7F) plain = false;
  }
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // Other control characters become blanks, so a value cannot break the line.
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool ParseLevel(const std::string& text, Level& level) {
  if (text == "debug") {
    level = Level::Debug;
  } else if (text == "info") {
    level = Level::Info;
  } else if (text == "warn") {
    level = Level::Warn;
  } else if (text == "error") {
    level = Level::Error;
  } else {
    return false;
  }
  return true;
}

void Log::Write(Level level, const std::string& message, const Fields& fields) {
  if (!Enabled(level)) return;
  // Indexed by the value of Level, so the order must match the enum.
  static const char* const kNames[] = {"debug", "info", "warn", "error"};
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  std::string line = std::string("ts=") + stamp + " level=" + kNames[static_cast<int>(level)] +
                     " msg=" + LogfmtValue(message);
  for (const auto& [key, value] : fields) line += " " + key + "=" + LogfmtValue(value);
  line += "\n";
  // Taken only when the line is complete: threads wait for the output, not for the formatting.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace qzn::exporter
