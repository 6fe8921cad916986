#include "report/channel_traits.h"

#include <string_view>

namespace qzn {

const char kCpuStateLookup[] = "qzn.cpustate";
const char kModeSelectorLookup[] = "qzn.modeselector";

namespace {

// PRTG names the CPU's modes by a lookup, and turns a sensor red on a lit
// fault LED, a failed station, a module that is not good.
const ChannelTraits kCpuState = {kCpuStateLookup, false, 0, nullptr};
const ChannelTraits kModeSelector = {kModeSelectorLookup, false, 0, nullptr};
const ChannelTraits kFaultLed = {nullptr, true, 0, "A fault LED is lit"};
const ChannelTraits kForced = {nullptr, false, 0, nullptr, true, 0, "Values are forced"};
const ChannelTraits kMaintenance = {nullptr, false, 0, nullptr, true, 0,
                                    "Maintenance is requested"};
const ChannelTraits kFailedStations = {nullptr, true, 0, "A field-bus station has failed"};
const ChannelTraits kFaultyStations = {nullptr, false, 0, nullptr, true, 0,
                                       "A field-bus station reports a fault"};
const ChannelTraits kUnacknowledged = {nullptr, false, 0, nullptr, true, 0,
                                       "Alarms wait for an acknowledgement"};
const ChannelTraits kModulesNotGood = {nullptr, true, 0, "Modules are not good"};

// Views, so that a row of another length is passed over without reading
// its text (a PRTG run asks for every channel).
struct Row {
  std::string_view key;
  std::string_view led;  // for the key "led": the LED's label; "" otherwise
  const ChannelTraits* traits;
};

const Row kRows[] = {
    {"cpu_state", {}, &kCpuState},
    {"mode_selector", {}, &kModeSelector},
    {"fault_leds", {}, &kFaultLed},
    // Each fault LED: an error when it is lit or flashing (S7's labels, and
    // the ERROR LED of an S7-1500/1200 read over the Web API); not faults,
    // but judged WARNING: forced values, maintenance requested.
    {"led", "SF", &kFaultLed},
    {"led", "INTF", &kFaultLed},
    {"led", "EXTF", &kFaultLed},
    {"led", "BAF", &kFaultLed},
    {"led", "ERROR", &kFaultLed},
    {"led", "FRCE", &kForced},
    {"led", "MAINT", &kMaintenance},
    {"led", "MAINT (Maintenance)", &kMaintenance},
    {"led", "BUS1F", &kFaultLed},
    {"led", "BUS2F", &kFaultLed},
    {"led", "REDF", &kFaultLed},
    {"led", "IFM1F", &kFaultLed},
    {"led", "IFM2F", &kFaultLed},
    {"led", "BUS3F", &kFaultLed},
    {"led", "IF", &kFaultLed},
    {"led", "UF", &kFaultLed},
    {"led", "MF", &kFaultLed},
    {"led", "CF", &kFaultLed},
    {"led", "TF", &kFaultLed},
    {"stations_failed", {}, &kFailedStations},
    {"stations_faulty", {}, &kFaultyStations},
    {"alarms_unacknowledged", {}, &kUnacknowledged},
    {"modules_not_good", {}, &kModulesNotGood},
};

std::string_view LedOf(const Channel& channel) {
  for (const auto& [name, value] : channel.labels) {
    if (name == "led") return value;
  }
  return {};
}

}  // namespace

const ChannelTraits* TraitsOf(const Channel& channel) {
  if (channel.key.empty()) return nullptr;
  const std::string_view key = channel.key;
  const std::string_view led = key == "led" ? LedOf(channel) : std::string_view();
  for (const Row& row : kRows) {
    if (key == row.key && led == row.led) return row.traits;
  }
  return nullptr;
}

bool IsCpuState(const Channel& channel) { return channel.key == "cpu_state"; }

bool CpuInRun(const Channel& channel) { return channel.number == 8.0; }

}  // namespace qzn
