#include "run/probe.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/probe_session.h"
#include "run/readings.h"
#include "szl/decoders.h"
#include "szl/known_lists.h"
#include "util/convert.h"

namespace qzn {

namespace {

// The items of a walk of the list read by `what`, to the report one by one
// as the walk makes them.
class Replay : public WalkSink {
 public:
  Replay(ProbeSession& probe, std::string what) : probe_(probe), what_(std::move(what)) {}
  void Take(WalkItem item) override { Deliver(probe_, item, what_); }

 private:
  ProbeSession& probe_;
  std::string what_;
};

// An SZL list: its ID and index.
struct ListAt {
  std::int32_t id;
  std::uint16_t index;
};

// One list read into reply, the step named. A list the controller refuses
// is read again as `instead` (the same records under another ID or index)
// when one is given, the refusal traced. Reporting the result is the
// caller's.
void ReadList(ProbeSession& probe, ListAt list, SzlReply& reply,
              std::optional<ListAt> instead = std::nullopt) {
  for (;;) {
    probe.report.Step("Read SZL - Id=" + std::to_string(list.id) +
                      ", Idx=" + std::to_string(list.index));
    ReadSzl(probe.client, list.id, list.index, reply);
    const bool replaced = reply.result.refused() && instead;
    probe.report.List({list.id, list.index,
                       reply.result.ok()        ? ListOutcome::Read
                       : replaced               ? ListOutcome::Replaced
                       : reply.result.refused() ? ListOutcome::Refused
                                                : ListOutcome::Failed});
    if (!replaced) return;
    probe.report.Trace(reply.result.TraceLine());
    list = *instead;
    instead.reset();
  }
}

// A list that was read: its trace line, and for a reader of the trace the
// dump and the header line (the walk of a list no row decodes).
void TraceRead(ProbeSession& probe, const SzlReply& reply, std::uint16_t id) {
  probe.report.Trace(reply.result.TraceLine());
  if (!probe.report.on()) return;
  WalkOptions options;
  options.id = id;
  Replay dump(probe, reply.result.what);
  WalkReply(reply.bytes.data(), reply.count, options, dump);
}

// One list read; its result traced, and walked by the rows in lists when it
// was read. fallback_id: a list that holds the same records, read when the
// controller refuses the first (0 for none); its records are walked as the
// first list's.
CallResult ReadAndWalk(ProbeSession& probe, std::int32_t id, std::uint16_t index, ListSet lists,
                       const std::string& selector, const std::optional<std::tm>& clock,
                       std::uint16_t fallback_id = 0) {
  SzlReply reply;
  ReadList(probe, {id, index}, reply,
           fallback_id != 0 ? std::optional<ListAt>(ListAt{fallback_id, index}) : std::nullopt);
  if (!reply.result.ok()) return reply.result;
  probe.report.Trace(reply.result.TraceLine());
  probe.report.Step("Record walk - Id=" + std::to_string(id));
  WalkOptions options;
  options.id = static_cast<std::uint16_t>(id);
  options.lists = lists;
  options.analyse = probe.plan.analyse;
  options.trace = probe.report.on();
  options.selector = selector;
  options.clock = clock;
  Replay replay(probe, reply.result.what);
  WalkReply(reply.bytes.data(), reply.count, options, replay);
  return reply.result;
}

// Lists read in turn on one connection, each walked by its own rows. A list
// the controller refuses (its own answer that the list does not exist) is
// left out, the trace says which and why; only when every list is refused
// are the refusals reported. Any other failure (a timeout, a lost
// connection, a malformed answer) fails the run at once: a list that was
// not read must not pass for a good one.
void ReadEach(ProbeSession& probe, const std::vector<ListChoice>& choices,
              const std::optional<std::tm>& clock) {
  std::vector<CallResult> refused;
  for (const ListChoice& choice : choices) {
    if (!choice.part.empty()) EnterPart(probe, choice.part);
    CallResult result = ReadAndWalk(probe, choice.id, choice.index, choice.lists, choice.selector,
                                    clock, choice.fallback_id);
    if (result.ok()) continue;
    if (!result.refused()) {
      Report(probe, result, Failure::NoData);
      return;
    }
    probe.report.Trace(result.TraceLine());
    refused.push_back(std::move(result));
  }
  if (refused.size() == choices.size() && !probe.plan.leave_out_refused) {
    for (const CallResult& result : refused) {
      Fail(probe, result.ReportText(), Failure::NoData, Told::UnlessScn);
    }
  }
}

// The health run: the rows marked for it, read as ReadEach reads.
void Health(ProbeSession& probe, const std::optional<std::tm>& clock) {
  std::vector<ListChoice> choices;
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    const ListSet bit = ListSet{1} << row++;
    if (HealthLists() & bit) {
      choices.push_back({"", list.id, list.index, 0, bit, probe.plan.selector});
    }
  }
  ReadEach(probe, choices, clock);
}

// The failed and faulty stations: per system its three station lists
// (0x0094 configured, 0x0294 working, 0x0694 faulty) with the system as the
// index. A system whose configuration the controller refuses is left out;
// when it refuses every system the refusals are reported. Any other failure
// fails the run at once.
void Stations(ProbeSession& probe) {
  const std::vector<std::uint16_t>& systems = probe.plan.station_systems;
  // Kept whole until they are decoded together; reserved so none moves.
  std::vector<SzlReply> replies;
  replies.reserve(3 * systems.size());
  std::vector<StationSystem> read;
  std::vector<CallResult> refused;
  for (std::uint16_t system : systems) {
    bool left_out = false;
    for (std::uint16_t id : {std::uint16_t{0x0094}, std::uint16_t{0x0294}, std::uint16_t{0x0694}}) {
      replies.emplace_back();
      SzlReply& reply = replies.back();
      ReadList(probe, {id, system}, reply);
      if (!reply.result.ok()) {
        if (id == 0x0094 && reply.result.refused()) {
          probe.report.Trace(reply.result.TraceLine());
          refused.push_back(reply.result);
          left_out = true;
          break;
        }
        Report(probe, reply.result, Failure::NoData);
        return;
      }
      TraceRead(probe, reply, id);
    }
    if (left_out) continue;
    const SzlReply* lists = &replies[replies.size() - 3];
    read.push_back({system, lists[0].bytes.data(), lists[0].count, lists[1].bytes.data(),
                    lists[1].count, lists[2].bytes.data(), lists[2].count});
  }
  if (read.empty()) {
    if (probe.plan.leave_out_refused) return;
    for (const CallResult& result : refused) {
      Fail(probe, result.ReportText(), Failure::NoData, Told::UnlessScn);
    }
    return;
  }
  Replay replay(probe, "Stations");
  WalkOutput out(probe.report.on(), replay);
  out.UseTraits(StationsRow().traits, StationsRow().trait_count);
  DecodeStations(read, out);
}

// The scan cycle: 0x0222 with OB1's index (1; index 0, the free cycle in
// the manual, when the CPU refuses 1) and with OB80's (0x0050), decoded
// together. Any failure fails the run.
void CycleTime(ProbeSession& probe) {
  SzlReply replies[2];
  ReadList(probe, {0x0222, 0x0001}, replies[0], ListAt{0x0222, 0x0000});
  if (replies[0].result.ok()) ReadList(probe, {0x0222, 0x0050}, replies[1]);
  for (const SzlReply& reply : replies) {
    if (!reply.result.ok()) {
      if (reply.result.refused() && probe.plan.leave_out_refused) {
        probe.report.Trace(reply.result.TraceLine());
        return;
      }
      Report(probe, reply.result, Failure::NoData);
      return;
    }
    TraceRead(probe, reply, 0x0222);
  }
  Replay replay(probe, "Cycle-Time");
  WalkOutput out(probe.report.on(), replay);
  DecodeCycleTime(replies[0].bytes.data(), replies[0].count, replies[1].bytes.data(),
                  replies[1].count, out);
}

// Connected: the clock, the lists, the summary, the disconnect. False when
// the probe was aborted.
bool Measure(ProbeSession& probe) {
  const ProbePlan& plan = probe.plan;
  std::optional<std::tm> clock;
  std::tm host_clock = {};
  if (!plan.settings.logo()) {
    probe.report.Step("Date/Time");
    const bool read = ReadPlcClock(probe.client, probe.report, clock);
    // The host's time as close to the controller's as can be, when asked.
    if (plan.clock) host_clock = platform::LocalCalendarTime();
    if (!read) {
      const std::string message = "Error 1008: SPS Date/Time failed...";
      probe.report.Trace("SPS " + message);
      probe.report.Abort(message);
      DisconnectPlc(probe.client);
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
  std::string selector = plan.selector;
  if (plan.health || plan.stations || plan.cycle_time || !plan.each.empty()) {
    // Lists that read their own way, each after the other on one connection,
    // each part named for the reports that label values by it.
    if (plan.health) {
      EnterPart(probe, "health");
      Health(probe, clock);
    }
    if (!plan.each.empty() && !probe.errors_reported) ReadEach(probe, plan.each, clock);
    if (plan.stations && !probe.errors_reported) {
      EnterPart(probe, "stations");
      Stations(probe);
    }
    if (plan.cycle_time && !probe.errors_reported) {
      EnterPart(probe, "cycle");
      CycleTime(probe);
    }
  } else if ((plan.tags.empty() && !plan.clock) || plan.lists != 0 || plan.analyse ||
             plan.szl_id != 0 || plan.bad_szl_number) {
    // The one list chosen (also beside tags: "LED-States+Tags").
    if (plan.analyse) selector = AnalyseSelector(plan.szl_id, selector);
    const std::int32_t id = plan.szl_id;
    if (id < 0 || id > 0xFFFF) {
      // No list has such an ID: reading one would ask for another.
      Report(probe,
             CallResult{plan.selector, -1,
                        "SPS SZL ID " + std::to_string(id) + " is outside 0 to 65535"},
             Failure::NoData);
    } else {
      const CallResult read =
          ReadAndWalk(probe, id, plan.szl_index, plan.lists, selector, clock, plan.szl_fallback_id);
      if (!read.ok()) Report(probe, read, Failure::NoData);
    }
  }
  if (plan.clock && !probe.errors_reported) {
    EnterPart(probe, "clock");
    ReadClockOffset(probe, clock, host_clock);
  }
  if (!plan.tags.empty() && !probe.errors_reported) {
    EnterPart(probe, "tags");
    ReadTags(probe);
  }
  if (!probe.errors_reported) {
    probe.report.Measured(selector + (probe.findings.empty() ? "" : " " + probe.findings));
  }
  probe.report.Step("Disconnect");
  DisconnectPlc(probe.client);
  return true;
}

}  // namespace

bool RunProbe(const Snap7Api& api, const ProbePlan& plan, std::optional<Deadline> deadline,
              ProbeReport& report) {
  TS7Client client(api);
  if (deadline) {
    // The connection within its own bound, when the plan gives one.
    const Deadline connect_by =
        plan.connect_timeout ? std::chrono::steady_clock::now() + *plan.connect_timeout : *deadline;
    client.SetDeadline(std::min(*deadline, connect_by));
  }
  ProbeSession probe{plan, report, client, false, {}, {}, {}};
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
