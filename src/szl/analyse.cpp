#include "szl/analyse.h"

#include <cstring>

#include "plc/call_result.h"
#include "run/command_line.h"
#include "szl/decoders.h"

namespace qzn {

namespace {

constexpr int kReplyCapacity = 4096;

// A header word in host order, as the client delivers it; bytes missing from
// a short reply count as 0.
std::uint16_t HeaderWord(const std::uint8_t* reply, int count, int offset) {
  std::uint8_t bytes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (offset + i < count) bytes[i] = reply[offset + i];
  }
  std::uint16_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

std::string AnalyseSelector(std::int32_t id, std::string_view previous) {
  switch (id) {
    case 0x0011:
      return "SZL-Analyse for Module";
    case 0x0012:
      return "SZL-Analyse for CPU";
    case 0x0013:
      return "SZL-Analyse for Memory";
    case 0x0014:
      return "SZL-Analyse for Sys-Areas";
    case 0x0015:
      return "SZL-Analyse for Block-Types";
    case 0x0019:
      return "SZL-Analyse for LED-States";
    default:
      return "SZL-Analyse for " + std::string(previous);
  }
}

void AnalyseSzl(RunState& run, std::int32_t id, std::int32_t index) {
  if (Contains(run.ParamLine, "Analyse")) run.Selector = AnalyseSelector(id, run.Selector);
  std::uint8_t reply[kReplyCapacity];
  int size = kReplyCapacity;
  const int code = run.Client->ReadSZL(id, index, reply, size);
  if (!CheckResult(run, code,
                   "Read SZL - Id=" + std::to_string(id) + ", Idx=" + std::to_string(index))) {
    return;
  }
  // The library reports what it delivered; never walk past the buffer.
  if (size > kReplyCapacity) size = kReplyCapacity;
  WalkSzlReply(run, reply, size);
}

void WalkSzlReply(RunState& run, const std::uint8_t* reply, int count) {
  const std::string szl_hex = HexDump(run.trace, reply, count);
  const std::size_t record_length = HeaderWord(reply, count, 0);
  const std::size_t record_count = HeaderWord(reply, count, 2);
  run.trace.Trace("DIR Records=" + std::to_string(record_count) +
                  ",Size=" + std::to_string(record_length));
  if (record_length == 0) return;

  // Only records that start inside the reply are walked: a count larger than
  // the reply holds must not make up records. A last record cut short by the
  // end of the reply is walked short.
  const std::size_t data_bytes = count > 4 ? static_cast<std::size_t>(count) - 4 : 0;
  const std::size_t present = (data_bytes + record_length - 1) / record_length;
  const std::size_t walked = record_count < present ? record_count : present;
  const bool analyse = Contains(run.ParamLine, "Analyse");
  std::size_t position = 9;
  for (std::size_t i = 0; i < walked; ++i) {
    const std::string_view record_hex = Digits(szl_hex, position, position + 2 * record_length - 1);
    if (analyse) ListRecord(run, record_hex);
    DecodeRecord(run, record_hex);
    position += 2 * record_length;
  }
}

void ListRecord(RunState& run, std::string_view record_hex) {
  std::string name = "Idx" + std::string(Digits(record_hex, 1, 4)) + ": ";
  std::string_view rest = Digits(record_hex, 5, 103);
  while (!rest.empty()) {
    name.append(rest.substr(0, 4));
    name.push_back(' ');
    rest.remove_prefix(rest.size() < 4 ? rest.size() : 4);
  }
  run.output.EmitChannel(name, std::to_string(record_hex.size() / 2), "Bytes");
  run.trace.Trace("SZL " + std::string(Digits(record_hex, 1, 4)) + " " +
                  std::string(Digits(name, 10, 108)));
}

}  // namespace qzn
