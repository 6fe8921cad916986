/*
 * Runs a Python script as a simulated CPU and reads back what it was sent. The constructor hands
 * it certificates and a log path, then takes the port from its ready line. Calls() reads the log
 * afresh each time, and Count() filters its lines.
 */
#include "support/test_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace qzn::test {

namespace {

const std::string kScript = std::string(QZN_SOURCE_DIR) + "/tests/support/webapi_cpu.py";

}  // namespace

const TempDir& Certificates() {
  // Made once per process at the first call; a failed script is reported but not run again.
  static const TempDir dir;
  static const bool made = [] {
    const ProcessResult result =
        RunProcess("/usr/bin/python3", {kScript, "--make-certs", dir.path()}, {});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return true;
  }();
  (void)made;
  return dir;
}

TestCpu::TestCpu(const std::vector<std::string>& options) {
  std::vector<std::string> args = {kScript, "--cert", Certificates().File("server.crt"),
                                   "--key",  Certificates().File("server.key"),
                                   "--log",  log_.File("calls"), "--port", "0"};
  args.insert(args.end(), options.begin(), options.end());
  process_ = std::make_unique<BackgroundProcess>("/usr/bin/python3", args, "ready port");
  if (process_->ok()) {
    // 11 is the length of "ready port ", so stoi starts at the digits; without a ready line port_
    // stays 0.
    port_ = std::stoi(process_->output().substr(process_->output().find("ready port ") + 11));
  }
}

std::vector<std::string> TestCpu::Calls() const {
  std::vector<std::string> lines;
  if (!log_.Exists("calls")) return lines;
  std::istringstream text(log_.Read("calls"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

long TestCpu::Count(const std::string& prefix) const {
  const std::vector<std::string> lines = Calls();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace qzn::test
