// Turning the records of the four known SZL lists into channels. Each decoder
// acts on every record when its keyword stands on the command line.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/run_state.h"

namespace qzn {

// Digits p to q (from 1) of a hex text, cut short at its end, "" beyond it.
std::string_view Digits(std::string_view hex, std::size_t p, std::size_t q);

void DecodeLedRecord(RunState& run, std::string_view record_hex);
void DecodeMemoryRecord(RunState& run, std::string_view record_hex);
void DecodeSysAreaRecord(RunState& run, std::string_view record_hex);
void DecodeBlockRecord(RunState& run, std::string_view record_hex);

// The four decoders in their order.
void DecodeRecord(RunState& run, std::string_view record_hex);

}  // namespace qzn
