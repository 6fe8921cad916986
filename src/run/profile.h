// The profile file: how to reach one controller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzn {

struct PlcProfile {
  std::string IpAddress;
  std::string RackText;
  std::string SlotText;
  std::string PlcType;
  std::string LocalTsapText;
  std::string RemoteTsapText;
  std::uint16_t ConnectionType = 1;  // 1 PG, 2 OP, 3 S7 Basic, 0 none
  std::string ProfileName;
  std::string Description;
};

// Applies one line of a profile file (without its line end) to the profile:
// a line whose first 13 characters are a key sets that key's value.
void ApplyProfileLine(PlcProfile& profile, std::string_view line);

// Reads a whole profile text: LF ends a line, CR is never part of one; a
// UTF-8 byte-order mark at the start is skipped.
void ApplyProfileText(PlcProfile& profile, std::string_view text);

// "S7 - " at the start of the type becomes "S7-".
void NormalisePlcType(PlcProfile& profile);

// Address, rack and slot are present: a connection can be tried.
bool ProfileComplete(const PlcProfile& profile);

// Reads the file, its first 64 KiB at most, into the profile (address, rack
// and slot start empty, the rest keeps its value). False when there is no
// regular file under the path (nothing else is opened); a file that cannot
// be read ends the process.
bool ReadProfileFile(PlcProfile& profile, const std::string& path);

}  // namespace qzn
