// A reply as text: the hex digits the record walk slices, and the "DMP "
// lines of the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzn {

// The first count bytes as upper-case hex digits, two per byte, without
// separators; "" for a count of 0 or less.
std::string HexDigits(const std::uint8_t* bytes, int count);

// The same bytes as "DMP " lines of 16 bytes: hex groups, two blanks, the
// printable image. A short last line is filled with ".. " groups up to 40
// characters of hex part.
std::vector<std::string> DumpLines(const std::uint8_t* bytes, int count);

}  // namespace qzn
