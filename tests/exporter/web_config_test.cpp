// The exporter's web configuration as text: what the file format accepts
// and refuses without its TLS files (the files themselves, and the verdicts
// beside promtool's, are the process tests'), the bcrypt hash check and
// the Basic authorization header.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "exporter/web_config.h"
#include "exporter/web_face.h"
#include "exporter/yaml_file.h"

namespace qzn::exporter {
namespace {

// A bcrypt hash of "s3cret", cost 4.
const std::string kHash = "$2b$04$Lx2lItWmEDsi6NEvmvlqvOdxW2iWiuhEgoxvQK7lhtdwv1Nko594W";

TEST(WebConfig, TheFileIsAcceptedOrRefusedAsTheToolkitJudgesIt) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"empty: plain HTTP", "", nullptr},
      {"empty sections", "tls_server_config:\nhttp_server_config:\nbasic_auth_users:\n", nullptr},
      {"TLS options without a certificate: still plain", "tls_server_config:\n  min_version: TLS13\n",
       nullptr},
      {"users and headers",
       "basic_auth_users:\n  prometheus: " + kHash +
           "\nhttp_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n"
           "    X-Content-Type-Options: nosniff\n    Strict-Transport-Security: max-age=1\n",
       nullptr},
      {"a typo of a section", "tls_config:\n  cert_file: a\n", "field tls_config not found"},
      {"a key later toolkits know", "tls_server_config:\n  client_allowed_sans: [x]\n",
       "field client_allowed_sans not found in type web.TLSConfig"},
      {"rate_limit", "rate_limit: {interval: 1s, burst: 5}\n", "field rate_limit not found"},
      {"a certificate without its key", "tls_server_config: {cert_file: server.crt}\n",
       "missing key_file"},
      {"a key without its certificate", "tls_server_config: {key_file: server.key}\n",
       "missing cert_file"},
      {"client auth alone", "tls_server_config: {client_auth_type: RequireAndVerifyClientCert}\n",
       "missing cert_file"},
      {"a CA without a client auth policy",
       "tls_server_config: {cert_file: a, key_file: b, client_ca_file: c}\n",
       "Client CA's have been configured without a Client Auth Policy"},
      {"an unknown client auth",
       "tls_server_config: {cert_file: a, key_file: b, client_auth_type: RequireAndVerify}\n",
       "Invalid ClientAuth: RequireAndVerify"},
      {"a TLS version spelt otherwise", "tls_server_config: {min_version: TLS1.2}\n",
       "unknown TLS version: TLS1.2"},
      {"an insecure cipher", "tls_server_config: {cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]}\n",
       "unknown cipher: TLS_RSA_WITH_RC4_128_SHA"},
      {"an unknown curve", "tls_server_config: {curve_preferences: [P256]}\n",
       "unknown curve: P256"},
      {"a header it may not set", "http_server_config:\n  headers: {Server: qzn}\n",
       "HTTP header \"Server\" can not be configured"},
      {"a header's value off its list", "http_server_config:\n  headers: {X-Frame-Options: allow}\n",
       "invalid value for X-Frame-Options. Expected one of: [\"deny\" \"sameorigin\"], but got: "
       "\"allow\""},
      {"a header name in another case", "http_server_config:\n  headers: {x-frame-options: deny}\n",
       "can not be configured"},
      {"a password in plain text", "basic_auth_users: {prometheus: secret}\n",
       "hashedSecret too short"},
      {"a sha512-crypt hash",
       "basic_auth_users: {p: $6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8"
       "wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/}\n",
       "newer than current version '2'"},
      {"a cost too low", "basic_auth_users: {p: $2y$03$" + kHash.substr(7) + "}\n",
       "cost 3 is outside allowed range (4,31)"},
      {"no mapping", "- a\n- b\n", "no mapping"},
      {"broken YAML", "basic_auth_users: {a: [\n", "yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const WebConfig config = ParseWebConfig(c.text, "/etc/qzn");
      EXPECT_EQ(c.error, nullptr) << "accepted";
    } catch (const WebConfigError& error) {
      ASSERT_NE(c.error, nullptr) << "refused: " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      // A refusal never shows a password's hash.
      EXPECT_EQ(std::string(error.what()).find("$2"), std::string::npos) << error.what();
    }
  }
}

