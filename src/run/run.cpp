#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "plc/connection.h"
#include "report/formats.h"
#include "report/trace.h"
#include "run/command_line.h"
#include "run/plugin_options.h"
#include "probe/probe.h"
#include "run/profile.h"
#include "run/run_deadline.h"
#include "run/usage.h"
#include "run/web_profile.h"
#include "szl/known_lists.h"
#include "szl/walk.h"
#include "util/convert.h"
#include "util/fatal_error.h"
#include "util/text.h"
#include "util/version.h"

namespace qzn {

namespace {

constexpr int kTraceFailedWaitMs = 1000;

// The probe's outcome into this run's document and trace as it happens.
class SensorReport : public ProbeReport {
 public:
  SensorReport(TraceLog& trace, MonitorOutput& output, RunStep& step, std::string description)
      : trace_(trace), output_(output), step_(step), description_(std::move(description)) {}
  bool on() const override { return trace_.on(); }
  void Trace(std::string_view text) override { trace_.Trace(text); }
  void Step(const std::string& what) override {
    step_.Set(what);
    output_.SetStep(what);
  }
  void List(const ListRead& list) override { output_.NoteList(list); }
  void Finding(const std::string& text) override { output_.NoteFinding(text); }
  void Channel(const qzn::Channel& channel) override { output_.EmitChannel(channel); }
  void Error(const std::string& text, Failure kind, const std::string& cause) override {
    output_.ReportRunError(text, kind, cause);
  }
  void TracedFailure(const std::string& text) override { output_.NoteTracedFailure(text); }
  void EmptyReason(const std::string& reason) override { output_.SetEmptyRunReason(reason); }
  void Measured(const std::string& summary) override {
    output_.WriteSummary("(SPS) " + description_ + ": " + summary);
  }
  void Abort(const std::string& message) override { output_.WriteAbortEntry(message); }

