// Judging the result codes of the calls a run depends on. Judging names the
// outcome; reporting it (trace, monitor) is the run's.
#pragma once

#include <string>
#include <string_view>

#include "plc/snap7_api.h"

namespace qzn {

// The library's code for the controller's own answer that an item (an SZL
// list) does not exist or is not available.
constexpr int kItemNotAvailable = 0x00C00000;

struct CallResult {
  std::string what;   // the operation, as the trace names it
  int code = 0;       // the library's result, 0 for success
  std::string error;  // for a failure: "SPS " + the library text, or the fixed text
  // A failure of the settings (an address that is no address, a name that
  // does not resolve), not of the controller or the network.
  bool configuration = false;
  // The failure in short, for a status line ("127.0.0.1:10102: Connection
  // refused"); empty when the report text says it best.
  std::string cause = std::string();

  bool ok() const { return code == 0; }
  // The controller answered that it does not have the item: the one failure
  // that says something about the controller rather than about the read.
  bool refused() const { return code == kItemNotAvailable; }
  // "SPS " + what + ": OK", or "SPS " + trimmed what + " --> " + error.
  std::string TraceLine() const;
  // The error entry's text: trimmed what + ": " + error.
  std::string ReportText() const;
};

// The library's text for a result code, or "LIB : Error getting text".
std::string LibErrorText(const Snap7Api& api, int code);

// A negative code is "SPS Library Error (-1)" whatever its value; a positive
// one gets the library's text, trimmed.
CallResult JudgeCall(const Snap7Api& api, int code, std::string what);

}  // namespace qzn
