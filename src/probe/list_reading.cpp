// The readings made of SZL lists: the one list chosen, lists in turn (an
// exporter's module), the health run; and the helpers every list reading
// shares.
#include "probe/probe_session.h"
#include "szl/known_lists.h"

namespace qzn {

// One list read into reply, the step named. A list the controller refuses
// is read again as `instead` (the same records under another ID or index)
// when one is given, the refusal traced. Reporting the result is the
// caller's.
void ReadList(ProbeSession& probe, ListAt list, SzlReply& reply, std::optional<ListAt> instead) {
  for (;;) {
    probe.report.Step("Read SZL - Id=" + std::to_string(list.id) +
                      ", Idx=" + std::to_string(list.index));
    ReadSzl(*probe.client, list.id, list.index, reply);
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
                       const std::string& selector, std::uint16_t fallback_id) {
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
  options.clock = probe.clock;
  Replay replay(probe, reply.result.what);
  WalkReply(reply.bytes.data(), reply.count, options, replay);
  return reply.result;
}

namespace {

// Lists read in turn on one connection, each walked by its own rows. A list
// the controller refuses (its own answer that the list does not exist) is
// left out, the trace says which and why; only when every list is refused
// are the refusals reported. Any other failure (a timeout, a lost
// connection, a malformed answer) fails the run at once: a list that was
// not read must not pass for a good one.
void ReadEach(ProbeSession& probe, const std::vector<ListChoice>& choices) {
  std::vector<CallResult> refused;
  for (const ListChoice& choice : choices) {
    if (!choice.part.empty()) EnterPart(probe, choice.part);
    CallResult result =
        ReadAndWalk(probe, choice.id, choice.index, choice.lists, choice.selector, choice.fallback_id);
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

}  // namespace

// The health run: the rows marked for it, read as ReadEach reads.
void ReadHealth(ProbeSession& probe) {
  std::vector<ListChoice> choices;
  std::size_t row = 0;
  for (const KnownList& list : KnownLists()) {
    const ListSet bit = ListSet{1} << row++;
    if (HealthLists() & bit) {
      choices.push_back({"", list.id, list.index, 0, bit, probe.plan.selector});
    }
  }
  ReadEach(probe, choices);
}

void ReadEachList(ProbeSession& probe) {
  ReadEach(probe, probe.plan.each);
}

void ReadChosenList(ProbeSession& probe) {
  const ProbePlan& plan = probe.plan;
  if (plan.analyse) probe.selector = AnalyseSelector(plan.szl_id, probe.selector);
  const std::int32_t id = plan.szl_id;
  if (id < 0 || id > 0xFFFF) {
    // No list has such an ID: reading one would ask for another.
    Report(probe,
           CallResult{plan.selector, -1,
                      "SPS SZL ID " + std::to_string(id) + " is outside 0 to 65535"},
           Failure::NoData);
    return;
  }
  const CallResult read =
      ReadAndWalk(probe, id, plan.szl_index, plan.lists, probe.selector, plan.szl_fallback_id);
  if (!read.ok()) Report(probe, read, Failure::NoData);
}

}  // namespace qzn