 private:
  TraceLog& trace_;
  MonitorOutput& output_;
  RunStep& step_;
  std::string description_;
};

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

// A rack or slot text as a number; a text that is none ends the process,
// the message naming its key and line.
std::int32_t ProfileNumber(const std::string& text, const std::string& where) {
  if (const std::optional<std::int32_t> number = TextToInt(text)) return *number;
  throw FatalError(where + ": " + NotANumber(text).what());
}

// How to reach the controller: the profile's values, rack and slot converted
// (a text that is no number ends the process), the address parsed.
ConnectionSettings SettingsOf(const PlcProfile& profile) {
  ConnectionSettings settings;
  settings.SetAddress(profile.IpAddress);
  if (!profile.web()) {  // the Web API has no rack and slot
    settings.rack = ProfileNumber(profile.RackText, RackWhere(profile));
    settings.slot = ProfileNumber(profile.SlotText, SlotWhere(profile));
  }
  settings.plc_type = profile.PlcType;
  settings.SetTsaps(profile.LocalTsapText, profile.RemoteTsapText);
  settings.connection_type = profile.ConnectionType;
  return settings;
}

}  // namespace

namespace {

// What a Web API probe keeps of the run's limit for its logout.
constexpr std::chrono::milliseconds kWebLogoutMargin{3000};

// The run sequence from the profile to the freed client.
void Sequence(const Request& request, const PluginOptions& options, const std::string& home_dir,
              MonitorOutput& output, TraceLog& trace, RunStep& step, const Snap7Api& api,
              Deadline run_ends) {
  RunFacts facts;
  facts.profile = request.profile_argument;
  facts.service = request.service;
  output.SetFacts(facts);
  if (options.error) {
    output.ReportStartupError(*options.error);
    return;
  }
  if (request.unused_argument && output.RefusesUnusedArguments()) {
    output.ReportStartupError(*request.unused_argument);
    return;
  }
  for (const std::optional<std::string>& error :
       {request.keyword_error, request.station_error, request.clock_error}) {
    if (error) {
      output.ReportStartupError(*error);
      return;
    }
  }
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
  if (options.no_profile) {
    // The plugin's -H names the controller; the rest as given or the
    // defaults of an S7-300's CPU.
    profile.IpAddress = request.host.value_or("");
    profile.ProfileName = "check_qzn";
    profile.Description = profile.IpAddress;
  } else if (!ReadProfileFile(profile, profile_path)) {
    output.ReportStartupError("Error 1006: Profile " + profile_path + " missing...");
    return;
  }
  if (options.no_profile || options.rack) profile.RackText = options.rack.value_or("0");
  if (options.no_profile || options.slot) profile.SlotText = options.slot.value_or("2");
  if (options.no_profile || options.type) profile.PlcType = options.type.value_or("S7-300");
  NormalisePlcType(profile);
  if (!ProfileComplete(profile)) {
    // The message stays as it is; what is wrong, and where, goes to stderr
    // and to the status line of the flavours that have one.
    const std::string problems = ProfileProblems(profile);
    std::fprintf(stderr, "qzn: %s: %s\r\n", profile_path.c_str(), problems.c_str());
    std::fflush(stderr);
    output.ReportStartupError("Error 1007: Profile Parameters invalid...",
                              "Error 1007: Profile Parameters invalid... " + problems);
    return;
  }
  std::vector<TagDefinition> tags;
  if (request.readings.Has(ReadingId::Tags)) {
    // A Tag line that is no tag, or a tag asked for that the profile lacks,
    // is the profile's error: named before anything is read.
    std::string error = profile.tag_errors.empty() ? std::string() : profile.tag_errors.front();
    std::optional<std::vector<TagDefinition>> chosen;
    if (error.empty()) chosen = ChooseTags(profile.tags, request.tag_names, error);
    if (!chosen) {
      output.ReportStartupError("Error 1007: Profile Parameters invalid... " + error);
      return;
    }
    tags = std::move(*chosen);
  }
  ConnectionSettings settings = SettingsOf(profile);
  if (request.host) {
    // Host= names the controller; without a port of its own it keeps the
    // profile's (a monitor passes its host's bare address).
    std::string host = Trimmed(*request.host);
    const std::optional<PlcAddress>& profile_address = settings.parsed_address;
    if (!host.empty() && host.find(':') == std::string::npos && profile_address &&
        profile_address->port != kIsoTcpPort) {
      host += ":" + std::to_string(profile_address->port);
    }
    settings.SetAddress(host, "Host=");
  }
  std::optional<WebAccess> web;
  std::string web_warning;
  if (profile.web()) {
    std::string error;
    web = WebAccessOf(profile, profile_path, settings, error, web_warning);
    if (!web_warning.empty()) {
      std::fprintf(stderr, "qzn: warning: %s\r\n", web_warning.c_str());
      std::fflush(stderr);
    }
    if (!web) {
      output.ReportStartupError("Error 1007: Profile Parameters invalid... " + error);
      return;
    }
  }
  facts.address = request.host.value_or(profile.IpAddress);
  facts.description = profile.Description;
  output.SetFacts(facts);

  step.Set("Trace-File");
  output.SetStep("Trace-File");
  if (request.trace && !trace.Open(TraceFilePath(home_dir))) {
    output.ReportTraceFailed(trace.open_error());
    platform::SleepMs(kTraceFailedWaitMs);
    return;
  }
  trace.Trace("QZN " + request.SensorName + " Ver " + kVersion + " / " + kVersionDate);
  trace.Trace("QZN Params: " + ParamTraceText(request.ParamLine, profile.ProfileName));
  trace.Trace("QZN IP=" + profile.IpAddress + ",SPS=" + profile.PlcType);
  if (!web_warning.empty()) trace.Trace("QZN Warning: " + web_warning);
  trace.Trace("SPS Starting Connection...");

  output.WriteHeader();
  ProbePlan plan;
  plan.settings = settings;
  plan.szl_id = request.szl.id;
  plan.szl_index = request.szl.index;
  plan.szl_fallback_id = request.szl.fallback_id;
  plan.lists = request.lists;
  plan.readings = request.readings;
  plan.station_systems = request.station_systems;
  plan.tags = std::move(tags);
  plan.clock_limits = request.clock_limits;
  plan.analyse = request.analyse;
  plan.trace_only_failures = request.trace_only_failures;
  plan.selector = request.Selector;
  plan.bad_szl_number = request.szl.bad_number;
  plan.web = std::move(web);
  SensorReport report(trace, output, step, profile.Description);
  // The run's own end watch bounds it: an S7 probe needs no deadline. A
  // Web API probe ends a moment before it, to log out on its own.
  std::optional<Deadline> probe_deadline;
  if (plan.web) probe_deadline = run_ends - kWebLogoutMargin;
  if (RunProbe(api, plan, probe_deadline, report)) {
    step.Set("Ending Connection");
    output.SetStep("Ending Connection");
    output.WriteFooter();
  }
  trace.Trace("SPS Ending Connection...");
  trace.Close();
}

}  // namespace

int RunSensor(const std::vector<std::string>& arguments, const std::string& home_dir,
              OutputFlavour flavour, LineSink& standard_output, const Snap7Api& api, int limit_ms) {
  if (const std::optional<InfoAnswer> info = InfoRequested(arguments, flavour)) {
    standard_output.Write(info->text);
    return info->status;
  }
  // The plugin also takes the monitoring-plugin options; without any
  // argument it gives its usage, as plugins do.
  PluginOptions options;
  options.arguments = arguments;
  if (FormatOf(flavour).convention == ExitConvention::PluginState) {
    if (arguments.empty()) {
      standard_output.Write(UsageText(flavour, platform::PluginLineEnd()));
      return 3;
    }
    options = ParsePluginOptions(arguments);
    if (options.help || options.version) {
      const std::string end = platform::PluginLineEnd();
      standard_output.Write(options.help ? UsageText(flavour, end) : VersionText(flavour, end));
      return 3;
    }
  }
  Request request = ParseRequest(options.arguments);
  if (options.used) ApplyPluginOptions(options, request);
  if (options.timeout_seconds) limit_ms = *options.timeout_seconds * 1000;
  const int limit_seconds = options.timeout_seconds.value_or(kRunLimitSeconds);
  MonitorOutput output(flavour, standard_output, request.thresholds);
  TraceLog trace;
  RunStep step;
  FileSink verbose(stderr, "standard error");
  if (options.verbose) trace.Attach(verbose);
  // Armed for the whole run, until the client is freed (also when a failure
  // unwinds the run).
  RunDeadline deadline(
      limit_ms,
      [&] {
        EndCutShort(step.Get(),
                    "SPS Run time limit of " + std::to_string(limit_seconds) + " s exceeded",
                    Failure::Unreachable, output, trace);
      },
      [&] {
        // A Web API session open now is logged out first (every login is a
        // security event and holds one of the CPU's sessions), within a part
        // of the closing bound.
        LogOutOnEnd(std::chrono::milliseconds(kClosingBoundMs / 3));
        EndCutShort(step.Get(), "terminated", Failure::Ended, output, trace);
      });
  try {
    Sequence(request, options, home_dir, output, trace, step, api,
             std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms));
  } catch (const std::exception& failure) {
    // The monitor still gets a document when standard output works: a
    // closed one, or, when the run ended before it began (a profile value
    // that is no number, an unreadable profile), the flavour's error
    // document.
    output.EndWithError(failure.what(), true, Failure::Ended);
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
    return FatalStatus(flavour);
  }
}

}  // namespace qzn
