/*
 * Turns the text of a tag line into a TagDefinition and picks the tags a run reads. ParseTagLine
 * splits the line and hands the address to SetTagAddress, which stores either a symbol or an S7
 * address; TagWayMismatch later goes by whether symbol is empty. The parsing and choosing
 * functions put the reason for a failure in error, while TagWayMismatch returns it.
 */
#include "probe/tags.h"

#include <algorithm>

#include "util/text.h"

namespace qzn {

bool SetTagAddress(TagDefinition& tag, const std::string& text, std::string& error) {
  // Set before the checks, so the tag holds the text as written even when the address is rejected.
  tag.address_text = text;
  if (!text.empty() && text[0] == '"') {
    // The shortest text accepted is one character between two quotes; what stands between the
    // outer quotes is not checked here.
    if (text.size() < 3 || text.back() != '"') {
      error = "'" + text + "' is no symbolic name (\"Tank\".\"Level\")";
      return false;
    }
    tag.symbol = text;
    return true;
  }
  const std::optional<TagAddress> address = ParseTagAddress(text, error);
  if (!address) return false;
  tag.address = *address;
  return true;
}

std::optional<TagDefinition> ParseTagLine(std::string_view value, std::string& error) {
  std::vector<std::string> fields;
  for (std::string_view rest = value;;) {
    // Every semicolon separates, even one within a quoted name, and a trailing one adds an empty
    // field that counts toward the limit of five.
    const std::size_t semicolon = rest.find(';');
    fields.push_back(Trimmed(std::string(rest.substr(0, semicolon))));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  const auto fail = [&](const std::string& why) {
    error = "'" + Trimmed(std::string(value)) + "': " + why;
    return std::nullopt;
  };
  if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
    return fail("a tag is written NAME; ADDRESS[; UNIT[; WARN[; CRIT]]] (Pressure; DB10.DBD8:REAL; bar)");
  }
  if (fields.size() > 5) return fail("more than five fields");
  TagDefinition tag;
  tag.name = fields[0];
  std::string why;
  if (!SetTagAddress(tag, fields[1], why)) return fail(why);
  if (fields.size() > 2) tag.unit = fields[2];
  const auto range = [&](std::size_t at) -> std::optional<std::string> {
    // An empty field counts as not given: "Level; DB10.DBW6; ; ; 90" has no unit and no warning
    // range, and 90 is its critical range.
    if (fields.size() <= at || fields[at].empty()) return std::nullopt;
    return fields[at];
  };
  std::optional<std::string> range_error;
  tag.limits = ParseThresholds(range(3), range(4), range_error);
  if (range_error) return fail(*range_error);
  return tag;
}

std::string TagWayMismatch(const TagDefinition& tag, bool web, std::string_view web_setting) {
  if (web && tag.symbol.empty()) {
    return "over the CPU's Web API a tag is read by its symbolic name (\"Tank\".\"Level\"), not "
           "by an address";
  }
  if (!web && !tag.symbol.empty()) {
    return "a symbolic name is read over the CPU's Web API (" + std::string(web_setting) +
           "); over S7 a tag has an address (DB10.DBW6)";
  }
  return {};
}

std::optional<std::vector<TagDefinition>> ChooseTags(const std::vector<TagDefinition>& profile_tags,
                                               const std::vector<std::string>& names,
                                               std::string& error) {
  if (profile_tags.empty()) {
    error = "the profile names no tag (Tag........: NAME; ADDRESS[; UNIT[; WARN[; CRIT]]])";
    return std::nullopt;
  }
  if (names.empty()) return profile_tags;
  std::vector<TagDefinition> chosen;
  // Asking for B, A, B gives B, A. One unknown name fails the whole choice, and of several profile
  // tags with the same name the first is taken.
  for (const std::string& name : names) {
    const auto tag = std::find_if(profile_tags.begin(), profile_tags.end(),
                                  [&](const TagDefinition& t) { return t.name == name; });
    if (tag == profile_tags.end()) {
      error = "Tags=: '" + name + "' is no tag of the profile";
      return std::nullopt;
    }
    const bool again = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const TagDefinition& t) { return t.name == name; });
    if (!again) chosen.push_back(*tag);
  }
  return chosen;
}

}  // namespace qzn
