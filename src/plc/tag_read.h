// Reading process values: the tags grouped into as few multi-variable reads
// as the PDU allows, each read judged as a whole and per tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plc/call_result.h"
#include "plc/client.h"
#include "plc/tag_address.h"

namespace qzn {

// At most this many items in one read (the protocol's limit, and Snap7's).
constexpr std::size_t kMaxItemsPerRead = 20;

// The tags in groups of consecutive tags, each one read whose request and
// answer fit the negotiated PDU length: the number of tags in each group.
// A tag that fits no PDU on its own (a PDU below 30 bytes) is a group of
// its own, for the controller to refuse.
std::vector<std::size_t> GroupTagReads(const std::vector<TagAddress>& tags, int pdu_length);

// One tag's part of a read: its result (0 or the library's code: the
// controller's return code for the item, or a malformed item) and, when 0,
// its bytes (exactly Width() of them).
struct TagItem {
  int code = 0;
  std::array<std::uint8_t, 4> bytes{};
};

// One multi-variable read of count tags (at most kMaxItemsPerRead). The
// read as a whole is judged as what (its failure fails every item); items
// holds one entry per tag.
struct TagReply {
  CallResult result;
  std::vector<TagItem> items;
};
void ReadTagGroup(TS7Client& client, const TagAddress* tags, std::size_t count,
                  const std::string& what, TagReply& reply);

// Whether a failed read is the CPU refusing the function itself (PUT/GET
// not permitted), not the connection failing.
bool CpuRefusesTheRead(int code);

// Why the controller gave no value for a tag, in words a user can act on
// (the CPU setting to change when it refuses access).
std::string TagFailureText(const Snap7Api& api, int code);

}  // namespace qzn
