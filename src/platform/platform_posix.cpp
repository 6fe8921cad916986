#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace qzn::platform {

char PathSeparator() {
  return '/';
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void SleepMs(int milliseconds) {
  struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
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
  std::string text = StrerrorResult(strerror_r(error, buffer, sizeof buffer), buffer);
  return text.empty() ? "error " + std::to_string(error) : text;
}

TimeOfDay LocalTimeOfDay() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

bool PrepareStandardStreams() {
  bool stdout_open = true;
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

}  // namespace qzn::platform

#endif
