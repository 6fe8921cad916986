#include "plc/tag_read.h"

#include <algorithm>

namespace qzn {

namespace {

// The protocol's sizes: a read request is a 10-byte header, 2 bytes of
// parameters and 12 per item; its answer a 12-byte header, 2 bytes, and
// per item 4 bytes and its data, padded to an even length but for the last.
constexpr std::size_t kRequestHead = 12;
constexpr std::size_t kRequestItem = 12;
constexpr std::size_t kAnswerHead = 14;
constexpr std::size_t kAnswerItemHead = 4;

// The library's codes (Snap7's errCli...) for what a tag's read can say.
constexpr int kAddressOutOfRange = 0x00900000;
constexpr int kInvalidTransportSize = 0x00A00000;
constexpr int kInvalidPlcAnswer = 0x00800000;
constexpr int kFunctionRefused = 0x02300000;
constexpr int kFunNotAvailable = 0x01400000;

// The library's area codes and its byte word length.
int AreaCode(TagArea area) {
  switch (area) {
    case TagArea::DataBlock:
      return 0x84;
    case TagArea::Merker:
      return 0x83;
    case TagArea::Input:
      return 0x81;
    case TagArea::Output:
      return 0x82;
  }
  return 0;
}
constexpr int kWordLenByte = 0x02;

}  // namespace

std::vector<std::size_t> GroupTagReads(const std::vector<TagAddress>& tags, int pdu_length) {
  const std::size_t pdu = pdu_length > 0 ? static_cast<std::size_t>(pdu_length) : 0;
  std::vector<std::size_t> groups;
  std::size_t count = 0;
  std::size_t answer = kAnswerHead;
  for (const TagAddress& tag : tags) {
    // Padding of the item before this one, which is no longer the last.
    const std::size_t padded = answer + (answer % 2);
    const std::size_t grown = padded + kAnswerItemHead + tag.Width();
    const bool fits = count < kMaxItemsPerRead &&
                      kRequestHead + (count + 1) * kRequestItem <= pdu && grown <= pdu;
    if (count > 0 && !fits) {
      groups.push_back(count);
      count = 0;
      answer = kAnswerHead + kAnswerItemHead + tag.Width();
    } else {
      answer = count == 0 ? kAnswerHead + kAnswerItemHead + tag.Width() : grown;
    }
    ++count;
  }
  if (count > 0) groups.push_back(count);
  return groups;
}

void ReadTagGroup(TS7Client& client, const TagAddress* tags, std::size_t count,
                  const std::string& what, TagReply& reply) {
  count = std::min(count, kMaxItemsPerRead);
  reply.items.assign(count, TagItem{});
  S7DataItem items[kMaxItemsPerRead] = {};
  for (std::size_t i = 0; i < count; ++i) {
    items[i].Area = AreaCode(tags[i].area);
    items[i].WordLen = kWordLenByte;
    items[i].DBNumber = tags[i].db;
    items[i].Start = static_cast<int>(tags[i].start);
    items[i].Amount = static_cast<int>(tags[i].Width());
    items[i].Result = -1;
    items[i].pdata = reply.items[i].bytes.data();
  }
  const int code = client.ReadMultiVars(items, static_cast<int>(count));
  reply.result = JudgeCall(client.api(), code, what);
  for (std::size_t i = 0; i < count; ++i) {
    // A failed read gives no item; an item the library did not fill stays
    // failed (-1 is no result the library sets).
    reply.items[i].code = code != 0 ? code : items[i].Result;
  }
}

bool CpuRefusesTheRead(int code) {
  return code == kFunNotAvailable || code == kFunctionRefused;
}

std::string TagFailureText(const Snap7Api& api, int code) {
  switch (code) {
    case kAddressOutOfRange:
      return "address out of range (no such byte in the area or data block; on an S7-1200/1500 "
             "a data block with optimized access answers so too: turn \"optimized block access\" "
             "off for it)";
    case kItemNotAvailable:
      return "not available (no such data block)";
    case kFunctionRefused:
      return "access refused by the CPU (on an S7-1200/1500: \"allow PUT/GET\" communication in "
             "its protection settings, and \"optimized block access\" off for the data block)";
    case kFunNotAvailable:
      return "the CPU does not allow the read (on an S7-1200/1500: \"allow PUT/GET\" "
             "communication in its protection settings)";
    case kInvalidTransportSize:
      return "the CPU refuses the data type";
    case kInvalidPlcAnswer:
      return "the controller's answer for it was malformed";
    default:
      return LibErrorText(api, code);
  }
}

}  // namespace qzn
