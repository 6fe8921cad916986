// Text to integer conversions of the profile, the command line and the SZL
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/fatal_error.h"

namespace qzn {

// Decimal, or hexadecimal after "$", "x", "X", "0x" or "0X"; leading blanks
// and one sign allowed, nothing after the digits. Decimal must fit 32 bits
// signed; hexadecimal may use all 32 bits (taken as their signed value).
std::optional<std::int32_t> TextToInt(std::string_view text);

// The same, ending the process with a message quoting the text when it is not
// a number.
std::int32_t TextToIntOrFail(std::string_view text);

// The failure that ends the process for a text that is not a number.
FatalError NotANumber(std::string_view text);

// Fixed-width hex fields: exactly 4 or 6 characters (after an optional "$",
// which takes the next 4 or 6); any other length gives 0, and characters that
// are not hex digits count as 0.
std::int32_t HexToInt4(std::string_view text);
std::int32_t HexToInt6(std::string_view text);

}  // namespace qzn
