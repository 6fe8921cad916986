// Text helpers shared by every layer: keyword search, trimming, slices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzn {

// Keyword tests are case-sensitive substring searches.
inline bool Contains(std::string_view text, std::string_view keyword) {
  return text.find(keyword) != std::string_view::npos;
}

// Leading and trailing characters with codes 0 to 32 removed.
std::string Trimmed(std::string_view text);

// Characters p to q (counted from 1) of a text, cut short at its end, ""
// beyond it.
std::string_view Digits(std::string_view text, std::size_t p, std::size_t q);

// The text before the first occurrence of the marker, or all of it.
std::string_view Before(std::string_view text, std::string_view marker);

}  // namespace qzn
