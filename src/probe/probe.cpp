#include "probe/probe.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "probe/probe_session.h"
#include "probe/readings.h"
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
    if (plan.asks(ReadingId::Clock)) probe.host_clock = platform::LocalCalendarTime();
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
  probe.report.EmptyReason(plan.lists == 0 && !plan.asks(ReadingId::Health) && !plan.analyse &&
                                   plan.tags.empty() && !plan.asks(ReadingId::Clock)
                               ? std::string("no list keyword on the command line (keywords, "
                                             "case matters: ") +
                                     KeywordsText() + ")"
                               : "the controller's answer held no record");
  probe.selector = plan.selector;
  // The readings of the plan, each after the other on one connection, each
  // part named for the reports that label values by it; after a failure
  // the rest are not read. What S7 cannot read is refused first. Lists
  // that read their own way (health, an exporter's lists, stations, the
  // cycle) replace the one list chosen, which the clock and tags do not;
  // a run without a list keyword that reads beside the list only (tags,
  // clock, the Web API's readings) reads no list.
  bool instead = !plan.each.empty(), beside = false;
  for (const Reading& reading : Readings()) {
    if (reading.id == ReadingId::List || !plan.asks(reading.id)) continue;
    if (reading.s7 == nullptr) {
      Fail(probe,
           std::string(reading.keyword) +
               ": read over the CPU's Web API only (profile SPS-Access.: WebAPI)",
           Failure::Configuration, Told::Always);
      break;
    }
    (reading.instead_of_list ? instead : beside) = true;
  }
  const bool chosen_list =
      !instead && (!beside || plan.lists != 0 || plan.analyse || plan.szl_id != 0 ||
                   plan.bad_szl_number);
  // The S7 probe's order: the health run, the lists, then what reads its
  // own way after them.
  const struct {
    ReadingId id;
    ReadingFunction lists;  // for ReadingId::List: how the plan's lists are read
  } order[] = {
      {ReadingId::Health, nullptr},      {ReadingId::List, ReadEachList},
      {ReadingId::Stations, nullptr},    {ReadingId::CycleTime, nullptr},
      {ReadingId::List, ReadChosenList}, {ReadingId::Clock, nullptr},
      {ReadingId::Tags, nullptr},
  };
  for (const auto& step : order) {
    if (probe.errors_reported) break;
    if (step.id == ReadingId::List) {
      if (step.lists == ReadEachList ? !plan.each.empty() : chosen_list) step.lists(probe);
      continue;
    }
    if (!plan.asks(step.id)) continue;
    const Reading& reading = ReadingOf(step.id);
    EnterPart(probe, reading.part);
    reading.s7(probe);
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
