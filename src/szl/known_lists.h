// The SZL lists the sensor knows: one row per list. The order of the rows is
// the order in which their decoders see a record, and the precedence of their
// keywords when several choose a list (a later row wins).
//
// Adding a list: a row here (known_lists.cpp), its decoder in a file of
// its family (*_decoders.cpp), and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "szl/record.h"
#include "szl/walk.h"

namespace qzn {

// Decodes one record into trace lines and channels.
using RecordDecoder = void (*)(const Record& record, const WalkOptions& options, WalkOutput& out);
// Decodes what needs the whole list (counts, the newest entry, a firmware
// found in one record and named in another, a value that must be there),
// after the records.
using ListDecoder = void (*)(const std::vector<Record>& records, const WalkOptions& options,
                             WalkOutput& out);

// Everything about one list is its row.
struct KnownList {
  std::uint16_t id;
  // On the command line, found anywhere in the parameter line (" LED-States"
  // with the blank before it); nullptr: not chosen by one.
  const char* keyword;
  const char* analyse_name;  // "SZL-Analyse for " + this; nullptr: not named
  RecordDecoder decode;      // per record, or nullptr
  ListDecoder decode_list;   // after the records, or nullptr
  bool health;               // read by a health run, in table order
  // The banner's sensor name when sensor_keyword stands in the parameter
  // line (the last such row wins); nullptr: none.
  const char* sensor_keyword;
  const char* sensor_name;
  // The SZL index the list is read with.
  std::uint16_t index = 0;
  // A list with the same records, read when the controller refuses this
  // one (some CPUs answer the protection record as 0x0132); 0 for none.
  std::uint16_t fallback_id = 0;
};

struct KnownListTable {
  const KnownList* rows;
  std::size_t size;
  const KnownList* begin() const { return rows; }
  const KnownList* end() const { return rows + size; }
};
const KnownListTable& KnownLists();

// The rows a health run reads, one list after the other.
ListSet HealthLists();

// "SZL-Analyse for " + the list's name, or + the previous selector for a
// list without a name.
std::string AnalyseSelector(std::int32_t id, std::string_view previous);

}  // namespace qzn
