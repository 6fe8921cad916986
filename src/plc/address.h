// Where the controller is: an IPv4 address or a host name, and a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzn {

constexpr std::uint16_t kIsoTcpPort = 102;

struct PlcAddress {
  std::string host;  // dotted IPv4 address (normalised) or a host name
  bool is_name = false;
  std::uint16_t port = kIsoTcpPort;
};

// "10.0.0.5", "plc-press4", either followed by ":port"; blanks around the
// value are ignored. An IPv4 address is exactly four decimal numbers 0 to
// 255 (leading zeros are decimal, never octal); 0.0.0.0, 255.255.255.255 and
// multicast addresses are refused; a port is 1 to 65535. On failure error
// says why.
std::optional<PlcAddress> ParsePlcAddress(std::string_view text, std::string& error);

// The IPv4 address the controller is reached at: the address itself, or
// the host name resolved; absent (error says why) when the name does not
// resolve or resolves to an address that is refused.
std::optional<std::string> ResolvePlcAddress(const PlcAddress& address, std::string& error);

}  // namespace qzn
