// A CPU's Web API answer, any bytes: the bulk answer parsed, each reply's
// result through every decoder and the tag conversion. No reply may be
// taken for a call it does not answer, and a value may only come from a
// result of the right form; here: nothing crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webapi/decode.h"
#include "webapi/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzn::webapi;
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::vector<Reply> replies = ParseBulkAnswer(body, 4, error);
  if (!replies.empty() && replies.size() != 4) __builtin_trap();
  // The single answer (a login): a reply only to id 1, or why it is none.
  std::string single_error;
  const Reply single = ParseAnswer(body, single_error);
  if (single.ok && !single_error.empty()) __builtin_trap();
  if (single.ok) replies.push_back(single);
  std::tm now = {};
  now.tm_year = 123;
  now.tm_mday = 7;
  for (const Reply& reply : replies) {
    if (!reply.ok) {
      ErrorText(reply);
      continue;
    }
    qzn::CollectedItems items;
    qzn::WalkOutput out(true, items);
    DecodeOperatingMode(reply.result, out);
    DecodeModeSelector(reply.result, out);
    DecodeDiagnosticBuffer(reply.result, now, out);
    DecodeLeds(reply.result, out);
    DecodeLeds(reply.result, out, true);
    DecodeCpuType(reply.result, out);
    DecodeIdentification(reply.result, reply.result, reply.result, out);
    DecodeIdentification(nullptr, reply.result, nullptr, out);
    DecodeSystemTime(reply.result, now, out);
    DecodeSessionInfo(reply.result, now, out);
    DecodeRedundancy(reply.result, reply.result, reply.result, out);
    DecodeAlarms(reply.result, 50, out);
    DecodeRuntimeInformation(reply.result, out);
    DecodeMemoryInformation(reply.result, out);
    DecodeLoadMemoryInformation(reply.result, out);
    DecodeProtocolResources(reply.result, out);
    DecodeModuleStatus({{"m", reply.result}}, out);
    std::string why;
    TagNumber(reply.result, why);
  }
  return 0;
}
