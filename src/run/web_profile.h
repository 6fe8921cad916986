// The profile's Web API settings as the way into the CPU: the address
// (port 443 unless the address names one), the user and the password from
// its file or environment variable, the certificate check.
#pragma once

#include <optional>
#include <string>

#include "plc/connection.h"
#include "probe/probe.h"
#include "run/profile.h"

namespace qzn {

// The access, or why there is none in error (naming the profile's key).
// A password file that others may read gives a warning (its path and what
// to do), which the caller shows; the password itself is in no message.
std::optional<WebAccess> WebAccessOf(const PlcProfile& profile, const std::string& profile_path,
                                     const ConnectionSettings& settings, std::string& error,
                                     std::string& warning);

}  // namespace qzn
