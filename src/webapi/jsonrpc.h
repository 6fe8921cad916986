// The S7-1500/1200 Web API's JSON-RPC 2.0, without any I/O: the body of a
// bulk request in, the body of its answer out, each reply matched to its
// call by id. Pure, so that every answer a CPU (or anything else) can send
// is tested and fuzzed without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qzn::webapi {

struct Call {
  std::string method;            // "Plc.ReadOperatingMode"
  nlohmann::json params = nullptr;  // null: none sent
};

// The methods a monitor sends: the session's own and those that only read
// (firmware 2.9 to 4.1). Nothing that changes the CPU or the plant (modes,
// values, alarms' acknowledgement, the clock, files, backups, passwords, web
// applications) and nothing unknown, future names included.
const std::vector<std::string_view>& ReadMethods();
bool MethodAllowed(std::string_view method);

// The body of one bulk request: an array of calls, the i-th with id i + 1.
std::string BulkBody(const std::vector<Call>& calls);

// The body of a single request (id 1), as a login is sent.
std::string CallBody(const Call& call);

// The Web API's error codes a monitor acts on (others pass as they come).
enum ErrorCode : int {
  kPermissionDenied = 2,
  kSystemBusy = 3,
  kNoResources = 4,
  kLoginFailed = 100,
  kPasswordExpired = 102,
  kAddressDoesNotExist = 200,
  kMethodNotFound = -32601,
  // Not the CPU's: no reply to the call in the answer, or a reply that is
  // neither a result nor an error.
  kNoReply = -1,
  kMalformedReply = -2,
};

struct Reply {
  bool ok = false;
  nlohmann::json result;  // when ok
  int code = 0;           // when not: the error's code (or kNoReply, kMalformedReply)
  std::string message;    // the error's message, as the CPU sent it
};

// The answer to a bulk request of `calls` calls: one reply per call, in the
// calls' order, matched by id (the CPU need not keep the order). A reply
// to a call never made, or a second reply to one, is ignored; a call
// without a reply gets kNoReply. A body that is no JSON array of replies
// (a single error object for the whole request, HTML, nothing) gives no
// replies and why in error.
std::vector<Reply> ParseBulkAnswer(std::string_view body, std::size_t calls, std::string& error);

// The answer to a single request: its reply, or why it is none in error
// (empty when there is a reply, an error reply included).
Reply ParseAnswer(std::string_view body, std::string& error);

// How deep an answer may nest: the Web API's results are a few levels deep;
// anything deeper is refused before it is built.
constexpr int kMaxAnswerDepth = 32;

// "Permission denied (code 2)": an error reply in words, with what to do
// where the code says (no rights: the user's; no resources: the sessions).
std::string ErrorText(const Reply& reply);

}  // namespace qzn::webapi
