// What the decoders of the SZL lists share: tables of codes with their
// names and units, the bounds of a record's fields (a field the record does
// not hold is no data, never the part of it that came), a 16-bit count
// picked by a code, BCD date and time, a record's text. Used only by the
// decoder files of this folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "szl/decoders.h"
#include "util/text.h"

namespace qzn::decoding {

struct CodeName {
  std::uint8_t code;
  const char* name;
  const char* unit;
  const char* label = nullptr;  // its label value as a measurement (areas, block types)
};

template <std::size_t N>
const CodeName* FindCode(std::optional<std::uint8_t> code, const CodeName (&table)[N]) {
  if (!code) return nullptr;
  for (const CodeName& row : table) {
    if (*code == row.code) return &row;
  }
  return nullptr;
}

std::uint64_t Percent(std::uint64_t used, std::uint64_t total);
// "WHAT is N bytes, shorter than the M its fields take".
std::string TooShort(const std::string& what, const Record& record, std::size_t needed);
// The unit a table row's display unit stands for.
Unit UnitOf(const char* display);

// A record whose code (byte code_at) picks a row of the table and whose
// 16-bit count at value_at is the value; other codes give no channel. A
// record that does not hold the whole count is no data, never the part of
// it that came.
template <std::size_t N>
void DecodeCodedCount(const Record& record, std::size_t code_at, std::size_t value_at,
                      const CodeName (&table)[N], const char* key, const char* label,
                      WalkOutput& out) {
  const CodeName* row = FindCode(record.Byte(code_at), table);
  if (row == nullptr) return;
  const std::optional<std::uint16_t> count = record.Word(value_at);
  if (!count) {
    out.NoData(TooShort(std::string("the record of ") + row->name, record, value_at + 2));
    return;
  }
  out.Measure(key, {{label, row->label}}, row->name, *count, UnitOf(row->unit), row->unit);
}

int FromBcd(int byte);
bool IsBcd(int byte);
// A BCD DATE_AND_TIME at first (year, month, day, hour, minute, second,
// then milliseconds and weekday, not read); absent when the record ends
// before its seconds or it is no valid calendar date and time.
std::optional<std::tm> BcdDateTime(const Record& record, std::size_t first);
// "DD.MM.YY hh:mm:ss", the product's date and time formats.
std::string DateTimeText(const std::tm& time);
// Seconds since 1970 of a calendar time taken as it stands (no time zone).
long long Seconds(const std::tm& time);
// Printable text of bytes first to last, trailing blanks and NULs cut.
std::string RecordText(const Record& record, std::size_t first, std::size_t last);

}  // namespace qzn::decoding
