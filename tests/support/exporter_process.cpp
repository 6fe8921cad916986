/*
 * Speaks HTTP/1.1 over a new loopback socket for each request and reads values out of metrics
 * text. Get builds the request and passes it to Exchange, which connects, sends, collects the
 * reply and splits it at the first blank line. Promtool and Sample take such a body as plain text
 * and open no connection.
 */
#include "support/exporter_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qzn::test {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Connect(int port) {
  // Close-on-exec keeps the socket out of programs the test process executes meanwhile.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

HttpAnswer Exchange(int port, const std::string& bytes, double timeout) {
  HttpAnswer answer;
  const double start = Now();
  const int fd = Connect(port);
  if (fd < 0) return answer;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, a peer that has already closed would end the test by SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string all;
  for (;;) {
    const double left = timeout - (Now() - start);
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // The added 1 rounds up: with 0.4 ms left, the cast alone gives 0 and poll would not wait.
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  answer.seconds = Now() - start;
  const std::size_t end = all.find("\r\n\r\n");
  // A reply without a complete head keeps status 0, though seconds is set.
  if (all.rfind("HTTP/1.1 ", 0) == 0 && end != std::string::npos) {
    answer.status = std::atoi(all.c_str() + 9);
    answer.head = all.substr(0, end);
    answer.body = all.substr(end + 4);
  }
  return answer;
}

HttpAnswer Get(int port, const std::string& path, const std::string& headers) {
  // Each line in headers must bring its own CRLF.
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                            "Connection: close\r\n\r\n");
}

std::string Promtool(const std::string& metrics) {
  TempDir dir;
  dir.Write("metrics.txt", metrics);
  ProcessOptions options;
  options.timeout_seconds = 30;
  const ProcessResult result = RunProcess(
      "/bin/sh", {"-c", "promtool check metrics < '" + dir.File("metrics.txt") + "'"}, options);
  // Output counts as a finding even when the exit status is 0.
  if (result.exit_status == 0 && result.out.empty() && result.err.empty()) return "";
  return "promtool: " + result.out + result.err + "\n" + metrics;
}

double Sample(const std::string& metrics, const std::string& series) {
  for (std::size_t at = 0; at < metrics.size();) {
    const std::size_t end = metrics.find('\n', at);
    const std::string line = metrics.substr(at, end - at);
    at = end == std::string::npos ? metrics.size() : end + 1;
    // The space keeps "up" from matching "up_total 5".
    if (line.rfind(series + " ", 0) == 0) return std::atof(line.c_str() + series.size() + 1);
  }
  return -1;
}

}  // namespace qzn::test
