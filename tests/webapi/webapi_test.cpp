// The Web API's JSON-RPC and its results, with the documented exchanges of
// a CPU: what each becomes, and that nothing a reply lacks becomes a value.
#include <gtest/gtest.h>

#include "report/channel_traits.h"
#include "support/calendar.h"
#include "webapi/decode.h"
#include "webapi/jsonrpc.h"

namespace qzn::webapi {
namespace {

using Json = nlohmann::json;

// The channels of a decoder as "name=value judgement", its findings and no
// data reasons, in order.
struct Decoded {
  std::vector<std::string> items;
  // Copies of the channels alone, for tests that look at more than name, value and judgement. An
  // index here counts channels only, so it matches the index in items only while no finding or
  // no-data entry stands before it.
  std::vector<Channel> channels;
};
// Runs one decoder and turns what it wrote into text that a test can compare as a whole list.
// Because the whole list is compared, an extra or absent entry fails a test as surely as a wrong
// value does.
template <typename Decoder>
Decoded Decode(Decoder decode) {
  // Declared before out, which is built on it, so it also outlives out. The decoder writes through
  // out and the loop below reads the result here.
  CollectedItems collected;
  WalkOutput out(false, collected);
  decode(out);
  Decoded decoded;
  for (const WalkItem& item : collected.items) {
    if (item.kind == WalkItem::Kind::Channel) {
      const Channel& c = item.channel;
      // Whatever is neither Ok nor Warning prints as critical, so a further judgement value would
      // need its own branch here to be told apart.
      const char* judged = c.judgement == Channel::Judgement::Ok        ? "ok"
                           : c.judgement == Channel::Judgement::Warning ? "warning"
                                                                        : "critical";
      decoded.items.push_back(c.name + "=" + c.value + " " + judged);
      // A copy, because c refers into collected, which ends with this function.
      decoded.channels.push_back(c);
    } else if (item.kind == WalkItem::Kind::Finding) {
      decoded.items.push_back("finding: " + item.text);
    } else if (item.kind == WalkItem::Kind::NoData) {
      // Tests that do not care about the exact reason look for this prefix at the start of an
      // item, so its wording, colon and blank included, must stay as it is.
      decoded.items.push_back("no data: " + item.text);
    }
  }
  return decoded;
}

using Items = std::vector<std::string>;

// Calls get their ids from their place in the list, counted from 1, and replies come back at the
// index id - 1. The id 4 below therefore lands in replies[3].
TEST(JsonRpc, ABulkBodyAndItsRepliesMatchedByIdWhateverTheOrder) {
  // The text can be compared literally because nlohmann::json keeps the keys of an object sorted:
  // id, jsonrpc, method, params. A call without parameters gets no params key at all.
  EXPECT_EQ(BulkBody({{"Api.Ping"}, {"PlcProgram.Read", {{"var", "\"MotorSpeed\""}}}}),
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"Api.Ping\"},{\"id\":2,\"jsonrpc\":\"2.0\","
            "\"method\":\"PlcProgram.Read\",\"params\":{\"var\":\"\\\"MotorSpeed\\\"\"}}]");
  std::string error;
  // The documented bulk answer, its replies in another order, one of them
  // twice, one for a call never made, the error first in its object.
  const std::vector<Reply> replies = ParseBulkAnswer(
      "[{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":-42},"
      "{\"error\":{\"code\":200,\"message\":\"Address does not exist\"},\"id\":4,\"jsonrpc\":\"2.0\"},"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"ZWlmbnJwZmplb3Nwd2l1Y3N3dWE=\"},"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":7},"
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":\"run\"},"
      "{\"jsonrpc\":\"2.0\",\"id\":\"2\",\"result\":\"run\"}]",
      5, error);
  // The size is the number of calls made, 5, not the six replies sent. It is asserted because the
  // lines below index up to 4, which would be undefined on a shorter vector.
  ASSERT_EQ(replies.size(), 5u) << error;
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].result, "ZWlmbnJwZmplb3Nwd2l1Y3N3dWE=");
  // An id as text is none of ours: call 2 has no reply.
  EXPECT_FALSE(replies[1].ok);
  // A call left without a reply still has its slot, marked by this code, so the caller can tell it
  // from an error that the CPU sent.
  EXPECT_EQ(replies[1].code, kNoReply);
  EXPECT_EQ(replies[2].result, -42) << "the first reply to a call counts";
  EXPECT_FALSE(replies[3].ok);
  // The error stood before the id in its object, so the match cannot depend on the order of the
  // keys.
  EXPECT_EQ(replies[3].code, 200);
  EXPECT_EQ(ErrorText(replies[3]), "Address does not exist (code 200)");
  // Nothing was sent for id 5. The reply with id 9 lies outside the five calls and must not fill
  // the free slot.
  EXPECT_EQ(replies[4].code, kNoReply);

  // A code beyond an int (4294967298 would wrap to 2, "permission
  // denied") or a fraction is no code: the reply is malformed.
  const std::vector<Reply> odd = ParseBulkAnswer(
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1,\"error\":{\"code\":1}},"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":\"busy\"},"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":4294967298}},"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-4294967294}},"
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":2.5}},"
      "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-32601}}]",
      6, error);
  ASSERT_EQ(odd.size(), 6u);
  // In order: result and error together, an error that is text, 2^32 + 2, -2^32 + 2, and a
  // fraction. The two large codes would both become 2 when cut to 32 bits, and 2.5 would become 2
  // when truncated, so the range and the type have to be checked before the conversion.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(odd[i].code, kMalformedReply) << i;
  // A negative code within the range of an int is passed on unchanged, so the range check must not
  // refuse negative numbers as such.
  EXPECT_EQ(odd[5].code, kMethodNotFound);

  // Bodies that are no array of replies as a whole, each with the text expected in error. An error
  // object in place of the array is the CPU turning down the entire request, and its own message
  // and code are carried into the text.
  for (const auto& [body, says] : std::vector<std::pair<std::string, std::string>>{
           {"<html>busy</html>", "the answer is no JSON"},
           {"", "the answer is no JSON"},
           {"{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}",
            "the CPU refused the request: Parse error (code -32700)"},
           {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"run\"}", "the answer is no array of replies"},
       }) {
    // Cleared so that the text of the body before cannot satisfy the comparison below.
    error.clear();
    // An unusable answer gives an empty vector, unlike a single absent reply, which gives a slot
    // with kNoReply. A caller must therefore check for emptiness before it indexes by call.
    EXPECT_TRUE(ParseBulkAnswer(body, 1, error).empty()) << body;
    EXPECT_EQ(error, says) << body;
  }
  // Built by hand, since ErrorText works from code and message alone. The hint about the rights is
  // added for this code; the error with code 200 in the bulk answer above got none.
  Reply denied;
  denied.code = kPermissionDenied;
  denied.message = "Permission denied";
  EXPECT_EQ(ErrorText(denied),
            "Permission denied (code 2): the user lacks the right (read_diagnostics, read_value "
            "for tags)");
}

