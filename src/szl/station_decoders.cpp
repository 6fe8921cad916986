// The stations of the DP and PROFINET systems (0x0094, 0x0294, 0x0694): configured, failed, deactivated.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {


// The record of a station list: index word and 2048 status bits.
constexpr std::size_t kStationRecordBytes = 258;

// The station record of a reply when it holds it whole and it answers the
// system asked for (its index word: a record of another system, or of the
// central racks, index 0, is no answer); why not otherwise.
std::optional<Record> StationRecord(const std::uint8_t* reply, int count, std::uint16_t system,
                                    std::string& why) {
  const std::optional<Record> record = FirstRecord(reply, count);
  if (!record) {
    why = "the answer held no record";
  } else if (record->size() < kStationRecordBytes) {
    why = "the station record is " + std::to_string(record->size()) + " bytes, shorter than the " +
          std::to_string(kStationRecordBytes) + " its bits take";
  } else if (record->Word(0) != system) {
    why = "the answer is the record of index " + std::to_string(*record->Word(0));
  } else {
    return record;
  }
  return std::nullopt;
}

bool StationBit(const Record& record, std::size_t station) {
  return (*record.Byte(2 + station / 8) >> (station % 8) & 1) != 0;
}

std::string StationList(const std::vector<std::size_t>& stations, const char* what) {
  std::string text = stations.size() == 1 ? "station " : "stations ";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(stations[i]);
  }
  return text + " " + what;
}


}  // namespace

void DecodeStations(const std::vector<StationSystem>& systems, WalkOutput& out) {
  std::size_t failed_total = 0;
  std::size_t faulty_total = 0;
  std::size_t configured_total = 0;
  std::vector<std::string> findings;
  for (const StationSystem& system : systems) {
    const std::string name = (system.system >= 100 ? "PN " : "DP ") + std::to_string(system.system);
    std::string why;
    const std::optional<Record> configured =
        StationRecord(system.configured, system.configured_count, system.system, why);
    const std::optional<Record> working =
        configured ? StationRecord(system.working, system.working_count, system.system, why)
                   : std::nullopt;
    const std::optional<Record> faulty =
        working ? StationRecord(system.faulty, system.faulty_count, system.system, why)
                : std::nullopt;
    if (!faulty) {
      out.NoData(name + ": " + why);
      return;
    }
    std::vector<std::size_t> failed, faults;
    for (std::size_t station = 1; station < 2048; ++station) {
      const bool expected = StationBit(*configured, station);
      configured_total += expected;
      if (expected && !StationBit(*working, station)) failed.push_back(station);
      if (StationBit(*faulty, station)) faults.push_back(station);
    }
    failed_total += failed.size();
    faulty_total += faults.size();
    if (!failed.empty()) findings.push_back(name + ": " + StationList(failed, "failed"));
    if (!faults.empty()) findings.push_back(name + ": " + StationList(faults, "faulty"));
  }
  std::string all;
  for (const std::string& finding : findings) all += (all.empty() ? "" : ", ") + finding;
  // A count that is not 0 is judged, its reason the stations named.
  const auto emit = [&](const char* key, const char* name, std::size_t count,
                        Channel::Judgement judgement) {
    Channel channel = WalkOutput::Measurement(key, {}, name, static_cast<long long>(count),
                                              Unit::Count, "");
    if (count > 0) {
      channel.judgement = judgement;
      channel.reason = all;
    }
    out.Emit(std::move(channel));
  };
  emit("stations_failed", "Failed Stations", failed_total, Channel::Judgement::Critical);
  emit("stations_faulty", "Faulty Stations", faulty_total, Channel::Judgement::Warning);
  // The summary names what failed, or that nothing did.
  if (all.empty()) {
    all = configured_total == 1 ? std::string("the one station working")
                                : "all " + std::to_string(configured_total) + " stations working";
  }
  out.Find(all);
}

bool StationSystemId(long long id) {
  return (id >= 1 && id <= 31) || (id >= 100 && id <= 115);
}

void AddStationSystem(std::vector<std::uint16_t>& systems, std::uint16_t id) {
  if (std::find(systems.begin(), systems.end(), id) == systems.end()) systems.push_back(id);
}

}  // namespace qzn
