// The scan cycle against its watchdog.
#include "probe/probe_session.h"
#include "szl/decoders.h"

namespace qzn {

// The scan cycle: 0x0222 with OB1's index (1; index 0, the free cycle in
// the manual, when the CPU refuses 1) and with OB80's (0x0050), decoded
// together. Any failure fails the run.
void ReadCycleTime(ProbeSession& probe) {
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

}  // namespace qzn
