/*
 * Reduces a fingerprint to one spelling so that two can be compared as plain strings; a stray
 * character or a digit count other than 64 gives "".
 */
#include <cctype>

#include "webclient/https_client.h"

namespace qzn::web {

std::string NormalisedFingerprint(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : std::string();
}

}  // namespace qzn::web
