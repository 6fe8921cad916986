// The simulator's captured SZL replies (fixtures/plcsim_szl.txt): each
// list's ID and its reply as the client delivers it, for tests that walk
// every list a controller gives.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qzn::test {

struct CapturedReply {
  std::string id_text;  // "0x0019"
  std::uint16_t id;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<CapturedReply> CapturedReplies() {
  std::ifstream in(std::string(QZN_FIXTURE_DIR) + "/plcsim_szl.txt");
  std::vector<CapturedReply> replies;
  std::string id, hex;
  while (in >> id) {
    if (id[0] == '#') {
      std::getline(in, hex);
      continue;
    }
    in >> hex;
    CapturedReply reply{id, static_cast<std::uint16_t>(std::stoul(id, nullptr, 16)), {}};
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      reply.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

}  // namespace qzn::test