TEST(WebConfig, WhatAGoodFileSets) {
  const WebConfig config = ParseWebConfig(
      "tls_server_config:\n  cert_file: tls/server.crt\n  key_file: /keys/server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
      "  min_version: TLS13\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"
      "basic_auth_users:\n  prometheus: " + kHash + "\n  odd: $2x$10$" + kHash.substr(7) +
          "\nhttp_server_config:\n  headers: {X-Frame-Options: sameorigin}\n",
      "/etc/qzn");
  ASSERT_TRUE(config.tls);
  // Relative paths start at the file's folder.
  EXPECT_EQ(config.tls->cert_file, "/etc/qzn/tls/server.crt");
  EXPECT_EQ(config.tls->key_file, "/keys/server.key");
  EXPECT_EQ(config.tls->client_ca_file, "/etc/qzn/ca.crt");
  EXPECT_EQ(config.tls->client_auth, ClientAuth::RequireAndVerify);
  EXPECT_EQ(config.tls->min_version, 0x0304);
  EXPECT_EQ(config.tls->max_version, 0x0304);
  EXPECT_EQ(config.users.at("prometheus"), kHash);
  ASSERT_EQ(config.headers.size(), 1u);
  EXPECT_EQ(config.headers[0].second, "sameorigin");
  // A variant the toolkit takes but this system's bcrypt cannot check is
  // named: no password would ever match it.
  ASSERT_EQ(config.warnings.size(), 1u);
  EXPECT_NE(config.warnings[0].find("user odd"), std::string::npos);
  EXPECT_FALSE(ParseWebConfig("tls_server_config: {min_version: TLS13}\n", ".").tls);
}

// Both YAML files name paths from their own folder: one at the root of the
// file system too (its folder is "/", not none).
TEST(WebConfig, PathsStartAtTheFilesFolder) {
  EXPECT_EQ(FromFolder("ca.crt", FolderOf("/etc/qzn/web.yml")), "/etc/qzn/ca.crt");
  EXPECT_EQ(FromFolder("ca.crt", FolderOf("/web.yml")), "/ca.crt");
  EXPECT_EQ(FromFolder("ca.crt", FolderOf("web.yml")), "./ca.crt");
  EXPECT_EQ(FromFolder("/keys/a.key", FolderOf("/etc/qzn/web.yml")), "/keys/a.key");
  EXPECT_EQ(FromFolder("", FolderOf("/etc/qzn/web.yml")), "");
}

TEST(WebConfig, BcryptHashesAsTheToolkitChecksThem) {
  const std::string tail = kHash.substr(7);  // after "$2b$04$"
  for (const std::string& good : {kHash, "$2a$10$" + tail, "$2y$31$" + tail, "$2$10$" + tail + "x",
                                  "$2c$04$" + tail}) {
    EXPECT_EQ(BcryptHashProblem(good), "") << good;
  }
  for (const std::string& bad : {std::string(""), kHash.substr(0, 58), "x" + kHash.substr(1),
                                 "$3b$04$" + tail, "$2b$03$" + tail, "$2b$32$" + tail,
                                 "$2b$xx$" + tail, "$2b$-4$" + tail}) {
    EXPECT_NE(BcryptHashProblem(bad), "") << bad;
  }
}

TEST(WebConfig, BasicAuthorizationHeaders) {
  std::string user, password;
  ASSERT_TRUE(ParseBasicAuthorization("Basic cHJvbWV0aGV1czpzM2NyZXQ=", user, password));
  EXPECT_EQ(user, "prometheus");
  EXPECT_EQ(password, "s3cret");
  ASSERT_TRUE(ParseBasicAuthorization("basic YTpiOmM=", user, password));  // "a:b:c"
  EXPECT_EQ(user, "a");
  EXPECT_EQ(password, "b:c");
  ASSERT_TRUE(ParseBasicAuthorization("Basic Og==", user, password));  // ":"
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  for (const char* bad : {"", "Basic", "Basic ", "Bearer cHJvbWV0aGV1czpzM2NyZXQ=",
                          "Basic cHJvbWV0aGV1cw==" /* no colon */, "Basic cHJvbWV0aGV1czpzM2NyZXQ",
                          "Basic cHJvbWV0aGV1czpz*2NyZXQ=", "Basic ===="}) {
    EXPECT_FALSE(ParseBasicAuthorization(bad, user, password)) << bad;
  }
}

