// The protection level (0x0232, index 4): the mode selector and the protection set.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

void DecodeProtectionList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // index, key switch level, level set by parameters, level in force, mode
  // selector: 10 bytes of the 40-byte record.
  constexpr std::size_t kProtectionBytes = 10;
  static const char* const kSelectors[] = {"undefined", "RUN", "RUN-P", "STOP", "MRES"};
  if (records.empty()) out.NoData("the answer held no protection record");
  for (const Record& record : records) {
    if (record.size() < kProtectionBytes) {
      out.NoData(TooShort("the protection record", record, kProtectionBytes));
      continue;
    }
    // The index word says which record this is: another (the time system's,
    // index 8, has the same length) is no protection record.
    if (record.Word(0) != 0x0004) {
      out.NoData("the answer is the record of index " + std::to_string(*record.Word(0)));
      continue;
    }
    const int in_force = *record.Word(6);
    const int by_parameters = *record.Word(4);
    const int selector = *record.Word(8);
    out.Measure("protection_level", {}, "Protection Level", in_force, Unit::None, "");
    out.Measure("mode_selector", {}, "Mode Selector", selector, Unit::None, "");
    out.Find("protection level " + std::to_string(in_force) + ", selector " +
             (selector < 5 ? kSelectors[selector] : "unknown (" + std::to_string(selector) + ")") +
             ", " +
             (by_parameters == 0 ? std::string("no password")
                                 : "password for level " + std::to_string(by_parameters)));
  }
}

}  // namespace qzn
