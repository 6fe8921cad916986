// One record of an SZL list: its bytes as received, with their length, and
// their hex digits (for the trace and the analyse listing). Decoders read
// big-endian fields from the bytes; a field the record does not hold is
// absent, never 0, so "the record is too short" is a check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qzn {

class Record {
 public:
  // hex: two digits per byte of data (the walk has them for the whole reply).
  Record(const std::uint8_t* data, std::size_t size, std::string_view hex)
      : data_(data), size_(size), hex_(hex) {}

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  std::string_view hex() const { return hex_; }

  std::optional<std::uint8_t> Byte(std::size_t at) const {
    if (at >= size_) return std::nullopt;
    return data_[at];
  }
  std::optional<std::uint16_t> Word(std::size_t at) const {
    if (at + 2 > size_) return std::nullopt;
    return static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  std::optional<std::uint32_t> Dword(std::size_t at) const {
    if (at + 4 > size_) return std::nullopt;
    return static_cast<std::uint32_t>(data_[at]) << 24 |
           static_cast<std::uint32_t>(data_[at + 1]) << 16 |
           static_cast<std::uint32_t>(data_[at + 2]) << 8 | data_[at + 3];
  }
 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::string_view hex_;
};

}  // namespace qzn
