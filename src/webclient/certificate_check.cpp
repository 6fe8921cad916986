/*
 * Turns what a TLS backend saw of a server's certificate into a verdict: trusted or not, why not,
 * and which check was made. JudgeCertificate picks the rule by the check's mode, and for a pinned
 * certificate brings the configured text into the backend's form with NormalisedFingerprint before
 * comparing. Nothing is kept between calls.
 */
#include "webclient/certificate_check.h"

#include <cctype>

namespace qzn::web {

CertificateVerdict JudgeCertificate(const TlsCheck& check, const std::string& host,
                                    const SeenCertificate& seen) {
  CertificateVerdict verdict;
  // Comes before the mode is looked at, so a server without a certificate is refused even under
  // Insecure.
  if (!seen.sent) {
    verdict.error = "the server sent no certificate";
    return verdict;
  }
  switch (check.mode) {
    case TlsCheck::Mode::CaFile:
      // The chain (or signature) is checked; the name too when the
      // certificate names any.
      verdict.checked = seen.ca_check + " " + check.ca_file +
                        (seen.names_an_address ? " and name " + host
                                               : std::string(" (the certificate names no address)"));
      // A chain failure is reported ahead of a name mismatch.
      if (!seen.ca_failure.empty()) {
        verdict.error = "the certificate is not trusted: " + seen.ca_failure;
      } else if (seen.names_an_address && !seen.names_host) {
        verdict.error = "the certificate is not trusted: it does not name " + host +
                        " (checked against " + check.ca_file + ")";
      } else {
        verdict.trusted = true;
      }
      break;
    case TlsCheck::Mode::Fingerprint:
      // The empty sha256 is ruled out first, as a malformed pin also normalises to "" and the two
      // would compare equal.
      verdict.checked = "SHA-256 fingerprint " + seen.sha256;
      // A fingerprint that is none matches no certificate.
      if (seen.sha256.empty() || seen.sha256 != NormalisedFingerprint(check.fingerprint)) {
        verdict.error =
            "the certificate is not the one pinned: its SHA-256 fingerprint is " + seen.sha256;
      } else {
        verdict.trusted = true;
      }
      break;
    case TlsCheck::Mode::Insecure:
      verdict.checked = "none (insecure, as the settings ask)";
      verdict.trusted = true;
      break;
  }
  return verdict;
}

std::string CaFileUnusable(const std::string& ca_file, const std::string& why) {
  return "the CA certificate " + ca_file + " cannot be used: " + why;
}

std::string NormalisedFingerprint(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // 32 bytes make 64 digits, so "AB:CD" becomes "abcd", four digits, and yields "".
  return hex.size() == 64 ? hex : std::string();
}

}  // namespace qzn::web
