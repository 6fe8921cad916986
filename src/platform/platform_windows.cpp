/*
 * Implements the platform layer on the Win32 API and the C runtime: paths, reading and creating
 * regular files, clocks, error texts, standard streams and the watch for the console's end events.
 * File functions work on a raw handle, which they close themselves on failure; on success the
 * created file's handle passes to a C stream. An EndWatch shares its State with the console
 * handler through g_watched, since the system's callback takes no context pointer. Handler and
 * Wake set flags under the mutex, and Wait reads them.
 */
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace qzn::platform {

char PathSeparator() {
  return '\\';
}

const char* PluginLineEnd() {
  return "\r\n";
}

// A drive counts only with a separator after the colon: "C:\x" and "C:/x" are absolute, while
// "C:x" depends on the drive's current directory and is not. A leading separator alone is enough,
// which also covers "\\server\share".
bool IsAbsolutePath(const std::string& path) {
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string CurrentDirectory() {
  // Asked with no buffer, the call returns the size needed including the terminating NUL; the
  // second call returns the length without it, so that is the string's length.
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(size + 1);
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  return std::string(buffer.data(), length);
}

namespace {
int ErrnoOf(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
}
}  // namespace

// Missing covers both no such path and anything that is not a regular file, and leaves error
// untouched; only Failed sets it. A file longer than max_bytes is cut there and still reported as
// Ok.
FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& text,
                         int& error) {
  text.clear();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return FileRead::Missing;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The last error is taken at once, before another system call can replace it; the read failure
    // below likewise takes it before CloseHandle.
    error = ErrnoOf(GetLastError());
    return FileRead::Failed;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {  // a pipe, a console, a device
    CloseHandle(file);
    return FileRead::Missing;
  }
  char buffer[4096];
  while (text.size() < max_bytes) {
    // The last request shrinks to what the limit leaves: with max_bytes 5000 the requests are 4096
    // and then 904 bytes, provided the first one is filled.
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - text.size()));
    DWORD got = 0;
    if (!ReadFile(file, buffer, want, &got, nullptr)) {
      error = ErrnoOf(GetLastError());
      CloseHandle(file);
      return FileRead::Failed;
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    text.append(buffer, got);
  }
  CloseHandle(file);
  return FileRead::Ok;
}

std::FILE* CreateRegularFile(const std::string& path) {
  // The reparse point itself is opened, never what it points to.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  // OPEN_ALWAYS keeps an existing file's content, so nothing is lost until these checks have
  // passed. SetEndOfFile comes last and, with the file pointer still at 0, empties the file.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !SetEndOfFile(file)) {
    CloseHandle(file);
    return nullptr;
  }
  // On success the descriptor owns the handle, and later the stream owns the descriptor. From here
  // on a failure is cleaned up with _close alone; a CloseHandle as well would close the handle
  // twice.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

void SleepMs(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

std::string ErrorText(int error) {
  char buffer[256] = "";
  // An empty text counts as a failure too, so the caller gets at least the number, as in "error
  // 42".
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

namespace {

// std::tm counts years from 1900 and months from 0: January 2024 becomes tm_year 124 and tm_mon 0.
// Weekday, day of the year and the daylight saving flag stay zero and are not to be relied on.
std::tm CalendarTimeOf(const SYSTEMTIME& at) {
  std::tm time = {};
  time.tm_year = at.wYear - 1900;
  time.tm_mon = at.wMonth - 1;
  time.tm_mday = at.wDay;
  time.tm_hour = at.wHour;
  time.tm_min = at.wMinute;
  time.tm_sec = at.wSecond;
  return time;
}

}  // namespace

std::tm LocalCalendarTime() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return CalendarTimeOf(local);
}

bool ReadableByOthers(const std::string&) { return false; }

// The separator itself is dropped: "C:\plc\run.cfg" gives "C:\plc". A bare file name gives an
// empty string.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::tm UtcCalendarTime() {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  return CalendarTimeOf(utc);
}

bool PrepareStandardStreams() {
  // A process without a console may have no descriptor behind stdout; the descriptor is tested
  // first so that _get_osfhandle is not asked about a negative one.
  const bool stdout_open = _fileno(stdout) >= 0 && _get_osfhandle(_fileno(stdout)) != -1;
  // Binary mode keeps the runtime from turning each "\n" written into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return stdout_open;
}

// The console's end events arrive on a thread of their own: they wake the
// watch like Wake does.
struct EndWatch::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  bool end_requested = false;
};

namespace {
std::atomic<EndWatch::State*> g_watched{nullptr};

// The kind of event is ignored: Ctrl+C, a closed window and a shutdown all request the end.
// Without a watch, FALSE passes the event on to the next handler.
BOOL WINAPI OnConsoleEvent(DWORD) {
  EndWatch::State* state = g_watched.load();
  if (state == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->end_requested = true;
  }
  state->changed.notify_all();
  // The watch ends the process; returning would let the system end it first.
  Sleep(10000);
  return TRUE;
}
}  // namespace

EndWatch::EndWatch() : state_(new State) {
  // The state is published before the handler is registered, so the first event already finds it.
  // There is one slot for the whole process: a second watch would take the events from the first.
  g_watched.store(state_);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

EndWatch::~EndWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_watched.store(nullptr);
  delete state_;
}

// The predicate is tested before sleeping, so a Wake or an end event that came earlier is not
// lost. Neither flag is ever cleared: once one is set, later calls return at once. The end request
// wins when both are set.
EndWatch::Outcome EndWatch::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return state_->woken || state_->end_requested; });
  if (state_->end_requested) return Outcome::EndRequested;
  return state_->woken ? Outcome::Woken : Outcome::TimedOut;
}

void EndWatch::Wake() {
  {
    // Changing the flag under the mutex keeps it from slipping in between a waiter's test and its
    // sleep, where the notification would be missed.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->woken = true;
  }
  state_->changed.notify_all();
}

}  // namespace qzn::platform

#endif
