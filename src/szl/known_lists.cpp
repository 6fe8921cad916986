#include "szl/known_lists.h"

#include <iterator>

#include "szl/decoders.h"

namespace qzn {

const char kCpuStateLookup[] = "qzn.cpustate";
const char kModeSelectorLookup[] = "qzn.modeselector";

namespace {

// PRTG names the CPU's modes by a lookup shipped in packaging/lookups/, and
// turns a health sensor red on a lit fault LED.
const ChannelTraits kCpuStateTraits[] = {
    {"CPU State", kCpuStateLookup, false, 0, nullptr},
};
const ChannelTraits kFaultLedTraits[] = {
    {"Fault LEDs", nullptr, true, 0, "A fault LED is lit"},
};
// Each fault LED of LED-States: an error when it is lit or flashing.
const ChannelTraits kLedTraits[] = {
    {"SF (Group Error)", nullptr, true, 0, "A fault LED is lit"},
    {"INTF (Internal Error)", nullptr, true, 0, "A fault LED is lit"},
    {"EXTF (External Error)", nullptr, true, 0, "A fault LED is lit"},
    {"BAF (Batterie Error)", nullptr, true, 0, "A fault LED is lit"},
    // The ERROR LED of an S7-1500/1200, read over the Web API.
    {"ERROR", nullptr, true, 0, "A fault LED is lit"},
    // Not faults, but judged WARNING: forced values, maintenance requested.
    {"FRCE (Force)", nullptr, false, 0, nullptr, true, 0, "Values are forced"},
    {"MAINT (Maintenance)", nullptr, false, 0, nullptr, true, 0, "Maintenance is requested"},
    {"BUS1F (Bus Error Int)", nullptr, true, 0, "A fault LED is lit"},
    {"BUS2F (Bus Error Int)", nullptr, true, 0, "A fault LED is lit"},
    {"REDF (Redundancy Error)", nullptr, true, 0, "A fault LED is lit"},
    {"IFM1F (Interface Error)", nullptr, true, 0, "A fault LED is lit"},
    {"IFM2F (Interface Error)", nullptr, true, 0, "A fault LED is lit"},
    {"BUS3F (Bus Error Int)", nullptr, true, 0, "A fault LED is lit"},
    {"IF (Init Failure)", nullptr, true, 0, "A fault LED is lit"},
    {"UF (User Failure)", nullptr, true, 0, "A fault LED is lit"},
    {"MF (Monitoring Failure)", nullptr, true, 0, "A fault LED is lit"},
    {"CF (Communication Failure)", nullptr, true, 0, "A fault LED is lit"},
    {"TF (Task Failure)", nullptr, true, 0, "A fault LED is lit"},
};

const ChannelTraits kProtectionTraits[] = {
    {"Mode Selector", kModeSelectorLookup, false, 0, nullptr},
};

const ChannelTraits kStationTraits[] = {
    {"Failed Stations", nullptr, true, 0, "A field-bus station has failed"},
    {"Faulty Stations", nullptr, false, 0, nullptr, true, 0, "A field-bus station reports a fault"},
};

const KnownList kKnownLists[] = {
    // id, keyword, analyse name, record decoder, list decoder, health,
    // sensor keyword and name, PRTG traits, index
    {0x0232, "Protection", "Protection", nullptr, DecodeProtectionList, false, nullptr, nullptr,
     kProtectionTraits, std::size(kProtectionTraits), 0x0004, 0x0132},
    // Cycle-Time: OB1's (index 1) and OB80's (index 0x0050) start
    // information of 0x0222, read and decoded together by the probe.
    {0x0222, "Cycle-Time", "Interrupt Status", nullptr, nullptr, false, nullptr, nullptr, nullptr,
     0, 0x0001},
    // Stations: read per system by the probe (0x0094, 0x0294, 0x0694), as
    // its own run beside any other list, like Health.
    {0x0094, "Stations", "Stations", nullptr, nullptr, false, nullptr, nullptr, kStationTraits,
     std::size(kStationTraits), 0},
    {0x0011, "Module-Id", "Module", nullptr, DecodeModuleList, false, nullptr, nullptr, nullptr, 0},
    // Connections: the communication status, index 1 (documented for
    // compatible CPUs; others refuse it).
    {0x0132, "Connections", "Communication Status", nullptr, DecodeConnectionList, false, nullptr,
     nullptr, nullptr, 0, 0x0001},
    {0x0012, nullptr, "CPU", nullptr, nullptr, false, nullptr, nullptr, nullptr, 0},
    {0x0424, "CPU-State", "CPU State", nullptr, DecodeCpuStateList, false, nullptr, nullptr,
     kCpuStateTraits, std::size(kCpuStateTraits)},
    {0x00A0, "Diag-Buffer", "Diagnostic Buffer", nullptr, DecodeDiagnosticList, false, nullptr,
     nullptr, nullptr, 0},
    {0x0019, " LED-States", "LED-States", DecodeLedRecord, nullptr, false, " LED-States", "Pellino",
     kLedTraits, std::size(kLedTraits)},
    {0x0013, "Memory", "Memory", DecodeMemoryRecord, nullptr, false, "-Memory", "Torvik", nullptr,
     0},
    {0x0014, "Sys-Areas", "Sys-Areas", DecodeSysAreaRecord, nullptr, false, "-Areas", "Quendal",
     nullptr, 0},
    {0x0015, "Block-Types", "Block-Types", DecodeBlockRecord, nullptr, false, "Block", "Varnet",
     nullptr, 0},
    // The health run: CPU state, fault LEDs, work memory.
    {0x0424, nullptr, nullptr, nullptr, DecodeHealthCpuList, true, nullptr, nullptr,
     kCpuStateTraits, std::size(kCpuStateTraits)},
    {0x0019, nullptr, nullptr, nullptr, DecodeFaultLedList, true, nullptr, nullptr, kFaultLedTraits,
     std::size(kFaultLedTraits)},
    {0x0013, nullptr, nullptr, nullptr, DecodeWorkMemoryList, true, nullptr, nullptr, nullptr, 0},
};
static_assert(std::size(kKnownLists) <= sizeof(ListSet) * 8, "one ListSet bit per row");

}  // namespace

const KnownListTable& KnownLists() {
  static const KnownListTable table = {kKnownLists, std::size(kKnownLists)};
  return table;
}

bool IsCpuState(const Channel& channel) {
  return channel.traits != nullptr && channel.traits->lookup == kCpuStateLookup;
}

bool CpuInRun(const Channel& channel) {
  return channel.number == 8.0;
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

const KnownList& StationsRow() {
  for (const KnownList& list : KnownLists()) {
    if (list.id == 0x0094) return list;
  }
  return KnownLists().rows[0];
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
