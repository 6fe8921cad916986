// The rules a CPU's certificate is judged by, written once for every TLS
// backend: each backend says what it saw of the certificate (whether one
// came, its SHA-256, its chain against the CA file, the addresses it
// names), and JudgeCertificate decides. Pure: no I/O, no TLS library.
#pragma once

#include <string>

namespace qzn::web {

// How the server's certificate is checked: against a CA certificate file
// (PEM), by the SHA-256 fingerprint of the server's own certificate, or
// not at all (only when the user asked for it in so many words).
struct TlsCheck {
  enum class Mode { CaFile, Fingerprint, Insecure };
  Mode mode = Mode::CaFile;
  std::string ca_file;      // Mode::CaFile
  std::string fingerprint;  // Mode::Fingerprint: 64 hex digits, colons and case as given
};

// What a backend saw of the server's certificate.
struct SeenCertificate {
  bool sent = false;   // the server sent one
  std::string sha256;  // its SHA-256 fingerprint, 64 lower-case hex digits
  // Mode::CaFile: how the backend checks it against the CA file, in words
  // ("chain to": the whole chain and its dates; "signed by": its signature
  // by the CA's key), and why that failed ("" when it held).
  std::string ca_check = "chain to";
  std::string ca_failure;
  // Its subjectAltName: whether it names any DNS name or IP address (a
  // CPU's certificate made by its own CA may name none, and then only its
  // chain identifies it), and whether the host asked for is among them.
  bool names_an_address = false;
  bool names_host = false;
};

struct CertificateVerdict {
  bool trusted = false;
  std::string error;    // why not, after "HOST:PORT: "
  std::string checked;  // the check made, in words for the trace
};

// The verdict on a certificate seen at host under the check asked for.
// Nothing may be sent to a server whose certificate is not trusted.
CertificateVerdict JudgeCertificate(const TlsCheck& check, const std::string& host,
                                    const SeenCertificate& seen);

// Why a CA file named by the check cannot be used, as the message says it.
std::string CaFileUnusable(const std::string& ca_file, const std::string& why);

// A fingerprint as given (colons or blanks between the bytes, either case)
// as 64 lower-case hex digits, or "" when it is none.
std::string NormalisedFingerprint(const std::string& text);

}  // namespace qzn::web
