// The TLS context of the exporter's port, made from the web configuration
// with OpenSSL: the certificate chain and its key, the protocol versions,
// the TLS 1.2 cipher suites and curves, and whether and how a client's
// certificate is asked for and checked against the client CA file.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "exporter/web_config.h"

namespace qzn::exporter {

// WebConfigError when the key pair does not load or match, the CA file
// cannot be read, or OpenSSL takes none of the suites or curves named.
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const TlsServerConfig& tls);

}  // namespace qzn::exporter
