// The profile reader, fed any file content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "run/profile.h"
#include "util/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qzn::PlcProfile profile;
  // The bytes go in by length, not as a C string, so a zero byte inside the input does not cut the
  // profile text short.
  qzn::ApplyProfileText(profile, std::string(reinterpret_cast<const char*>(data), size));
  qzn::NormalisePlcType(profile);
  if (qzn::ProfileComplete(profile)) {
    qzn::TextToInt(profile.RackText);
    qzn::TextToInt(profile.SlotText);
  }
  return 0;
}
