/*
 * Builds JSON-RPC 2.0 request bodies, single or bulk, and turns the answer text back into Reply
 * values. The id ties both halves together: a single call carries 1, a bulk call its position plus
 * one, and the parsers accept a reply only by that number. Answers first pass a depth-limited
 * parse that reports failure through a discarded value and an error text, not an exception. What
 * is left becomes a result, the CPU's own error code, or kMalformedReply. Nothing here sends
 * anything, and no state is kept between calls apart from the constant method list.
 */
#include "webapi/jsonrpc.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace qzn::webapi {

const std::vector<std::string_view>& ReadMethods() {
  static const std::vector<std::string_view> methods = {
      "Api.Browse",
      "Api.Login",
      "Api.Logout",
      "Api.Ping",
      "Api.Version",
      "Api.GetPermissions",
      "Api.GetCertificateUrl",
      "Api.GetQuantityStructures",
      "Api.GetAuthenticationMode",
      "Api.GetSessionInfo",
      "Api.GetPasswordPolicy",
      "Plc.ReadOperatingMode",
      "Plc.ReadModeSelectorState",
      "Plc.ReadCpuType",
      "Plc.ReadStationName",
      "Plc.ReadModuleName",
      "Plc.ReadSystemTime",
      "Plc.ReadTimeSettings",
      "Plc.ReadRuntimeInformation",
      "Plc.ReadMemoryInformation",
      "Plc.ReadLoadMemoryInformation",
      "DiagnosticBuffer.Browse",
      "Alarms.Browse",
      "Syslog.Browse",
      "Modules.Browse",
      "Modules.ReadStatus",
      "Modules.ReadLeds",
      "Modules.ReadParameters",
      "Modules.ReadIdentificationMaintenance",
      "Redundancy.ReadSystemState",
      "Redundancy.ReadSystemInformation",
      "Redundancy.ReadSyncupProgress",
      "Communication.ReadProtocolResources",
      "Project.ReadLanguages",
      "Project.ReadInformation",
      "PlcProgram.Browse",
      "PlcProgram.Read",
  };
  return methods;
}

// Exact, case-sensitive match against the list. CallBody and BulkBody do not consult it and write
// whatever method name they are given.
bool MethodAllowed(std::string_view method) {
  const auto& methods = ReadMethods();
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The ids must stay index plus one, since ParseBulkAnswer puts a reply with id n into slot n - 1.
// No calls give "[]".
std::string BulkBody(const std::vector<Call>& calls) {
  nlohmann::json body = nlohmann::json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    nlohmann::json call = {{"jsonrpc", "2.0"}, {"method", calls[i].method}, {"id", i + 1}};
    // Null params leave the member out: JSON-RPC allows only an object or an array there.
    if (!calls[i].params.is_null()) call["params"] = calls[i].params;
    body.push_back(std::move(call));
  }
  return body.dump();
}

namespace {

// The answer as JSON, refused (discarded) when it is none or nests deeper
// than a CPU's answers do.
nlohmann::json ParseLimited(std::string_view body, std::string& error) {
  // Once set, the flag stays set, so the callback rejects everything after the first level too
  // deep. It also has to outlive the parse: the callback only drops values, and a trimmed answer
  // could otherwise pass for a complete one.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t limit =
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxAnswerDepth) too_deep = true;
        return !too_deep;
      };
  nlohmann::json answer = nlohmann::json::parse(body, limit, false);
  // Tested before is_discarded so that an answer nested too deep gets its own error text rather
  // than "no JSON".
  if (too_deep) {
    error = "the answer nests deeper than " + std::to_string(kMaxAnswerDepth) + " levels";
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  if (answer.is_discarded()) error = "the answer is no JSON";
  return answer;
}

