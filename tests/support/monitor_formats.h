// Readers of the formats of Linux monitors, as strict as the monitors:
// a Checkmk local check line, and JSON documents checked against the
// shipped schema by Debian's validator.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzn::test {

struct CheckmkMetric {
  std::string name;
  double value = 0;
  std::string warn, crit;  // levels as written: "", "80" or "10:90"
  std::string min, max;
};

struct CheckmkLine {
  std::string state;  // "0".."3" or "P"
  std::string service;
  std::vector<CheckmkMetric> metrics;
  std::string text;
};

// One local check line, "<state> \"<service>\" <metrics> <text>\n" and
// nothing else: absent, with why, for anything Checkmk would misread.
std::optional<CheckmkLine> ParseCheckmkLine(const std::string& output, std::string& why);

// The state Checkmk computes for a "P" line from the levels of its metrics
// (a value on a level gets the better state).
int CheckmkComputedState(const CheckmkLine& line);

// Validates the documents against doc/qzn-json.schema.json with Debian's
// python3-jsonschema; empty when all are valid, else what is wrong.
std::string SchemaErrors(const std::vector<std::string>& documents);

}  // namespace qzn::test
