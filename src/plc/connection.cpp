#include "plc/connection.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "plc/call_result.h"
#include "run/convert.h"

namespace qzn {

namespace {

constexpr int kRetries = 5;
constexpr int kRetryWaitMs = 2000;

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

void TracePduLengths(RunState& run) {
  int requested = 0;
  int negotiated = 0;
  run.Client->GetPduLength(requested, negotiated);
  run.trace.Trace("PDU Requested = " + std::to_string(requested));
  run.Client->GetPduLength(requested, negotiated);
  run.trace.Trace("PDU Negotiated = " + std::to_string(negotiated));
}

bool ConnectS7(RunState& run) {
  TS7Client& client = *run.Client;
  const PlcProfile& profile = run.Profile;
  client.SetConnectionType(profile.ConnectionType);
  run.trace.Trace("SPS Connection-Type: " + ConnectionTypeName(profile.ConnectionType));
  int code = client.ConnectTo(profile.IpAddress, run.Rack, run.Slot);
  for (int n = 1; n <= kRetries; ++n) {
    if (client.Connected()) continue;
    platform::SleepMs(kRetryWaitMs);
    run.trace.Trace("SPS Connection failed(" + std::to_string(n) + ") - Retry");
    code = client.ConnectTo(profile.IpAddress, run.Rack, run.Slot);
  }
  if (!CheckResult(run, code, "Unit Connection")) return false;
  run.trace.Trace("SPS Connected: " + profile.IpAddress + " Rack=" + std::to_string(run.Rack) +
                  ", Slot=" + std::to_string(run.Slot));
  TracePduLengths(run);
  return true;
}

bool ConnectLogo(RunState& run) {
  const PlcProfile& profile = run.Profile;
  run.Client->SetConnectionParams(profile.IpAddress, TsapValue(profile.LocalTsapText),
                                  TsapValue(profile.RemoteTsapText));
  const int code = run.Client->Connect();
  if (!CheckResult(run, code, "Unit Connection")) return false;
  run.trace.Trace("SPS Connected: " + profile.IpAddress + ", LTsap=" + profile.LocalTsapText +
                  ", RTsap=" + profile.RemoteTsapText);
  TracePduLengths(run);
  return true;
}

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

const char kZeroPlcClockText[] = "30.12.99 00:00";

std::uint16_t TsapValue(const std::string& text) {
  return static_cast<std::uint16_t>(
      HexToInt4(text.substr(0, 2) + text.substr(std::min<std::size_t>(3, text.size()), 2)));
}

std::string PlcClockText(const std::tm& record) {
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
  const bool time_valid = hour < 24 && minute < 60 && second < 60;
  if (!date_valid || !time_valid) return kZeroPlcClockText;
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u", day, month, year % 100, hour,
                minute);
  return text;
}

bool ConnectPlc(RunState& run) {
  run.step.Set("Unit Connection");
  return run.Profile.PlcType == "LOGO!" ? ConnectLogo(run) : ConnectS7(run);
}

bool ReadPlcClock(RunState& run) {
  run.step.Set("Date/Time");
  std::string clock = kZeroPlcClockText;
  try {
    // The library does not fill every field of the record.
    std::tm record = {};
    if (run.Client->GetPlcDateTime(record) == 0) clock = PlcClockText(record);
  } catch (...) {
    // Whatever the library throws, also across its own copy of the C++
    // runtime, ends the run with the clock error.
    return false;
  }
  run.trace.Trace("PDU Date/Time: " + clock);
  return true;
}

void DisconnectPlc(RunState& run) {
  run.Client->Disconnect();
}

}  // namespace qzn
