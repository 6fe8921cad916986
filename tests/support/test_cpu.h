// The test CPU of the Web API (tests/support/webapi_cpu.py) from a test:
// started with its options on a port of its own, the calls it was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace qzn::test {

// The certificates of all tests: ca.crt, server.crt/.key it signed
// (127.0.0.1, localhost), client.crt/.key it signed, other-ca.crt and the
// other-client.crt/.key it signed, server.sha256 (the server certificate's
// fingerprint).
const TempDir& Certificates();

class TestCpu {
 public:
  explicit TestCpu(const std::vector<std::string>& options);
  bool ok() const { return process_->ok(); }
  int port() const { return port_; }
  // What the CPU was sent, a line per call ("call Plc.ReadOperatingMode
  // user=monitor", "login monitor ok", "logout monitor").
  std::vector<std::string> Calls() const;
  long Count(const std::string& prefix) const;

 private:
  TempDir log_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace qzn::test
