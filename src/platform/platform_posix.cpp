/*
 * Answers the platform calls with POSIX system calls; on Windows the guard leaves nothing to
 * compile. Most functions stand alone and keep nothing between calls, reporting failure through
 * their result. Two parts change the process itself: PrepareStandardStreams its descriptors and
 * SIGPIPE, EndWatch the signal mask. EndWatch's constructor blocks the signals, threads started
 * afterwards inherit that mask, and Wait and Wake then meet through a State guarded by its mutex.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace qzn::platform {

char PathSeparator() {
  return '/';
}

const char* PluginLineEnd() {
  return "\n";
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  // A path longer than the buffer gives ERANGE and a retry at twice the size (4096, then 8192);
  // another error, such as a removed directory, gives an empty string.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// A file longer than max_bytes is cut there and still gives Ok. After Failed, text may hold the
// part read before the error.
FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& text,
                         int& error) {
  text.clear();
  struct stat info;
  // Never opened unless it is a regular file: opening a FIFO blocks.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::Missing;
  // The name may have changed since stat: O_NONBLOCK keeps a FIFO put there from blocking the
  // open, O_NOCTTY a terminal from becoming the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return FileRead::Failed;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {  // replaced meanwhile
    close(fd);
    return FileRead::Missing;
  }
  char buffer[4096];
  while (text.size() < max_bytes) {
    // With max_bytes 5000 the first read asks for 4096 bytes and, if that came in full, the next
    // for 904.
    const std::size_t want = std::min(sizeof buffer, max_bytes - text.size());
    const ssize_t got = read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      close(fd);
      return FileRead::Failed;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return FileRead::Ok;
}

std::FILE* CreateRegularFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  // Emptied only once the descriptor is known to be a regular file, hence ftruncate here and no
  // O_TRUNC in the open. O_NONBLOCK served the open alone and is taken off again.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours.
  if (file == nullptr) close(fd);
  return file;
}

void SleepMs(int milliseconds) {
  struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in rest, so the loop sleeps only the remainder.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

namespace {
// glibc's strerror_r returns the text, the XSI one a status: take either.
[[maybe_unused]] std::string StrerrorResult(const char* text, const char*) {
  return text;
}
[[maybe_unused]] std::string StrerrorResult(int status, const char* buffer) {
  return status == 0 ? std::string(buffer) : std::string();
}
}  // namespace

std::string ErrorText(int error) {
  char buffer[256] = "";
  // The return type of strerror_r picks the overload; an empty result falls back to the number.
  std::string text = StrerrorResult(strerror_r(error, buffer, sizeof buffer), buffer);
  return text.empty() ? "error " + std::to_string(error) : text;
}

TimeOfDay LocalTimeOfDay() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::tm LocalCalendarTime() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return local;
}

bool ReadableByOthers(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a"; "/x" keeps its slash and gives "/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::tm UtcCalendarTime() {
  time_t now = time(nullptr);
  struct tm utc = {};
  gmtime_r(&now, &utc);
  return utc;
}

bool PrepareStandardStreams() {
  bool stdout_open = true;
  // Upwards, because open returns the lowest free descriptor: with 0 and 1 closed, the first open
  // yields 0 and the second 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (fd == 1) stdout_open = false;
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return stdout_open;
}

// SIGTERM, SIGINT, SIGHUP (a closed terminal, a monitor that gives up) and
// SIGQUIT stay blocked in every thread of the process and are taken by Wait
// with sigtimedwait; Wake sends SIGUSR1 to the waiting thread.
struct EndWatch::State {
  sigset_t signals;
  sigset_t previous;
  std::mutex mutex;
  bool woken = false;
  bool waiting = false;
  pthread_t watcher;
};

EndWatch::EndWatch() : state_(new State) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGHUP);
  sigaddset(&state_->signals, SIGQUIT);
  sigaddset(&state_->signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
}

EndWatch::~EndWatch() {
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
  delete state_;
}

EndWatch::Outcome EndWatch::Wait(int timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->woken) return Outcome::Woken;
    // Set under the same lock as the woken check, so Wake either is seen here or finds a thread to
    // signal. A SIGUSR1 sent before sigtimedwait starts stays pending, being blocked.
    state_->watcher = pthread_self();
    state_->waiting = true;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Worked out anew each round, so a stray SIGUSR1 or an interruption does not lengthen the
    // limit.
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return Outcome::TimedOut;
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait = {static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    const int signal = sigtimedwait(&state_->signals, nullptr, &wait);
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT) {
      return Outcome::EndRequested;
    }
    if (signal == SIGUSR1) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->woken) return Outcome::Woken;
    }
  }
}

void EndWatch::Wake() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->woken = true;
  if (state_->waiting) pthread_kill(state_->watcher, SIGUSR1);
}

}  // namespace qzn::platform

#endif
