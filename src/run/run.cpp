#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "plc/connection.h"
#include "report/trace.h"
#include "run/command_line.h"
#include "run/profile.h"
#include "run/run_deadline.h"
#include "szl/known_lists.h"
#include "szl/walk.h"
#include "util/convert.h"
#include "util/text.h"
#include "util/version.h"

namespace qzn {

namespace {

constexpr int kTraceFailedWaitMs = 1000;

// What the run sequence works with once the document is open.
struct Session {
  const Request& request;
  TraceLog& trace;
  MonitorOutput& output;
  TS7Client& client;
  bool errors_reported = false;  // an error entry was written: no summary
  std::string findings;          // joined to the summary text
  std::set<std::string> channel_names;  // each channel name once per run
};

// A failed call's error entry (unless "Scn=" keeps failures in the trace).
void ReportFailure(Session& session, const CallResult& result, Failure kind) {
  if (session.request.trace_only_failures) {
    session.output.NoteTracedFailure(result.ReportText());
    return;
  }
  session.output.ReportRunError(result.ReportText(), kind);
  session.errors_reported = true;
}

// The one way a judged library result is reported: the trace line, and for
// a failure the error entry. True when the call succeeded.
bool Report(Session& session, const CallResult& result, Failure kind) {
  session.trace.Trace(result.TraceLine());
  if (!result.ok()) ReportFailure(session, result, kind);
  return result.ok();
}

// A channel name not used before in the run: a repeated one (a redundant
// system answers a record per CPU) gets " 2", " 3"... Monitors key their
// channels by name, and two of one name would be merged or break graphs.
std::string UniqueChannelName(Session& session, const std::string& name) {
  if (name.empty()) return name;  // the output numbers unnamed channels itself
  std::string unique = name;
  for (int n = 2; !session.channel_names.insert(unique).second; ++n) {
    unique = name + " " + std::to_string(n);
  }
  return unique;
}

// The items of a walk of the list read by `what` into the trace and the
// document, one write each, as the walk makes them.
class Replay : public WalkSink {
 public:
  Replay(Session& session, std::string what) : session_(session), what_(std::move(what)) {}
  void Take(WalkItem item) override {
    switch (item.kind) {
      case WalkItem::Kind::Trace:
        session_.trace.Trace(item.text);
        break;
      case WalkItem::Kind::Channel:
        item.channel.name = UniqueChannelName(session_, item.channel.name);
        session_.output.EmitChannel(item.channel);
        break;
      case WalkItem::Kind::Finding:
        session_.findings += (session_.findings.empty() ? "" : ", ") + item.text;
        break;
      case WalkItem::Kind::NoData: {
        // Not a failed call: also with "Scn=" the monitor is told.
        const CallResult result{what_, -1, "no data (" + item.text + ")"};
        session_.trace.Trace(result.TraceLine());
        session_.output.ReportRunError(result.ReportText(), Failure::NoData);
        session_.errors_reported = true;
        break;
      }
    }
  }

