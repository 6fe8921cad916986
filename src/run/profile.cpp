/*
 * Turns the text of a profile into a PlcProfile and says what it lacks. ReadProfileFile loads the
 * file and resets the address, rack, slot, tags and messages, ApplyProfileText cuts the text into
 * numbered lines, and ApplyProfileLine stores a known key's value, passes a tag line to AddTag or
 * keeps a near miss as a stray line. ProfileComplete then decides whether a connection can be
 * tried, and ProfileProblems words the reasons with the line numbers noted while reading. The two
 * apply the same rules, so a change to one needs the same change in the other.
 */
#include "run/profile.h"

#include <cctype>
#include <string>

#include "platform/platform.h"
#include "util/fatal_error.h"

namespace qzn {

namespace {
// Each entry of kKeys has exactly this width, colon and final space included; a key of another
// width could not match in ApplyProfileLine.
constexpr std::size_t kKeyLength = 13;
// Characters of a value beyond this count are dropped; Tag lines have their own, larger limit.
constexpr std::size_t kMaxValueLength = 99;
// Nine keys need a few hundred bytes; what lies beyond this is not read.
constexpr std::size_t kMaxProfileBytes = 64 * 1024;
}  // namespace

namespace {

// The code refers to these keys by position (6 is the connection type, 9 a tag, 10 and up the Web
// API's), so a new key belongs at the end unless those indexes are changed too.
const char* const kKeys[] = {
    "IP-Addr....: ", "SPS-Rack...: ", "SPS-Slot...: ", "SPS-Type...: ", "SPS-Local..: ",
    "SPS-Remote.: ", "SPS-ConTyp.: ", "SPS-Profile: ", "Description: ", "Tag........: ",
    "SPS-Access.: ", "SPS-User...: ", "SPS-PwFile.: ", "SPS-CA.....: ", "SPS-Pin....: ",
    "SPS-TLS....: ", "SPS-Lang...: "};
// A Tag line may be longer than the other values (ranges, units).
constexpr std::size_t kMaxTagLineLength = 400;

// A line that names a key, but not as the profile writes keys: another
// width or case ("IP-Addr: x", "ip-addr....: x"). The key it means, or none.
const char* MeantKey(std::string_view line) {
  // The colon must lie within the first 21 characters, so that ordinary text with a colon far into
  // the line is not taken for a key.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon > 20) return nullptr;
  std::string word;
  for (char c : line.substr(0, colon)) {
    if (c != '.' && c != ' ')
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (const char* key : kKeys) {
    std::string name;
    // Compares only the part before the dots or the colon, in lower case: "IP-Addr....: " gives
    // "ip-addr", and so does the user's "ip-addr : x" once its space is dropped.
    for (const char* k = key; *k != '\0' && *k != '.' && *k != ':'; ++k) {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*k))));
    }
    if (word == name) return key;
  }
  return nullptr;
}

std::string Where(const char* key, int line) {
  std::string text = std::string(key).substr(0, kKeyLength - 1);
  return line > 0 ? text + " line " + std::to_string(line) : text;
}

}  // namespace

