// Reading one SZL partial list and walking its records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace qzn {

// Reads the list (ID, index) through the run's client and walks it. A failed
// read is judged and reported; nothing else follows it.
void AnalyseSzl(RunState& run, std::int32_t id, std::int32_t index);

// The walk of a reply as the client delivers it (the header's two words in
// host order, then the records): dump, header line, every record to the
// analyse listing and the decoders.
void WalkSzlReply(RunState& run, const std::uint8_t* reply, int count);

// "SZL-Analyse for " + the list's name, or the previous selector for a list
// without a name.
std::string AnalyseSelector(std::int32_t id, std::string_view previous);

// The analyse-mode channel of one record: its bytes in hex groups.
void ListRecord(RunState& run, std::string_view record_hex);

}  // namespace qzn
