#include "plc/connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "plc/address.h"
#include "util/convert.h"
#include "util/text.h"

namespace qzn {

namespace {

// The pause before each retry, also compared with the time left to decide whether another retry is
// worthwhile.
constexpr int kRetryWaitMs = 2000;

// Used for the trace only; a type not listed is still passed to the library and traced with an
// empty name.
std::string ConnectionTypeName(std::uint16_t type) {
  switch (type) {
    case 1:
      return "PG";
    case 2:
      return "OP";
    case 3:
      return "S7 Basic";
    default:
      return std::string();
  }
}

void TracePduLengths(TS7Client& client, TraceSink& trace) {
  int requested = 0;
  int negotiated = 0;
  client.GetPduLength(requested, negotiated);
  trace.Trace("PDU Requested = " + std::to_string(requested));
  client.GetPduLength(requested, negotiated);
  trace.Trace("PDU Negotiated = " + std::to_string(negotiated));
}

// One attempt: each address in turn until one answers; the index of the one
// that answered in answered.
int ConnectToAny(TS7Client& client, const ConnectionSettings& settings,
                 const std::vector<std::string>& ips, std::size_t& answered) {
  // Stays -1 when there is no address, which JudgeCall reports as a library error. Otherwise the
  // code is that of the last address tried, and answered equals ips.size() when none answered.
  int code = -1;
  for (answered = 0; answered < ips.size(); ++answered) {
    code = client.ConnectTo(ips[answered], settings.rack, settings.slot);
    if (code == 0) break;
  }
  return code;
}

// Makes one attempt and then up to settings.retries more: 3 retries mean at most 4 passes over the
// addresses. The code returned is that of the last pass.
int ConnectS7(TS7Client& client, const ConnectionSettings& settings,
              const std::vector<std::string>& ips, std::size_t& answered, TraceSink& trace) {
  // The type belongs to the connection request, so it is set before the first attempt.
  client.SetConnectionType(settings.connection_type);
  trace.Trace("SPS Connection-Type: " + ConnectionTypeName(settings.connection_type));
  int code = ConnectToAny(client, settings, ips, answered);
  for (int n = 1; n <= settings.retries; ++n) {
    // The connection state, not the last code, decides on a retry. Once connected, the remaining
    // rounds pass without waiting.
    if (client.Connected()) continue;
    // A deadline that would pass during the wait ends the retries.
    if (client.LeftMs() <= kRetryWaitMs) break;
    platform::SleepMs(kRetryWaitMs);
    trace.Trace("SPS Connection failed(" + std::to_string(n) + ") - Retry");
    code = ConnectToAny(client, settings, ips, answered);
  }
  return code;
}

int ConnectLogo(TS7Client& client, const ConnectionSettings& settings,
                const std::vector<std::string>& ips, std::size_t& answered) {
  int code = -1;
  for (answered = 0; answered < ips.size(); ++answered) {
    client.SetConnectionParams(ips[answered], settings.local_tsap, settings.remote_tsap);
    code = client.Connect();
    if (code == 0) break;
  }
  return code;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked; PlcClockValid tests it first and
// relies on && to stop there.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// A record left all zero reads as day 0 of January 1900 and is refused by the day test. A negative
// field wraps to a large value, an hour of -1 to 65535, and fails its upper limit.
bool PlcClockValid(const std::tm& record) {
  // Each field is taken as a 16-bit unsigned value, as the controller's
  // clock fields are.
  const unsigned year = static_cast<std::uint16_t>(record.tm_year + 1900);
  const unsigned month = static_cast<std::uint16_t>(record.tm_mon + 1);
  const unsigned day = static_cast<std::uint16_t>(record.tm_mday);
  const unsigned hour = static_cast<std::uint16_t>(record.tm_hour);
  const unsigned minute = static_cast<std::uint16_t>(record.tm_min);
  const unsigned second = static_cast<std::uint16_t>(record.tm_sec);
  const bool date_valid =
      year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
      day <= static_cast<unsigned>(DaysInMonth(static_cast<int>(year), static_cast<int>(month)));
  return date_valid && hour < 24 && minute < 60 && second < 60;
}

}  // namespace

// Stands for a clock that was not read or is not valid, in the same layout as PlcClockText writes.
const char kZeroPlcClockText[] = "30.12.99 00:00";

void ConnectionSettings::SetTsaps(std::string local, std::string remote) {
  local_tsap_text = std::move(local);
  remote_tsap_text = std::move(remote);
  local_tsap = TsapValue(local_tsap_text);
  remote_tsap = TsapValue(remote_tsap_text);
}

// Takes two characters, skips the separator and takes two more: "10.00" is converted as "1000".
// The start of the second part is held to the text's length, because substr throws when it starts
// past the end; a short text just gives fewer digits.
std::uint16_t TsapValue(const std::string& text) {
  return static_cast<std::uint16_t>(
      HexToInt4(text.substr(0, 2) + text.substr(std::min<std::size_t>(3, text.size()), 2)));
}

std::string PlcClockText(const std::tm& record) {
  // Checking first keeps the fields within two digits each. Day 5, tm_mon 2, tm_year 124 at 14:07
  // gives "05.03.24 14:07".
  if (!PlcClockValid(record)) return kZeroPlcClockText;
  char text[64];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u",
                static_cast<unsigned>(record.tm_mday), static_cast<unsigned>(record.tm_mon + 1),
                static_cast<unsigned>(record.tm_year + 1900) % 100,
                static_cast<unsigned>(record.tm_hour), static_cast<unsigned>(record.tm_min));
  return text;
}

// The one place that keeps the text, its parsed form and the errors in step; assigning address
// alone would leave ConnectPlc using the old parsed address.
void ConnectionSettings::SetAddress(std::string text, std::string origin) {
  address = std::move(text);
  address_origin = std::move(origin);
  address_error.clear();
  parsed_address = ParsePlcAddress(address, address_error);
  // Addresses resolved for the previous text must not be used for the new one.
  resolved.reset();
  resolve_error.clear();
}

// Checks run from the settings outwards: the parsed address, then the resolver, then the network.
// The first two return with configuration set to true, so a caller can tell a wrong setting from a
// controller that does not answer.
CallResult ConnectPlc(TS7Client& client, const ConnectionSettings& settings, TraceSink& trace) {
  const char kWhat[] = "Unit Connection";
  const std::string given = Trimmed(settings.address);
  const std::optional<PlcAddress>& address = settings.parsed_address;
  if (!address) {
    return CallResult{kWhat, -1, "SPS Invalid address '" + given + "': " + settings.address_error,
                      true};
  }
  std::string error;
  // The resolver too answers within the deadline, or not at all.
  std::optional<std::chrono::milliseconds> within;
  // A deadline already passed gives 0 and not a negative limit; a name then fails without a
  // lookup.
  if (client.HasDeadline()) within = std::chrono::milliseconds(std::max(0LL, client.LeftMs()));
  std::vector<std::string> ips;
  // An earlier lookup is reused together with its error text, so an empty stored result fails just
  // as a fresh one would.
  if (settings.resolved) {
    ips = *settings.resolved;
    error = settings.resolve_error;
  } else {
    ips = ResolvePlcAddress(*address, error, within);
  }
  if (ips.empty()) {
    return CallResult{kWhat, -1, "SPS Cannot resolve '" + address->host + "': " + error, true};
  }
  const std::string port =
      address->port != kIsoTcpPort ? ":" + std::to_string(address->port) : std::string();
  // A plain address from the profile on the default port needs no line. It is traced when there is
  // more to tell: a name, another port, another origin, or blanks that were trimmed.
  if (address->is_name || !port.empty() || settings.address_origin != "profile" ||
      given != settings.address) {
    trace.Trace("SPS Address: " + given + " (" + settings.address_origin + ") = " + Joined(ips) +
                port);
  }
  // The port has to be set before connecting.
  if (address->port != kIsoTcpPort) client.SetRemotePort(address->port);
  CallResult result = ConnectToAddresses(client, settings, ips, trace);
  if (!result.ok()) {
    // The address and the last words of the library's text: what a status
    // line names ("127.0.0.1:10102: Connection refused").
    const std::size_t last = result.error.rfind(" : ");
    // The 3 is the length of " : ". A text without that separator, such as "SPS Library Error
    // (-1)", is used whole.
    result.cause =
        given + ": " + (last == std::string::npos ? result.error : result.error.substr(last + 3));
  }
  return result;
}

// Expects addresses that are already resolved. The port is not set here, so a caller that needs
// another one sets it first, as ConnectPlc does.
CallResult ConnectToAddresses(TS7Client& client, const ConnectionSettings& settings,
                              const std::vector<std::string>& ips, TraceSink& trace) {
  std::size_t answered = 0;
  const int code = settings.logo() ? ConnectLogo(client, settings, ips, answered)
                                   : ConnectS7(client, settings, ips, answered, trace);
  // With several addresses the trace says which one answered.
  if (code == 0 && ips.size() > 1 && answered < ips.size()) {
    trace.Trace("SPS Address answered: " + ips[answered]);
  }
  return JudgeCall(client.api(), code, "Unit Connection");
}

void TraceConnected(TS7Client& client, const ConnectionSettings& settings, TraceSink& trace) {
  if (settings.logo()) {
    trace.Trace("SPS Connected: " + Trimmed(settings.address) +
                ", LTsap=" + settings.local_tsap_text + ", RTsap=" + settings.remote_tsap_text);
  } else {
    trace.Trace("SPS Connected: " + Trimmed(settings.address) + " Rack=" +
                std::to_string(settings.rack) + ", Slot=" + std::to_string(settings.slot));
  }
  TracePduLengths(client, trace);
}

// False means only that something was thrown. A failed call or an invalid date still returns true:
// the trace then shows the zero clock and read keeps its previous value.
bool ReadPlcClock(TS7Client& client, TraceSink& trace, std::optional<std::tm>& read) {
  std::string clock = kZeroPlcClockText;
  try {
    // The library does not fill every field of the record.
    std::tm record = {};
    if (client.GetPlcDateTime(record) == 0 && PlcClockValid(record)) {
      clock = PlcClockText(record);
      read = record;
    }
  } catch (...) {
    // Whatever the library throws, also across its own copy of the C++
    // runtime, ends the run with the clock error.
    return false;
  }
  trace.Trace("PDU Date/Time: " + clock);
  return true;
}

void ReadSzl(TS7Client& client, std::int32_t id, std::int32_t index, SzlReply& reply) {
  // Goes in as the room in the buffer and comes back as the size the library reports.
  int size = SzlReply::kCapacity;
  const int code = client.ReadSZL(id, index, reply.bytes.data(), size);
  // The result is judged and stored, not traced, so the caller decides whether a list the
  // controller does not have matters.
  reply.result = JudgeCall(
      client.api(), code, "Read SZL - Id=" + std::to_string(id) + ", Idx=" + std::to_string(index));
  // The library reports what it delivered; never walk past the buffer.
  reply.count = code != 0 || size < 0 ? 0 : size > SzlReply::kCapacity ? SzlReply::kCapacity : size;
}

// The result is dropped: nothing in the run depends on how the disconnect went.
void DisconnectPlc(TS7Client& client) {
  client.Disconnect();
}

}  // namespace qzn
