// The exporter from a test: started as a process with a configuration of
// the test's on a port the system chooses, and plain HTTP exchanges with it
// over loopback.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace qzn::test {

// Seconds of a steady clock.
double Now();
// A TCP connection to 127.0.0.1:port; -1 when refused.
int Connect(int port);

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string head, body;
  double seconds = 0;
};

// Sends bytes as they are and reads until the server closes or the time is
// up.
HttpAnswer Exchange(int port, const std::string& bytes, double timeout = 15);
HttpAnswer Get(int port, const std::string& path, const std::string& headers = "");
// promtool's verdict on an exposition: "" when it finds nothing.
std::string Promtool(const std::string& metrics);
// A series' value in an exposition; -1 when it is not there.
double Sample(const std::string& metrics, const std::string& series);

// The exporter, started with a configuration of the test's on a port the
// system chooses, its log in a file; ready when the log names the port.
// With etc_files, it sees each file (a path of the test's) as the file of
// /etc it names, "resolv.conf" or "hosts" (a mount namespace of its own;
// needs root).
class Exporter {
 public:
  // max_fds: the descriptor limit it runs with (soft and hard), 0 for this
  // process' own.
  explicit Exporter(const std::string& config, std::vector<std::string> flags = {},
                    const std::vector<std::pair<std::string, std::string>>& etc_files = {},
                    rlim_t max_fds = 0) {
    dir_.Write("qzn-exporter.yml", config);
    std::vector<std::string> args = {"--web.listen-address=127.0.0.1:0",
                                     "--config.file=" + dir_.File("qzn-exporter.yml")};
    args.insert(args.end(), flags.begin(), flags.end());
    const std::string exe = BinDir() + "/qzn-exporter";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = dir_.File("exporter.log");
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      if (max_fds > 0) {
        const rlimit limit{max_fds, max_fds};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      if (!etc_files.empty() && (unshare(CLONE_NEWNS) != 0 ||
                                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        _exit(126);
      }
      for (const auto& [file, name] : etc_files) {
        if (mount(file.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0) {
          _exit(126);
        }
      }
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && !ready_; ++i) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {  // ended before it listened
        pid_ = -1;
        break;
      }
      const std::string text = dir_.Exists("exporter.log") ? dir_.Read("exporter.log") : "";
      const std::string listening = "msg=listening address=127.0.0.1:";
      const std::size_t at = text.find(listening);
      if (at != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + listening.size());
        ready_ = port_ > 0;
      }
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Exporter() { Stop(); }

  // SIGTERM; the seconds it took to end, -1 when it had to be killed.
  double Stop() {
    if (pid_ <= 0) return 0;
    const double start = Now();
    kill(pid_, SIGTERM);
    for (;;) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) break;
      if (Now() - start > 10) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return Now() - start;
  }

  void Signal(int signal) const { kill(pid_, signal); }
  // The configuration file written anew (read again on a reload).
  void Rewrite(const std::string& config) const { dir_.Write("qzn-exporter.yml", config); }
  // Waits until the log holds text (at most 10 s).
  bool WaitForLog(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool ready() const { return ready_; }
  // Its folder, where the configuration is (files beside it are the test's).
  const TempDir& dir() const { return dir_; }
  int port() const { return port_; }
  int status() const { return status_; }
  std::string log() const { return dir_.Read("exporter.log"); }
  long OpenFds() const { return ProcEntries("fd"); }
  long Threads() const { return ProcEntries("task"); }
  long RssKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  HttpAnswer Probe(const std::string& target, const std::string& module,
                   const std::string& headers = "") const {
    return Get(port_, "/probe?target=" + target + "&module=" + module, headers);
  }

 private:
  // The entries of the process' /proc/PID/SUBDIR.
  long ProcEntries(const char* subdir) const {
    long count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/" + subdir).c_str())) {
      while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
      closedir(dir);
    }
    return count;
  }
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ready_ = false;
};


}  // namespace qzn::test