// "Basic " and base64 of user:password.
std::string Basic(const std::string& credentials) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    unsigned bits = static_cast<unsigned char>(credentials[i]) << 16;
    if (i + 1 < credentials.size()) bits |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    if (i + 2 < credentials.size()) bits |= static_cast<unsigned char>(credentials[i + 2]);
    out += kDigits[(bits >> 18) & 63];
    out += kDigits[(bits >> 12) & 63];
    out += i + 1 < credentials.size() ? kDigits[(bits >> 6) & 63] : '=';
    out += i + 2 < credentials.size() ? kDigits[bits & 63] : '=';
  }
  return out;
}

TEST(WebConfig, OnlyAKnownUserWithItsPasswordIsLetIn) {
  Log log(Level::Error);
  WebFace face("", log);
  WebState open;
  using Verdict = WebFace::Verdict;
  EXPECT_EQ(face.Allowed(open, ""), Verdict::Allowed);  // no users: no authentication
  WebState state;
  state.config.users["prometheus"] = kHash;
  EXPECT_EQ(face.Allowed(state, Basic("prometheus:s3cret")), Verdict::Allowed);
  EXPECT_EQ(face.Allowed(state, Basic("prometheus:s3cret")), Verdict::Allowed);  // kept
  for (const std::string& bad :
       {Basic("prometheus:s3cret "), Basic("prometheus:"), Basic("Prometheus:s3cret"),
        Basic("nobody:s3cret"), std::string(""), std::string("Basic"),
        "Bearer " + Basic("prometheus:s3cret").substr(6)}) {
    EXPECT_EQ(face.Allowed(state, bad), Verdict::Refused) << bad;
  }
  // A changed hash is checked anew: the verdict kept for the old one does
  // not let the old password in.
  WebState changed;
  changed.config.users["prometheus"] = "$2b$04$Lx2lItWmEDsi6NEvmvlqvOdxW2iWiuhEgoxvQK7lhtdwv1Nko594X";
  EXPECT_EQ(face.Allowed(changed, Basic("prometheus:s3cret")), Verdict::Refused);
}

// Clients that send wrong passwords hold no I/O thread waiting for bcrypt:
// while one check runs, another that needs bcrypt is Busy at once, and a
// kept verdict is answered without waiting for it.
TEST(WebConfig, APasswordCheckNeverWaitsForAnother) {
  using Verdict = WebFace::Verdict;
  Log log(Level::Error);
  WebFace face("", log);
  WebState state;
  // Cost 16: a check that takes seconds, so the others surely come while
  // it runs.
  std::string slow = kHash;
  slow.replace(4, 2, "16");
  state.config.users["slow"] = slow;
  state.config.users["prometheus"] = kHash;
  ASSERT_EQ(face.Allowed(state, Basic("prometheus:s3cret")), Verdict::Allowed);  // now kept
  std::atomic<bool> done{false};
  Verdict first = Verdict::Busy;
  std::thread check([&] {
    // Until it runs (a check of the other thread may hold the lock).
    while ((first = face.Allowed(state, Basic("slow:guess"))) == Verdict::Busy) {
      std::this_thread::yield();
    }
    done = true;
  });
  // Checks of other wrong passwords (each its own, so it needs bcrypt)
  // until one finds the slow check running; fewer than the 100 verdicts
  // kept, so the kept one stays.
  bool busy = false;
  for (int i = 0; i < 90 && !busy && !done; ++i) {
    busy = face.Allowed(state, Basic("prometheus:wrong" + std::to_string(i))) == Verdict::Busy;
    std::this_thread::yield();
  }
  EXPECT_TRUE(busy) << "a second bcrypt check ran beside the slow one, or waited for it";
  // The kept verdict does not wait for the slow check.
  EXPECT_EQ(face.Allowed(state, Basic("prometheus:s3cret")), Verdict::Allowed);
  EXPECT_FALSE(done) << "answered only after the slow check";
  check.join();
  EXPECT_EQ(first, Verdict::Refused);
}

}  // namespace
}  // namespace qzn::exporter
