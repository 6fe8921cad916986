/*
 * Turns the text of a controller address into a PlcAddress and that into the IPv4 addresses to
 * try. Parsing splits off the port, then treats the host either as a dotted address, which is
 * normalised, or as a name, which is only checked for its form. Names are looked up later, in
 * ResolvePlcAddress. Both steps share DottedQuad and RefusedAddress, so an address refused when
 * typed is also refused when a name resolves to it.
 */
#include "plc/address.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "util/text.h"

namespace qzn {

namespace {

// Exactly four decimal numbers 0 to 255; the normalised text.
std::optional<std::string> DottedQuad(std::string_view text, unsigned& first, unsigned& all) {
  std::string normal;
  unsigned parts = 0;
  all = 0;
  std::size_t at = 0;
  while (parts < 4) {
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At most three digits, so the conversion below cannot overflow; an empty part, as in
    // "1..2.3", fails here as well.
    if (end == at || end - at > 3) return std::nullopt;
    const unsigned value =
        static_cast<unsigned>(std::stoul(std::string(text.substr(at, end - at))));
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    all = all << 8 | value;
    normal += (parts == 0 ? "" : ".") + std::to_string(value);
    ++parts;
    if (parts < 4) {
      if (end >= text.size() || text[end] != '.') return std::nullopt;
      at = end + 1;
    } else if (end != text.size()) {
      return std::nullopt;
    }
  }
  return normal;
}

// An address a connection can never be meant for.
const char* RefusedAddress(unsigned first, unsigned all) {
  if (all == 0) return "0.0.0.0 names no controller";
  if (all == 0xFFFFFFFFu) return "a broadcast address names no controller";
  if (first >= 224 && first <= 239) return "a multicast address names no controller";
  return nullptr;
}

// The cast matters: a negative char, as a non-ASCII byte may be, is outside what isalnum accepts.
bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A label of decimal digits, or "0x" and hex digits: what a resolver reads as
// a number ("0x7f.1", "127.0x1"). A host name's last label never is one.
bool NumericLabel(std::string_view label) {
  std::size_t at = 0;
  bool hex = false;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    at = 2;
    hex = true;
  }
  // An empty label is not a number, so a name may end in a dot; "0x" with nothing after it does
  // count as one.
  if (at == label.size() && !hex) return false;
  for (; at < label.size(); ++at) {
    const auto c = static_cast<unsigned char>(label[at]);
    if (!(hex ? std::isxdigit(c) : std::isdigit(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<PlcAddress> ParsePlcAddress(std::string_view text_in, std::string& error) {
  const std::string text = Trimmed(text_in);
  // An IPv6 address ("[::1]:102", "fe80::1"): the S7 connection (Snap7's
  // client) speaks IPv4 only, so it is named as such rather than read as a
  // host and a port.
  if (text.find('[') != std::string::npos ||
      std::count(text.begin(), text.end(), ':') > 1) {
    error = "an IPv6 address: the connection to the controller is IPv4 only";
    return std::nullopt;
  }
  PlcAddress address;
  std::string_view host = text;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = std::string_view(text).substr(0, colon);
    const std::string_view port = std::string_view(text).substr(colon + 1);
    unsigned long value = 0;
    // Five digits at most keep stoul in range: "99999" still converts and then fails the limit of
    // 65535. An empty port, as in "plc:", is refused rather than read as the default.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) value = std::stoul(std::string(port));
    if (!digits || value < 1 || value > 65535) {
      error = "port '" + std::string(port) + "' is not 1 to 65535";
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(value);
    address.port_given = true;
  }
  if (host.empty()) {
    error = "no address";
    return std::nullopt;
  }
  // A host of digits and dots alone must be a full address. It never falls through to the name
  // branch, so "10.0.5" is an error and not something to look up.
  bool numeric = true;
  for (char c : host)
    numeric = numeric && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
  if (numeric) {
    unsigned first = 0;
    unsigned all = 0;
    const std::optional<std::string> quad = DottedQuad(host, first, all);
    if (!quad) {
      error = "not an IPv4 address (four numbers 0 to 255)";
      return std::nullopt;
    }
    if (const char* refused = RefusedAddress(first, all)) {
      error = refused;
      return std::nullopt;
    }
    address.host = *quad;
    return address;
  }
  for (char c : host) {
    if (!NameCharacter(c)) {
      error = "not an address or a host name";
      return std::nullopt;
    }
  }
  // Only the label after the last dot decides, or the whole host without a dot: "127.0x1" ends in
  // "0x1" and is refused, while "10.press" passes as a name.
  const std::size_t last_dot = host.rfind('.');
  if (NumericLabel(host.substr(last_dot == std::string_view::npos ? 0 : last_dot + 1))) {
    error = "not an IPv4 address (four decimal numbers 0 to 255)";
    return std::nullopt;
  }
  address.host = std::string(host);
  address.is_name = true;
  return address;
}

std::vector<std::string> ResolvePlcAddress(const PlcAddress& address, std::string& error,
                                           std::optional<std::chrono::milliseconds> within) {
  // A literal address was already checked by the parser and needs no resolver, so the time limit
  // plays no part.
  if (!address.is_name) return {address.host};
  std::vector<std::string> usable;
  for (const std::string& resolved : platform::ResolveIPv4(address.host, error, within)) {
    unsigned first = 0;
    unsigned all = 0;
    if (!DottedQuad(resolved, first, all)) continue;
    if (const char* refused = RefusedAddress(first, all)) {
      // A refused address does not stop the search. The text may therefore be set although usable
      // addresses are returned: the empty list is the sign of failure, not error.
      error = "resolves to " + resolved + ", " + refused;
      continue;
    }
    usable.push_back(resolved);
  }
  return usable;
}

}  // namespace qzn
