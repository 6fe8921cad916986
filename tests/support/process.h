// Running the real executables as processes, and a temporary directory for
// each run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qzn::test {

// The directory that holds the built executables.
std::string BinDir();

// The simulated controller: this build's, or the one QZN_PLCSIM names (the
// Snap7 server has races of its own that a ThreadSanitizer build of it would
// report; it is the peer, not what is tested).
std::string SimulatorPath();

// The sensor executables are the Windows ones, run under wine, when the
// environment names their directory in QZN_WINE_BIN_DIR; the peers stay
// native.
bool UnderWine();
// The command of a sensor executable ("qzn", "qzn-context", ...).
std::string SensorPath(const std::string& name);
// A directory as the sensor sees it: Z:\... under wine.
std::string AsSeenBySensor(const std::string& path);
// The separator the sensor puts between directory and file.
std::string SensorSeparator();

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when not exited normally
  int signal = 0;        // the signal that ended it, 0 for none
  double seconds = 0;
  long max_rss_kib = 0;  // peak resident memory of the process
};

struct ProcessOptions {
  std::string cwd;
  double timeout_seconds = 60;
  bool close_stdout = false;          // start with descriptor 1 closed
  std::string stdout_path;            // write stdout to this file instead of a pipe
  bool stdout_reader_closes = false;  // the read end of stdout is closed at once
  long file_size_limit = -1;          // RLIMIT_FSIZE in bytes (a full disk); SIGXFSZ ignored
  double terminate_after = -1;        // send terminate_signal after this many seconds
  int terminate_signal = 15;          // SIGTERM
  // With terminate_after: the signal waits until this holds too (the
  // process has reached the step the test means to interrupt; a process
  // that starts slowly, as under sanitizers on a busy machine, would
  // otherwise get the signal before it handles signals at all).
  std::function<bool()> terminate_when;
};

ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// A process that runs beside the test until the object goes (SIGTERM).
class BackgroundProcess {
 public:
  // Starts it and waits until its stdout shows a line containing ready_text;
  // ok() is false when it ended or did not get ready in time.
  BackgroundProcess(const std::string& exe, const std::vector<std::string>& args,
                    const std::string& ready_text, double timeout_seconds = 10);
  ~BackgroundProcess();
  bool ok() const { return ready_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool ready_ = false;
  std::string output_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// Runs body(0) to body(count - 1), each in a thread of its own, and waits
// for all of them: cases that wait on peers and timeouts side by side. At
// most SensorsAtOnce() bodies run at a time: natively all of them; under
// wine fewer, since dozens of Windows processes starting at once on a small
// machine spend many seconds in wine's start-up before the program itself
// runs.
void SideBySide(std::size_t count, const std::function<void(std::size_t)>& body);
std::size_t SensorsAtOnce();

// What a one-shot run promises its monitor: one document within the run
// limit (25 s) and the bound for closing it (2 s), counted from the
// program's start.
constexpr double kRunPromiseSeconds = 25 + 2;
// Room on a busy machine (ctest -j2, dozens of runs at once) between the
// fork and the program's start, and after its end. Under the sanitizers a
// program also maps its shadow memory before it starts and LeakSanitizer
// walks the heap after it ends: with dozens of runs at once on two cores
// that alone took 3.7 s. The program's own time is bounded by its trace's
// stamps (TraceSpanSeconds) without this room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kBusyMachineSeconds = 10;
#else
constexpr double kBusyMachineSeconds = 3;
#endif
// The seconds between the first and the last stamp of a trace file: the
// program's own time, without a start-up before it (wine's); -1 without
// stamps. Stamps have whole seconds: the span may be up to 1 s short.
double TraceSpanSeconds(const std::string& trace);

// A loopback address of this test process's own (from its PID), so tests
// running side by side never share one; slot (0 to 253) tells apart several
// peers of one test.
std::string UniqueLoopback(int slot = 0);

// Text lines of a trace file without their "hh:mm:ss " stamps; the stamps
// are checked for their form.
std::vector<std::string> TraceTexts(const std::string& trace);

}  // namespace qzn::test
