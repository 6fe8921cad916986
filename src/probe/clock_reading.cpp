// The reading of the controller's clock against this host's: a channel of
// the offset in seconds, judged by the plan's ranges only. The clock was
// read at the start of the probe (every S7 probe reads it); a LOGO! has
// none the probe reads, and a clock that could not be read or holds no
// valid date is no data, never an offset.
#include "probe/probe_session.h"
#include "szl/decoders.h"

namespace qzn {

void ReadClockOffset(ProbeSession& probe) {
  const std::optional<std::tm>& controller = probe.clock;
  probe.report.Step("Clock Offset");
  if (!controller) {
    WalkItem none{WalkItem::Kind::NoData,
                  probe.plan.settings.logo()
                      ? "a LOGO! has no clock this reads"
                      : "the controller's clock could not be read or holds no valid date",
                  {}};
    Deliver(probe, none, "Clock Offset");
    return;
  }
  CollectedItems items;
  WalkOutput out(probe.report.on(), items);
  DecodeClockOffset(*controller, probe.host_clock, out);
  for (WalkItem& item : items.items) {
    if (item.kind == WalkItem::Kind::Channel) item.channel.limits = probe.plan.clock_limits;
    Deliver(probe, item, "Clock Offset");
  }
}

}  // namespace qzn