// A single request (a login) and its answer: a reply only to this
// request's id; an error object whose fields are not of their type, an
// answer nested without end, are no reply, never a crash.
TEST(JsonRpc, ASingleAnswerAndAnswersThatAreNone) {
  // A single call is a bare object with id 1, not an array of one. The parameters come out sorted
  // as well: password stands before user although user was given first.
  EXPECT_EQ(CallBody({"Api.Login", {{"user", "monitor"}, {"password", "Secret-1"}}}),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"Api.Login\",\"params\":{\"password\":"
            "\"Secret-1\",\"user\":\"monitor\"}}");
  std::string error;
  // ParseAnswer takes no id, as a single request carries id 1 like the one built above. A usable
  // reply leaves error empty.
  const Reply ok = ParseAnswer(
      R"({"jsonrpc":"2.0","id":1,"result":{"token":"G8ejtdxTZ6fz8AIuwDG.tWf+6Cou"}})", error);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(error, "");
  // A refused login is still a well-formed answer: the failure is told by ok and code while error
  // stays empty. Only an answer that is no reply to the request fills error, so a caller has to
  // look at both.
  const Reply failed =
      ParseAnswer(R"({"jsonrpc":"2.0","id":1,"error":{"code":100,"message":"Login Failed"}})", error);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.code, kLoginFailed);
  EXPECT_EQ(error, "");
  // Another id, the id as text, and the right reply wrapped in an array are all refused with the
  // same words. The last body nests 40 levels, over the bound of 32, and is told apart by its own
  // text.
  for (const auto& [body, says] : std::vector<std::pair<std::string, std::string>>{
           {R"({"jsonrpc":"2.0","id":2,"result":{"token":"x"}})",
            "the answer is no JSON-RPC reply to the request"},
           {R"({"jsonrpc":"2.0","id":"1","result":{"token":"x"}})",
            "the answer is no JSON-RPC reply to the request"},
           {R"([{"jsonrpc":"2.0","id":1,"result":{"token":"x"}}])",
            "the answer is no JSON-RPC reply to the request"},
           {std::string(40, '[') + std::string(40, ']'), "the answer nests deeper than 32 levels"},
       }) {
    error.clear();
    EXPECT_FALSE(ParseAnswer(body, error).ok) << body;
    EXPECT_EQ(error, says) << body;
  }
  // The code is text and the message a number. Reading them with nlohmann's typed get would throw
  // a type error, so the types are checked first and the reply becomes malformed; the text "100"
  // is not taken for the login error 100.
  const Reply typeless =
      ParseAnswer(R"({"jsonrpc":"2.0","id":1,"error":{"code":"100","message":7}})", error);
  EXPECT_EQ(typeless.code, kMalformedReply);
  error.clear();
  // Code that recurses once per level could exhaust the stack at 100000 levels, so the bound has
  // to stop such an answer before it is walked that way.
  EXPECT_TRUE(ParseBulkAnswer(std::string(100000, '[') + std::string(100000, ']'), 1, error).empty());
  EXPECT_EQ(error, "the answer nests deeper than 32 levels");
  error.clear();
  // The object is taken as a refusal of the whole request, but its error cannot be read. The text
  // is thus the refusal's opening followed by that of a malformed reply, whose code is the -2 at
  // the end.
  EXPECT_TRUE(ParseBulkAnswer(R"({"error":{"code":"x","message":[1]}})", 1, error).empty());
  EXPECT_EQ(error, "the CPU refused the request: a reply with neither result nor error (code -2)");
}

// A monitor only reads: the methods that change the CPU or the plant, that
// reach its files, and any name not known (a future one, another case) are
// off the list.
TEST(JsonRpc, OnlyMethodsThatReadAreAllowed) {
  // A sample of the allowed names, to show that a tighter list has not shut out the calls that the
  // readings and the session depend on.
  for (const char* read : {"Api.Login", "Api.Logout", "Api.Ping", "Api.Browse",
                           "Plc.ReadOperatingMode", "DiagnosticBuffer.Browse", "Alarms.Browse",
                           "Modules.ReadStatus", "PlcProgram.Read", "Plc.ReadRuntimeInformation",
                           "Redundancy.ReadSystemState", "Api.GetSessionInfo"}) {
    EXPECT_TRUE(MethodAllowed(read)) << read;
  }
  // Besides real changes the names hold near misses: an allowed name with more behind it, one in
  // lower case, one with a blank at its end, and the empty name. A match by prefix, or one that
  // ignores case, would let some of them through.
  for (const char* change :
       {"Plc.RequestChangeOperatingMode", "Redundancy.RequestChangeSystemState",
        "PlcProgram.Write", "Alarms.Acknowledge", "Modules.FlashLeds", "Plc.SetSystemTime",
        "Plc.SetTimeSettings", "Plc.CreateBackup", "Plc.RestoreBackup", "Api.ChangePassword",
        "WebServer.SetDefaultPage", "WebApp.Create", "WebApp.Delete", "Files.Create",
        "Files.Delete", "Files.Rename", "DataLogs.DownloadAndClear", "Files.Browse",
        "Files.Download", "PlcProgram.DownloadProfilingData", "Modules.DownloadServiceData",
        "Api.BrowseTickets", "Api.CloseTicket", "Plc.ReadOperatingModeAndStop",
        "plc.readoperatingmode", "Plc.WriteAnything", "", "Api.Login "}) {
    EXPECT_FALSE(MethodAllowed(change)) << change;
  }
  // Every method on the list is a read or the session's own.
  for (const std::string_view method : ReadMethods()) {
    const std::string name(method);
    // A check by name only, weaker than the list itself: Files.Browse would pass it, yet is
    // refused above. Whoever adds a method to the list must still look at what it reaches.
    const bool reads = name.find(".Read") != std::string::npos ||
                       name.find(".Browse") != std::string::npos ||
                       name.find(".Get") != std::string::npos ||
                       name == "Api.Login" || name == "Api.Logout" || name == "Api.Ping" ||
                       name == "Api.Version";
    EXPECT_TRUE(reads) << name;
  }
}

// Fields of the wrong type in a result are no data, never a value or a
// crash.
TEST(WebApiReadings, FieldsOfTheWrongTypeAreNoData) {
  EXPECT_EQ(Decode([](WalkOutput& out) {
              DecodeLeds(Json::parse(R"({"leds":[{"type":7,"status":"on"}]})"), out);
            }).items,
            (Items{"no data: an LED without its type or state"}));
  EXPECT_EQ(Decode([](WalkOutput& out) {
              DecodeModuleStatus({{"PLC_1", Json::parse(R"({"status":{"own":["good"]}})")}}, out);
            }).items,
            (Items{"no data: the status of module PLC_1 holds no state"}));
  EXPECT_EQ(Decode([](WalkOutput& out) {
              DecodeCpuType(Json::parse(R"({"order_number":6,"product_name":null})"), out);
            }).items,
            (Items{"no data: the answer holds neither order number nor product name"}));
  // One entry covers the count of 1, so the answer is judged at all. Its state is a number and not
  // the text for an unacknowledged alarm, so it adds nothing to the count, and the unusable text
  // and id are replaced by placeholders in the finding.
  const Decoded alarms = Decode([](WalkOutput& out) {
    DecodeAlarms(Json::parse(R"({"count_current":1,"entries":[{"acknowledgement":{"state":1},
                 "timestamp":5,"alarm_text":{},"id":"x"}]})"),
                 50, out);
  });
  EXPECT_EQ(alarms.items, (Items{"Active Alarms=1 ok", "Unacknowledged Alarms=0 ok",
                                 "finding: newest alarm (no text) (id ?)"}));
}

// The CPU's clock (UTC) against the host's (UTC), as the S7 path's offset.
TEST(WebApiReadings, SystemTimeIsTheClockOffset) {
  // The seconds and the remaining fields stay 0 through this initialisation; only the parts that
  // differ from 0 are set below.
  std::tm host = {};
  // std::tm counts years from 1900 and months from 0, so 122 and 2 mean March 2022. Together with
  // the lines below the host's clock stands at 2022-03-01 17:01:00.
  host.tm_year = 122;
  host.tm_mon = 2;
  host.tm_mday = 1;
  host.tm_hour = 17;
  host.tm_min = 1;
  // The CPU's 17:02:04 less the host's 17:01:00 is 64 s, positive when the CPU is ahead. The
  // fraction of the stamp does not count: the offset is in whole seconds.
  EXPECT_EQ(Decode([&](WalkOutput& out) {
              DecodeSystemTime(Json::parse(R"({"timestamp":"2022-03-01T17:02:04.23829595Z"})"),
                               host, out);
            }).items,
            (Items{"Clock Offset=64 ok", "finding: clock 64 s ahead"}));
  // Text that is no time, a number, and no field at all end alike. None of them may give an offset
  // of 0, which would look like a clock that is exactly right.
  for (const char* broken : {R"({"timestamp":"yesterday"})", R"({"timestamp":5})", R"({})"}) {
    EXPECT_EQ(Decode([&](WalkOutput& out) {
                DecodeSystemTime(Json::parse(broken), host, out);
              }).items,
              (Items{"no data: the answer holds no time stamp of the CPU's clock"}))
        << broken;
  }
}

