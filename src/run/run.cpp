#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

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
};

// The one way a judged library result is reported: the trace line, and for
// a failure the error entry (unless "Scn=" keeps failures in the trace).
// True when the call succeeded.
bool Report(Session& session, const CallResult& result) {
  session.trace.Trace(result.TraceLine());
  if (result.ok()) return true;
  if (!session.request.trace_only_failures) {
    session.output.ReportRunError(result.ReportText());
    session.errors_reported = true;
  }
  return false;
}

// The items of a walk into the trace and the document, one write each.
void Replay(Session& session, const WalkItems& items) {
  for (const WalkItem& item : items) {
    if (item.kind == WalkItem::Kind::Trace) {
      session.trace.Trace(item.text);
    } else {
      session.output.EmitChannel(item.channel.name, item.channel.value, item.channel.unit);
    }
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
[[noreturn]] void EndCutShort(const std::string& what, const std::string& error,
                              MonitorOutput& output, TraceLog& trace, int status) {
  try {
    if (output.EndWithError(what + ": " + error, true)) SetBoundedEndStatus(status);
    trace.Trace("SPS " + what + " --> " + error);
    trace.Trace("SPS Ending Connection...");
    trace.Close();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qzn: %s\r\n", failure.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (status != 0) {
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
  if (!settings.logo()) {
    step.Set("Date/Time");
    if (!ReadPlcClock(session.client, session.trace)) {
      AbortRun(session, "Error 1008: SPS Date/Time failed...");
      return false;
    }
  }
  if (request.szl.bad_number) throw NotANumber(*request.szl.bad_number);
  std::string selector = request.Selector;
  if (request.analyse) selector = AnalyseSelector(request.szl.id, selector);
  const std::int32_t id = request.szl.id;
  if (id < 0 || id > 0xFFFF) {
    // No list has such an ID: reading one would ask for another.
    Report(session, CallResult{request.Selector, id,
                               "SPS SZL ID " + std::to_string(id) + " is outside 0 to 65535"});
  } else {
    const std::string read = "Read SZL - Id=" + std::to_string(id) + ", Idx=0";
    step.Set(read);
    SzlReply reply;
    ReadSzl(session.client, id, 0, reply);
    if (Report(session, reply.result)) {
      step.Set("Record walk - Id=" + std::to_string(id));
      const WalkOptions options{request.lists, request.analyse, session.trace.on(), selector};
      Replay(session, WalkReply(reply.bytes.data(), reply.count, options));
    }
  }
  if (!session.errors_reported) {
    session.output.WriteSummary("(SPS) " + description + ": " + selector);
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
  const std::string profile_path =
      home_dir + platform::PathSeparator() + request.profile_argument;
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
  const ConnectionSettings settings = SettingsOf(profile);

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
  Session session{request, trace, output, client};
  step.Set("Unit Connection");
  if (Report(session, ConnectPlc(client, settings, trace))) {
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

void RunSensor(const std::vector<std::string>& arguments, const std::string& home_dir,
               OutputFlavour flavour, LineSink& standard_output, const Snap7Api& api,
               int limit_ms) {
  const Request request = ParseRequest(arguments);
  MonitorOutput output(flavour, standard_output);
  TraceLog trace;
  RunStep step;
  // Armed for the whole run, until the client is freed (also when a failure
  // unwinds the run).
  RunDeadline deadline(
      limit_ms,
      [&] {
        EndCutShort(step.Get(),
                    "SPS Run time limit of " + std::to_string(kRunLimitSeconds) + " s exceeded",
                    output, trace, 0);
      },
      [&] { EndCutShort(step.Get(), "terminated", output, trace, 1); });
  try {
    Sequence(request, home_dir, output, trace, step, api);
  } catch (const std::exception& failure) {
    // The monitor still gets a closed document when standard output works.
    output.EndWithError(failure.what(), false);
    throw;
  }
}

int RunMain(int argc, char** argv, OutputFlavour flavour) {
  const bool stdout_open = platform::PrepareStandardStreams();
  FileSink standard_output(stdout, "standard output");
  if (!stdout_open) standard_output.MarkClosed();
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    RunSensor(arguments, platform::CurrentDirectory(), flavour, standard_output, Snap7Library());
    return 0;
  } catch (const std::exception& error) {
    // FatalError, or anything else that escaped the run: the monitor gets
    // what was written so far, the message goes to stderr.
    std::fprintf(stderr, "qzn: %s\r\n", error.what());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace qzn
