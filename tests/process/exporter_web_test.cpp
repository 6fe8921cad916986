// The exporter's web face as its web configuration sets it, through real
// clients: curl over TLS (with and without a client certificate, with and
// without basic authentication), promtool judging the same files, and
// hostile clients that open TLS connections and never finish them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/exporter_process.h"
#include "support/process.h"
#include "support/test_cpu.h"

namespace qzn::test {
namespace {

// A bcrypt hash (cost 4) of "s3cret".
const char kSecretHash[] = "$2b$04$Lx2lItWmEDsi6NEvmvlqvOdxW2iWiuhEgoxvQK7lhtdwv1Nko594W";

std::string Hash(const std::string& password) {
  ProcessOptions options;
  const ProcessResult result = RunProcess(
      "/usr/bin/python3",
      {"-W", "ignore", "-c",
       "import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, "
       "rounds=16)))",
       password},
      options);
  std::string hash = result.out;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

struct CurlAnswer {
  int exit = -1;  // curl's: 0 when an HTTP answer came
  int status = 0;
  std::string head, body, err;
};

// One request by curl to https://localhost:PORT/PATH, the server checked
// against ca (the test CA unless named), with curl's other arguments.
CurlAnswer Curl(int port, const std::string& path, std::vector<std::string> extra = {},
                const std::string& ca = "") {
  std::vector<std::string> args = {"-s", "-S", "--max-time", "30", "-D", "-", "--cacert",
                                   ca.empty() ? Certificates().File("ca.crt") : ca};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("https://localhost:" + std::to_string(port) + path);
  ProcessOptions options;
  options.timeout_seconds = 60;
  const ProcessResult result = RunProcess("/usr/bin/curl", args, options);
  CurlAnswer answer;
  answer.exit = result.exit_status;
  answer.err = result.err;
  const std::size_t end = result.out.find("\r\n\r\n");
  if (result.out.rfind("HTTP/", 0) == 0 && end != std::string::npos) {
    answer.status = std::atoi(result.out.c_str() + result.out.find(' ') + 1);
    answer.head = result.out.substr(0, end);
    answer.body = result.out.substr(end + 4);
  }
  return answer;
}

const char kModules[] =
    "modules:\n"
    "  health:\n"
    "    lists: [health]\n"
    "    timeout: 5s\n";

std::string TlsSection(const std::string& extra = "") {
  return "tls_server_config:\n  cert_file: " + Certificates().File("server.crt") +
         "\n  key_file: " + Certificates().File("server.key") + "\n" + extra;
}

TEST(ExporterWeb, AWebConfigurationIsJudgedAsPromtoolJudgesIt) {
  TempDir dir;
  // The good files name the certificates relative to their own folder.
  for (const char* file : {"server.crt", "server.key", "client.key", "ca.crt"}) {
    dir.Write(file, Certificates().Read(file));
  }
  const std::string pair = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  struct Case {
    const char* name;
    std::string text;
    bool good;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"TLS, headers and basic auth",
       pair + "  min_version: TLS12\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
              "TLS_AES_128_GCM_SHA256]\n  curve_preferences: [X25519, CurveP256]\n"
              "http_server_config:\n  headers: {X-Content-Type-Options: nosniff, X-Frame-Options: "
              "deny, Strict-Transport-Security: max-age=31536000}\nbasic_auth_users:\n  prometheus: " +
           std::string(kSecretHash) + "\n",
       true},
      {"mutual TLS", pair + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n",
       true},
      {"verify client certificates without a CA file",
       pair + "  client_auth_type: RequireAndVerifyClientCert\n", true},
      {"TLS 1.3 only", pair + "  min_version: TLS13\n  max_version: TLS13\n", true},
      {"options without a certificate: plain HTTP", "tls_server_config:\n  min_version: TLS13\n",
       true},
      {"users only", "basic_auth_users:\n  a: " + std::string(kSecretHash) + "\n  b: " +
                         std::string(kSecretHash) + "\n",
       true},
      {"a certificate without its key", "tls_server_config:\n  cert_file: server.crt\n", false},
      {"a CA without a client auth policy", pair + "  client_ca_file: ca.crt\n", false},
      {"a password in plain text", "basic_auth_users:\n  prometheus: secret\n", false},
      {"a key later toolkits know", pair + "  client_allowed_sans: [x]\n", false},
      {"rate_limit", "rate_limit: {interval: 1s, burst: 5}\n", false},
      {"tls_config for tls_server_config", "tls_config:\n  cert_file: server.crt\n", false},
      {"a header's value off its list", "http_server_config:\n  headers: {X-Frame-Options: allow}\n",
       false},
      {"a header it may not set", "http_server_config:\n  headers: {Server: qzn}\n", false},
      {"TLS1.2 for TLS12", pair + "  min_version: TLS1.2\n", false},
      {"an unknown client auth", pair + "  client_auth_type: RequireAndVerify\n", false},
      {"a key of another certificate",
       "tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n", false},
      {"a certificate file that is not there",
       "tls_server_config:\n  cert_file: nothere.crt\n  key_file: server.key\n", false},
      {"a client CA file that is not there",
       pair + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: nothere.crt\n",
       false},
      {"an insecure cipher", pair + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n", false},
      {"a cost out of range",
       "basic_auth_users:\n  p: $2y$03$Lx2lItWmEDsi6NEvmvlqvOdxW2iWiuhEgoxvQK7lhtdwv1Nko594W\n",
       false},
  };
  dir.Write("qzn-exporter.yml", kModules);
  const bool have_promtool = access("/usr/bin/promtool", X_OK) == 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = "web" + std::to_string(i) + ".yml";
    dir.Write(file, c.text);
    ProcessOptions options;
    options.cwd = dir.path();
    const ProcessResult ours =
        RunProcess(BinDir() + "/qzn-exporter",
                   {"--config.check", "--config.file=" + dir.File("qzn-exporter.yml"),
                    "--web.config.file=" + dir.File(file)},
                   options);
    EXPECT_EQ(ours.exit_status, c.good ? 0 : 1) << ours.out << ours.err;
    if (!c.good) {
      // It names the file and what is wrong, never a hash.
      EXPECT_NE(ours.err.find(file + ": "), std::string::npos) << ours.err;
      EXPECT_EQ(ours.err.find("$2"), std::string::npos) << ours.err;
    }
    if (have_promtool) {
      const ProcessResult theirs =
          RunProcess("/usr/bin/promtool", {"check", "web-config", dir.File(file)}, options);
      EXPECT_EQ(theirs.exit_status == 0, ours.exit_status == 0)
          << "promtool: " << theirs.err << "\nqzn-exporter: " << ours.err;
    }
  }
  // A file beyond 1 MiB (a million users, say) is refused before it is
  // parsed: the one verdict that is not promtool's.
  std::string users = "basic_auth_users:\n";
  for (int i = 0; users.size() <= 1024 * 1024; ++i) {
    users += "  user" + std::to_string(i) + ": " + std::string(kSecretHash) + "\n";
  }
  dir.Write("huge.yml", users);
  const ProcessResult huge = RunProcess(
      BinDir() + "/qzn-exporter",
      {"--config.check", "--config.file=" + dir.File("qzn-exporter.yml"),
       "--web.config.file=" + dir.File("huge.yml")},
      ProcessOptions{});
  EXPECT_EQ(huge.exit_status, 1);
  EXPECT_NE(huge.err.find("larger than 1048576 bytes"), std::string::npos) << huge.err;
  if (!have_promtool) GTEST_SKIP() << "promtool is not installed: checked against the table only";
}


// The web configuration in a folder of its own, and the exporter that reads
// it (its lifecycle endpoint on, so a reload over HTTP is behind it too).
struct Guarded {
  explicit Guarded(const std::string& web, std::vector<std::string> flags = {}) {
    folder.Write("web.yml", web);
    flags.push_back("--web.config.file=" + folder.File("web.yml"));
    flags.push_back("--web.enable-lifecycle");
    exporter = std::make_unique<Exporter>(kModules, flags);
  }
  TempDir folder;
  std::unique_ptr<Exporter> exporter;
  int port() const { return exporter->port(); }
};

TEST(ExporterWeb, TlsAndBasicAuthGuardEveryEndpoint) {
  const std::string sim_address = UniqueLoopback(61);
  BackgroundProcess sim(SimulatorPath(), {sim_address}, "listening");
  ASSERT_TRUE(sim.ok()) << "the simulator could not listen (port 102 needs root)";
  Guarded guarded(TlsSection() + "http_server_config:\n  headers: {X-Frame-Options: deny}\n"
                  "basic_auth_users:\n  prometheus: " + std::string(kSecretHash) + "\n");
  ASSERT_TRUE(guarded.exporter->ready()) << guarded.exporter->log();
  const int port = guarded.port();
  const std::string probe = "/probe?target=" + sim_address + "&module=health";
  const std::vector<std::string> good = {"-u", "prometheus:s3cret"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> paths = {
      {probe, {}}, {probe + "&debug=true", {}}, {"/metrics", {}}, {"/", {}},
      {"/-/healthy", {}}, {"/-/ready", {}}, {"/logs?id=1", {}}, {"/-/reload", {"-X", "POST"}}};
  for (const auto& [path, method] : paths) {
    SCOPED_TRACE(path);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, std::vector<std::string>{"-u", "prometheus:wrong"},
          std::vector<std::string>{"-u", "nobody:s3cret"},
          std::vector<std::string>{"-H", "Authorization: Bearer s3cret"}}) {
      std::vector<std::string> args = method;
      args.insert(args.end(), bad.begin(), bad.end());
      const CurlAnswer refused = Curl(port, path, args);
      EXPECT_EQ(refused.status, 401) << refused.err << refused.head;
      EXPECT_NE(refused.head.find("WWW-Authenticate: Basic"), std::string::npos) << refused.head;
      EXPECT_NE(refused.head.find("X-Frame-Options: deny"), std::string::npos) << refused.head;
      EXPECT_EQ(refused.body.find("probe_success"), std::string::npos);
    }
    std::vector<std::string> args = method;
    args.insert(args.end(), good.begin(), good.end());
    const CurlAnswer answer = Curl(port, path, args);
    EXPECT_EQ(answer.status, 200) << answer.err << answer.head << answer.body;
    EXPECT_NE(answer.head.find("X-Frame-Options: deny"), std::string::npos) << answer.head;
    if (path == probe) {
      EXPECT_NE(answer.body.find("probe_success 1"), std::string::npos);
    }
    // Neither the password nor its hash in any answer.
    EXPECT_EQ(answer.body.find("s3cret"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("$2b$"), std::string::npos) << answer.body;
  }
  // Plain HTTP on the TLS port gets no HTTP answer.
  EXPECT_EQ(Get(port, "/metrics").status, 0);

  // The password changed in the file: taken without a restart, the old one
  // refused at once.
  guarded.folder.Write("web.yml", TlsSection() + "basic_auth_users:\n  prometheus: " +
                                      Hash("n3w") + "\n");
  EXPECT_EQ(Curl(port, "/metrics", good).status, 401);
  EXPECT_EQ(Curl(port, "/metrics", {"-u", "prometheus:n3w"}).status, 200);

  // A renewed certificate (here one of another CA) serves the next
  // connection without a restart.
  TempDir renewed;
  ProcessOptions quiet;
  quiet.cwd = renewed.path();
  renewed.Write("san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  ASSERT_EQ(RunProcess("/usr/bin/openssl",
                       {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "new.key", "-out",
                        "new.csr", "-subj", "/CN=exporter"},
                       quiet).exit_status,
            0);
  ASSERT_EQ(RunProcess("/usr/bin/openssl",
                       {"x509", "-req", "-in", "new.csr", "-CA", Certificates().File("other-ca.crt"),
                        "-CAkey", Certificates().File("other-ca.key"), "-CAcreateserial", "-out",
                        "new.crt", "-days", "2", "-extfile", "san.ext"},
                       quiet).exit_status,
            0);
  guarded.folder.Write("web.yml", "tls_server_config:\n  cert_file: " + renewed.File("new.crt") +
                                      "\n  key_file: " + renewed.File("new.key") + "\n");
  EXPECT_EQ(Curl(port, "/metrics").exit, 60) << "the old CA no longer verifies it";
  EXPECT_EQ(Curl(port, "/metrics", {}, Certificates().File("other-ca.crt")).status, 200);

