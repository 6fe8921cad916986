/*
 * Runs programs for the tests and gathers what they print, how they end and what they use. A run
 * forks, redirects the child's output into pipes and polls them until the process is over; a
 * background process is only read until its ready text appears and is stopped by its destructor. A
 * non-empty QZN_WINE_BIN_DIR switches sensor paths to Windows programs, and the .exe ending then
 * sends a run through wine. The rest gives tests their own directories and loopback addresses,
 * limits parallel runs and takes traces apart.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qzn::test {

namespace {

// A steady clock, so setting the system time cannot disturb timeouts.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The pointers borrow from exe and args, which must stay alive and unchanged until execv. Callers
// build the array before fork, so the child need not allocate memory while another thread of the
// test may have held the allocator's lock.
std::vector<char*> Argv(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string BinDir() {
  return QZN_BIN_DIR;
}

namespace {
const char* WineBinDir() {
  return std::getenv("QZN_WINE_BIN_DIR");
}
}  // namespace

bool UnderWine() {
  return WineBinDir() != nullptr && *WineBinDir() != '\0';
}

std::string SensorPath(const std::string& name) {
  return UnderWine() ? std::string(WineBinDir()) + "/" + name + ".exe" : BinDir() + "/" + name;
}

// Wine shows the Unix root as drive Z: "/tmp/a" becomes "Z:\tmp\a".
std::string AsSeenBySensor(const std::string& path) {
  if (!UnderWine()) return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

std::string SensorSeparator() {
  return UnderWine() ? "\\" : "/";
}

namespace {

ProcessResult RunProcessOnce(const std::string& exe, const std::vector<std::string>& args,
                             const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec: a process started from another thread must not hold
  // these pipes open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const bool wine = exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
  std::vector<std::string> wine_args;
  if (wine) {
    // Wine takes the program to run as its first argument, so exe moves in front of the others.
    wine_args.push_back(exe);
    wine_args.insert(wine_args.end(), args.begin(), args.end());
  }
  const std::string program = wine ? "/usr/bin/wine" : exe;
  std::vector<char*> argv = Argv(program, wine ? wine_args : args);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and stream buffers copied from the test program, which exit
    // would run and flush a second time.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // The copies dup2 makes do not carry close-on-exec, so they survive execv while the pipe's own
    // descriptors go.
    dup2(err_pipe[1], 2);
    if (options.close_stdout) {
      close(1);
    } else if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out_pipe[1], 1);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // An ignored signal stays ignored across execv, so a test program that ignores SIGPIPE would
    // otherwise pass that on.
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      // With SIGXFSZ ignored, a write beyond the limit fails with an error the program can report
      // instead of killing it.
      signal(SIGXFSZ, SIG_IGN);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds a write end, reading the pipe can never reach its end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdout_reader_closes) {
    close(out_pipe[0]);
    // poll skips negative descriptors, so -1 marks a closed pipe here and below.
    out_pipe[0] = -1;
  }

  // Read until the process has ended and its pipes are drained. The end of
  // the process counts, not the end of the pipes: helpers that wine starts
  // beside a program inherit them and outlive it.
  ProcessResult result;
  int status = 0;
  bool exited = false;
  bool killed = false;
  bool terminated = false;
  for (;;) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // The 20 ms bound lets the exit and time checks below run even when the program is silent.
    // After the exit, poll only collects what is already there.
    const int ready = poll(fds, 2, exited ? 0 : 20);
    bool got_any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        got_any = true;
      }
    }
    // Tested before wait4, so at least one more round of reading follows the round that notices
    // the exit. The loop ends once a round brings no data.
    if (exited && (ready <= 0 || !got_any)) break;
    rusage usage = {};
    // wait4 also delivers the resource usage; Linux gives ru_maxrss in KiB.
    if (!exited && wait4(pid, &status, WNOHANG, &usage) == pid) {
      exited = true;
      result.max_rss_kib = usage.ru_maxrss;
    }
    // The signal is sent once, after the delay and, if terminate_when is set, once it returns
    // true. Like the kill below it needs !exited, as the number of a reaped process may be given
    // to another.
    if (!exited && !terminated && options.terminate_after >= 0 &&
        Now() - start > options.terminate_after &&
        (!options.terminate_when || options.terminate_when())) {
      kill(pid, options.terminate_signal);
      terminated = true;
    }
    // The timeout still counts from the start after a termination signal, so a program that
    // ignores it is killed.
    if (!exited && !killed && Now() - start > options.timeout_seconds) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  for (int fd : {out_pipe[0], err_pipe[0]}) {
    if (fd >= 0) close(fd);
  }
  result.seconds = Now() - start;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result = RunProcessOnce(exe, args, options);
  // Under wine, now and then (seen once in some thousand runs on a loaded
  // machine) a program ends with status 1 having written nothing at all,
  // neither a document nor a line on standard error: wine did not run it.
  // Every sensor writes something on every path the wine tests take, so
  // such a run is started once more, and said so.
  const bool wine = exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
  if (wine && result.exit_status == 1 && result.out.empty() && result.err.empty()) {
    std::fprintf(stderr, "[wine] %s wrote nothing and ended with status 1 after %.2f s: run again\n",
                 exe.c_str(), result.seconds);
    // The second result stands, whatever it is.
    result = RunProcessOnce(exe, args, options);
  }
  return result;
}

// Returns with ready_ false when the pipe fails, the time runs out or the output ends early. A
// child already started is kept for the destructor to stop.
BackgroundProcess::BackgroundProcess(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& ready_text, double timeout_seconds) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  std::vector<char*> argv = Argv(exe, args);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  const double start = Now();
  // Searches all output so far, so a ready text split over two reads is still found.
  while (output_.find(ready_text) == std::string::npos) {
    const double left = timeout_seconds - (Now() - start);
    if (left <= 0) return;
    pollfd fd = {out_fd_, POLLIN, 0};
    // The extra millisecond rounds up; without it a remainder below 1 ms would become a wait of 0
    // and a busy loop.
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(out_fd_, buffer, sizeof buffer);
    if (got <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
  ready_ = true;
}

BackgroundProcess::~BackgroundProcess() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/qzn-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  // The temporary stream is closed at the end of this statement, so the file is complete on
  // return.
  std::ofstream(File(name), std::ios::binary) << content;
}

// A missing file reads as an empty string; Exists tells the two apart.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::Exists(const std::string& name) const {
  struct stat info;
  return stat(File(name).c_str(), &info) == 0;
}

std::string SimulatorPath() {
  const char* given = std::getenv("QZN_PLCSIM");
  return given != nullptr ? given : BinDir() + "/qzn-plcsim";
}

// Uses the low 16 bits of the process ID, so test programs running at once rarely share addresses:
// process 4660 (0x1234) with slot 0 gets 127.18.52.1. Slots from 0 on give a last byte of 1 to
// 254, and slot 254 meets slot 0 again.
std::string UniqueLoopback(int slot) {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF) + "." +
         std::to_string(slot % 254 + 1);
}

// Lines that break the format are marked rather than dropped, so a comparison with the expected
// texts shows them. "12:30:05 ready" gives "ready": the stamp and its blank take 9 characters.
std::vector<std::string> TraceTexts(const std::string& trace) {
  static const std::regex kStamp("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] ");
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find("\r\n", start);
    if (end == std::string::npos) {
      texts.push_back("<no CR LF> " + trace.substr(start));
      break;
    }
    const std::string line = trace.substr(start, end - start);
    texts.push_back(std::regex_search(line, kStamp) ? line.substr(9) : "<no stamp> " + line);
    start = end + 2;
  }
  return texts;
}

std::size_t SensorsAtOnce() {
  return UnderWine() ? 8 : std::numeric_limits<std::size_t>::max();
}

// Starts all threads at once, but each waits for a free place before its body runs. The body must
// not throw, since an exception leaving a thread ends the program.
void SideBySide(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t running = 0;
  const std::size_t at_once = SensorsAtOnce();
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // i is copied because the loop goes on changing it; the other captures live until the joins
    // below.
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [&] { return running < at_once; });
        ++running;
      }
      // Runs without the lock, or the bodies would go one after another.
      body(i);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
      }
      // One finished body frees one place, so waking one waiter is enough.
      freed.notify_one();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Counts stamps only at the start of a line and compares the first with the last. From 23:59:58 to
// 00:00:03 is 3 - 86398 + 86400 = 5 seconds; a trace of a day or more cannot be told from a
// shorter one.
double TraceSpanSeconds(const std::string& trace) {
  static const std::regex kStamp("(?:^|\r\n)([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) ");
  std::vector<int> stamps;
  for (std::sregex_iterator it(trace.begin(), trace.end(), kStamp), end; it != end; ++it) {
    stamps.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]));
  }
  // -1 means no stamp at all, while a single stamp gives 0.
  if (stamps.empty()) return -1;
  // A run over midnight.
  return static_cast<double>((stamps.back() - stamps.front() + 86400) % 86400);
}

}  // namespace qzn::test