// The mode's name becomes the numeric state of the S7 path, and the finding keeps the original
// name in brackets. That matters where several names share one number, as run and run_redundant
// share 8, and startup and syncup share 5.
TEST(WebApiReadings, OperatingModeIsTheCpuStateOfTheS7Path) {
  const struct {
    Json result;
    Items items;
  } cases[] = {
      {"run", {"CPU State=8 ok", "finding: RUN (run)"}},
      {"stop", {"CPU State=4 critical", "finding: STOP (internal) (stop)"}},
      {"startup", {"CPU State=5 warning", "finding: STARTUP (complete restart) (startup)"}},
      {"hold", {"CPU State=10 warning", "finding: HOLD (hold)"}},
      {"stop_fwupdate", {"CPU State=1 critical", "finding: STOP (update) (stop_fwupdate)"}},
      {"run_redundant", {"CPU State=8 ok", "finding: RUN (run_redundant)"}},
      {"syncup", {"CPU State=5 warning", "finding: STARTUP (complete restart) (syncup)"}},
      {"remote_unknown", {"CPU State=0 critical", "finding: unknown (remote_unknown)"}},
      {8, {"no data: the operating mode is no text"}},
      {nullptr, {"no data: the operating mode is no text"}},
  };
  for (const auto& c : cases) {
    const Decoded decoded = Decode([&](WalkOutput& out) { DecodeOperatingMode(c.result, out); });
    // The JSON of the case is added to the message, since a failure inside the loop would
    // otherwise not tell which mode it was.
    EXPECT_EQ(decoded.items, c.items) << c.result.dump();
    // The two cases whose mode is no text have no channel, so the loop body does not run for them.
    // For the others the key has to be the one under which the channel's traits are found.
    for (const Channel& channel : decoded.channels) {
      EXPECT_EQ(channel.key, "cpu_state");
      ASSERT_NE(TraitsOf(channel), nullptr) << "PRTG's lookup, as on the S7 path";
    }
  }
  // The selector's position is told, not judged: even stop and mres are ok. A bare text "run",
  // which is a valid result for the operating mode, is refused here, as this answer must be an
  // object holding mode_selector.
  const struct {
    Json result;
    Items items;
  } selectors[] = {
      {{{"mode_selector", "run"}}, {"Mode Selector=1 ok", "finding: selector run"}},
      {{{"mode_selector", "mres"}}, {"Mode Selector=4 ok", "finding: selector mres"}},
      {{{"mode_selector", "stop"}}, {"Mode Selector=3 ok", "finding: selector stop"}},
      {{{"mode_selector", "no_switch"}}, {"Mode Selector=0 ok", "finding: selector no_switch"}},
      {Json::object(), {"no data: the answer holds no mode_selector"}},
      {"run", {"no data: the answer holds no mode_selector"}},
  };
  for (const auto& c : selectors) {
    EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeModeSelector(c.result, out); }).items, c.items)
        << c.result.dump();
  }
}

TEST(WebApiReadings, DiagnosticBufferCountsTheLastHourAndNamesTheNewest) {
  // Two entries eleven years apart, the newer one last in the array. The count of 1234 is the
  // number held in the buffer and has nothing to do with how many entries were sent.
  const Json result = Json::parse(
      R"({"entries":[{"timestamp":"2012-04-23T18:25:43.511854547Z","status":"outgoing","long_text":"CPU info: Boot up","short_text":"Boot up  - CPU changes from OFF to STOP (initialization) mode","event":{"textlist_id":2,"text_id":16385}},{"timestamp":"2023-06-07T18:25:43.511854547Z","status":"incoming","long_text":"LONG TEXT","short_text":"SHORT TEXT","help_text":"HELP TEXT","event":{"textlist_id":3,"text_id":26315}}],"last_modified":"2023-06-07T18:25:43.514678531Z","count_current":1234,"count_max":3200,"language":"en-US"})");
  // The entry of 18:25:43 is 24 minutes and 17 seconds old at this time and falls within the hour;
  // the one of 2012 does not. The count for the last hour is therefore 1.
  const std::tm now = test::CalendarTime(2023, 6, 7, 18, 50, 0);
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeDiagnosticBuffer(result, now, out); }).items,
            (Items{"Diagnostic Entries=1234 ok", "Events last hour=1 ok", "Newest Event=26315 ok",
                   "finding: newest event SHORT TEXT at 2023-06-07T18:25:43.511854547Z"}));
  // Count 0 asked: no entries, the count alone.
  const Json meta = Json::parse(
      R"({"last_modified":"2023-06-07T18:25:43.514678531Z","count_current":1234,"count_max":3200,"language":"en-US"})");
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeDiagnosticBuffer(meta, now, out); }).items,
            (Items{"Diagnostic Entries=1234 ok"}));
  // Stamped after now (a CPU clock set ahead): not of the last hour, however
  // long it stays in the buffer.
  Json ahead = result;
  // One second after now, the closest case on the far side. A test on the age alone, less than an
  // hour, would count it with its age of -1 s.
  ahead["entries"][1]["timestamp"] = "2023-06-07T18:50:01Z";
  ahead["entries"][0]["timestamp"] = "2031-01-01T00:00:00Z";
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeDiagnosticBuffer(ahead, now, out); }).items[1],
            "Events last hour=0 ok");
  // Three ways to spoil the answer, each in its own copy: an unreadable stamp, no count, and a
  // count below 0.
  Json bad_stamp = result;
  bad_stamp["entries"][1]["timestamp"] = "yesterday";
  Json no_count = result;
  no_count.erase("count_current");
  Json negative = result;
  negative["count_current"] = -1;
  for (const Json& broken : {bad_stamp, no_count, negative}) {
    const Decoded decoded = Decode([&](WalkOutput& out) { DecodeDiagnosticBuffer(broken, now, out); });
    // Asserted first, since back() on an empty vector is undefined.
    ASSERT_FALSE(decoded.items.empty());
    // rfind with position 0 can match only at the very start, so a result of 0 means that the item
    // begins with the prefix.
    EXPECT_EQ(decoded.items.back().rfind("no data: ", 0), 0u) << decoded.items.back();
    // One unreadable stamp withholds the whole hourly count. Counting just the readable entries
    // would give a number too low without saying so.
    EXPECT_EQ(std::count_if(decoded.items.begin(), decoded.items.end(),
                            [](const std::string& i) { return i.rfind("Events", 0) == 0; }),
              0);
  }
}

