/*
 * Feeds replies from a fixture file and random ones to OldWalk and NewWalk with the same command
 * line, flavour and trace switch, and counts the cases where their results differ. The first
 * argument is the number of random replies, the second the fixture's path. The exit status is 1
 * when there was a difference.
 */
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "diff.h"

int main(int argc, char** argv) {
  const long random_replies = argc > 1 ? std::atol(argv[1]) : 2000;
  std::vector<std::vector<std::uint8_t>> replies;
  std::ifstream fixture(argv[2]);
  std::string id, hex;
  while (fixture >> id) {
    // A word that begins with '#' drops the rest of its line; hex only serves as scratch space
    // here.
    if (id[0] == '#') { std::getline(fixture, hex); continue; }
    fixture >> hex;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    replies.push_back(bytes);
  }
  // The fixed seed makes a run with the same arguments repeat the same cases.
  std::mt19937 rng(12345);
  for (long n = 0; n < random_replies; ++n) {
    std::vector<std::uint8_t> r(rng() % 300);
    for (auto& b : r) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 0x20);
    // About half the replies of 4 bytes or more begin with two small numbers, low byte first: 0-39
    // and 0-19.
    if (r.size() >= 4 && rng() % 2) { r[0] = static_cast<std::uint8_t>(rng() % 40); r[1] = 0; r[2] = static_cast<std::uint8_t>(rng() % 20); r[3] = 0; }
    replies.push_back(r);
  }
  const char* selectors[] = {"Working-Memory", "Loading-Memory", "Eprom-Memory", "Memory,Type=03",
                             "Memory,Type=0a", "Szl=0.25", "Szl=1.17", "LED-States", "Sys-Areas", "x"};
  const char* extras[] = {"", " LED-States", " Memory", " Sys-Areas", " Block-Types", " Analyse",
                          " Scn=1", " Profiler.Prf"};
  long cases = 0, differences = 0;
  for (const auto& reply : replies) {
    for (const char* sel : selectors) {
      // Mask 0, no extras, is run for each selector; the random step then skips some combinations.
      // Mask 5 (bits 0 and 2) adds " LED-States" and " Sys-Areas".
      for (unsigned mask = 0; mask < 64; mask += 1 + rng() % 5) {
        std::string line = std::string("P.Prf ") + sel + " #1";
        for (int k = 0; k < 6; ++k) if (mask >> k & 1) line += extras[k + 1];
        for (int flavour = 0; flavour < 3; ++flavour) {
          for (bool trace : {false, true}) {
            ++cases;
            DiffResult a = OldWalk(reply, line, flavour, trace);
            DiffResult b = NewWalk(reply, line, flavour, trace);
            if (!(a == b)) {
              if (++differences <= 3) std::printf("DIFF: %s flavour %d trace %d\n--old--\n%s%s\n--new--\n%s%s\n", line.c_str(), flavour, trace, a.document.c_str(), a.trace.c_str(), b.document.c_str(), b.trace.c_str());
            }
          }
        }
      }
    }
  }
  std::printf("cases %ld, replies %zu, differences %ld\n", cases, replies.size(), differences);
  return differences != 0;
}