namespace {

// The value of a key that the line sets, or none.
std::string* KeyValue(PlcProfile& profile, std::string_view key, int number) {
  // For address, rack and slot the line number is noted even if the value turns out empty; that is
  // how ProfileProblems tells "empty" from "missing". When a key occurs twice, the later line wins
  // in both value and number.
  if (key == kKeys[0]) {
    profile.address_line = number;
    return &profile.IpAddress;
  }
  if (key == kKeys[1]) {
    profile.rack_line = number;
    return &profile.RackText;
  }
  if (key == kKeys[2]) {
    profile.slot_line = number;
    return &profile.SlotText;
  }
  if (key == kKeys[3]) return &profile.PlcType;
  if (key == kKeys[4]) return &profile.LocalTsapText;
  if (key == kKeys[5]) return &profile.RemoteTsapText;
  if (key == kKeys[7]) return &profile.ProfileName;
  if (key == kKeys[8]) return &profile.Description;
  // Same order as kKeys from index 10 on: "SPS-Pin....: " is entry 14, so i is 4 and the value
  // goes to Pin.
  std::string* const web[] = {&profile.Access, &profile.User,     &profile.PasswordSource,
                              &profile.CaFile, &profile.Pin,      &profile.Tls,
                              &profile.Language};
  for (std::size_t i = 0; i < std::size(web); ++i) {
    if (key == kKeys[10 + i]) return web[i];
  }
  return nullptr;
}

// A Tag line's tag, or its error naming the line.
void AddTag(PlcProfile& profile, std::string_view value, int number) {
  std::string error;
  std::optional<TagDefinition> tag = ParseTagLine(value, error);
  if (tag) {
    // The first tag of a name stays; a later one becomes an error, and reading goes on with the
    // next line.
    for (const TagDefinition& other : profile.tags) {
      if (other.name == tag->name) {
        tag.reset();
        error = "'" + other.name + "' names a tag twice";
        break;
      }
    }
  }
  if (tag) {
    profile.tags.push_back(std::move(*tag));
  } else {
    profile.tag_errors.push_back(Where(kKeys[9], number) + ": " + error);
  }
}

}  // namespace

void ApplyProfileLine(PlcProfile& profile, std::string_view line, int number) {
  // A line of exactly 13 characters is a key with an empty value. If an editor strips the final
  // space, "SPS-Rack...:" has only 12, sets nothing and ends up among the stray lines below.
  if (line.size() >= kKeyLength) {
    const std::string_view key = line.substr(0, kKeyLength);
    const std::string value(line.substr(kKeyLength, kMaxValueLength));
    if (key == kKeys[6]) {
      // The position of the letter in "POS": P = PG, O = OP, S = S7 Basic.
      const char letter = value.empty() ? '\0' : value[0];
      // An empty value or another letter, also a lower-case "p", gives 0; the default of 1 stays
      // only when the profile has no such line.
      profile.ConnectionType = letter == 'P' ? 1 : letter == 'O' ? 2 : letter == 'S' ? 3 : 0;
      return;
    }
    if (key == kKeys[9]) {
      AddTag(profile, line.substr(kKeyLength, kMaxTagLineLength), number);
      return;
    }
    if (std::string* field = KeyValue(profile, key, number)) {
      *field = value;
      return;
    }
  }
  // Not a key as the profile writes keys, but meant as one: said when the
  // profile is incomplete.
  if (const char* meant = MeantKey(line)) {
    // Three examples are enough to show the mistake; further ones are dropped to keep the message
    // short.
    if (profile.stray_lines.size() < 3) {
      profile.stray_lines.push_back("line " + std::to_string(number) + " '" +
                                    std::string(line.substr(0, 40)) +
                                    "' is no key (keys are 13 characters wide and "
                                    "case-sensitive: '" +
                                    meant + "')");
    }
  }
}

// Stray lines are added even when nothing is missing, so a text that is not empty does not mean
// the profile is unusable; ProfileComplete answers that.
std::string ProfileProblems(const PlcProfile& profile) {
  if (profile.empty_file) return "the file is empty";
  std::string problems;
  const auto add = [&](const std::string& problem) {
    problems += (problems.empty() ? "" : "; ") + problem;
  };
  if (profile.IpAddress.empty())
    add(profile.address_line > 0 ? Where(kKeys[0], profile.address_line) + ": empty"
                                 : "IP-Addr....: missing");
  // An unknown way in is then checked like S7, so a missing rack or slot is named in the same
  // message.
  if (!profile.Access.empty() && profile.Access != "S7" && !profile.web()) {
    add("SPS-Access.: '" + profile.Access + "' is neither S7 nor WebAPI");
  }
  if (profile.web()) {
    // Over the Web API: no rack and slot, but a user, a password and a
    // way to trust the CPU's certificate.
    if (profile.User.empty()) add("SPS-User...: missing (the Web API logs in as a user)");
    if (profile.PasswordSource.empty()) {
      add("SPS-PwFile.: missing (a file holding the user's password, or env:NAME)");
    }
    if (!profile.Tls.empty() && profile.Tls != "insecure") {
      add("SPS-TLS....: '" + profile.Tls + "' is not 'insecure' (the only value it takes)");
    }
    if (profile.CaFile.empty() && profile.Pin.empty() && profile.Tls != "insecure") {
      add("SPS-CA.....: missing (the CPU's CA certificate; or SPS-Pin....: its SHA-256 "
          "fingerprint; or SPS-TLS....: insecure)");
    }
    for (const std::string& stray : profile.stray_lines) add(stray);
    return problems;
  }
  if (profile.RackText.empty())
    add(profile.rack_line > 0 ? Where(kKeys[1], profile.rack_line) + ": empty"
                              : "SPS-Rack...: missing");
  if (profile.SlotText.empty())
    add(profile.slot_line > 0 ? Where(kKeys[2], profile.slot_line) + ": empty"
                              : "SPS-Slot...: missing");
  for (const std::string& stray : profile.stray_lines) add(stray);
  return problems;
}

