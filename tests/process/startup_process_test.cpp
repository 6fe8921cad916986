// The start-up paths of the real executables: everything that happens before
// a controller is contacted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/formats.h"
#include "support/process.h"

namespace qzn::test {
namespace {

struct Flavour {
  const char* exe;
  bool xml;
};
const Flavour kFlavours[] = {{"qzn", true}, {"qzn-statistic", false}, {"qzn-context", false}};

// The "Message."/"Statistic." flavour tells its monitor of a failure with an
// Error pair and exit status 1 (Down).
bool Sam(const Flavour& flavour) {
  return std::string(flavour.exe) == "qzn-statistic";
}
int FailureStatus(const Flavour& flavour) {
  return Sam(flavour) ? 1 : 0;
}

std::string StartupError(const Flavour& flavour, const std::string& message) {
  if (Sam(flavour)) {
    return message + "\r\nMessage.Error: " + message + "\r\nStatistic.Error: 1\r\n";
  }
  if (!flavour.xml) return message + "\r\n";
  return "<Prtg>\r\n\r\n<Error>1</Error>\r\n<Text>" + message + "</Text>\r\n\r\n</Prtg>\r\n";
}

ProcessResult RunFlavour(const Flavour& flavour, const TempDir& dir,
                         const std::vector<std::string>& args) {
  ProcessOptions options;
  options.cwd = dir.path();
  return RunProcess(SensorPath(flavour.exe), args, options);
}

TEST(Startup, MissingProfileIsReportedInEachFlavour) {
  TempDir dir;
  mkdir(dir.File("Dir.Prf").c_str(), 0755);
  const std::string home = AsSeenBySensor(dir.path()) + SensorSeparator();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, home},
      {{"Nope.Prf", "LED-States", "#1"}, home + "Nope.Prf"},
      {{"Dir.Prf", "LED-States", "#1"}, home + "Dir.Prf"},
      {{" Spaced.Prf", "LED-States"}, home + " Spaced.Prf"},
  };
  for (const Flavour& flavour : kFlavours) {
    for (const auto& [args, path] : cases) {
      const ProcessResult r = RunFlavour(flavour, dir, args);
      EXPECT_EQ(r.out, StartupError(flavour, "Error 1006: Profile " + path + " missing..."))
          << flavour.exe;
      EXPECT_EQ(r.exit_status, FailureStatus(flavour));
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(dir.Exists("Profiler.Trc"));
}

TEST(Startup, IncompleteProfileIsReportedAndNoTraceIsOpened) {
  TempDir dir;
  const std::vector<std::string> profiles = {
      "",
      "SPS-Rack...: 0\r\nSPS-Slot...: 2\r\n",
      "IP-Addr....: 10.0.0.5\r\nSPS-Slot...: 2\r\n",
      "IP-Addr....: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: \r\n",
      "IP-Addr....: 10.0.0.5\nSPS-Rack...: 0\nSPS-Slot...: 2\nIP-Addr....: \n",
  };
  for (const Flavour& flavour : kFlavours) {
    for (const std::string& profile : profiles) {
      dir.Write("Profiler.Prf", profile);
      const ProcessResult r = RunFlavour(flavour, dir, {"Profiler.Prf", "LED-States", "#1"});
      EXPECT_EQ(r.out, StartupError(flavour, "Error 1007: Profile Parameters invalid..."))
          << flavour.exe << " " << profile;
      EXPECT_EQ(r.exit_status, FailureStatus(flavour));
    }
  }
  EXPECT_FALSE(dir.Exists("Profiler.Trc"));
}

TEST(Startup, NagiosPluginSaysUnknownWithTheReason) {
  TempDir dir;
  const std::string end = UnderWine() ? "\r\n" : "\n";
  const ProcessResult missing = RunFlavour({"qzn-nagios", false}, dir, {"Nope.Prf", "LED-States"});
  EXPECT_EQ(missing.out, "S7 UNKNOWN - Error 1006: Profile " + AsSeenBySensor(dir.path()) +
                             SensorSeparator() + "Nope.Prf missing..." + end);
  EXPECT_EQ(missing.exit_status, 3);
  // A rack that is no number: the status line says why, as stderr does.
  dir.Write("P.Prf", "IP-Addr....: 127.0.0.1\r\nSPS-Rack...: x\r\nSPS-Slot...: 2\r\n");
  const ProcessResult rack = RunFlavour({"qzn-nagios", false}, dir, {"P.Prf", "LED-States"});
  EXPECT_EQ(rack.out, "S7 UNKNOWN - SPS-Rack...: line 2: 'x' is not a valid integer value" + end);
  EXPECT_EQ(rack.exit_status, 3);
  EXPECT_NE(rack.err.find("'x'"), std::string::npos);
}

// --help and --version alone: the usage or the version on standard output,
// in the flavour's line ends; a plugin exits with UNKNOWN, as monitoring
// plugins do, the others with 0. With other arguments they are no option.
TEST(Startup, HelpAndVersionOfEveryProgram) {
  TempDir dir;
  for (const OutputFlavour flavour : {
#define QZN_FORMAT(name, ...) OutputFlavour::name,
#include "report/formats.def"
#undef QZN_FORMAT
       }) {
    const char* exe = FormatOf(flavour).program;
    SCOPED_TRACE(exe);
    const bool plugin = FormatOf(flavour).convention == ExitConvention::PluginState;
    // The formats on the platform's line ends answer on them too (the
    // plugin's under wine as Windows writes them).
    const std::string end = PlatformLineEnds(flavour) && !UnderWine() ? "\n" : "\r\n";
    for (const char* option : {"--help", "-h"}) {
      const ProcessResult r = RunFlavour({exe, false}, dir, {option});
      EXPECT_EQ(r.exit_status, plugin ? 3 : 0);
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + exe + " PROFILE KEYWORD", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Health" ), std::string::npos);
      EXPECT_NE(r.out.find("Exit status" + end), std::string::npos);
      EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
      if (end == "\r\n") {
        EXPECT_EQ(r.out.find("\r\r"), std::string::npos);
      }
    }
    for (const char* option : {"--version", "-V"}) {
      const ProcessResult r = RunFlavour({exe, false}, dir, {option});
      EXPECT_EQ(r.exit_status, plugin ? 3 : 0);
      EXPECT_EQ(r.out, std::string(exe) + " 3.2 (18.01.22), Snap7 of node-snap7 1.0.9 with QZN's "
                                           "patches" + end);
    }
    // Not alone: the profile is looked for as always; the plugin takes it
    // as its option among others, as plugins do.
    const ProcessResult both = RunFlavour({exe, false}, dir, {"--help", "LED-States"});
    if (plugin) {
      EXPECT_EQ(both.exit_status, 3);
      EXPECT_EQ(both.out.rfind("Usage: qzn-nagios PROFILE KEYWORD", 0), 0u) << both.out;
    } else {
      EXPECT_NE(both.out.find("--help missing..."), std::string::npos) << both.out;
    }
  }
}

// A profile that is not complete: the message of every flavour stays as it
// is, and what is wrong (which key, which line) goes to stderr and to the
// plugin's status line.
TEST(Startup, ProfileProblemsNameTheKeyAndTheLine) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"IP-Addr: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n",
       "IP-Addr....: missing; line 1 'IP-Addr: 10.0.0.5' is no key (keys are 13 characters "
       "wide and case-sensitive: 'IP-Addr....: ')"},
      {"ip-addr....: 10.0.0.5\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n",
       "IP-Addr....: missing; line 1 'ip-addr....: 10.0.0.5' is no key (keys are 13 characters "
       "wide and case-sensitive: 'IP-Addr....: ')"},
      {"IP-Addr....: 10.0.0.5\r\nSPS-Slot...: 2\r\n", "SPS-Rack...: missing"},
      {"IP-Addr....: 10.0.0.5\r\nSPS-Rack...: \r\nSPS-Slot...: 2\r\n",
       "SPS-Rack...: line 2: empty"},
      {"", "the file is empty"},
  };
  const std::string end = UnderWine() ? "\r\n" : "\n";
  for (const auto& [profile, problem] : cases) {
    dir.Write("P.Prf", profile);
    const ProcessResult plugin = RunFlavour({"qzn-nagios", false}, dir, {"P.Prf", "LED-States"});
    EXPECT_EQ(plugin.out, "S7 UNKNOWN - Error 1007: Profile Parameters invalid... " +
                              std::string(problem) + end);
    EXPECT_EQ(plugin.exit_status, 3);
    const ProcessResult prtg = RunFlavour(kFlavours[0], dir, {"P.Prf", "LED-States"});
    EXPECT_EQ(prtg.out, StartupError(kFlavours[0], "Error 1007: Profile Parameters invalid..."));
    EXPECT_NE(prtg.err.find(problem), std::string::npos) << prtg.err;
  }
}

