// What differs between Windows and POSIX, kept behind a few plain calls.
#pragma once

#include <string>

namespace qzn::platform {

// The directory separator used when a file name is joined to a directory.
char PathSeparator();

// The process's current directory, as the system reports it.
std::string CurrentDirectory();

// True when a file (not a directory) exists under the path.
bool FileExists(const std::string& path);

void SleepMs(int milliseconds);

// The system's text for an errno value; safe to call from any thread.
std::string ErrorText(int error);

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
TimeOfDay LocalTimeOfDay();

// Makes the standard streams safe to write the monitor's bytes to: binary
// mode on Windows (so CR LF stays CR LF), no SIGPIPE on POSIX (a closed pipe
// becomes a failed write), and descriptors 0-2 reopened on the null device
// when the monitor started us with one of them closed, so no socket can take
// their place. Returns false when standard output was closed at start: the
// monitor's document then has nowhere to go, and the first write fails.
bool PrepareStandardStreams();

}  // namespace qzn::platform