TEST(WebApiReadings, LedsOfTheCpuAFlashingErrorLedIsLit) {
  const Json flashing = Json::parse(
      R"({"leds":[{"type":"run_stop","status":"flashing","colors":["green","yellow"],"period":"PT0.500S"},{"type":"error","status":"flashing","colors":["red"],"period":"PT0.500S"},{"type":"maintenance","status":"flashing","colors":["yellow"],"period":"PT0.500S"}]})");
  const Decoded lit = Decode([&](WalkOutput& out) { DecodeLeds(flashing, out); });
  // The fault count is 1 although three LEDs are lit: the maintenance LED warns by itself but is
  // no fault, and RUN/STOP stays ok even when flashing.
  EXPECT_EQ(lit.items, (Items{"RUN/STOP=1 ok", "ERROR=1 critical", "MAINT (Maintenance)=1 warning",
                              "Fault LEDs=1 critical"}));
  // Flashing and steadily lit both have the value 1, so the difference survives only in this flag.
  // The channels keep the order of the LEDs in the answer, which makes index 1 the ERROR LED.
  EXPECT_TRUE(lit.channels[1].flashing);
  EXPECT_EQ(lit.channels[1].labels, (MeasureLabels{{"led", "ERROR"}}));
  // PRTG's limits as over S7: the ERROR LED and the fault count trip at 1,
  // the maintenance LED warns.
  ASSERT_NE(TraitsOf(lit.channels[1]), nullptr);
  EXPECT_TRUE(TraitsOf(lit.channels[1])->limited);
  // The limit trips above its value, not at it: with 0 a lit LED, 1, is an error and a dark one,
  // 0, is not.
  EXPECT_EQ(TraitsOf(lit.channels[1])->max_error, 0);
  ASSERT_NE(TraitsOf(lit.channels[2]), nullptr);
  EXPECT_TRUE(TraitsOf(lit.channels[2])->warned);
  ASSERT_NE(TraitsOf(lit.channels[3]), nullptr);
  // Makes sure that index 3 really is the fault count, whose limit the next line reads.
  EXPECT_EQ(lit.channels[3].name, "Fault LEDs");
  EXPECT_TRUE(TraitsOf(lit.channels[3])->limited);
  // A health run takes the count only.
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeLeds(flashing, out, true); }).items,
            (Items{"Fault LEDs=1 critical"}));
  // The dark LEDs come without colors, and the steady ones without a period. Neither may be
  // required, or an ordinary answer would be refused.
  const Json steady = Json::parse(
      R"({"leds":[{"type":"run_stop","status":"on","colors":["green"]},{"type":"error","status":"off"},{"type":"maintenance","status":"off"}]})");
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeLeds(steady, out); }).items,
            (Items{"RUN/STOP=1 ok", "ERROR=0 ok", "MAINT (Maintenance)=0 ok", "Fault LEDs=0 ok"}));
  // No LED, no list, an LED without a status, and a status that is not known.
  for (const char* broken : {R"({"leds":[]})", R"({})", R"({"leds":[{"type":"error"}]})",
                             R"({"leds":[{"type":"error","status":"dim"}]})"}) {
    const Decoded decoded = Decode([&](WalkOutput& out) { DecodeLeds(Json::parse(broken), out); });
    // Exactly one item, so not even the fault count appears: "Fault LEDs=0" from an answer that
    // could not be read would pass for a healthy CPU.
    ASSERT_EQ(decoded.items.size(), 1u) << broken;
    EXPECT_EQ(decoded.items[0].rfind("no data: ", 0), 0u) << broken;
  }
}

TEST(WebApiReadings, AlarmsCountTheUnacknowledgedAndKeepA64BitIdWhole) {
  // Both ids exceed 9223372036854775807, the largest signed 64-bit number, so they fit only an
  // unsigned one. The second entry has no acknowledgement at all and is not counted as waiting for
  // one, which leaves 1 unacknowledged.
  const Json result = Json::parse(
      R"({"entries":[{"id":9947888669857743000,"alarm_number":512,"status":"incoming","timestamp":"2012-01-01T01:01:42.047Z","origin":"program_alarm","acknowledgement":{"state":"not_acknowledged"},"alarm_text":"#1, 1","info_text":"#1, 0","text_inconsistent":false},{"id":9947888669857808001,"alarm_number":513,"status":"incoming","timestamp":"2012-01-01T01:01:42.048Z","origin":"program_alarm","alarm_text":"#2, 1","info_text":"#2, 0","text_inconsistent":false}],"last_modified":"2012-01-01T01:01:42.099Z","count_current":51,"count_max":500,"language":"en-US"})");
  // 9947888669857808001 is no double: through one it would end in ...808000.
  // Two entries asked for, two sent: they cover what was asked.
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeAlarms(result, 2, out); }).items,
            (Items{"Active Alarms=51 ok", "Unacknowledged Alarms=1 warning",
                   "finding: newest alarm #2, 1 (id 9947888669857808001)"}));
  // Asked for 50 of 51, sent 2: the 48 not sent may wait for an
  // acknowledgement.
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeAlarms(result, 50, out); }).items,
            (Items{"Active Alarms=51 ok",
                   "no data: the answer holds 2 of the 50 alarm entries asked for"}));
  EXPECT_EQ(
      Decode([&](WalkOutput& out) { DecodeAlarms(Json::parse(R"({"count_max":500})"), 50, out); })
          .items,
      (Items{"no data: the answer holds no count_current"}));
}

// xs:durations as the Web API sends them; anything else is no duration
// (never 0 s, never a wrong one).
TEST(WebApiReadings, DurationsAreReadOrRefused) {
  // Days, hours and minutes are added up in seconds: P1DT2H is 86400 + 7200 = 93600, and PT1M2.5S
  // is 60 + 2.5 = 62.5. Zero is a proper duration, so it cannot serve as the sign of a failure; an
  // empty optional does.
  const std::pair<const char*, double> good[] = {
      {"PT0.000206S", 0.000206}, {"PT2.009973S", 2.009973}, {"PT0S", 0},
      {"PT1M2.5S", 62.5},        {"P1DT2H", 93600},         {"PT3H", 10800},
      {"P2D", 172800},
  };
  for (const auto& [text, seconds] : good) {
    // Asserted, because the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(DurationSeconds(text)) << text;
    EXPECT_DOUBLE_EQ(*DurationSeconds(text), seconds) << text;
  }
  // Refused are designators with no number behind them, signs, blanks, years and months (which
  // have no fixed length), a fraction without digits on both sides or on anything but seconds, an
  // exponent, and units repeated or out of order. The whole text has to be used up: "PT1S " fails
  // on its last blank.
  for (const char* bad : {"", "P", "PT", "P1DT", "-PT1S", "PT-1S", "P1Y", "P1M", "PT1.S", "PT.5S",
                          "PT1.5M", "PT1S2M", "PT1S1S", "PT1e3S", "T1S", "1.5", "PT 1S",
                          "PT1S ", "PT1H2D"}) {
    EXPECT_FALSE(DurationSeconds(bad)) << bad;
  }
}

