// Where the controller is: an IPv4 address or a host name, and a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzn {

constexpr std::uint16_t kIsoTcpPort = 102;

struct PlcAddress {
  std::string host;  // dotted IPv4 address (normalised) or a host name
  bool is_name = false;
  std::uint16_t port = kIsoTcpPort;
  bool port_given = false;  // the text named the port (else the S7 default)
};

// "10.0.0.5", "plc-press4", either followed by ":port"; blanks around the
// value are ignored. An IPv4 address is exactly four decimal numbers 0 to
// 255 (leading zeros are decimal, never octal); 0.0.0.0, 255.255.255.255 and
// multicast addresses are refused, and so are the other forms a resolver
// would take for an address (hex "0x7f.1", "0x7f000001": a host name never
// ends in a label of digits alone); a port is 1 to 65535. On failure error
// says why.
std::optional<PlcAddress> ParsePlcAddress(std::string_view text, std::string& error);

// The IPv4 addresses the controller may be reached at, to be tried in turn:
// the address itself, or those of the host name that are not refused; empty
// (error says why) when the name does not resolve or every address it
// resolves to is refused. With `within`, a resolver that has not answered
// by then counts as no answer.
std::vector<std::string> ResolvePlcAddress(
    const PlcAddress& address, std::string& error,
    std::optional<std::chrono::milliseconds> within = std::nullopt);

}  // namespace qzn
