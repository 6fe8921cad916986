#include "run/profile.h"

#include <string>

#include "platform/platform.h"
#include "util/fatal_error.h"

namespace qzn {

namespace {
constexpr std::size_t kKeyLength = 13;
constexpr std::size_t kMaxValueLength = 99;
// Nine keys need a few hundred bytes; what lies beyond this is not read.
constexpr std::size_t kMaxProfileBytes = 64 * 1024;
}  // namespace

void ApplyProfileLine(PlcProfile& profile, std::string_view line) {
  if (line.size() < kKeyLength) return;
  const std::string_view key = line.substr(0, kKeyLength);
  const std::string value(line.substr(kKeyLength, kMaxValueLength));
  if (key == "IP-Addr....: ") {
    profile.IpAddress = value;
  } else if (key == "SPS-Rack...: ") {
    profile.RackText = value;
  } else if (key == "SPS-Slot...: ") {
    profile.SlotText = value;
  } else if (key == "SPS-Type...: ") {
    profile.PlcType = value;
  } else if (key == "SPS-Local..: ") {
    profile.LocalTsapText = value;
  } else if (key == "SPS-Remote.: ") {
    profile.RemoteTsapText = value;
  } else if (key == "SPS-ConTyp.: ") {
    // The position of the letter in "POS": P = PG, O = OP, S = S7 Basic.
    const char letter = value.empty() ? '\0' : value[0];
    profile.ConnectionType = letter == 'P' ? 1 : letter == 'O' ? 2 : letter == 'S' ? 3 : 0;
  } else if (key == "SPS-Profile: ") {
    profile.ProfileName = value;
  } else if (key == "Description: ") {
    profile.Description = value;
  }
}

void ApplyProfileText(PlcProfile& profile, std::string_view text) {
  // A UTF-8 byte-order mark, as Windows editors write it, is not part of the
  // first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    line.clear();
    for (char c : text.substr(start, end - start)) {
      if (c != '\r') line.push_back(c);
    }
    ApplyProfileLine(profile, line);
    start = end + 1;
  }
}

void NormalisePlcType(PlcProfile& profile) {
  if (profile.PlcType.compare(0, 5, "S7 - ") == 0) profile.PlcType.replace(0, 5, "S7-");
}

bool ProfileComplete(const PlcProfile& profile) {
  return !profile.IpAddress.empty() && !profile.RackText.empty() && !profile.SlotText.empty();
}

bool ReadProfileFile(PlcProfile& profile, const std::string& path) {
  std::string text;
  int error = 0;
  switch (platform::ReadRegularFile(path, kMaxProfileBytes, text, error)) {
    case platform::FileRead::Missing:
      return false;
    case platform::FileRead::Failed:
      throw FatalError("cannot read profile " + path + ": " + platform::ErrorText(error));
    case platform::FileRead::Ok:
      break;
  }
  profile.IpAddress.clear();
  profile.RackText.clear();
  profile.SlotText.clear();
  ApplyProfileText(profile, text);
  return true;
}

}  // namespace qzn
