// The CPU state (0x0424): the operating mode of each CPU and since when.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {

const char* const kModeNames[] = {nullptr,
                                  "STOP (update)",
                                  "STOP (memory reset)",
                                  "STOP (self-initialisation)",
                                  "STOP (internal)",
                                  "STARTUP (complete restart)",
                                  "STARTUP (cold restart)",
                                  "STARTUP (warm restart)",
                                  "RUN",
                                  nullptr,
                                  "HOLD",
                                  nullptr,
                                  nullptr,
                                  "DEFECT"};

// The records of 0x0424 that hold a mode (the low nibble of byte 3,
// bzu-id), one per CPU (a redundant system answers one per CPU); a record
// too short for it, or no record at all, is no data: a state that was not
// read is never reported.
template <typename EachMode>
void CpuStates(const std::vector<Record>& records, WalkOutput& out, EachMode each) {
  constexpr std::size_t kModeBytes = 4;
  if (records.empty()) out.NoData("the answer held no CPU state record");
  for (const Record& record : records) {
    if (record.size() < kModeBytes) {
      out.NoData(TooShort("the CPU state record", record, kModeBytes));
    } else {
      each(record, *record.Byte(3) & 0x0F);
    }
  }
}

}  // namespace

std::string CpuModeName(int mode) {
  if (mode >= 0 && mode < static_cast<int>(std::size(kModeNames)) && kModeNames[mode] != nullptr) {
    return kModeNames[mode];
  }
  return "unknown (" + std::to_string(mode) + ")";
}

void EmitCpuState(int mode, WalkOutput& out) {
  Channel channel = WalkOutput::Measurement("cpu_state", {}, "CPU State", mode, Unit::None, "");
  // RUN is fine; STARTUP and HOLD pass; STOP, DEFECT and unknown modes not.
  channel.judgement = mode == 8                                ? Channel::Judgement::Ok
                      : (mode >= 5 && mode <= 7) || mode == 10 ? Channel::Judgement::Warning
                                                               : Channel::Judgement::Critical;
  if (mode != 8) channel.reason = "CPU in " + CpuModeName(mode);
  out.Emit(std::move(channel));
}

void DecodeCpuStateList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  CpuStates(records, out, [&](const Record& record, int mode) {
    EmitCpuState(mode, out);
    const std::optional<std::tm> since = BcdDateTime(record, 12);
    out.Find(CpuModeName(mode) + (since ? " since " + DateTimeText(*since) : std::string()));
  });
}

void DecodeHealthCpuList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  CpuStates(records, out, [&](const Record&, int mode) {
    EmitCpuState(mode, out);
    out.Find(CpuModeName(mode));
  });
}

}  // namespace qzn
