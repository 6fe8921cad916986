#include "plc/call_result.h"

#include <cstring>
#include <vector>

#include "run/command_line.h"

namespace qzn {

std::string LibErrorText(const Snap7Api& api, int code) {
  constexpr int kTextLength = 1024;
  // One spare byte: the library's terminating NUL must stay inside the buffer
  // even if it is written one past the length it is given.
  std::vector<char> text(kTextLength + 1, '\0');
  if (api.ErrorText(code, text.data(), kTextLength) != 0) return "LIB : Error getting text";
  return std::string(text.data(), strnlen(text.data(), kTextLength));
}

bool CheckResult(RunState& run, int code, std::string_view what) {
  if (code == 0) {
    run.trace.Trace("SPS " + std::string(what) + ": OK");
    return true;
  }
  const std::string error =
      code < 0 ? "SPS Library Error (-1)" : "SPS " + Trimmed(LibErrorText(run.api, code));
  run.trace.Trace("SPS " + Trimmed(what) + " --> " + error);
  if (Contains(run.ParamLine, "Scn=")) return false;
  run.output.ReportRunError(Trimmed(what) + ": " + error);
  return false;
}

}  // namespace qzn
