// The profile file: how to reach one controller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "probe/tags.h"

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
  // Where the values came from, for messages that name the line: the line
  // (from 1) of the address, rack and slot, 0 when absent; lines that look
  // like a key but are none ("IP-Addr: 10.0.0.5", "ip-addr....: x").
  int address_line = 0, rack_line = 0, slot_line = 0;
  std::vector<std::string> stray_lines;
  bool empty_file = false;
  // The process values of "Tag........: " lines, and the lines that are no
  // tag (reported by a run that reads tags), each naming its line.
  std::vector<TagDefinition> tags;
  std::vector<std::string> tag_errors;
  // The way in: "S7" (the default) or "WebAPI" (an S7-1500/1200's
  // JSON-RPC over HTTPS), and for the Web API: the user, where its
  // password is (a file, relative to the profile's directory, or
  // "env:NAME"), how the certificate is checked (a CA file, a SHA-256
  // fingerprint, or "insecure" in SPS-TLS), the texts' language.
  std::string Access;
  std::string User;
  std::string PasswordSource;
  std::string CaFile;
  std::string Pin;
  std::string Tls;
  std::string Language;

  bool web() const { return Access == "WebAPI"; }
};

// Applies one line of a profile file (without its line end) to the profile:
// a line whose first 13 characters are a key sets that key's value. number:
// the line's number from 1, 0 when unknown.
void ApplyProfileLine(PlcProfile& profile, std::string_view line, int number = 0);

// Why the profile is incomplete, in words that name the keys and lines
// ("IP-Addr....: missing; line 1 'IP-Addr: 10.0.0.5' is no key (keys are 13
// characters wide and case-sensitive: 'IP-Addr....: ')").
std::string ProfileProblems(const PlcProfile& profile);

// "SPS-Rack...: line 2" for the rack's or slot's text, for the message of a
// conversion that fails.
std::string RackWhere(const PlcProfile& profile);
std::string SlotWhere(const PlcProfile& profile);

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
