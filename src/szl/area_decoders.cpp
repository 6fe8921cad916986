// The system areas (0x0014) and block types (0x0015): their sizes and limits.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {

// The system areas (0x0014) by their index; the label names the area.
const CodeName kAreas[] = {
    {0x01, "No of PII.s", "Bytes", "pii"},
    {0x02, "No of PIQ.s", "Bytes", "piq"},
    {0x04, "No of Timers", "", "timers"},
    {0x05, "No of Counters", "", "counters"},
    {0x06, "Logical Addr Area", "Bytes", "logical_addresses"},
    {0x07, "Entire Local Data", "Bytes", "local_data"},
    {0x08, "Memory", "Bytes", "memory"},
    {0x09, "Entire local Data", "KBytes", "local_data_kbytes"},
};

// The block types (0x0015) by their type code; the label names the type.
const CodeName kBlocks[] = {
    {0x08, "Max. Org-Blocks", "Entries", "OB"},      {0x0A, "Max. Data-Blocks", "Entries", "DB"},
    {0x0B, "Max. SysData-Blocks", "Entries", "SDB"}, {0x0C, "Max. Functions", "Entries", "FC"},
    {0x0E, "Max. Function-Blocks", "Entries", "FB"},
};

}  // namespace

void DecodeSysAreaRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // Area index in byte 1, number of elements in bytes 4-5.
  DecodeCodedCount(record, 1, 4, kAreas, "system_area", "area", out);
}

void DecodeBlockRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // Block type in byte 0, maximum number in bytes 2-3.
  DecodeCodedCount(record, 0, 2, kBlocks, "block_type_max", "type", out);
}

}  // namespace qzn