  // A file that turned bad: every request is answered 500 (over plain HTTP,
  // as there is no good TLS set-up to speak), never served unguarded; good
  // again, served again.
  guarded.folder.Write("web.yml", TlsSection() + "basic_auth_users:\n  prometheus: secret\n");
  const HttpAnswer refused = Get(port, "/metrics");
  EXPECT_EQ(refused.status, 500) << refused.head;
  EXPECT_NE(refused.body.find("the web configuration is refused"), std::string::npos);
  EXPECT_EQ(refused.body.find("process_start_time_seconds"), std::string::npos);
  EXPECT_NE(Curl(port, "/metrics", good).status, 200);
  // A reload meanwhile is refused, and its metric says so once served again.
  guarded.exporter->Signal(SIGHUP);
  EXPECT_TRUE(guarded.exporter->WaitForLog("configuration reload refused"));
  guarded.folder.Write("web.yml", TlsSection() + "basic_auth_users:\n  prometheus: " +
                                      std::string(kSecretHash) + "\n");
  const CurlAnswer again = Curl(port, "/metrics", good);
  EXPECT_EQ(again.status, 200) << again.err;
  EXPECT_EQ(Sample(again.body, "qzn_exporter_config_last_reload_successful"), 0) << again.body;
  EXPECT_NE(again.body.find("qzn_exporter_http_requests_total{code=\"401\"}"), std::string::npos);
  // The log names no password and no hash.
  EXPECT_EQ(guarded.exporter->log().find("s3cret"), std::string::npos);
  EXPECT_EQ(guarded.exporter->log().find("$2b$"), std::string::npos);
}

// A connection kept alive from before TLS was turned on is not served in
// plain text after it.
TEST(ExporterWeb, TlsTurnedOnEndsThePlainConnections) {
  Guarded guarded("");
  ASSERT_TRUE(guarded.exporter->ready()) << guarded.exporter->log();
  const int fd = Connect(guarded.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto ask = [&] {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return std::string();
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  };
  EXPECT_EQ(ask().rfind("HTTP/1.1 200", 0), 0u);
  guarded.folder.Write("web.yml", TlsSection());
  const std::string after = ask();
  EXPECT_EQ(after.find("Healthy"), std::string::npos) << after;
  close(fd);
  EXPECT_EQ(Curl(guarded.port(), "/-/healthy").status, 200);
}

TEST(ExporterWeb, ClientCertificatesAsClientAuthTypeSays) {
  const std::vector<std::string> none = {};
  const std::vector<std::string> ours = {"--cert", Certificates().File("client.crt"), "--key",
                                         Certificates().File("client.key")};
  const std::vector<std::string> other = {"--cert", Certificates().File("other-client.crt"),
                                          "--key", Certificates().File("other-client.key")};
  struct Case {
    const char* type;
    bool none, ours, other;  // whether each client is served
  };
  for (const Case& c : {Case{"RequireAndVerifyClientCert", false, true, false},
                        Case{"VerifyClientCertIfGiven", true, true, false},
                        Case{"RequireAnyClientCert", false, true, true},
                        Case{"RequestClientCert", true, true, true},
                        Case{"NoClientCert", true, true, true}}) {
    SCOPED_TRACE(c.type);
    const bool with_ca = std::string(c.type) != "NoClientCert";
    Guarded guarded(TlsSection("  client_auth_type: " + std::string(c.type) + "\n" +
                               (with_ca ? "  client_ca_file: " + Certificates().File("ca.crt") +
                                              "\n"
                                        : "")));
    ASSERT_TRUE(guarded.exporter->ready()) << guarded.exporter->log();
    for (const auto& [client, served] :
         {std::pair{&none, c.none}, std::pair{&ours, c.ours}, std::pair{&other, c.other}}) {
      const CurlAnswer answer = Curl(guarded.port(), "/-/healthy", *client);
      EXPECT_EQ(answer.status == 200, served)
          << (client == &none ? "no certificate" : client == &ours ? "the CA's" : "another CA's")
          << ": " << answer.err;
    }
  }
}

TEST(ExporterWeb, ARefusedWebConfigurationStopsTheStart) {
  Guarded guarded("tls_server_config:\n  cert_file: " + Certificates().File("server.crt") + "\n");
  EXPECT_FALSE(guarded.exporter->ready());
  EXPECT_TRUE(WIFEXITED(guarded.exporter->status()) && WEXITSTATUS(guarded.exporter->status()) == 1)
      << guarded.exporter->log();
  EXPECT_NE(guarded.exporter->log().find("web configuration refused"), std::string::npos);
  EXPECT_NE(guarded.exporter->log().find("missing key_file"), std::string::npos);
}

// TLS connections that never finish their handshake, or send no
// ClientHello, hold no more than idle connections do: at the limit they
// make room, the read timeout ends them, and a scrape gets through.
TEST(ExporterWeb, HostileTlsClientsAreBoundedAndScrapesGetThrough) {
  Guarded guarded(TlsSection() + "basic_auth_users:\n  prometheus: " + std::string(kSecretHash) +
                      "\n",
                  {"--web.max-connections=8", "--web.read-timeout=2"});
  ASSERT_TRUE(guarded.exporter->ready()) << guarded.exporter->log();
  const int port = guarded.port();
  std::vector<int> silent;
  for (int i = 0; i < 16; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) {
      const char garbage[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // no ClientHello
      EXPECT_GT(send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL), 0);
    }
    silent.push_back(fd);
  }
  const CurlAnswer scrape = Curl(port, "/metrics", {"-u", "prometheus:s3cret"});
  EXPECT_EQ(scrape.status, 200) << scrape.err;
  // A huge Authorization header is refused as any header beyond the bound.
  const CurlAnswer huge =
      Curl(port, "/metrics", {"-H", "Authorization: Basic " + std::string(10000, 'A')});
  EXPECT_EQ(huge.status, 431) << huge.err;
  // Each silent connection is ended by the read timeout (or made room
  // for): none stays open beyond it.
  for (const int fd : silent) {
    char buffer[512];
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssize_t got = 0;
    do {
      got = recv(fd, buffer, sizeof buffer, 0);
    } while (got > 0);
    EXPECT_EQ(got, 0) << "still open after the read timeout";
    close(fd);
  }
}

}  // namespace
}  // namespace qzn::test
