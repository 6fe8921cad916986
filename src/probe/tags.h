// Process values: a tag as the profile (or the exporter's configuration)
// names it, and the choice of tags a run reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plc/tag_address.h"
#include "util/threshold_range.h"

namespace qzn {

struct TagDefinition {
  std::string name;
  std::string address_text;  // as written
  TagAddress address;
  // A symbolic name ("\"Tank\".\"Level\""), read over the Web API, instead
  // of an address; "" for an address.
  std::string symbol;
  std::string unit;    // "" for none
  Thresholds limits;   // its warning and critical ranges, when given
  // For an exporter: the metric it is a sample of ("" for s7_tag_value),
  // and what that metric is.
  std::string metric;
  std::string help;
};

// A tag's address as written, the one notation of profiles and the
// exporter's configuration: a symbolic name in the CPU's notation, each
// name in double quotes, parts joined by dots ("Tank"."Level": read over a
// CPU's Web API), or an S7 address (DB10.DBW6, M0.1, ...). Sets the tag's
// address_text and symbol or address; false with why.
bool SetTagAddress(TagDefinition& tag, const std::string& text, std::string& error);

// The value of a profile's Tag line, "<name>; <address>[; <unit>[; <warn
// range>[; <crit range>]]]": the tag, or why it is none.
std::optional<TagDefinition> ParseTagLine(std::string_view value, std::string& error);

// Whether a tag suits the way in it is read by (web: a CPU's Web API):
// over the Web API a symbolic name, over S7 an address. "" when it does,
// else why not, naming the setting that chooses the Web API (web_setting:
// "SPS-Access.: WebAPI", "access: webapi").
std::string TagWayMismatch(const TagDefinition& tag, bool web, std::string_view web_setting);

// The tags a run reads: every one of the profile's, or those named (in the
// order named, each once). Absent when a name is no tag of the profile, or
// there is none; error says which.
std::optional<std::vector<TagDefinition>> ChooseTags(const std::vector<TagDefinition>& profile_tags,
                                               const std::vector<std::string>& names,
                                               std::string& error);

}  // namespace qzn
