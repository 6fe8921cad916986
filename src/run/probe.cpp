#include "run/probe.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/probe_session.h"
#include "run/readings.h"
#include "util/convert.h"

namespace qzn {

namespace {

// Connected: the clock, the lists, the summary, the disconnect. False when
// the probe was aborted.
bool Measure(ProbeSession& probe) {
  const ProbePlan& plan = probe.plan;
  if (!plan.settings.logo()) {
    probe.report.Step("Date/Time");
    const bool read = ReadPlcClock(*probe.client, probe.report, probe.clock);
    // The host's time as close to the controller's as can be, when asked.
    if (plan.clock) probe.host_clock = platform::LocalCalendarTime();
    if (!read) {
      const std::string message = "Error 1008: SPS Date/Time failed...";
      probe.report.Trace("SPS " + message);
      probe.report.Abort(message);
      DisconnectPlc(*probe.client);
      return false;
    }
  }
  if (plan.bad_szl_number) throw NotANumber(*plan.bad_szl_number);
  // A probe that reads no list the sensor decodes gives no channel: the
  // flavours that judge say why instead of OK.
  probe.report.EmptyReason(plan.lists == 0 && !plan.health && !plan.analyse && plan.tags.empty() &&
                                   !plan.clock
                               ? std::string("no list keyword on the command line (keywords, "
                                             "case matters: ") +
                                     KeywordsText() + ")"
                               : "the controller's answer held no record");
  probe.selector = plan.selector;
  // The readings of the plan, each after the other on one connection, each
  // part named for the reports that label values by it; after a failure
  // the rest are not read. Lists that read their own way (health, an
  // exporter's lists, stations, the cycle) replace the one list chosen,
  // which the clock and tags do not.
  const bool own_way = plan.health || plan.stations || plan.cycle_time || !plan.each.empty();
  const bool web_only = plan.alarms || plan.modules;
  const bool chosen_list = !own_way && ((plan.tags.empty() && !plan.clock && !web_only) || plan.lists != 0 ||
                                        plan.analyse || plan.szl_id != 0 || plan.bad_szl_number);
  const struct {
    bool wanted;
    const char* part;  // nullptr: the reading names its parts itself, or has none
    ReadingFunction read;
  } readings[] = {
      {plan.alarms || plan.modules, nullptr, RefuseWebOnly},
      {plan.health, "health", ReadHealth},
      {!plan.each.empty(), nullptr, ReadEachList},
      {plan.stations, "stations", ReadStations},
      {plan.cycle_time, "cycle", ReadCycleTime},
      {chosen_list, nullptr, ReadChosenList},
      {plan.clock, "clock", ReadClockOffset},
      {!plan.tags.empty(), "tags", ReadTags},
  };
  for (const auto& reading : readings) {
    if (!reading.wanted) continue;
    if (probe.errors_reported) break;
    if (reading.part != nullptr) EnterPart(probe, reading.part);
    reading.read(probe);
  }
  if (!probe.errors_reported) {
    probe.report.Measured(probe.selector + (probe.findings.empty() ? "" : " " + probe.findings));
  }
  probe.report.Step("Disconnect");
  DisconnectPlc(*probe.client);
  return true;
}

}  // namespace

bool RunProbe(const Snap7Api& api, const ProbePlan& plan, std::optional<Deadline> deadline,
              ProbeReport& report) {
  if (plan.web) return RunWebProbe(plan, deadline, report);
  TS7Client client(api);
  if (deadline) {
    // The connection within its own bound, when the plan gives one.
    const Deadline connect_by =
        plan.connect_timeout ? std::chrono::steady_clock::now() + *plan.connect_timeout : *deadline;
    client.SetDeadline(std::min(*deadline, connect_by));
  }
  ProbeSession probe{plan, report, &client, false, {}, {}, {}, {}, {}, {}};
  report.Step("Unit Connection");
  const CallResult connected = ConnectPlc(client, plan.settings, report);
  if (deadline) client.SetDeadline(*deadline);
  if (!Report(probe, connected,
              connected.configuration ? Failure::Configuration : Failure::Unreachable)) {
    return true;
  }
  TraceConnected(client, plan.settings, report);
  return Measure(probe);
}

}  // namespace qzn
