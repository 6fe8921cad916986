// A calendar time as the controller's clock and the decoders use it.
#pragma once

#include <ctime>

namespace qzn::test {

// month 1 to 12 (values outside are kept, for impossible dates).
inline std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

}  // namespace qzn::test
