#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace qzn::platform {

char PathSeparator() {
  return '\\';
}

std::string CurrentDirectory() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(size + 1);
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  return std::string(buffer.data(), length);
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void SleepMs(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

std::string ErrorText(int error) {
  char buffer[256] = "";
  if (strerror_s(buffer, sizeof buffer, error) != 0 || buffer[0] == '\0') {
    return "error " + std::to_string(error);
  }
  return buffer;
}

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return {local.wHour, local.wMinute, local.wSecond};
}

bool PrepareStandardStreams() {
  const bool stdout_open = _fileno(stdout) >= 0 && _get_osfhandle(_fileno(stdout)) != -1;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return stdout_open;
}

}  // namespace qzn::platform

#endif
