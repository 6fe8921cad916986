/*
 * Turns a written address into area, data block, first byte, bit and type, writes it back in one
 * normal form, and makes a number from the bytes read. The parser works on an upper-case copy
 * without blanks and eats it from the front: area, width letter, byte number, bit, then the type
 * after the colon. The width letter is not kept; reading size and text form are derived again from
 * the type through one table, which is why parsing insists that type and width agree.
 */
#include "plc/tag_address.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace qzn {

namespace {

std::string Upper(std::string_view text) {
  std::string upper;
  for (char c : text) {
    // Blanks go wherever they stand, so "db 10 . dbw 6" becomes "DB10.DBW6". The cast is needed
    // because toupper is undefined for negative char values.
    if (c != ' ' && c != '\t') upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return upper;
}

// A run of digits at the front of text (at most 7, no sign), taken off it.
std::optional<std::uint32_t> TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Seven digits stay below 10,000,000, so the sum cannot overflow 32 bits; the callers check the
  // real range. Leading zeros count as digits. On failure the text is left as it was.
  if (digits == 0 || digits > 7) return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
  text.remove_prefix(digits);
  return number;
}

struct TypeName {
  const char* name;
  TagType type;
  char width;  // the width letter it fits: X, B, W, D
};
// Parsing, text form and read size all use this table. A type without a row would be written as
// "?" and read as one byte.
constexpr TypeName kTypes[] = {
    {"BOOL", TagType::Bool, 'X'}, {"BYTE", TagType::Byte, 'B'},  {"CHAR", TagType::Char, 'B'},
    {"WORD", TagType::Word, 'W'}, {"INT", TagType::Int, 'W'},    {"DWORD", TagType::DWord, 'D'},
    {"DINT", TagType::DInt, 'D'}, {"REAL", TagType::Real, 'D'},
};

const char* TypeText(TagType type) {
  for (const TypeName& name : kTypes) {
    if (name.type == type) return name.name;
  }
  return "?";
}

char WidthLetter(TagType type) {
  for (const TypeName& name : kTypes) {
    if (name.type == type) return name.width;
  }
  return '?';
}

// The largest first byte: the request carries the address in bits, in 24 bits.
constexpr std::uint32_t kMaxStart = 0xFFFFFF / 8;

}  // namespace

std::size_t TagAddress::Width() const {
  switch (WidthLetter(type)) {
    case 'W':
      return 2;
    case 'D':
      return 4;
    // X and B: a bit is read as the whole byte that holds it, and TagValue picks the bit out.
    default:
      return 1;
  }
}