std::string RackWhere(const PlcProfile& profile) {
  return Where(kKeys[1], profile.rack_line);
}

std::string SlotWhere(const PlcProfile& profile) {
  return Where(kKeys[2], profile.slot_line);
}

void ApplyProfileText(PlcProfile& profile, std::string_view text) {
  // A UTF-8 byte-order mark, as Windows editors write it, is not part of the
  // first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string line;
  std::size_t start = 0;
  int number = 0;
  // Set after the byte-order mark is cut off, so a file holding nothing but the mark counts as
  // empty, while one with a single line end does not.
  profile.empty_file = text.empty();
  while (start < text.size()) {
    ++number;
    std::size_t end = text.find('\n', start);
    // The last line may lack its line end; start then moves past the size and the loop stops.
    // Blank lines are counted as well, so the numbers agree with an editor's.
    if (end == std::string_view::npos) end = text.size();
    line.clear();
    for (char c : text.substr(start, end - start)) {
      if (c != '\r') line.push_back(c);
    }
    ApplyProfileLine(profile, line, number);
    start = end + 1;
  }
}

void NormalisePlcType(PlcProfile& profile) {
  // "S7 - 300" becomes "S7-300"; a type shorter than five characters simply compares unequal.
  if (profile.PlcType.compare(0, 5, "S7 - ") == 0) profile.PlcType.replace(0, 5, "S7-");
}

bool ProfileComplete(const PlcProfile& profile) {
  if (profile.web()) {
    const bool insecure = profile.Tls == "insecure";
    // The certificate needs one of three: a CA file, a fingerprint or "insecure". Any other text
    // in Tls makes the profile incomplete even when a CA file is given.
    return !profile.IpAddress.empty() && !profile.User.empty() &&
           !profile.PasswordSource.empty() && (profile.Tls.empty() || insecure) &&
           (!profile.CaFile.empty() || !profile.Pin.empty() || insecure);
  }
  if (!profile.Access.empty() && profile.Access != "S7") return false;
  return !profile.IpAddress.empty() && !profile.RackText.empty() && !profile.SlotText.empty();
}

bool ReadProfileFile(PlcProfile& profile, const std::string& path) {
  std::string text;
  int error = 0;
  switch (platform::ReadRegularFile(path, kMaxProfileBytes, text, error)) {
    case platform::FileRead::Missing:
      // Returns before anything is cleared, so the profile keeps all its values when there is no
      // file.
      return false;
    case platform::FileRead::Failed:
      throw FatalError("cannot read profile " + path + ": " + platform::ErrorText(error));
    case platform::FileRead::Ok:
      break;
  }
  // Tags, tag errors and stray lines are appended while reading, so without this a second read
  // would report each tag as named twice; old line numbers would point into the earlier text.
  profile.IpAddress.clear();
  profile.RackText.clear();
  profile.SlotText.clear();
  profile.address_line = profile.rack_line = profile.slot_line = 0;
  profile.stray_lines.clear();
  profile.tags.clear();
  profile.tag_errors.clear();
  ApplyProfileText(profile, text);
  return true;
}

}  // namespace qzn
