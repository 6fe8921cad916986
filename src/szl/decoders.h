// Record decoders of the known lists: each turns one record, as hex digits,
// into trace lines and channels. They act on whatever record they are given,
// with the field positions of their own layout.
#pragma once

#include <string_view>

#include "szl/walk.h"

namespace qzn {

void DecodeLedRecord(std::string_view record_hex, const WalkOptions& options, WalkOutput& out);
void DecodeMemoryRecord(std::string_view record_hex, const WalkOptions& options, WalkOutput& out);
void DecodeSysAreaRecord(std::string_view record_hex, const WalkOptions& options, WalkOutput& out);
void DecodeBlockRecord(std::string_view record_hex, const WalkOptions& options, WalkOutput& out);

}  // namespace qzn
