#include "szl/known_lists.h"

#include <iterator>

#include "szl/decoders.h"

namespace qzn {

namespace {

const KnownList kKnownLists[] = {
    {0x0011, nullptr, "Module", nullptr},
    {0x0012, nullptr, "CPU", nullptr},
    {0x0019, " LED-States", "LED-States", DecodeLedRecord},
    {0x0013, "Memory", "Memory", DecodeMemoryRecord},
    {0x0014, "Sys-Areas", "Sys-Areas", DecodeSysAreaRecord},
    {0x0015, "Block-Types", "Block-Types", DecodeBlockRecord},
};
static_assert(std::size(kKnownLists) <= sizeof(ListSet) * 8, "one ListSet bit per row");

}  // namespace

const KnownListTable& KnownLists() {
  static const KnownListTable table = {kKnownLists, std::size(kKnownLists)};
  return table;
}

std::string AnalyseSelector(std::int32_t id, std::string_view previous) {
  for (const KnownList& list : KnownLists()) {
    if (list.id == id) return std::string("SZL-Analyse for ") + list.analyse_name;
  }
  return "SZL-Analyse for " + std::string(previous);
}

}  // namespace qzn
