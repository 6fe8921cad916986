// The failed and faulty field-bus stations of the plan's systems.
#include "probe/probe_session.h"
#include "szl/decoders.h"

namespace qzn {

// The failed and faulty stations: per system its three station lists
// (0x0094 configured, 0x0294 working, 0x0694 faulty) with the system as the
// index. A system whose configuration the controller refuses is left out;
// when it refuses every system the refusals are reported. Any other failure
// fails the run at once.
void ReadStations(ProbeSession& probe) {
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
  DecodeStations(read, out);
}

}  // namespace qzn
