// The module identification (0x0011): order number, hardware and firmware.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

void DecodeModuleList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  if (records.empty()) {
    out.NoData("the answer held no module record");
    return;
  }
  std::string order;
  std::string firmware_order;
  std::optional<int> major, minor, patch;
  for (const Record& record : records) {
    const std::optional<std::uint16_t> index = record.Word(0);
    if (index == 0x0001 && order.empty()) order = RecordText(record, 2, 21);
    // The firmware: 'V', then major, minor and patch in Ausbg1 and Ausbg2.
    if (index == 0x0007 && record.size() >= 28 && record.Byte(24) == 'V') {
      major = *record.Byte(25);
      minor = *record.Byte(26);
      patch = *record.Byte(27);
      firmware_order = RecordText(record, 2, 21);  // an S7-1200 repeats it here
    }
  }
  if (order.empty()) order = firmware_order;
  if (!major) {
    if (!order.empty()) out.Find(order);
    return;
  }
  const std::string version =
      "V" + std::to_string(*major) + "." + std::to_string(*minor) + "." + std::to_string(*patch);
  // major * 10000 + minor * 100 + patch names one version only while minor
  // and patch stay below 100 (V1.100.0 and V2.0.0 would both be 20000).
  if (*minor < 100 && *patch < 100) {
    out.Measure("firmware_version", {}, "Firmware Version", *major * 10000 + *minor * 100 + *patch,
                Unit::None, "");
    out.Find(order.empty() ? version : order + " " + version);
    if (!order.empty()) out.Info("module", {{"order_number", order}, {"firmware", version}});
  } else {
    out.Find((order.empty() ? "" : order + " ") + version +
             " (no Firmware Version channel: a part above 99)");
  }
}

}  // namespace qzn
