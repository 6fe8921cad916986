#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/platform.h"
#include "plc/connection.h"
#include "report/trace.h"
#include "run/command_line.h"
#include "run/convert.h"
#include "run/fatal_error.h"
#include "run/profile.h"
#include "run/run_deadline.h"
#include "run/run_state.h"
#include "szl/analyse.h"

namespace qzn {

const char kVersion[] = "3.2";
const char kVersionDate[] = "18.01.22";

namespace {

constexpr int kTraceFailedWaitMs = 1000;

// A fatal error inside the document: close it with the error, release the
// client and the trace. Nothing is written after it.
void AbortRun(RunState& run, const std::string& message) {
  run.trace.Trace("SPS " + message);
  run.output.WriteAbortEntry(message);
  run.Client->Disconnect();
  run.trace.Trace("SPS Ending Connection...");
  run.Client->Free();
  run.trace.Close();
}

// The run's time limit passed: report the step that was running, close the
// document and the trace, and end the process at once. Runs on the time
// limit's own thread while the run itself may be blocked in a library call.
void EndOnTimeLimit(RunState& run) {
  try {
    const std::string what = run.step.Get();
    const std::string error =
        "SPS Run time limit of " + std::to_string(kRunLimitSeconds) + " s exceeded";
    if (!run.output.EndOnTimeout(what + ": " + error)) return;
    run.trace.Trace("SPS " + what + " --> " + error);
    run.trace.Trace("SPS Ending Connection...");
    run.trace.Close();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qzn: %s\r\n", failure.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::_Exit(0);
}

}  // namespace

void RunSensor(const std::vector<std::string>& arguments, const std::string& home_dir,
               OutputFlavour flavour, LineSink& standard_output, const Snap7Api& api) {
  TraceLog trace;
  MonitorOutput output(flavour, standard_output);
  RunState run(trace, output, api);
  run.HomeDir = home_dir;
  run.ParamLine = BuildParamLine(arguments);
  run.SensorName = DeriveSensorName(run.ParamLine);

  const std::string profile_path =
      run.HomeDir + platform::PathSeparator() + (arguments.empty() ? "" : arguments[0]);
  if (!platform::FileExists(profile_path)) {
    output.ReportStartupError("Error 1006: Profile " + profile_path + " missing...");
    return;
  }
  ReadProfileFile(run.Profile, profile_path);
  NormalisePlcType(run.Profile);
  if (!ProfileComplete(run.Profile)) {
    output.ReportStartupError("Error 1007: Profile Parameters invalid...");
    return;
  }
  run.Rack = TextToIntOrFail(run.Profile.RackText);
  run.Slot = TextToIntOrFail(run.Profile.SlotText);

  if (Contains(run.ParamLine, "Profiler.Prf") && !trace.Open(TraceFilePath(run.HomeDir))) {
    LineBlock().Line("* Trace-File failed...").WriteTo(standard_output);
    platform::SleepMs(kTraceFailedWaitMs);
    return;
  }
  trace.Trace("QZN " + run.SensorName + " Ver " + kVersion + " / " + kVersionDate);
  trace.Trace("QZN Params: " + ParamTraceText(run.ParamLine, run.Profile.ProfileName));
  trace.Trace("QZN IP=" + run.Profile.IpAddress + ",SPS=" + run.Profile.PlcType);
  trace.Trace("SPS Starting Connection...");

  run.Client = std::make_unique<TS7Client>(api);
  output.WriteHeader();
  RunDeadline deadline(kRunLimitSeconds * 1000, [&run] { EndOnTimeLimit(run); });
  const bool connected = ConnectPlc(run);
  if (connected) {
    if (run.Profile.PlcType != "LOGO!" && !ReadPlcClock(run)) {
      AbortRun(run, "Error 1008: SPS Date/Time failed...");
      return;
    }
    run.Selector = TakeSelector(run.ParamLine);
    const std::int32_t szl_id = ChooseSzlId(run.Selector, run.ParamLine);
    AnalyseSzl(run, szl_id, 0);
    if (!output.error_raised()) {
      output.WriteSummary("(SPS) " + run.Profile.Description + ": " + run.Selector);
    }
    DisconnectPlc(run);
  }
  deadline.Disarm();
  output.WriteFooter();
  trace.Trace("SPS Ending Connection...");
  run.Client->Free();
  trace.Close();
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
