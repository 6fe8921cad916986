#include "szl/walk.h"

#include <algorithm>
#include <cstring>

#include "szl/hex_dump.h"
#include "szl/known_lists.h"
#include "util/text.h"

namespace qzn {

namespace {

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

WalkItems WalkReply(const std::uint8_t* reply, int count, const WalkOptions& options) {
  CollectedItems collected;
  WalkReply(reply, count, options, collected);
  return std::move(collected.items);
}

void WalkReply(const std::uint8_t* reply, int count, const WalkOptions& options, WalkSink& sink) {
  WalkOutput out(options.trace, sink);
  if (options.trace) {
    for (std::string& line : DumpLines(reply, count)) out.Trace(std::move(line));
  }
  const std::string szl_hex = HexDigits(reply, count);
  const std::size_t record_length = HeaderWord(reply, count, 0);
  const std::size_t record_count = HeaderWord(reply, count, 2);
  if (options.trace) {
    out.Trace("DIR Records=" + std::to_string(record_count) +
              ",Size=" + std::to_string(record_length));
  }

  // Only records that start inside the reply are walked: a count larger than
  // the reply holds must not make up records. A last record cut short by the
  // end of the reply is walked short.
  const std::size_t data_bytes = count > 4 ? static_cast<std::size_t>(count) - 4 : 0;
  const std::size_t present =
      record_length == 0 ? 0 : (data_bytes + record_length - 1) / record_length;
  const std::size_t walked = record_count < present ? record_count : present;
  const KnownListTable& lists = KnownLists();
  // A row decodes only the records of its own list: the positions of one
  // layout read in another list's records mean nothing.
  const auto chosen = [&](std::size_t row) {
    return (options.lists >> row & 1u) && lists.rows[row].id == options.id;
  };
  // Whether a row decodes this answer, and whether one decodes its records
  // one by one (each record its values: without records, no value; a
  // decoder of the whole list says itself what no record means).
  bool decoded = false, per_record = false;
  for (std::size_t row = 0; row < lists.size; ++row) {
    decoded = decoded || chosen(row);
    per_record = per_record || (chosen(row) && lists.rows[row].decode != nullptr);
  }
  if (record_length == 0 && record_count > 0) {
    out.NoData("the answer's records have length 0");
  } else if (decoded && walked < record_count) {
    // Fewer records than the answer claims: what is there is no whole
    // answer, and a count or a judgement made from it would pass for one.
    out.NoData("the answer holds " + std::to_string(walked) + " of the " +
               std::to_string(record_count) + " records it claims");
    decoded = false;
  } else if (per_record && walked == 0) {
    out.NoData("the answer held no record");
    decoded = false;
  }
  std::vector<Record> records;
  records.reserve(walked);
  for (std::size_t i = 0; i < walked; ++i) {
    const std::size_t offset = 4 + i * record_length;
    const std::size_t size = std::min(record_length, data_bytes + 4 - offset);
    const Record record(reply + offset, size,
                        std::string_view(szl_hex).substr(2 * offset, 2 * size));
    records.push_back(record);
    if (options.analyse) {
      ListRecord(record.hex(), out);
    }
    for (std::size_t row = 0; row < lists.size && decoded; ++row) {
      if (chosen(row) && lists.rows[row].decode != nullptr) {
        lists.rows[row].decode(record, options, out);
      }
    }
  }
  for (std::size_t row = 0; row < lists.size && decoded; ++row) {
    if (chosen(row) && lists.rows[row].decode_list != nullptr) {
      lists.rows[row].decode_list(records, options, out);
    }
  }
}

std::optional<Record> FirstRecord(const std::uint8_t* reply, int count) {
  const std::size_t length = HeaderWord(reply, count, 0);
  if (count <= 4 || length == 0 || HeaderWord(reply, count, 2) == 0) return std::nullopt;
  const std::size_t present = static_cast<std::size_t>(count) - 4;
  return Record(reply + 4, std::min(length, present), std::string_view());
}

void ListRecord(std::string_view record_hex, WalkOutput& out) {
  std::string name = "Idx" + std::string(Digits(record_hex, 1, 4)) + ": ";
  std::string_view rest = Digits(record_hex, 5, 103);
  while (!rest.empty()) {
    name.append(rest.substr(0, 4));
    name.push_back(' ');
    rest.remove_prefix(rest.size() < 4 ? rest.size() : 4);
  }
  std::string trace_line =
      "SZL " + std::string(Digits(record_hex, 1, 4)) + " " + std::string(Digits(name, 10, 108));
  out.Emit(std::move(name), std::to_string(record_hex.size() / 2), "Bytes");
  out.Trace(std::move(trace_line));
}

}  // namespace qzn
