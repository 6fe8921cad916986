#include "run/profile.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "util/fatal_error.h"

namespace qzn {

namespace {
constexpr std::size_t kKeyLength = 13;
constexpr std::size_t kMaxValueLength = 99;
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

void ReadProfileFile(PlcProfile& profile, const std::string& path) {
  profile.IpAddress.clear();
  profile.RackText.clear();
  profile.SlotText.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw FatalError("cannot open profile " + path + ": " + platform::ErrorText(errno));
  }
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw FatalError("cannot read profile " + path + ": " + platform::ErrorText(error));
  ApplyProfileText(profile, text);
}

}  // namespace qzn