// The cycle over the Web API is the S7 path's channels (the longest
// against the configured maximum judged by Warn=/Crit=), then the load.
TEST(WebApiReadings, RuntimeInformationIsTheCycleAndTheLoad) {
  // The documented answer: the longest cycle 2.01 s against 0.15 s.
  const Json documented = Json::parse(
      R"({"load":{"actual":{"program_load_cyclic_program_obs_percentage":0,"program_load_high_priority_obs_percentage":0,"current_communication_load_percentage":1},"configured":{"max_communication_load_percentage":50}},"cycle_time":{"actual":{"shortest":"PT0.000206S","current":"PT0.000973S","longest":"PT2.009973S"},"configured":{"min":"PT0S","max":"PT0.150S"}}})");
  const Decoded decoded = Decode([&](WalkOutput& out) { DecodeRuntimeInformation(documented, out); });
  // The seconds become milliseconds, 2.009973 s giving 2009.973. The load is 2009.973 / 150 * 100
  // = 1339.98, cut to 1339 and not rounded up. It still reads ok, because the decoder leaves the
  // verdict on a percentage to the thresholds applied later.
  EXPECT_EQ(decoded.items,
            (Items{"Min Cycle=0.206 ok", "Max Cycle=2009.973 ok", "Cycle Monitoring Time=150 ok",
                   "Max Cycle Load=1339 ok", "Cyclic Program Load=0 ok", "High Priority Load=0 ok",
                   "Communication Load=1 ok", "Max Communication Load=50 ok",
                   "finding: longest cycle 2009.973 ms of 150 ms"}));
  // Eight of the nine items are channels; the finding stands last, so up to there the indexes of
  // both lists agree.
  ASSERT_EQ(decoded.channels.size(), 8u);
  EXPECT_TRUE(decoded.channels[3].percentage) << "Warn= and Crit= judge it";
  EXPECT_DOUBLE_EQ(*decoded.channels[1].number, 2009.973);
  // The key is what ties the value to its counterpart on the S7 path, so a rename would separate
  // the two.
  EXPECT_EQ(decoded.channels[1].key, "cycle_max");
  // Each field missing, or a duration that is none: no data, never 0.
  for (const std::string path : {"/cycle_time/actual/shortest", "/cycle_time/actual/longest",
                                 "/cycle_time/configured/max"}) {
    // Erasing needs the parent object and the name of the field, so the path is split at its last
    // slash: "/cycle_time/actual/shortest" becomes "/cycle_time/actual" and "shortest".
    const std::size_t slash = path.rfind('/');
    Json missing = documented;
    missing[Json::json_pointer(path.substr(0, slash))].erase(path.substr(slash + 1));
    Json odd = documented;
    odd[Json::json_pointer(path)] = "2 s";
    Json number = documented;
    // The right number of seconds but not as a duration text. It is refused like the others, as a
    // bare number does not tell its unit.
    number[Json::json_pointer(path)] = 0.15;
    for (const Json& broken : {missing, odd, number}) {
      const Decoded none = Decode([&](WalkOutput& out) { DecodeRuntimeInformation(broken, out); });
      // A single item means that one unusable duration silences the whole reading, the load
      // percentages included, although those are intact in the three variants.
      ASSERT_EQ(none.items.size(), 1u) << path;
      EXPECT_EQ(none.items[0].rfind("no data: ", 0), 0u) << path << none.items[0];
    }
  }
  // A maximum of 0 is a valid duration but cannot be divided by. The load then ends as no data
  // with its own reason, and as that is the last item, no percentage of the program or
  // communication follows it.
  Json zero = documented;
  zero["cycle_time"]["configured"]["max"] = "PT0S";
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeRuntimeInformation(zero, out); }).items.back(),
            "no data: Max Cycle Load: a cycle monitoring time of 0 ms");
  // An absent percentage is reported under the name of its channel, unlike a broken cycle time,
  // which has the whole answer refused.
  Json no_load = documented;
  no_load["load"]["actual"].erase("current_communication_load_percentage");
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeRuntimeInformation(no_load, out); }).items.back(),
            "no data: Communication Load: the answer holds no percentage");
  // Over 100 is no share of the processor's time and gets the same reason as an absent field. It
  // is not cut down to 100, which would look like a real full load.
  Json too_much = documented;
  too_much["load"]["actual"]["program_load_cyclic_program_obs_percentage"] = 250;
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeRuntimeInformation(too_much, out); }).items.back(),
            "no data: Cyclic Program Load: the answer holds no percentage");
  // A result that is no object at all is passed in to show that the decoder checks the type before
  // it looks up fields: one item, and no exception out of the JSON library.
  EXPECT_EQ(Decode([](WalkOutput& out) { DecodeRuntimeInformation(Json("run"), out); }).items.size(),
            1u);
}

// The HMI's resources: used is max minus free, the usage judged by
// Warn=/Crit=; the memory's max under either key the sources name. One
// resource missing or odd is no data for the whole reading (no value of the
// others shown), never a usage of 0.
TEST(WebApiReadings, HmiResourcesOrNoData) {
  const Json documented = Json::parse(
      R"({"protocols":{"hmi":{"subscriptions":{"free":750,"max":750},"subscription_attributes":{"free":120000,"max":120000},"subscription_memory":{"free_bytes":2097152,"total_bytes":2097152}}}})");
  const Decoded decoded = Decode([&](WalkOutput& out) { DecodeProtocolResources(documented, out); });
  // Three channels for each of the three resources, in the order used, max, usage. Here used is
  // 750 - 750 = 0 and the usage 0 %, a real zero from a complete answer.
  EXPECT_EQ(decoded.items,
            (Items{"HMI Subscriptions Used=0 ok", "HMI Subscriptions Max=750 ok",
                   "HMI Subscriptions Usage=0 ok", "HMI Subscription Attributes Used=0 ok",
                   "HMI Subscription Attributes Max=120000 ok",
                   "HMI Subscription Attributes Usage=0 ok", "HMI Subscription Memory Used=0 ok",
                   "HMI Subscription Memory Max=2097152 ok", "HMI Subscription Memory Usage=0 ok",
                   "finding: HMI subscriptions 0 % used, subscription attributes 0 % used, "
                   "subscription memory 0 % used"}));
  ASSERT_EQ(decoded.channels.size(), 9u);
  // Only the usage is marked as a percentage and so meant for the thresholds. Were the used count
  // marked too, 720 subscriptions would be held against a limit in percent.
  EXPECT_TRUE(decoded.channels[2].percentage);
  EXPECT_FALSE(decoded.channels[0].percentage);
  EXPECT_EQ(decoded.channels[0].labels,
            (MeasureLabels{{"resource", "subscriptions"}, {"kind", "used"}}));
  // Index 7 is the maximum of the third resource, 2 * 3 + 1. The memory is counted in bytes, which
  // the unit has to say.
  EXPECT_EQ(decoded.channels[7].unit_kind, Unit::Bytes);
  Json busy = documented;
  // 750 - 30 = 720 in use, and 720 / 750 is 96 %.
  busy["protocols"]["hmi"]["subscriptions"]["free"] = 30;
  // The whole object is replaced, so total_bytes is gone and max_bytes stands alone as the other
  // accepted key. 4194304 - 1048576 = 3145728 bytes are used, which is 75 %.
  busy["protocols"]["hmi"]["subscription_memory"] = {{"free_bytes", 1048576},
                                                     {"max_bytes", 4194304}};
  const Decoded used = Decode([&](WalkOutput& out) { DecodeProtocolResources(busy, out); });
  EXPECT_EQ(used.items[0], "HMI Subscriptions Used=720 ok");
  EXPECT_EQ(used.items[2], "HMI Subscriptions Usage=96 ok");
  EXPECT_EQ(used.items[6], "HMI Subscription Memory Used=3145728 ok");
  EXPECT_EQ(used.items[8], "HMI Subscription Memory Usage=75 ok");
  // Each value here would yield a wrong figure if taken as it is: free above max gives a negative
  // use, a max of 0 a division by zero, a negative free more used than there is. The last row has
  // its maximum under a key that the memory does not use, although free_bytes is right.
  const struct {
    const char* resource;
    const char* value;
  } odd[] = {
      {"subscriptions", R"({"free":751,"max":750})"},
      {"subscriptions", R"({"free":0,"max":0})"},
      {"subscriptions", R"({"free":-1,"max":750})"},
      {"subscriptions", R"({"free":"750","max":750})"},
      {"subscriptions", R"({"free":1.5,"max":750})"},
      {"subscriptions", R"({"max":750})"},
      {"subscription_attributes", R"({"free":1})"},
      {"subscription_attributes", "null"},
      {"subscription_memory", R"({"free_bytes":1,"free":2,"max":2})"},
  };
  for (const auto& c : odd) {
    Json broken = documented;
    // Only this one resource is spoilt; the other two stay complete, so the single item expected
    // below shows that their values are held back too.
    broken["protocols"]["hmi"][c.resource] = Json::parse(c.value);
    const Decoded none = Decode([&](WalkOutput& out) { DecodeProtocolResources(broken, out); });
    ASSERT_EQ(none.items.size(), 1u) << c.resource << " " << c.value;
    // The prefix is the part shared by the names of the three resources, so it does not pin down
    // which one is named.
    EXPECT_EQ(none.items[0].rfind("no data: HMI Subscription", 0), 0u) << none.items[0];
  }
  // The container itself is absent, empty, or of another type. Looking up a key in a JSON array or
  // text throws in nlohmann, so the type has to be checked at each level on the way down.
  for (const char* none_at_all : {R"({})", R"({"protocols":{}})", R"({"protocols":{"hmi":[]}})",
                                  R"({"protocols":[]})", R"("hmi")"}) {
    const Decoded none =
        Decode([&](WalkOutput& out) { DecodeProtocolResources(Json::parse(none_at_all), out); });
    EXPECT_EQ(none.items, Items{"no data: the answer holds no HMI resources"}) << none_at_all;
  }
}

