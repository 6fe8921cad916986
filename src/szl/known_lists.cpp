#include "szl/known_lists.h"

#include <iterator>

#include "szl/decoders.h"

namespace qzn {

namespace {

const KnownList kKnownLists[] = {
    {0x0011, "Module-Id", "Module", nullptr, DecodeModuleList, false},
    {0x0012, nullptr, "CPU", nullptr, nullptr, false},
    {0x0424, "CPU-State", "CPU State", nullptr, DecodeCpuStateList, false},
    {0x00A0, "Diag-Buffer", "Diagnostic Buffer", nullptr, DecodeDiagnosticList, false},
    {0x0019, " LED-States", "LED-States", DecodeLedRecord, nullptr, false},
    {0x0013, "Memory", "Memory", DecodeMemoryRecord, nullptr, false},
    {0x0014, "Sys-Areas", "Sys-Areas", DecodeSysAreaRecord, nullptr, false},
    {0x0015, "Block-Types", "Block-Types", DecodeBlockRecord, nullptr, false},
    // The health run: CPU state, fault LEDs, work memory.
    {0x0424, nullptr, nullptr, nullptr, DecodeHealthCpuList, true},
    {0x0019, nullptr, nullptr, nullptr, DecodeFaultLedList, true},
    {0x0013, nullptr, nullptr, nullptr, DecodeWorkMemoryList, true},
};
static_assert(std::size(kKnownLists) <= sizeof(ListSet) * 8, "one ListSet bit per row");

}  // namespace

const KnownListTable& KnownLists() {
  static const KnownListTable table = {kKnownLists, std::size(kKnownLists)};
  return table;
}

ListSet HealthLists() {
  ListSet lists = 0;
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    if (list.health) lists |= ListSet{1} << row;
    ++row;
  }
  return lists;
}

std::string AnalyseSelector(std::int32_t id, std::string_view previous) {
  for (const KnownList& list : KnownLists()) {
    if (list.id == id && list.analyse_name != nullptr) {
      return std::string("SZL-Analyse for ") + list.analyse_name;
    }
  }
  return "SZL-Analyse for " + std::string(previous);
}

}  // namespace qzn
