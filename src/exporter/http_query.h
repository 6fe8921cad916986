// What the exporter reads from a request's target and from its own listen
// flag: a query string's values, percent-decoded, and "host:port". Pure.
#pragma once

#include <optional>
#include <string>

namespace qzn::exporter {

// A query string's value of a key, percent-decoded; absent when the key is
// not there, error set when the value is malformed.
std::optional<std::string> QueryValue(const std::string& query, const std::string& key,
                                      std::string& error);

// A text as a query value: every byte but letters, digits and -._~
// percent-encoded.
std::string QueryEscaped(const std::string& text);

// "host:port", ":port" (all interfaces: 0.0.0.0); port 0 takes a free one
// (the log names it); false with why.
bool ParseListenAddress(const std::string& text, std::string& host, unsigned short& port,
                        std::string& error);

}  // namespace qzn::exporter
