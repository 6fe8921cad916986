// The certificate rules every TLS backend is judged by: what was seen in,
// the verdict out. A certificate is trusted only when the check asked for
// holds of what was seen; no backend can make it lenient.
#include <gtest/gtest.h>

#include "webclient/certificate_check.h"

namespace qzn::web {
namespace {

TEST(JudgeCertificate, TrustedOnlyWhenTheCheckAskedForHolds) {
  // 65 characters holding 64 hex digits: the colon and the capitals have to be ignored for this to
  // equal the lowercase digest below.
  const std::string pin = "AA:" + std::string(62, 'b');  // as a user writes it
  const std::string pinned = "aa" + std::string(62, 'b');
  TlsCheck ca, fingerprint, bad_pin, insecure;
  // The mode stays at its default, so the CA cases also hold that default to checking chain and
  // name.
  ca.ca_file = "/etc/qzn/ca.crt";
  fingerprint.mode = TlsCheck::Mode::Fingerprint;
  fingerprint.fingerprint = pin;
  bad_pin.mode = TlsCheck::Mode::Fingerprint;
  bad_pin.fingerprint = "not hex";
  insecure.mode = TlsCheck::Mode::Insecure;
  // Fill this one completely before the copies below are taken; a field set later would not reach
  // them.
  SeenCertificate named;  // a CA's certificate naming the host
  named.sent = true;
  named.sha256 = pinned;
  // The two flags differ in effect: with no address named the chain alone decides, but an address
  // named that is not the host's is refused.
  named.names_an_address = named.names_host = true;
  SeenCertificate nameless = named;  // names no address: its chain alone
  nameless.names_an_address = nameless.names_host = false;
  SeenCertificate other_name = named;  // names others
  other_name.names_host = false;
  // It still names the host, so only the chain failure can refuse it.
  SeenCertificate bad_chain = named;
  bad_chain.ca_failure = "unable to get local issuer certificate (checked against /etc/qzn/ca.crt)";
  SeenCertificate signed_only = named;  // a backend that checks the signature alone
  signed_only.ca_check = "signed by";
  SeenCertificate none;  // no certificate came
  SeenCertificate no_digest = named;  // its fingerprint could not be made
  // A pin that is no fingerprint normalises to the empty string, and so equals this empty digest.
  // Comparing the two without ruling out empty would trust a certificate nobody pinned.
  no_digest.sha256.clear();
  SeenCertificate other_key = named;
  other_key.sha256 = std::string(64, 'c');
  struct Case {
    const char* what;
    TlsCheck check;
    SeenCertificate seen;
    bool trusted;
    std::string error;
    // Filled in for refusals too; it is empty only when no certificate came.
    std::string checked;
  };
  const Case cases[] = {
      {"chain and name", ca, named, true, "", "chain to /etc/qzn/ca.crt and name 10.0.0.7"},
      {"a chain naming no address", ca, nameless, true, "",
       "chain to /etc/qzn/ca.crt (the certificate names no address)"},
      {"another name", ca, other_name, false,
       "the certificate is not trusted: it does not name 10.0.0.7 (checked against "
       "/etc/qzn/ca.crt)",
       "chain to /etc/qzn/ca.crt and name 10.0.0.7"},
      {"a chain that fails, whatever it names", ca, bad_chain, false,
       "the certificate is not trusted: unable to get local issuer certificate (checked against "
       "/etc/qzn/ca.crt)",
       "chain to /etc/qzn/ca.crt and name 10.0.0.7"},
      {"the backend's own words for its check", ca, signed_only, true, "",
       "signed by /etc/qzn/ca.crt and name 10.0.0.7"},
      {"no certificate, CA file", ca, none, false, "the server sent no certificate", ""},
      {"no certificate, insecure", insecure, none, false, "the server sent no certificate", ""},
      {"the pinned one, written with colons and capitals", fingerprint, named, true, "",
       "SHA-256 fingerprint " + pinned},
      {"another key", fingerprint, other_key, false,
       "the certificate is not the one pinned: its SHA-256 fingerprint is " +
           std::string(64, 'c'),
       "SHA-256 fingerprint " + std::string(64, 'c')},
      {"no fingerprint seen", fingerprint, no_digest, false,
       "the certificate is not the one pinned: its SHA-256 fingerprint is ",
       "SHA-256 fingerprint "},
      {"a pin that is none matches nothing", bad_pin, named, false,
       "the certificate is not the one pinned: its SHA-256 fingerprint is " + pinned,
       "SHA-256 fingerprint " + pinned},
      {"a pin that is none, nothing seen", bad_pin, no_digest, false,
       "the certificate is not the one pinned: its SHA-256 fingerprint is ",
       "SHA-256 fingerprint "},
      {"insecure takes a failing chain", insecure, bad_chain, true, "",
       "none (insecure, as the settings ask)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CertificateVerdict verdict = JudgeCertificate(c.check, "10.0.0.7", c.seen);
    EXPECT_EQ(verdict.trusted, c.trusted);
    EXPECT_EQ(verdict.error, c.error);
    EXPECT_EQ(verdict.checked, c.checked);
  }
}

TEST(NormalisedFingerprint, SixtyFourHexDigitsInAnySpellingElseNone) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(NormalisedFingerprint(digits), digits);
  std::string spelt;
  // Alternates the separators between pairs: i = 2 puts a space and i = 4 a colon, giving "01
  // 23:45 67:89" and so on, 64 digits with 31 separators.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    spelt += (i == 0 ? "" : i % 4 == 0 ? ":" : " ") + digits.substr(i, 2);
  }
  for (char& c : spelt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(NormalisedFingerprint(spelt), digits);
  // In turn 63 digits, 65 digits, 64 characters of which the last is not hex, and nothing at all:
  // neither the length nor the alphabet is enough alone.
  for (const std::string& none : {digits.substr(1), digits + "0", digits.substr(1) + "g", std::string()}) {
    EXPECT_EQ(NormalisedFingerprint(none), "") << none;
  }
}

}  // namespace
}  // namespace qzn::web
