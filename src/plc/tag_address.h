// A process value's address as S7 users write it ("DB10.DBD8:REAL",
// "M30.7", "IW64"), and its value made from the bytes the controller sent.
// Pure: text in, address out; bytes in, number out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzn {

enum class TagArea { DataBlock, Merker, Input, Output };
enum class TagType { Bool, Byte, Char, Word, Int, DWord, DInt, Real };

struct TagAddress {
  TagArea area = TagArea::Merker;
  std::uint16_t db = 0;     // the data block (DataBlock only)
  std::uint32_t start = 0;  // the first byte
  std::uint8_t bit = 0;     // the bit (Bool only)
  TagType type = TagType::Byte;

  // The bytes read for it: 1 for a bit (its byte), 1, 2 or 4.
  std::size_t Width() const;
};

// The address, or the reason it is none ("DB10.DBQ2: 'DBQ' is no ...").
// Areas: DBn.DBX/DBB/DBW/DBD, M, I or E, Q or A, with X (a bit: byte.bit),
// B, W, D; a type after a colon (BOOL, BYTE, CHAR, WORD, INT, DWORD, DINT,
// REAL) that fits the width; without one a bit is BOOL, B BYTE, W INT, D
// DINT. Case does not matter; blanks around the parts do not either.
std::optional<TagAddress> ParseTagAddress(std::string_view text, std::string& error);

// The address written the one way ("DB10.DBD8:REAL", "M30.7:BOOL").
std::string TagAddressText(const TagAddress& address);

// The value of the bytes read for the address (big-endian, as the
// controller sends them): absent unless exactly Width() bytes are given.
// A REAL that is no number (NaN, infinite) is absent too.
std::optional<double> TagValue(const TagAddress& address, const std::uint8_t* bytes,
                               std::size_t count);

// Whether the type's values are floating point (PRTG's Float channels).
inline bool IsReal(TagType type) { return type == TagType::Real; }

}  // namespace qzn
