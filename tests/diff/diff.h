// Differential harness for the move of the record walk: the same reply and
// command line through the walk as it was and as it is now.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DiffResult {
  std::string document;
  std::string trace;
  bool operator==(const DiffResult& o) const { return document == o.document && trace == o.trace; }
};
DiffResult OldWalk(const std::vector<std::uint8_t>& reply, const std::string& param_line,
                   int flavour, bool trace);
DiffResult NewWalk(const std::vector<std::uint8_t>& reply, const std::string& param_line,
                   int flavour, bool trace);