// An error's code when it is an integer JSON-RPC can carry (an int: -2^31
// to 2^31-1); anything else is no code.
std::optional<int> ErrorCode(const nlohmann::json& failure) {
  const auto code = failure.find("code");
  if (code == failure.end()) return std::nullopt;
  // The unsigned case comes first because is_number_integer is true for unsigned values too; read
  // as int64, 18446744073709551615 would turn into -1 and pass as a code. Here 2147483648 is
  // already no code.
  if (code->is_number_unsigned()) {
    const std::uint64_t value = code->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(value);
  }
  if (!code->is_number_integer()) return std::nullopt;
  const std::int64_t value = code->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// One element of an answer as a reply: a result, an error, or malformed.
Reply ReplyOf(const nlohmann::json& element) {
  // Exactly one of the two members must be there. A null result still counts as a result; both
  // members together, or an error without a usable code, end as malformed.
  const auto result = element.find("result");
  const auto failure = element.find("error");
  if (result != element.end() && failure == element.end()) return Reply{true, *result, 0, ""};
  const std::optional<int> code = failure != element.end() && result == element.end() &&
                                          failure->is_object()
                                      ? ErrorCode(*failure)
                                      : std::nullopt;
  if (code) {
    // A missing or non-string message does not spoil the error: the code is kept and ErrorText
    // writes "error" in place of the empty text.
    const auto message = failure->find("message");
    return Reply{false, nullptr, *code,
                 message != failure->end() && message->is_string() ? message->get<std::string>()
                                                                    : std::string()};
  }
  return Reply{false, nullptr, kMalformedReply, "a reply with neither result nor error"};
}

}  // namespace

std::string CallBody(const Call& call) {
  nlohmann::json body = {{"jsonrpc", "2.0"}, {"method", call.method}, {"id", 1}};
  if (!call.params.is_null()) body["params"] = call.params;
  return body.dump();
}

Reply ParseAnswer(std::string_view body, std::string& error) {
  const nlohmann::json answer = ParseLimited(body, error);
  if (answer.is_discarded()) return Reply{false, nullptr, kMalformedReply, error};
  const auto id = answer.is_object() ? answer.find("id") : answer.end();
  // The id must be the number 1 that CallBody wrote; "1" as a string or 1.0 is refused.
  if (!answer.is_object() || id == answer.end() || !id->is_number_unsigned() ||
      id->get<std::uint64_t>() != 1) {
    error = "the answer is no JSON-RPC reply to the request";
    return Reply{false, nullptr, kMalformedReply, error};
  }
  return ReplyOf(answer);
}

// Returns one reply per call, in the order of the calls, whatever order the CPU answered in. When
// the answer as a whole is unusable the vector is empty and error says why.
std::vector<Reply> ParseBulkAnswer(std::string_view body, std::size_t calls, std::string& error) {
  const nlohmann::json answer = ParseLimited(body, error);
  if (answer.is_discarded()) return {};
  if (!answer.is_array()) {
    // One error for the whole request (a body too large, a parse error).
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
      const Reply whole = ReplyOf(answer);
      error = "the CPU refused the request: " + ErrorText(whole);
    } else {
      error = "the answer is no array of replies";
    }
    return {};
  }
  std::vector<Reply> replies(calls);
  std::vector<bool> seen(calls, false);
  // Each slot starts as unanswered, so a call the CPU skipped shows up as kNoReply and not as a
  // success or a shifted neighbour.
  for (Reply& reply : replies) {
    reply.code = kNoReply;
    reply.message = "no reply to this call in the answer";
  }
  for (const nlohmann::json& element : answer) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    // Ids are ours: 1 to calls, as numbers.
    if (id == element.end() || !id->is_number_unsigned()) continue;
    const std::uint64_t number = id->get<std::uint64_t>();
    // The range test must precede the index: id 0 would wrap at number - 1. With 3 calls, ids 0
    // and 4 are ignored, and of two replies with id 2 the first one stands.
    if (number < 1 || number > calls || seen[number - 1]) continue;
    seen[number - 1] = true;
    replies[number - 1] = ReplyOf(element);
  }
  return replies;
}

// The CPU's message and code always come first, and known codes add a hint. An empty message with
// code -5 gives "error (code -5)", followed by a hint only if that code has a case below.
std::string ErrorText(const Reply& reply) {
  std::string text = (reply.message.empty() ? "error" : reply.message) + " (code " +
                     std::to_string(reply.code) + ")";
  switch (reply.code) {
    case kPermissionDenied:
      return text + ": the user lacks the right (read_diagnostics, read_value for tags)";
    case kNoResources:
      return text + ": the CPU's sessions or resources are used up";
    case kLoginFailed:
      return text + ": user or password not valid";
    case kPasswordExpired:
      return text + ": password expired; set a new one for the user on the CPU";
    case kMethodNotFound:
      return text + ": not supported by this CPU's firmware";
    default:
      return text;
  }
}

}  // namespace qzn::webapi