std::optional<TagAddress> ParseTagAddress(std::string_view text, std::string& error) {
  const std::string upper = Upper(text);
  // rest and type_text are views into upper, which therefore has to live until the end of the
  // function.
  std::string_view rest = upper;
  const std::size_t colon = rest.find(':');
  const std::string_view type_text = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  if (colon != std::string_view::npos) rest = rest.substr(0, colon);
  const auto fail = [&](const std::string& why) {
    error = "'" + std::string(text) + "' is no address: " + why;
    return std::nullopt;
  };
  if (rest.empty()) return fail("it is empty");

  TagAddress address;
  char width = 0;
  if (rest.size() > 2 && rest.substr(0, 2) == "DB" && rest[2] >= '0' && rest[2] <= '9') {
    rest.remove_prefix(2);
    const std::optional<std::uint32_t> db = TakeNumber(rest);
    if (!db || *db < 1 || *db > 65535) return fail("the data block is not 1 to 65535");
    // For "DB10.DBW6" what is left here is ".DBW6", so the width letter is at index 3; the size
    // check keeps that index valid.
    if (rest.substr(0, 3) != ".DB" || rest.size() < 4) {
      return fail("a data block address is DBn.DBX, DBB, DBW or DBD (DB10.DBW6)");
    }
    address.area = TagArea::DataBlock;
    address.db = static_cast<std::uint16_t>(*db);
    width = rest[3];
    rest.remove_prefix(4);
  } else {
    switch (rest[0]) {
      case 'M':
        address.area = TagArea::Merker;
        break;
      case 'I':
      case 'E':
        address.area = TagArea::Input;
        break;
      case 'Q':
      case 'A':
        address.area = TagArea::Output;
        break;
      default:
        return fail("the area is none of DB, M, I (E), Q (A)");
    }
    rest.remove_prefix(1);
    // A digit straight after the area means a bit: "M30.7" gets width X with nothing taken off.
    // "MX30.7" and "MW64" have a letter, which is taken off below.
    width = !rest.empty() && (rest[0] < '0' || rest[0] > '9') ? rest[0] : 'X';
    if (width != 'X' || (!rest.empty() && rest[0] == 'X')) {
      if (rest.empty()) return fail("no byte number");
      rest.remove_prefix(1);
    }
  }
  if (width != 'X' && width != 'B' && width != 'W' && width != 'D') {
    return fail(std::string("the width '") + width + "' is none of X, B, W, D");
  }
  const std::optional<std::uint32_t> start = TakeNumber(rest);
  if (!start || *start > kMaxStart) return fail("the byte number is missing or too large");
  address.start = *start;
  if (width == 'X') {
    // Exactly a point and one digit may remain: "M30.7" leaves ".7" here. A bit address without
    // its bit, such as "M30", fails.
    if (rest.size() != 2 || rest[0] != '.' || rest[1] < '0' || rest[1] > '7') {
      return fail("a bit is written byte.bit, the bit 0 to 7 (M30.7)");
    }
    address.bit = static_cast<std::uint8_t>(rest[1] - '0');
    rest.remove_prefix(2);
  }
  if (!rest.empty()) return fail("'" + std::string(rest) + "' follows the byte number");

  if (type_text.empty()) {
    if (colon != std::string_view::npos) return fail("no type after the colon");
    address.type = width == 'X' ? TagType::Bool
                   : width == 'B' ? TagType::Byte
                   : width == 'W' ? TagType::Int
                                  : TagType::DInt;
    return address;
  }
  for (const TypeName& name : kTypes) {
    if (type_text != name.name) continue;
    // "MW4:REAL" is refused: REAL needs D, and since only the type is kept, it would later read
    // four bytes instead of the two written.
    if (name.width != width) {
      return fail(std::string(name.name) + " does not fit the width " + width);
    }
    address.type = name.type;
    return address;
  }
  return fail("the type '" + std::string(type_text) +
              "' is none of BOOL, BYTE, CHAR, WORD, INT, DWORD, DINT, REAL");
}

std::string TagAddressText(const TagAddress& address) {
  const char width = WidthLetter(address.type);
  std::string text;
  switch (address.area) {
    case TagArea::DataBlock:
      text = "DB" + std::to_string(address.db) + ".DB" + width;
      break;
    case TagArea::Merker:
      text = "M";
      break;
    case TagArea::Input:
      text = "I";
      break;
    case TagArea::Output:
      text = "Q";
      break;
  }
  // Outside data blocks the X is left out, so "mx30.7" comes back as "M30.7:BOOL", while a data
  // block keeps it, as in "DB10.DBX2.1:BOOL".
  if (address.area != TagArea::DataBlock && width != 'X') text += width;
  text += std::to_string(address.start);
  if (width == 'X') text += "." + std::to_string(address.bit);
  return text + ":" + TypeText(address.type);
}

std::optional<double> TagValue(const TagAddress& address, const std::uint8_t* bytes,
                               std::size_t count) {
  if (bytes == nullptr || count != address.Width()) return std::nullopt;
  std::uint32_t raw = 0;
  // The first byte ends up highest, whatever the byte order of the machine: 41 20 00 00 gives
  // 0x41200000, which as REAL is 10.0.
  for (std::size_t i = 0; i < count; ++i) raw = raw << 8 | bytes[i];
  switch (address.type) {
    case TagType::Bool:
      return (raw >> address.bit) & 1u;
    case TagType::Byte:
    case TagType::Char:
    case TagType::Word:
    case TagType::DWord:
      return raw;
    case TagType::Int:
      // Cut to 16 bits first so that the sign bit counts: FF FE is 65534 in raw and becomes -2.
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
    case TagType::DInt:
      return static_cast<std::int32_t>(raw);
    case TagType::Real: {
      float real;
      static_assert(sizeof real == sizeof raw, "REAL is 32 bits");
      // Copies the bit pattern; a cast would convert the integer's value instead.
      std::memcpy(&real, &raw, sizeof real);
      if (!std::isfinite(real)) return std::nullopt;
      return real;
    }
  }
  return std::nullopt;
}

}  // namespace qzn
