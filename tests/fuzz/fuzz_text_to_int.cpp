// The number conversions and the command-line rules, fed any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/document_text.h"
#include "run/command_line.h"
#include "util/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The results are dropped on purpose: only a crash, a hang or a sanitizer report fails an input
  // here.
  qzn::TextToInt(text);
  qzn::HexToInt4(text);
  qzn::HexToInt6(text);
  const std::string line = qzn::BuildParamLine({"P.Prf", text, "#1"});
  qzn::DeriveSensorName(line);
  qzn::ParamTraceText(line, "Name");
  qzn::ParseRequest({"P.Prf", text, "#1"});
  // The text now stands first and last of six arguments, after standing in the middle of three
  // above.
  qzn::ParseRequest({text, "LED-States", "#1", "x", "y", text});
  qzn::ChannelKey(text);
  return 0;
}
