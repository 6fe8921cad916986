// Which SZL list a line of keywords chooses: the known lists whose keyword
// stands on it, and the list read (the last of them, or "Szl=ID.INDEX").
// The command line and the table of readings choose alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "szl/walk.h"

namespace qzn {

// How the run chose its SZL list: the ID, or the "Szl=" part that is no
// number (the run ends on it when it comes to choose the list).
struct SzlChoice {
  std::int32_t id = 0;
  std::uint16_t index = 0;  // the index of the list's row ("Szl=" reads index 0)
  std::uint16_t fallback_id = 0;  // the row's list with the same records, or 0
  std::optional<std::string> bad_number;
};

// The known lists whose keyword stands on the line.
ListSet ListsNamedIn(std::string_view param_line);

// The SZL ID from "Szl=high.low" in the selector, overridden by the keyword
// of the last known list in the set.
SzlChoice ChooseSzlId(std::string_view selector, ListSet lists);

}  // namespace qzn