// Memory over the Web API: bytes as 64-bit counts, the usage judged by
// Warn=/Crit=, the card's wear against the CPU's own threshold; an area
// missing or odd is no data, never 0.
TEST(WebApiReadings, MemoryAndTheCardsWear) {
  const Json work = Json::parse(
      R"({"code_work_memory":{"free_bytes":11816885,"total_bytes":12582912},"data_work_memory":{"free_bytes":148802946,"total_bytes":157286400},"retentive_memory":{"free_bytes":4704634,"total_bytes":4719264},"datatype_memory":{"free_percentage":98.6}})");
  const Decoded decoded = Decode([&](WalkOutput& out) { DecodeMemoryInformation(work, out); });
  // Usage is the used part of the total in whole percent, cut off: (12582912 - 11816885) /
  // 12582912 is 6.09 %, giving 6, and the retentive 0.31 % gives 0. The datatype memory comes as a
  // percentage without bytes and gets no channel here.
  EXPECT_EQ(decoded.items,
            (Items{"Code Work Memory Total=12582912 ok", "Code Work Memory Free=11816885 ok",
                   "Code Work Memory Usage=6 ok", "Data Work Memory Total=157286400 ok",
                   "Data Work Memory Free=148802946 ok", "Data Work Memory Usage=5 ok",
                   "Retentive Memory Total=4719264 ok", "Retentive Memory Free=4704634 ok",
                   "Retentive Memory Usage=0 ok",
                   "finding: code work memory 6 % used, data work memory 5 % used, retentive "
                   "memory 0 % used"}));
  EXPECT_TRUE(decoded.channels[2].percentage);
  // The label carries the area's short name, not the key of the JSON field, and the kind tells
  // apart the three channels of one area.
  EXPECT_EQ(decoded.channels[0].labels,
            (MeasureLabels{{"area", "code_work"}, {"kind", "total"}}));
  // Beyond 32 bits: 6 TiB whole.
  Json big = work;
  big["data_work_memory"] = {{"free_bytes", 0}, {"total_bytes", 6597069766656ULL}};
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeMemoryInformation(big, out); }).items[3],
            "Data Work Memory Total=6597069766656 ok");
  // More free than there is in total, no total, a negative count, an area of size 0, and text in
  // place of the object.
  for (const char* odd :
       {R"({"free_bytes":5,"total_bytes":4})", R"({"free_bytes":1})", R"({"free_bytes":-1,"total_bytes":4})",
        R"({"free_bytes":0,"total_bytes":0})", R"("full")"}) {
    Json broken = work;
    // The retentive memory is the last area read, which is why its failure is found at the end of
    // the items.
    broken["retentive_memory"] = Json::parse(odd);
    const Decoded none = Decode([&](WalkOutput& out) { DecodeMemoryInformation(broken, out); });
    EXPECT_EQ(none.items.back(),
              "no data: Retentive Memory: the answer holds no free and total bytes (free at most "
              "total)")
        << odd;
  }
  // The card's wear comes after the three memory channels, at index 3. A wear of 85 has reached
  // the CPU's threshold of 80 and is a warning.
  const Json load = Json::parse(
      R"({"load_memory":{"free_bytes":23068672,"total_bytes":33554432,"aging":{"service_life_used_percentage":85,"threshold_percentage":80}}})");
  const Decoded worn = Decode([&](WalkOutput& out) { DecodeLoadMemoryInformation(load, out); });
  ASSERT_EQ(worn.channels.size(), 4u);
  EXPECT_EQ(worn.items[3], "Card Service Life Used=85 warning");
  ASSERT_TRUE(worn.channels[3].limits);
  // In the range notation of monitoring plugins "~:79" allows everything up to 79. With whole
  // percentages a threshold of 80 thus warns from 80 itself, not first at 81.
  EXPECT_EQ(worn.channels[3].limits->warn_text, "~:79");
  Json below = load;
  // The highest value that is still ok, one below the threshold.
  below["load_memory"]["aging"]["service_life_used_percentage"] = 79;
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeLoadMemoryInformation(below, out); }).items[3],
            "Card Service Life Used=79 ok");
  // No threshold of the CPU's: Warn=/Crit= judge it.
  Json own = load;
  own["load_memory"]["aging"].erase("threshold_percentage");
  const Decoded judged = Decode([&](WalkOutput& out) { DecodeLoadMemoryInformation(own, out); });
  // With no threshold from the CPU the channel has no limits of its own, and the percentage mark
  // hands it to the configured ones.
  EXPECT_TRUE(judged.channels[3].percentage);
  EXPECT_FALSE(judged.channels[3].limits);
  // No aging: no wear channel; a wear that is no percentage: no data.
  Json ageless = load;
  // Without the aging object nothing is said about wear, not even as no data; the three memory
  // channels remain.
  ageless["load_memory"].erase("aging");
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeLoadMemoryInformation(ageless, out); })
                .channels.size(),
            3u);
  // Over 100, a number as text, and a good wear next to a negative threshold. The last is refused
  // as well, since the value could not be judged against such a limit.
  for (const char* odd : {R"({"service_life_used_percentage":101})",
                          R"({"service_life_used_percentage":"85"})",
                          R"({"service_life_used_percentage":5,"threshold_percentage":-1})"}) {
    Json broken = load;
    broken["load_memory"]["aging"] = Json::parse(odd);
    EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeLoadMemoryInformation(broken, out); })
                  .items.back()
                  .rfind("no data: Card Service Life Used", 0),
              0u)
        << odd;
  }
}

// A channel the Web API alone gives and judges carries the PRTG limit its
// bad value crosses: PRTG alarms where the plugin does.
TEST(WebApiReadings, JudgedChannelsCarryTheLimitTheirBadValueCrosses) {
  // Three answers that are bad on purpose, which between them bring out warnings and critical
  // states from three decoders.
  const Decoded alarms = Decode([](WalkOutput& out) {
    DecodeAlarms(Json::parse(R"({"count_current":1,"entries":[{"acknowledgement":{"state":"not_acknowledged"}}]})"),
                 50, out);
  });
  const Decoded modules = Decode([](WalkOutput& out) {
    DecodeModuleStatus({{"ET200SP", Json::parse(R"({"status":{"own":"not_reachable"}})")}}, out);
  });
  const Decoded leds = Decode([](WalkOutput& out) {
    DecodeLeds(Json::parse(R"({"leds":[{"type":"error","status":"on"},{"type":"maintenance","status":"flashing"}]})"),
               out);
  });
  std::vector<Channel> judged;
  for (const Decoded* decoded : {&alarms, &modules, &leds}) {
    for (const Channel& channel : decoded->channels) {
      if (channel.judgement != Channel::Judgement::Ok) judged.push_back(channel);
    }
  }
  // Without this count the loop below would pass on an empty list and prove nothing.
  ASSERT_EQ(judged.size(), 5u);  // alarms, modules, ERROR, MAINT, Fault LEDs
  for (const Channel& channel : judged) {
    const ChannelTraits* traits = TraitsOf(channel);
    ASSERT_NE(traits, nullptr) << channel.name;
    const double value = *channel.number;
    // Strictly above the limit, matching limits that are set to the last good value: a count of 1
    // crosses a limit of 0.
    const bool crosses = (traits->limited && value > traits->max_error) ||
                         (traits->warned && value > traits->max_warning);
    EXPECT_TRUE(crosses) << channel.name;
    // An error limit for what the plugin calls critical, a warning one for
    // a warning.
    EXPECT_EQ(traits->limited, channel.judgement == Channel::Judgement::Critical)
        << channel.name;
  }
}

