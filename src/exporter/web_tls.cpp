#include "exporter/web_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace qzn::exporter {

namespace {

// OpenSSL's last error in words, its queue emptied.
std::string OpenSslError() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;  // the last one is the first cause
  }
  return text.empty() ? "unknown error" : text;
}

void Readable(const std::string& path, const std::string& what) {
  std::ifstream file(path);
  if (!file) throw WebConfigError(what + "open " + path + ": " + std::strerror(errno));
}

// A client certificate asked for only (RequestClientCert,
// RequireAnyClientCert): whatever it is, the handshake goes on.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const TlsServerConfig& tls) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  ERR_clear_error();
  const std::string pair = "failed to load X509KeyPair: ";
  Readable(tls.cert_file, pair);
  Readable(tls.key_file, pair);
  if (SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1) {
    throw WebConfigError(pair + tls.cert_file + ": " + OpenSslError());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw WebConfigError(pair + tls.key_file + ": " + OpenSslError());
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    throw WebConfigError(pair + "the private key does not match the certificate's public key");
  }
  SSL_CTX_set_min_proto_version(ctx, tls.min_version);
  SSL_CTX_set_max_proto_version(ctx, tls.max_version);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  static const unsigned char kSessionContext[] = "qzn-exporter";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  if (tls.prefer_server_cipher_suites) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The TLS 1.2 suites named (those of TLS 1.3 are not chosen, as in Go).
  std::string ciphers;
  for (const std::string& name : tls.cipher_suites) {
    bool known = false;
    const std::string openssl = OpenSslCipherName(name, known);
    if (!openssl.empty()) ciphers += (ciphers.empty() ? "" : ":") + openssl;
  }
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    throw WebConfigError("no cipher suite of cipher_suites is available: " + OpenSslError());
  }
  std::string groups;
  for (const std::string& curve : tls.curve_preferences) {
    const char* name = curve == "CurveP256"   ? "P-256"
                       : curve == "CurveP384" ? "P-384"
                       : curve == "CurveP521" ? "P-521"
                                              : "X25519";
    groups += (groups.empty() ? "" : ":") + std::string(name);
  }
  if (!groups.empty() && SSL_CTX_set1_groups_list(ctx, groups.c_str()) != 1) {
    throw WebConfigError("curve_preferences not available: " + OpenSslError());
  }
  if (!tls.client_ca_file.empty()) {
    Readable(tls.client_ca_file, "client_ca_file: ");
    // A file with no certificate is no error (as the toolkit takes it);
    // then no client certificate verifies.
    SSL_CTX_load_verify_locations(ctx, tls.client_ca_file.c_str(), nullptr);
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(tls.client_ca_file.c_str())) {
      SSL_CTX_set_client_CA_list(ctx, names);
    }
    ERR_clear_error();
  }
  switch (tls.client_auth) {
    case ClientAuth::None:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuth::Request:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuth::RequireAny:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuth::VerifyIfGiven:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuth::RequireAndVerify:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  return context;
}

}  // namespace qzn::exporter
