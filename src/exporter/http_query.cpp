/*
 * Takes query strings and listen addresses apart without throwing on bad input: failures come back
 * as a return value and an error text. QueryValue splits the query at '&' and lets PercentDecode
 * decode each name and value; QueryEscaped is the way back.
 */
#include "exporter/http_query.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <string_view>

namespace qzn::exporter {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must be there: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the letter
      // A.
      if (i + 2 >= text.size()) return false;
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

}  // namespace

// The caller passes error in empty, since it is set on failure but not cleared on success. A key
// without '=' counts as present with an empty value.
std::optional<std::string> QueryValue(const std::string& query, const std::string& key,
                                      std::string& error) {
  std::optional<std::string> found;
  // Splitting comes before decoding, so an encoded "%26" stays part of its value. Pairs of other
  // keys are decoded too, and a malformed one fails the whole query.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view pair(query.data() + at, end - at);
    const std::size_t equals = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, equals), name) ||
        (equals != std::string_view::npos && !PercentDecode(pair.substr(equals + 1), value))) {
      error = "malformed percent-encoding in the query";
      return std::nullopt;
    }
    if (name == key) {
      if (found) {
        error = "'" + key + "' given twice";
        return std::nullopt;
      }
      found = value;
    }
    at = end + 1;
  }
  return found;
}

std::string QueryEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Made unsigned because isalnum is undefined for negative values and the shift below needs an
    // index from 0 to 15.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

bool ParseListenAddress(const std::string& text, std::string& host, unsigned short& port,
                        std::string& error) {
  // The last colon separates the port, so an IPv6 host keeps its own: "::1:9100" gives "::1" and
  // 9100.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "'" + text + "' is no host:port";
    return false;
  }
  const std::string host_text = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  // The length is checked before stoi runs, so it sees at most 99999 and cannot overflow.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port_text) > 65535) {
    error = "'" + port_text + "' is no port";
    return false;
  }
  boost::system::error_code ec;
  const std::string address = host_text.empty() ? "0.0.0.0" : host_text;
  boost::asio::ip::make_address(address, ec);
  if (ec) {
    error = "'" + host_text + "' is no IP address to listen on";
    return false;
  }
  // The outputs are written only once both halves are valid, so a failure leaves the caller's
  // values alone.
  host = address;
  port = static_cast<unsigned short>(std::stoi(port_text));
  return true;
}

}  // namespace qzn::exporter
