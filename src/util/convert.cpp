/*
 * Turns text into 32-bit integers in two ways: a strict parser that refuses malformed or
 * out-of-range text, and a lenient fixed-width hex reader that gives 0 instead of failing.
 */
#include "util/convert.h"

namespace qzn {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::int32_t HexField(std::string_view text, std::size_t width) {
  // The slice stops at the text's end: at width 4, "$12" leaves 2 characters and gives 0, while
  // "$12345" is read as 1234 hex.
  if (!text.empty() && text[0] == '$') text = text.substr(1, width);
  if (text.size() != width) return 0;
  std::int32_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> TextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);

  bool hex = false;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      rest.remove_prefix(prefix.size());
      hex = true;
      break;
    }
  }
  // A sign or prefix alone, such as "-" or "0x", is no number.
  if (rest.empty()) return std::nullopt;

  std::uint64_t magnitude = 0;
  for (char c : rest) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Tested after each digit, so the 64-bit magnitude cannot overflow, however long the text is.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }

  if (hex) {
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps, so "-$1" gives 0xFFFFFFFF, returned as -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  // Signed 64 bits let "-2147483648" through: its magnitude alone is above INT32_MAX.
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t TextToIntOrFail(std::string_view text) {
  if (auto value = TextToInt(text)) return *value;
  throw NotANumber(text);
}

FatalError NotANumber(std::string_view text) {
  return FatalError("'" + std::string(text) + "' is not a valid integer value");
}

std::int32_t HexToInt4(std::string_view text) {
  return HexField(text, 4);
}
std::int32_t HexToInt6(std::string_view text) {
  return HexField(text, 6);
}

}  // namespace qzn
