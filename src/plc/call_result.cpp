#include "plc/call_result.h"

#include <cstring>
#include <vector>

#include "util/text.h"

namespace qzn {

std::string CallResult::TraceLine() const {
  return ok() ? "SPS " + what + ": OK" : "SPS " + Trimmed(what) + " --> " + error;
}

std::string CallResult::ReportText() const {
  return Trimmed(what) + ": " + error;
}

std::string LibErrorText(const Snap7Api& api, int code) {
  constexpr int kTextLength = 1024;
  // One spare byte: the library's terminating NUL must stay inside the buffer
  // even if it is written one past the length it is given.
  std::vector<char> text(kTextLength + 1, '\0');
  if (api.ErrorText(code, text.data(), kTextLength) != 0) return "LIB : Error getting text";
  return std::string(text.data(), strnlen(text.data(), kTextLength));
}

CallResult JudgeCall(const Snap7Api& api, int code, std::string what) {
  CallResult result{std::move(what), code, std::string()};
  if (code < 0) {
    result.error = "SPS Library Error (-1)";
  } else if (code > 0) {
    result.error = "SPS " + Trimmed(LibErrorText(api, code));
  }
  return result;
}

}  // namespace qzn
