// The SZL lists the sensor knows: one row per list. The order of the rows is
// the order in which their decoders see a record, and the precedence of their
// keywords when several choose a list (a later row wins).
//
// Adding a list: a row here (known_lists.cpp), its decoder in decoders.cpp,
// and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "szl/walk.h"

namespace qzn {

// Decodes one record (hex digits, two per byte) into trace lines and channels.
using RecordDecoder = void (*)(std::string_view record_hex, const WalkOptions& options,
                               WalkOutput& out);

struct KnownList {
  std::uint16_t id;
  const char* keyword;        // on the command line; nullptr: only named
  const char* analyse_name;   // "SZL-Analyse for " + this
  RecordDecoder decode;       // nullptr: listed in analyse mode only
};

struct KnownListTable {
  const KnownList* rows;
  std::size_t size;
  const KnownList* begin() const { return rows; }
  const KnownList* end() const { return rows + size; }
};
const KnownListTable& KnownLists();

// "SZL-Analyse for " + the list's name, or + the previous selector for a
// list without a name.
std::string AnalyseSelector(std::int32_t id, std::string_view previous);

}  // namespace qzn
