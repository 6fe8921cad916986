// Connecting to the controller, reading its clock, reading an SZL list,
// disconnecting. Results the run depends on come back judged; the run reports
// them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "plc/address.h"
#include "plc/call_result.h"
#include "plc/client.h"
#include "util/trace_sink.h"

namespace qzn {

// How to reach the controller, from the profile.
struct ConnectionSettings {
  // The address as given (an address or host name, maybe ":port"), where it
  // came from (for the trace), and parsed once when it is set: the parsed
  // address, or why it is none (reported when the connection is made).
  void SetAddress(std::string text, std::string origin = "profile");
  std::string address;
  std::string address_origin = "profile";
  std::optional<PlcAddress> parsed_address;
  std::string address_error;
  // The name's addresses when the caller resolved it already (the exporter,
  // to take them for one probe at a time), and why there are none; unset:
  // the name is resolved when connecting.
  std::optional<std::vector<std::string>> resolved;
  std::string resolve_error;

  std::int32_t rack = 0;
  std::int32_t slot = 2;
  std::string plc_type;  // "LOGO!" connects by TSAPs, anything else by rack and slot
  // A LOGO!'s TSAP pair as written ("01.00", "20.00") and the 16-bit values
  // the connection takes, parsed once when set (TsapValue).
  void SetTsaps(std::string local, std::string remote);
  std::string local_tsap_text;
  std::string remote_tsap_text;
  std::uint16_t local_tsap = 0;
  std::uint16_t remote_tsap = 0;
  std::uint16_t connection_type = 1;  // 1 PG, 2 OP, 3 S7 Basic, 0 none
  // Retries of an S7 connection, 2 s apart (the one-shot sensors' five; a
  // caller that probes again soon, as the exporter at its next scrape, none).
  int retries = 5;

  bool logo() const { return plc_type == "LOGO!"; }
};

// Connects: by address, rack, slot and connection type with up to
// settings.retries retries 2 s apart, or, for a LOGO!, by the TSAP pair in one try. Traces the
// connection type and the retries; the result is judged as "Unit Connection".
// An address that can never work, or a name that does not resolve, fails at
// once, without the retries. A name, a port or an address from elsewhere than
// the profile gets a trace line naming what is used.
CallResult ConnectPlc(TS7Client& client, const ConnectionSettings& settings, TraceSink& trace);

// The connection itself, to the resolved addresses of the controller: each
// attempt tries them in turn until one answers (a name with several
// addresses, as other network tools do), within the same retries; with
// several, the trace names the one that answered.
CallResult ConnectToAddresses(TS7Client& client, const ConnectionSettings& settings,
                              const std::vector<std::string>& ips, TraceSink& trace);

// The trace lines of a connection made: where to, and the PDU lengths.
void TraceConnected(TS7Client& client, const ConnectionSettings& settings, TraceSink& trace);

// Reads the controller clock and traces it; a valid clock is also handed
// back in read. False when the read raised: the caller then ends the run with
// "Error 1008: SPS Date/Time failed...".
bool ReadPlcClock(TS7Client& client, TraceSink& trace, std::optional<std::tm>& read);

// One SZL partial list as the client delivers it.
struct SzlReply {
  static constexpr int kCapacity = 4096;
  CallResult result;  // judged as "Read SZL - Id=<id>, Idx=<index>"
  std::array<std::uint8_t, kCapacity> bytes;
  int count = 0;  // bytes delivered, header included; never above kCapacity
};
void ReadSzl(TS7Client& client, std::int32_t id, std::int32_t index, SzlReply& reply);

void DisconnectPlc(TS7Client& client);

// "DD.MM.YY hh:mm" of a clock record; an impossible date or time gives the
// zero date-time, 30.12.99 00:00.
std::string PlcClockText(const std::tm& record);
extern const char kZeroPlcClockText[];

// A TSAP text "xx.yy" as a 16-bit value; the third character is skipped.
std::uint16_t TsapValue(const std::string& text);

}  // namespace qzn
