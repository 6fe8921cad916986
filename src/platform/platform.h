// What differs between Windows and POSIX, kept behind a few plain calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qzn::platform {

// The directory separator used when a file name is joined to a directory.
char PathSeparator();

// The line end of a monitoring plugin's output: LF on POSIX, CR LF on Windows.
const char* PluginLineEnd();

// The IPv4 addresses of a host name (the system's resolver), in its order,
// each once; empty when it does not resolve, with the resolver's reason in
// error. With `within`, the caller waits at most that long: a resolver that
// has not answered by then gives "no answer from the name resolver within
// N ms" (the lookup is left to end alone; see util/call_within.h).
std::vector<std::string> ResolveIPv4(
    const std::string& name, std::string& error,
    std::optional<std::chrono::milliseconds> within = std::nullopt);

// True for a path that does not depend on the current directory: "/x" on
// POSIX; "C:\x", "\\server\share", "\x" on Windows.
bool IsAbsolutePath(const std::string& path);

// The process's current directory, as the system reports it.
std::string CurrentDirectory();

// Reads at most max_bytes of a regular file. Missing: nothing there, or not
// a regular file (a directory, a FIFO, a device, also behind a link), which
// is never opened; Failed: it could not be opened or read (error holds the
// errno value).
enum class FileRead { Ok, Missing, Failed };
FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& text,
                         int& error);

// Whether users other than the file's owner and group may read it (POSIX
// permissions; false on Windows, whose files carry access lists instead).
bool ReadableByOthers(const std::string& path);

// The directory part of a path ("" for a bare name).
std::string DirectoryOf(const std::string& path);

// Creates the file anew (or empties it) for binary writing; nullptr when that
// fails or when the name is anything but a regular file: a symbolic link (or
// a reparse point) is not followed, a FIFO or device is not written to.
std::FILE* CreateRegularFile(const std::string& path);

void SleepMs(int milliseconds);

// The system's text for an errno value; safe to call from any thread.
std::string ErrorText(int error);

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
TimeOfDay LocalTimeOfDay();
// This host's local date and time, to the second.
std::tm LocalCalendarTime();
// The same in UTC.
std::tm UtcCalendarTime();

// Makes the standard streams safe to write the monitor's bytes to: binary
// mode on Windows (so CR LF stays CR LF), no SIGPIPE on POSIX (a closed pipe
// becomes a failed write), and descriptors 0-2 reopened on the null device
// when the monitor started us with one of them closed, so no socket can take
// their place. Returns false when standard output was closed at start: the
// monitor's document then has nowhere to go, and the first write fails.
bool PrepareStandardStreams();

// Waits for the end of a run on a thread of its own: the time limit, a
// request to end the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break,
// closing the console), or Wake. Construct it on the main thread before any
// other thread starts: on POSIX it keeps those signals for Wait.
class EndWatch {
 public:
  enum class Outcome { Woken, TimedOut, EndRequested };
  EndWatch();
  ~EndWatch();
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // On the watching thread; returns at the first of the three.
  Outcome Wait(int timeout_ms);
  // From any other thread; a Wait that has not started yet returns at once.
  void Wake();

  struct State;

 private:
  State* state_;
};

}  // namespace qzn::platform