 private:
  Session& session_;
  std::string what_;
};

// One list read and walked by the rows of the known-list table in lists;
// the read's result is traced, and reported when report_failure is set.
CallResult ReadAndWalk(Session& session, RunStep& step, std::int32_t id, ListSet lists,
                       const std::string& selector, const std::optional<std::tm>& clock,
                       bool report_failure) {
  const Request& request = session.request;
  step.Set("Read SZL - Id=" + std::to_string(id) + ", Idx=0");
  SzlReply reply;
  ReadSzl(session.client, id, 0, reply);
  session.trace.Trace(reply.result.TraceLine());
  if (!reply.result.ok()) {
    if (report_failure) ReportFailure(session, reply.result, Failure::NoData);
    return reply.result;
  }
  step.Set("Record walk - Id=" + std::to_string(id));
  WalkOptions options;
  options.id = static_cast<std::uint16_t>(id);
  options.lists = lists;
  options.analyse = request.analyse;
  options.trace = session.trace.on();
  options.selector = selector;
  options.clock = clock;
  Replay replay(session, reply.result.what);
  WalkReply(reply.bytes.data(), reply.count, options, replay);
  return reply.result;
}

// The health run: its lists in turn on one connection. A list the controller
// refuses (its own answer that the list does not exist) is left out, the
// trace says which and why; only when every list is refused are the
// refusals reported. Any other failure (a timeout, a lost connection, a
// malformed answer) fails the health run at once: a list that was not read
// must not pass for a healthy one.
void Health(Session& session, RunStep& step, const std::optional<std::tm>& clock) {
  std::vector<CallResult> refused;
  std::size_t row = 0;
  std::size_t lists = 0;
  for (const KnownList& list : KnownLists()) {
    const ListSet bit = ListSet{1} << row++;
    if (!(HealthLists() & bit)) continue;
    ++lists;
    CallResult result =
        ReadAndWalk(session, step, list.id, bit, session.request.Selector, clock, false);
    if (result.ok()) continue;
    if (!result.refused()) {
      ReportFailure(session, result, Failure::NoData);
      return;
    }
    refused.push_back(std::move(result));
  }
  if (refused.size() == lists) {
    for (const CallResult& result : refused) ReportFailure(session, result, Failure::NoData);
  }
}

// A fatal error inside the document: close it with the error, release the
// client and the trace. Nothing is written after it.
void AbortRun(Session& session, const std::string& message) {
  session.trace.Trace("SPS " + message);
  session.output.WriteAbortEntry(message);
  DisconnectPlc(session.client);
  session.trace.Trace("SPS Ending Connection...");
  session.client.Free();
  session.trace.Close();
}

// Ends a run that is cut short, on the deadline's own thread while the run
// itself may be blocked anywhere: the document closed with the error, the
// trace told, the process ended.
[[noreturn]] void EndCutShort(const std::string& what, const std::string& error, Failure kind,
                              MonitorOutput& output, TraceLog& trace) {
  int status = 1;
  try {
    if (output.EndWithError(what + ": " + error, true, kind)) {
      status = output.ExitStatus();
      SetBoundedEndStatus(status);
    }
    trace.Trace("SPS " + what + " --> " + error);
    trace.Trace("SPS Ending Connection...");
    trace.Close();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qzn: %s\r\n", failure.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (kind == Failure::Ended) {
    std::fprintf(stderr, "qzn: %s\r\n", error.c_str());
    std::fflush(stderr);
  }
  std::_Exit(status);
}

// Connected: the clock, the list, the summary, the disconnect. False when
// the run was aborted (document, client and trace then closed).
bool Measure(Session& session, const ConnectionSettings& settings, const std::string& description,
             RunStep& step) {
  const Request& request = session.request;
  std::optional<std::tm> clock;
  if (!settings.logo()) {
    step.Set("Date/Time");
    if (!ReadPlcClock(session.client, session.trace, clock)) {
      AbortRun(session, "Error 1008: SPS Date/Time failed...");
      return false;
    }
  }
  if (request.szl.bad_number) throw NotANumber(*request.szl.bad_number);
  // A run that reads no list the sensor decodes gives no channel: the
  // flavours that judge say why instead of OK.
  session.output.SetEmptyRunReason(request.lists == 0 && !request.health && !request.analyse
                                       ? "no list keyword on the command line"
                                       : "the controller's answer held no record");
  std::string selector = request.Selector;
  if (request.health) {
    Health(session, step, clock);
  } else {
    if (request.analyse) selector = AnalyseSelector(request.szl.id, selector);
    const std::int32_t id = request.szl.id;
    if (id < 0 || id > 0xFFFF) {
      // No list has such an ID: reading one would ask for another.
      Report(session,
             CallResult{request.Selector, -1,
                        "SPS SZL ID " + std::to_string(id) + " is outside 0 to 65535"},
             Failure::NoData);
    } else {
      ReadAndWalk(session, step, id, request.lists, selector, clock, true);
    }
  }
  if (!session.errors_reported) {
    session.output.WriteSummary("(SPS) " + description + ": " + selector +
                                (session.findings.empty() ? "" : " " + session.findings));
  }
  step.Set("Disconnect");
  DisconnectPlc(session.client);
  return true;
}

// How to reach the controller: the profile's values, rack and slot converted
// (a text that is no number ends the process).
ConnectionSettings SettingsOf(const PlcProfile& profile) {
  ConnectionSettings settings;
  settings.address = profile.IpAddress;
  settings.rack = TextToIntOrFail(profile.RackText);
  settings.slot = TextToIntOrFail(profile.SlotText);
  settings.plc_type = profile.PlcType;
  settings.local_tsap_text = profile.LocalTsapText;
  settings.remote_tsap_text = profile.RemoteTsapText;
  settings.connection_type = profile.ConnectionType;
  return settings;
}

}  // namespace

namespace {

// The run sequence from the profile to the freed client.
void Sequence(const Request& request, const std::string& home_dir, MonitorOutput& output,
              TraceLog& trace, RunStep& step, const Snap7Api& api) {
  if (request.threshold_error && output.JudgesThresholds()) {
    output.ReportStartupError(*request.threshold_error);
    return;
  }
  // An absolute path is used as given; a name is looked up in the home
  // directory.
  const std::string profile_path =
      platform::IsAbsolutePath(request.profile_argument)
          ? request.profile_argument
          : home_dir + platform::PathSeparator() + request.profile_argument;
  PlcProfile profile;
  if (!ReadProfileFile(profile, profile_path)) {
    output.ReportStartupError("Error 1006: Profile " + profile_path + " missing...");
    return;
  }
  NormalisePlcType(profile);
  if (!ProfileComplete(profile)) {
    output.ReportStartupError("Error 1007: Profile Parameters invalid...");
    return;
  }
  ConnectionSettings settings = SettingsOf(profile);
  if (request.host) {
    settings.address = *request.host;
    settings.address_origin = "Host=";
  }

  step.Set("Trace-File");
  if (request.trace && !trace.Open(TraceFilePath(home_dir))) {
    output.ReportTraceFailed();
    platform::SleepMs(kTraceFailedWaitMs);
    return;
  }
  trace.Trace("QZN " + request.SensorName + " Ver " + kVersion + " / " + kVersionDate);
  trace.Trace("QZN Params: " + ParamTraceText(request.ParamLine, profile.ProfileName));
  trace.Trace("QZN IP=" + profile.IpAddress + ",SPS=" + profile.PlcType);
  trace.Trace("SPS Starting Connection...");

  TS7Client client(api);
  output.WriteHeader();
  Session session{request, trace, output, client, false, {}, {}};
  step.Set("Unit Connection");
  const CallResult connected = ConnectPlc(client, settings, trace);
  if (Report(session, connected,
             connected.configuration ? Failure::Configuration : Failure::Unreachable)) {
    TraceConnected(client, settings, trace);
    if (!Measure(session, settings, profile.Description, step)) return;
  }
  step.Set("Ending Connection");
  output.WriteFooter();
  trace.Trace("SPS Ending Connection...");
  client.Free();
  trace.Close();
}

}  // namespace

int RunSensor(const std::vector<std::string>& arguments, const std::string& home_dir,
              OutputFlavour flavour, LineSink& standard_output, const Snap7Api& api, int limit_ms) {
  const Request request = ParseRequest(arguments);
  MonitorOutput output(flavour, standard_output, request.thresholds);
  TraceLog trace;
  RunStep step;
  // Armed for the whole run, until the client is freed (also when a failure
  // unwinds the run).
  RunDeadline deadline(
      limit_ms,
      [&] {
        EndCutShort(step.Get(),
                    "SPS Run time limit of " + std::to_string(kRunLimitSeconds) + " s exceeded",
                    Failure::Unreachable, output, trace);
      },
      [&] { EndCutShort(step.Get(), "terminated", Failure::Ended, output, trace); });
  try {
    Sequence(request, home_dir, output, trace, step, api);
  } catch (const std::exception& failure) {
    // The monitor still gets a closed document when standard output works.
    output.EndWithError(failure.what(), false, Failure::Ended);
    throw;
  }
  return output.ExitStatus();
}

int RunMain(int argc, char** argv, OutputFlavour flavour) {
  const bool stdout_open = platform::PrepareStandardStreams();
  FileSink standard_output(stdout, "standard output");
  if (!stdout_open) standard_output.MarkClosed();
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunSensor(arguments, platform::CurrentDirectory(), flavour, standard_output,
                     Snap7Library());
  } catch (const std::exception& error) {
    // FatalError, or anything else that escaped the run: the monitor gets
    // what was written so far, the message goes to stderr.
    std::fprintf(stderr, "qzn: %s\r\n", error.what());
    std::fflush(stderr);
    // A plugin says UNKNOWN; for the others this is the status of a failure.
    return flavour == OutputFlavour::NagiosPlugin ? 3 : 1;
  }
}

}  // namespace qzn
