// The rules of the way into a CPU's Web API that the sensors and the
// exporter share: its port, and the password from where a setting names it.
#pragma once

#include <optional>
#include <string>

#include "plc/connection.h"

namespace qzn {

constexpr std::uint16_t kWebApiPort = 443;

// The Web API's port at an address: the one it names, else 443 (not the S7
// default the address holds).
inline std::uint16_t WebApiPort(const PlcAddress& address) {
  return address.port_given ? address.port : kWebApiPort;
}

// A password from where its setting names it (key, for the messages):
// "env:NAME", an environment variable's value; "credential:NAME", the file
// systemd handed the service ($CREDENTIALS_DIRECTORY/NAME, LoadCredential=);
// else the file at that path. Of a file, the first line, read only when it
// is a regular file and at most its first 4 KiB. A file that others may read
// gives a warning (its path and what to do); the password is in no message.
std::optional<std::string> ReadPassword(const std::string& source, const std::string& key,
                                       std::string& error, std::string& warning);

}  // namespace qzn