// Unacknowledged alarms are judged only from entries that cover every
// alarm asked for: an answer without them, or with fewer, is no data,
// never "0 unacknowledged".
TEST(WebApiReadings, AlarmsWithoutTheirEntriesAreNoData) {
  // The number of entries due is the smaller of the active count and the 50 asked for, so with 7
  // active the reason speaks of 7. The active count itself is reported in every case, because it
  // does not depend on the entries.
  const struct {
    const char* answer;
    Items items;
  } cases[] = {
      {R"({"count_current":3})",
       {"Active Alarms=3 ok", "no data: the answer holds no alarm entries"}},
      {R"({"count_current":3,"entries":null})",
       {"Active Alarms=3 ok", "no data: the answer holds no alarm entries"}},
      {R"({"count_current":7,"entries":[]})",
       {"Active Alarms=7 ok", "no data: the answer holds 0 of the 7 alarm entries asked for"}},
      {R"({"count_current":2,"entries":[{"acknowledgement":{"state":"acknowledged"}}]})",
       {"Active Alarms=2 ok", "no data: the answer holds 1 of the 2 alarm entries asked for"}},
      {R"({"count_current":1,"entries":[7]})",
       {"Active Alarms=1 ok", "no data: an alarm entry that is no object"}},
      // None active: no entry is due.
      {R"({"count_current":0,"entries":[]})",
       {"Active Alarms=0 ok", "Unacknowledged Alarms=0 ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeAlarms(Json::parse(c.answer), 50, out); }).items,
              c.items)
        << c.answer;
  }
}

// A module has a state of its own and one for what lies below it. The decoder has to report a
// fault once, where it arises, and not again for the modules above it.
TEST(WebApiReadings, ModulesNotGoodAreCountedAndNamed) {
  const std::vector<ModuleStatus> good = {
      {"CPU1518", Json::parse(R"({"status":{"own":"good","subordinate":"good"},"messages":[],"language":"en-US"})")}};
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeModuleStatus(good, out); }).items,
            (Items{"Modules Not Good=0 ok"}));
  // The CPU is good itself and only reports the error below it, while the second module is the one
  // at fault. With both listed the count is 1, not 2, and the finding names the faulty module
  // alone.
  const std::vector<ModuleStatus> faulty = {
      {"CPU1518", Json::parse(R"({"status":{"own":"good","subordinate":"error"},"messages":[],"language":"en-US"})")},
      {"DI 16x24VDC", Json::parse(R"({"status":{"own":"not_reachable","subordinate":"unknown"},"messages":[{"text":"Module is not available"}],"language":"en-US"})")}};
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeModuleStatus(faulty, out); }).items,
            (Items{"Modules Not Good=1 critical",
                   "finding: modules not good: DI 16x24VDC not_reachable"}));
  // The fault lies below what was read: counted as the module's above it.
  const std::vector<ModuleStatus> deeper = {faulty[0]};
  // With the lower module absent from the list the CPU's subordinate state is the only trace of
  // the fault, and "below it" in the finding tells that the CPU itself is not the cause.
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeModuleStatus(deeper, out); }).items,
            (Items{"Modules Not Good=1 critical",
                   "finding: modules not good: CPU1518 below it error"}));
  // No status at all is no data for the named module. Taking it for good would hide a module that
  // could not be read.
  const std::vector<ModuleStatus> stateless = {{"CPU1518", Json::parse(R"({"messages":[]})")}};
  EXPECT_EQ(Decode([&](WalkOutput& out) { DecodeModuleStatus(stateless, out); }).items,
            (Items{"no data: the status of module CPU1518 holds no state"}));
}