// The run ends with status 1 and the reason on stderr; the monitor gets the
// flavour's error document with it, in every flavour.
TEST(Startup, RackOrSlotThatIsNoNumberEndsWithStatusOne) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"IP-Addr....: 127.0.0.1\r\nSPS-Rack...: 0 \r\nSPS-Slot...: 2\r\n",
       "SPS-Rack...: line 2: '0 ' is not a valid integer value"},
      {"IP-Addr....: 127.0.0.1\r\nSPS-Rack...: 0\r\nSPS-Slot...: two\r\n",
       "SPS-Slot...: line 3: 'two' is not a valid integer value"},
  };
  for (const auto& [profile, message] : cases) {
    dir.Write("Profiler.Prf", profile);
    for (const Flavour& flavour : kFlavours) {
      SCOPED_TRACE(flavour.exe);
      const ProcessResult r = RunFlavour(flavour, dir, {"Profiler.Prf", "LED-States", "#1"});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, StartupError(flavour, message));
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - 2), "\r\n");
      EXPECT_FALSE(dir.Exists("Profiler.Trc"));
    }
  }
}

TEST(Startup, RackGivenInHexIsAccepted) {
  TempDir dir;
  // A loopback address nobody listens on: the run gets as far as
  // the connection, proving the profile was taken.
  dir.Write("P.Prf", "IP-Addr....: " + UniqueLoopback(3) +
                         "\r\nSPS-Rack...: $0\r\nSPS-Slot...: 0x2\r\n"
                         "SPS-Type...: LOGO!\r\n");
  const ProcessResult r = RunFlavour(kFlavours[2], dir, {"P.Prf", "LED-States", "Profiler.Prf"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(dir.Read("Profiler.Trc").find("QZN IP=" + UniqueLoopback(3) + ",SPS=LOGO!\r\n"),
            std::string::npos);
}

TEST(Startup, TraceFileThatCannotBeCreatedIsTheOnlyOutput) {
  TempDir dir;
  dir.Write("Profiler.Prf", "IP-Addr....: 127.0.0.1\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n");
  mkdir(dir.File("Profiler.Trc").c_str(), 0755);  // a directory in the trace file's place
  for (const Flavour& flavour : kFlavours) {
    const ProcessResult r = RunFlavour(flavour, dir, {"Profiler.Prf", "LED-States", "#1"});
    EXPECT_EQ(r.out, Sam(flavour) ? StartupError(flavour, "* Trace-File failed...")
                                  : "* Trace-File failed...\r\n")
        << flavour.exe;
    EXPECT_EQ(r.exit_status, FailureStatus(flavour));
    EXPECT_GE(r.seconds, 0.95);
    EXPECT_LT(r.seconds, 3.0);
  }
  // The plugin says which file and why.
  const ProcessResult plugin =
      RunFlavour({"qzn-nagios", false}, dir, {"Profiler.Prf", "LED-States", "#1"});
  EXPECT_EQ(plugin.exit_status, 3);
  EXPECT_EQ(plugin.out.rfind("S7 UNKNOWN - * Trace-File failed... " + AsSeenBySensor(dir.path()) +
                                 SensorSeparator() + "Profiler.Trc: ",
                             0),
            0u)
      << plugin.out;
}

TEST(Startup, TraceFileThatCannotBeWrittenEndsWithStatusOne) {
  if (UnderWine()) GTEST_SKIP() << "resource limits of a Linux process";
  TempDir dir;
  dir.Write("Profiler.Prf",
            "IP-Addr....: " + UniqueLoopback(3) + "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n");
  ProcessOptions full;  // a full disk: the first trace line fails, before the document
  full.cwd = dir.path();
  full.file_size_limit = 0;
  const ProcessResult r = RunProcess(SensorPath("qzn"), {"Profiler.Prf", "LED-States", "#1"}, full);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.signal, 0);
  // The monitor gets the error document, as for any failure.
  EXPECT_EQ(r.out.rfind("<Prtg>\r\n\r\n<Error>1</Error>\r\n<Text>write to trace file ", 0), 0u)
      << r.out;
  EXPECT_NE(r.err.find("trace file"), std::string::npos) << r.err;
}

TEST(Startup, FilesThatAreNotRegularFilesAreNeverOpened) {
  if (UnderWine()) GTEST_SKIP() << "FIFOs and symbolic links of Linux";
  TempDir dir;
  const std::string profile =
      "IP-Addr....: " + UniqueLoopback(3) + "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\n";
  // A FIFO or a link to an endless device as the profile: missing, at once.
  ASSERT_EQ(mkfifo(dir.File("Fifo.Prf").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("Zero.Prf").c_str()), 0);
  for (const char* name : {"Fifo.Prf", "Zero.Prf"}) {
    const ProcessResult r = RunFlavour(kFlavours[2], dir, {name, "LED-States", "#1"});
    EXPECT_EQ(r.out,
              "Error 1006: Profile " + AsSeenBySensor(dir.path()) + "/" + name + " missing...\r\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_LT(r.seconds, 2.0);
  }
  // A FIFO, or a link to another file, in the trace file's place: the trace
  // cannot be created, and the file the link names stays as it was.
  dir.Write("Profiler.Prf", profile);
  dir.Write("Victim.txt", "precious\n");
  for (const bool fifo : {true, false}) {
    unlink(dir.File("Profiler.Trc").c_str());
    ASSERT_EQ(fifo ? mkfifo(dir.File("Profiler.Trc").c_str(), 0644)
                   : symlink(dir.File("Victim.txt").c_str(), dir.File("Profiler.Trc").c_str()),
              0);
    const ProcessResult r = RunFlavour(kFlavours[0], dir, {"Profiler.Prf", "LED-States", "#1"});
    EXPECT_EQ(r.out, "* Trace-File failed...\r\n") << fifo;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_LT(r.seconds, 3.0);
  }
  EXPECT_EQ(dir.Read("Victim.txt"), "precious\n");
}

TEST(Startup, HugeProfileIsReadOnlyAsFarAsAProfileGoes) {
  if (UnderWine()) GTEST_SKIP() << "resource limits of a Linux process";
  TempDir dir;
  {
    // The keys, then 100 MB on one line; freed before the run, whose peak
    // memory counts from the fork.
    std::string profile = "IP-Addr....: 127.0.0.1\r\nSPS-Rack...: x\r\nSPS-Slot...: 2\r\n";
    profile.append(100u << 20, 'x');
    dir.Write("Huge.Prf", profile);
  }
  dir.Write("Small.Prf", "IP-Addr....: 127.0.0.1\r\nSPS-Rack...: x\r\nSPS-Slot...: 2\r\n");
  ProcessOptions options;
  options.cwd = dir.path();
  const ProcessResult r = RunProcess(SensorPath("qzn"), {"Huge.Prf", "LED-States", "#1"}, options);
  // The rack "x" ends the run after the profile was read.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("'x' is not a valid integer value"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 2.0);
  // Peak memory counts from the fork (a sanitizer build's test process is
  // large): compare with the same run on a small profile.
  const ProcessResult small =
      RunProcess(SensorPath("qzn"), {"Small.Prf", "LED-States", "#1"}, options);
  EXPECT_LT(r.max_rss_kib, small.max_rss_kib + 20 * 1024) << "the whole profile was read";
}

TEST(Startup, ClosedOrBrokenStandardOutputEndsWithStatusOneNotASignal) {
  if (UnderWine()) GTEST_SKIP() << "descriptors and signals of a Linux process";
  TempDir dir;
  dir.Write("Profiler.Prf", "IP-Addr....: 127.0.0.1\r\n");  // incomplete: output at once
  ProcessOptions closed;
  closed.cwd = dir.path();
  closed.close_stdout = true;
  ProcessOptions broken;
  broken.cwd = dir.path();
  broken.stdout_reader_closes = true;
  ProcessOptions full;
  full.cwd = dir.path();
  full.stdout_path = "/dev/full";
  for (const ProcessOptions& options : {closed, broken, full}) {
    const ProcessResult r = RunProcess(SensorPath("qzn"), {"Profiler.Prf", "x", "y"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qzn::test
