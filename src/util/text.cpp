/*
 * Trims and slices text; the two slicing functions return views into the caller's text, which must
 * outlive them.
 */
#include "util/text.h"

namespace qzn {

std::string Trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string_view Digits(std::string_view text, std::size_t p, std::size_t q) {
  if (p < 1 || p > text.size() || q < p) return std::string_view();
  return text.substr(p - 1, q - p + 1);
}

std::string_view Before(std::string_view text, std::string_view marker) {
  // A missing marker gives npos, which substr cuts back to the whole text.
  return text.substr(0, text.find(marker));
}

}  // namespace qzn
