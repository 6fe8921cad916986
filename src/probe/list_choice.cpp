#include "probe/list_choice.h"

#include <string>

#include "szl/known_lists.h"
#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {

// A part of "Szl=high.low" as a number: "0" + the part, so an empty part is
// 0 (".5"); a part written with "0x" is taken as written ("0x7").
std::optional<std::int32_t> SzlPart(std::string_view part) {
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    return TextToInt(part);
  }
  return TextToInt("0" + std::string(part));
}

}  // namespace

ListSet ListsNamedIn(std::string_view param_line) {
  ListSet lists = 0;
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    if (list.keyword != nullptr && Contains(param_line, list.keyword)) lists |= ListSet{1} << row;
    ++row;
  }
  return lists;
}

SzlChoice ChooseSzlId(std::string_view selector, ListSet lists) {
  SzlChoice choice;
  const std::size_t szl = selector.find("Szl=");
  if (szl != std::string_view::npos) {
    const std::string t = std::string(selector.substr(szl + 4, 99));
    const std::size_t point = t.find('.');
    // Without a point the high part is the empty text, which is no number.
    const std::optional<std::int32_t> high =
        point == std::string::npos ? std::nullopt : SzlPart(Before(t, "."));
    if (!high) {
      choice.bad_number =
          point == std::string::npos ? std::string() : "0" + std::string(Before(t, "."));
    } else {
      std::optional<std::int32_t> low = 0;
      if (point != std::string::npos) {
        const std::string u = t.substr(point + 1, 99) + ",";
        low = SzlPart(Before(u, ","));
        if (!low) choice.bad_number = "0" + std::string(Before(u, ","));
      }
      if (low) {
        choice.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*high) * 256u +
                                              static_cast<std::uint32_t>(*low));
      }
    }
  }
  // The last known list named on the line wins.
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    if (lists >> row & 1u) {
      choice.id = list.id;
      choice.index = list.index;
      choice.fallback_id = list.fallback_id;
    }
    ++row;
  }
  return choice;
}

}  // namespace qzn
