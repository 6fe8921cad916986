/*
 * Turns reply bytes into text through one digit table, high nibble first: an unbroken string where
 * byte n sits at digits 2n and 2n+1, or trace lines of 16 bytes.
 */
#include "szl/hex_dump.h"

namespace qzn {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Other punctuation, such as '/' or ':', also becomes a dot in the image.
bool IsPrintable(std::uint8_t byte) {
  return byte == ' ' || byte == '$' || byte == '-' || byte == '_' || (byte >= '0' && byte <= '9') ||
         (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

std::string HexDigits(const std::uint8_t* bytes, int count) {
  std::string hex;
  // A negative count cast to size_t would ask resize for a huge string.
  if (count <= 0) return hex;
  hex.resize(static_cast<std::size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    hex[2 * static_cast<std::size_t>(i)] = kHexDigits[bytes[i] >> 4];
    hex[2 * static_cast<std::size_t>(i) + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::vector<std::string> DumpLines(const std::uint8_t* bytes, int count) {
  std::vector<std::string> lines;
  std::string hex_part;
  std::string image_part;
  auto flush = [&] {
    lines.push_back("DMP " + hex_part + "  " + image_part);
    hex_part.clear();
    image_part.clear();
  };
  for (int i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    hex_part.push_back(kHexDigits[byte >> 4]);
    hex_part.push_back(kHexDigits[byte & 0x0F]);
    hex_part.push_back(' ');
    image_part.push_back(IsPrintable(byte) ? static_cast<char>(byte) : '.');
    // The image holds one character per byte, so its length counts the line's bytes.
    if (image_part.size() == 16) flush();
  }
  // Left over only when count is no multiple of 16; 5 bytes give 15 hex characters, and nine
  // groups bring them to 42.
  if (!image_part.empty()) {
    while (hex_part.size() < 40) hex_part.append(".. ");
    flush();
  }
  return lines;
}

}  // namespace qzn
