#include "webapi/jsonrpc.h"

namespace qzn::webapi {

std::string BulkBody(const std::vector<Call>& calls) {
  nlohmann::json body = nlohmann::json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    nlohmann::json call = {{"jsonrpc", "2.0"}, {"method", calls[i].method}, {"id", i + 1}};
    if (!calls[i].params.is_null()) call["params"] = calls[i].params;
    body.push_back(std::move(call));
  }
  return body.dump();
}

std::vector<Reply> ParseBulkAnswer(std::string_view body, std::size_t calls, std::string& error) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) {
    error = "the answer is no JSON";
    return {};
  }
  if (!answer.is_array()) {
    // One error for the whole request (a body too large, a parse error).
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
      Reply whole;
      whole.code = answer["error"].value("code", 0);
      whole.message = answer["error"].value("message", "");
      error = "the CPU refused the request: " + ErrorText(whole);
    } else {
      error = "the answer is no array of replies";
    }
    return {};
  }
  std::vector<Reply> replies(calls);
  std::vector<bool> seen(calls, false);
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
    if (number < 1 || number > calls || seen[number - 1]) continue;
    seen[number - 1] = true;
    Reply& reply = replies[number - 1];
    const auto result = element.find("result");
    const auto failure = element.find("error");
    if (result != element.end() && failure == element.end()) {
      reply = Reply{true, *result, 0, ""};
    } else if (failure != element.end() && result == element.end() && failure->is_object() &&
               failure->contains("code") && (*failure)["code"].is_number_integer()) {
      reply = Reply{false, nullptr, (*failure)["code"].get<int>(),
                    failure->value("message", std::string())};
    } else {
      reply = Reply{false, nullptr, kMalformedReply, "a reply with neither result nor error"};
    }
  }
  return replies;
}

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
    case kMethodNotFound:
      return text + ": not in this CPU's firmware";
    default:
      return text;
  }
}

}  // namespace qzn::webapi