TEST(WebApiReadings, IdentificationIsFirmwareSerialAndTheModuleFittedAgainstTheConfigured) {
  // The documented I&M0 answers, actual and configured (strings padded).
  const Json type = {{"product_name", "CPU 1518-4 PN/DP"}, {"order_number", "6ES7 518-4AP00-0AB0"}};
  // The order number ends in a blank, which the expected findings do not show, so the padding is
  // removed before it is printed.
  const Json actual = Json::parse(R"({"data":{"manufacturer_id":42,
      "order_number":"6ES7 518-3AT10-0AB0 ","serial_number":"10S C-521E1fFj24",
      "hardware_revision":0,"software_revision":{"type":"V","major":4,"minor":1,"patch":0},
      "im_version":{"major":1,"minor":1},"im_supported":14}})");
  Json configured = actual;
  // The configured data has a blank serial number while the fitted module has one. The case still
  // expects no wrong module, so the serial number must stay out of the comparison.
  configured["data"]["serial_number"] = "                ";
  Json other = configured;
  // Only the order number differs from the fitted module's, which is enough for a wrong module.
  other["data"]["order_number"] = "6ES7 517-3AP00-0AB0 ";
  Json no_patch = actual;
  // The version is built from three numbers as major * 10000 + minor * 100 + patch, so V4.1.0 is
  // 40100. Without the patch it is refused rather than filled up with a 0 that the CPU never sent.
  no_patch["data"]["software_revision"].erase("patch");
  Json text_minor = actual;
  text_minor["data"]["software_revision"]["minor"] = "1";
  Json no_revision = actual;
  // No revision at all is treated differently from a broken one: the finding is still given, just
  // without a version, and only the firmware channel is left out.
  no_revision["data"].erase("software_revision");
  const struct {
    const char* what;
    Json actual, configured;
    Items items;
  } cases[] = {
      {"as configured", actual, configured,
       {"Firmware Version=40100 ok",
        "finding: 6ES7 518-3AT10-0AB0 CPU 1518-4 PN/DP V4.1.0, serial number 10S C-521E1fFj24, "
        "hardware revision 0",
        "Wrong Module=0 ok"}},
      {"another module fitted", actual, other,
       {"Firmware Version=40100 ok",
        "finding: 6ES7 518-3AT10-0AB0 CPU 1518-4 PN/DP V4.1.0, serial number 10S C-521E1fFj24, "
        "hardware revision 0",
        "finding: module 6ES7 518-3AT10-0AB0 fitted where 6ES7 517-3AP00-0AB0 is configured",
        "Wrong Module=1 warning"}},
      // Without the configured data nothing is compared: no channel says 0.
      {"configured not read", actual, nullptr,
       {"Firmware Version=40100 ok",
        "finding: 6ES7 518-3AT10-0AB0 CPU 1518-4 PN/DP V4.1.0, serial number 10S C-521E1fFj24, "
        "hardware revision 0"}},
      {"a version without its patch", no_patch, configured,
       {"no data: the I&M0 answer's firmware version is no version"}},
      {"a minor version as text", text_minor, configured,
       {"no data: the I&M0 answer's firmware version is no version"}},
      {"no version at all: no firmware channel", no_revision, nullptr,
       {"finding: 6ES7 518-3AT10-0AB0 CPU 1518-4 PN/DP, serial number 10S C-521E1fFj24, "
        "hardware revision 0"}},
      {"no data", Json::object(), configured, {"no data: the I&M0 answer holds no data"}},
      {"data that is no object", {{"data", "x"}}, configured,
       {"no data: the I&M0 answer holds no data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order number in the finding comes from the identification data, the product name from
    // type. The two sources name different order numbers here, which shows which of them is used.
    const Decoded decoded =
        Decode([&](WalkOutput& out) { DecodeIdentification(type, c.actual, c.configured, out); });
    EXPECT_EQ(decoded.items, c.items);
  }
}

TEST(WebApiReadings, ThePasswordsExpiryWarnsWithTheDaysLeft) {
  const std::tm now = test::CalendarTime(2027, 1, 10, 12, 0, 0);
  // Builds the answer around the expiry. An empty text leaves the field out altogether, which
  // stands for a password that does not expire.
  const auto info = [](const char* expiration) {
    return Json::parse(std::string(R"({"authentication_mode":"local","username":"monitor")") +
                       (*expiration ? std::string(",\"password_expiration\":") + expiration : "") +
                       "}");
  };
  // From now to 20 January 18:00 is 10 days and 6 hours: the finding names 10 full days, the
  // channel 885600 s. The password that expired a day ago warns with -86400 although the CPU's own
  // flag is false, so the flag is not the only ground for a warning.
  const struct {
    const char* what;
    const char* expiration;
    Items items;
    std::optional<double> prtg_min_warning;  // the limit the value lies under
  } cases[] = {
      {"the CPU warns: 10 days left",
       R"({"timestamp":"2027-01-20T18:00:00Z","warning":true})",
       {"finding: the password of user monitor expires in 10 days (2027-01-20 18:00 UTC)",
        "Password Expires In=885600 warning"},
       885601},
      {"60 days left, no warning yet", R"({"timestamp":"2027-03-11T12:00:00Z","warning":false})",
       {"finding: the password of user monitor expires in 60 days (2027-03-11 12:00 UTC)",
        "Password Expires In=5184000 ok"},
       std::nullopt},
      {"expired yesterday", R"({"timestamp":"2027-01-09T12:00:00Z","warning":false})",
       {"finding: the password of user monitor has expired (2027-01-09 12:00 UTC)",
        "Password Expires In=-86400 warning"},
       -86399},
      {"a password that does not expire", "", {}, std::nullopt},
      {"31 February", R"({"timestamp":"2027-02-31T00:00:00Z","warning":true})",
       {"no data: the password's expiry holds no time stamp"}, std::nullopt},
      {"no time stamp", R"({"warning":true})", {"no data: the password's expiry holds no time stamp"},
       std::nullopt},
      {"a warning that is no truth value", R"({"timestamp":"2027-01-20T18:00:00Z","warning":"yes"})",
       {"no data: the password's expiry holds no time stamp"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded =
        Decode([&](WalkOutput& out) { DecodeSessionInfo(info(c.expiration), now, out); });
    EXPECT_EQ(decoded.items, c.items);
    // Cases with no data, or with no expiry at all, have no channel to look at and are skipped
    // here; the comparison above has already settled them.
    if (decoded.channels.size() == 1) {
      const Channel& channel = decoded.channels[0];
      EXPECT_EQ(channel.key, "password_expiry");
      if (c.prtg_min_warning) {
        ASSERT_TRUE(channel.limits && channel.limits->warn);
        // The limit is one second above the value, 885601 against 885600. It follows from the
        // value, so a warning given by the CPU's flag also crosses a limit in PRTG.
        EXPECT_EQ(channel.limits->warn->start, *c.prtg_min_warning);
        EXPECT_LT(*channel.number, channel.limits->warn->start);
      } else {
        // Without a warning there must be no limit either, or PRTG could alarm on a password that
        // the plugin calls ok.
        EXPECT_FALSE(channel.limits);
      }
    }
  }
}

TEST(WebApiReadings, AnRhSystemsStateIsJudgedAndItsPairingTold) {
  const Json paired = Json::parse(R"({"pairing_state":"paired_single","syncup_lock":false,
      "connected_redundancy_id":1,"standalone_operation":false,
      "plcs":{"plc_1":{"redundancy_id":1,"role":"backup","hwid":65149},
              "plc_2":{"redundancy_id":2,"role":"primary","hwid":65349}}})");
  // Handed to each case below, but only the state syncup may mention the phase. The others show
  // that this data is ignored when no syncup runs.
  const Json syncup = Json::parse(R"({"syncup_phase":"minimizing_delay","minimizing_delay":
      {"hypothetical_cycle_time":"PT1S","tolerable_cycle_time":"PT0.800S"}})");
  // States 1 to 6 run from good to bad, so that two upper limits suffice to judge them. The
  // pairing is optional and merely lengthens the finding. A state that is not known gives no data
  // even when the pairing could be read, and the name must match in case.
  const struct {
    const char* state;
    Json information;
    Items items;
  } cases[] = {
      {"run_redundant", paired,
       {"finding: R/H system run_redundant, pairing paired_single, plc_1 backup, plc_2 primary",
        "Redundancy State=1 ok"}},
      {"run_solo", nullptr, {"finding: R/H system run_solo", "Redundancy State=2 warning"}},
      {"syncup", nullptr,
       {"finding: R/H system syncup, syncup phase minimizing_delay", "Redundancy State=3 warning"}},
      {"startup", nullptr, {"finding: R/H system startup", "Redundancy State=4 warning"}},
      {"stop", nullptr, {"finding: R/H system stop", "Redundancy State=5 critical"}},
      {"halt", nullptr, {"finding: R/H system halt", "Redundancy State=6 critical"}},
      {"unknown", paired, {"no data: the R/H system's state is unknown"}},
      {"RUN_REDUNDANT", paired, {"no data: the R/H system's state is RUN_REDUNDANT"}},
      {"", paired, {"no data: the answer holds no R/H system state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // The empty name stands for a state of the wrong type: the number 7 is sent in its place.
    const Json state = *c.state ? Json{{"state", c.state}} : Json{{"state", 7}};
    const Decoded decoded =
        Decode([&](WalkOutput& out) { DecodeRedundancy(state, c.information, syncup, out); });
    EXPECT_EQ(decoded.items, c.items);
    // PRTG's limits give the judgement's verdict: over 1 a warning, over 4
    // an error.
    for (const Channel& channel : decoded.channels) {
      ASSERT_TRUE(channel.limits && channel.limits->warn && channel.limits->crit);
      // State 1 is not over the warning limit and stays ok, 2 to 4 are warnings. The critical
      // states 5 and 6 are over it too, hence the comparison with not Ok instead of with Warning.
      EXPECT_EQ(*channel.number > channel.limits->warn->end,
                channel.judgement != Channel::Judgement::Ok);
      EXPECT_EQ(*channel.number > channel.limits->crit->end,
                channel.judgement == Channel::Judgement::Critical);
    }
  }
}

TEST(WebApiReadings, ATagIsANumberOrNoValueWithWhy) {
  std::string why;
  // A boolean tag becomes 0 or 1, so it can be judged by the same thresholds as a number.
  EXPECT_EQ(TagNumber(false, why), 0.0);
  EXPECT_EQ(TagNumber(true, why), 1.0);
  EXPECT_EQ(TagNumber(-42, why), -42.0);
  EXPECT_EQ(TagNumber(73.25, why), 73.25);
  // An integer sent as text is accepted too. This one is -(2^53 + 1), which a double cannot hold,
  // and it is rounded to the neighbour -2^53.
  EXPECT_EQ(TagNumber("-9007199254740993", why), -9007199254740992.0);
  // 400 digits overflow a double: never +-infinity (judged against a range).
  for (const Json& none : {Json(nullptr), Json("abc"), Json(""), Json::object(), Json::array(),
                           Json("1" + std::string(400, '0')), Json("-1" + std::string(400, '0'))}) {
    // Cleared so that each refusal has to give a reason of its own.
    why.clear();
    EXPECT_FALSE(TagNumber(none, why)) << none.dump();
    EXPECT_FALSE(why.empty()) << none.dump();
  }
  // The fraction is dropped and not rounded, so .51 leaves the second at 43. value() throws on an
  // empty optional, which fails the test instead of reading nothing.
  EXPECT_EQ(UtcTimestamp("2023-06-07T18:25:43.511854547Z").value().tm_sec, 43);
  EXPECT_EQ(UtcTimestamp("2024-02-29T00:00:00Z").value().tm_mday, 29);
  // Not a UTC time of the form the CPU sends: refused, never read as
  // another time (an offset taken for UTC is off by the zone).
  for (const char* odd :
       {"2023-06-07 18:25:43Z", "2023-13-07T18:25:43Z", "2023-02-31T18:25:43Z",
        "2023-02-29T00:00:00Z", "2023-06-07T18:25:43+02:00", "2023-06-07T18:25:43+02:00Z",
        "2023-06-07T18:25:43.5+02:00Z", "2023-06-07T18:25:43.Z", "+023-06-07T18:25:43Z",
        "2023-06-07T18:25:43"}) {
    // The calendar has to be checked explicitly, because the C library's time functions turn an
    // impossible date into another one: 31 February 2023 would become 3 March. 29 February is
    // refused for 2023 but accepted above for the leap year 2024.
    EXPECT_FALSE(UtcTimestamp(odd)) << odd;
  }
}

}  // namespace
}  // namespace qzn::webapi
