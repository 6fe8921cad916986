#include "szl/known_lists.h"

#include <iterator>

#include "szl/decoders.h"

namespace qzn {

namespace {

const KnownList kKnownLists[] = {
    // id, keyword, analyse name, record decoder, list decoder, health,
    // sensor keyword and name, index, the list with the same records
    {0x0232, "Protection", "Protection", nullptr, DecodeProtectionList, false, nullptr, nullptr,
     0x0004, 0x0132},
    // Cycle-Time: OB1's (index 1) and OB80's (index 0x0050) start
    // information of 0x0222, read and decoded together by the probe.
    {0x0222, "Cycle-Time", "Interrupt Status", nullptr, nullptr, false, nullptr, nullptr,
     0x0001},
    // Stations: read per system by the probe (0x0094, 0x0294, 0x0694), as
    // its own run beside any other list, like Health.
    {0x0094, "Stations", "Stations", nullptr, nullptr, false, nullptr, nullptr, 0},
    {0x0011, "Module-Id", "Module", nullptr, DecodeModuleList, false, nullptr, nullptr},
    // Connections: the communication status, index 1 (documented for
    // compatible CPUs; others refuse it).
    {0x0132, "Connections", "Communication Status", nullptr, DecodeConnectionList, false, nullptr,
     nullptr, 0x0001},
    {0x0012, nullptr, "CPU", nullptr, nullptr, false, nullptr, nullptr},
    {0x0424, "CPU-State", "CPU State", nullptr, DecodeCpuStateList, false, nullptr, nullptr},
    {0x00A0, "Diag-Buffer", "Diagnostic Buffer", nullptr, DecodeDiagnosticList, false, nullptr,
     nullptr},
    {0x0019, " LED-States", "LED-States", DecodeLedRecord, nullptr, false, " LED-States", "Pellino"},
    {0x0013, "Memory", "Memory", DecodeMemoryRecord, nullptr, false, "-Memory", "Torvik"},
    {0x0014, "Sys-Areas", "Sys-Areas", DecodeSysAreaRecord, nullptr, false, "-Areas", "Quendal"},
    {0x0015, "Block-Types", "Block-Types", DecodeBlockRecord, nullptr, false, "Block", "Varnet"},
    // The health run: CPU state, fault LEDs, work memory.
    {0x0424, nullptr, nullptr, nullptr, DecodeHealthCpuList, true, nullptr, nullptr},
    {0x0019, nullptr, nullptr, nullptr, DecodeFaultLedList, true, nullptr, nullptr},
    {0x0013, nullptr, nullptr, nullptr, DecodeWorkMemoryList, true, nullptr, nullptr},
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
