#include "szl/decoder_parts.h"

namespace qzn {

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

long long CalendarSeconds(const std::tm& time) {
  return decoding::Seconds(time);
}

namespace decoding {

std::uint64_t Percent(std::uint64_t used, std::uint64_t total) {
  return used == 0 || total == 0 ? 0 : used * 100 / total;
}

std::string TooShort(const std::string& what, const Record& record, std::size_t needed) {
  return what + " is " + std::to_string(record.size()) + " bytes, shorter than the " +
         std::to_string(needed) + " its fields take";
}

// The unit a table row's display unit stands for.
Unit UnitOf(const char* display) {
  const std::string_view unit = display;
  if (unit == "Bytes") return Unit::Bytes;
  if (unit == "KBytes") return Unit::KBytes;
  if (unit == "Entries") return Unit::Count;
  return unit.empty() ? Unit::None : Unit::Custom;
}

int FromBcd(int byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}

bool IsBcd(int byte) {
  return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}


// A BCD DATE_AND_TIME at first (year, month, day, hour, minute, second,
// then milliseconds and weekday, not read); absent when the record ends
// before its seconds or it is no valid calendar date and time.
std::optional<std::tm> BcdDateTime(const Record& record, std::size_t first) {
  if (record.size() < first + 6) return std::nullopt;
  int field[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const int byte = *record.Byte(first + i);
    if (!IsBcd(byte)) return std::nullopt;
    field[i] = FromBcd(byte);
  }
  const int year = (field[0] >= 90 ? 1900 : 2000) + field[0];
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > DaysInMonth(year, field[1]) ||
      field[3] > 23 || field[4] > 59 || field[5] > 59) {
    return std::nullopt;
  }
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = field[1] - 1;
  time.tm_mday = field[2];
  time.tm_hour = field[3];
  time.tm_min = field[4];
  time.tm_sec = field[5];
  return time;
}

// "DD.MM.YY hh:mm:ss", the product's date and time formats.
std::string DateTimeText(const std::tm& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", time.tm_mday, time.tm_mon + 1,
                (time.tm_year + 1900) % 100, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// Seconds since 1970 of a calendar time taken as it stands (no time zone).
long long Seconds(const std::tm& time) {
  // Days from civil (Howard Hinnant's algorithm).
  int year = time.tm_year + 1900;
  const int month = time.tm_mon + 1;
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + time.tm_mday - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  return days * 86400 + time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

// Printable text of bytes first to last, trailing blanks and NULs cut.
std::string RecordText(const Record& record, std::size_t first, std::size_t last) {
  std::string text;
  for (std::size_t b = first; b <= last; ++b) {
    const int byte = record.Byte(b).value_or(0);
    text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : ' ');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace decoding

}  // namespace qzn
