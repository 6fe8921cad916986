// What the formats that judge channels themselves (PRTG) are told about a
// measurement beyond its value, by its key: the value lookup that names its
// values (packaging/lookups/), an error limit above which it is an error, a
// warning limit above which it is a warning (the channels the state formats
// judge WARNING). The decoders only measure; how PRTG shows a key is said
// here.
#pragma once

#include "szl/walk.h"

namespace qzn {

struct ChannelTraits {
  const char* lookup;  // nullptr: none
  bool limited;        // whether max_error applies
  long max_error;
  const char* limit_message;
  bool warned = false;  // whether max_warning applies
  long max_warning = 0;
  const char* warning_message = nullptr;
};

// The traits of a measurement, or nullptr for none.
const ChannelTraits* TraitsOf(const Channel& channel);

// The value lookups PRTG names the CPU's modes and the mode selector by.
extern const char kCpuStateLookup[];
extern const char kModeSelectorLookup[];

// A "CPU State" channel (one per CPU), and whether it says RUN (mode 8).
bool IsCpuState(const Channel& channel);
bool CpuInRun(const Channel& channel);

}  // namespace qzn
