#include "probe/probe_session.h"

#include <string_view>

namespace qzn {

void Fail(ProbeSession& probe, const std::string& text, Failure kind, Told told,
          const std::string& cause) {
  if (told == Told::UnlessScn && probe.plan.trace_only_failures) {
    probe.report.TracedFailure(text);
    return;
  }
  probe.report.Error(text, kind, cause);
  probe.errors_reported = true;
}

bool Report(ProbeSession& probe, const CallResult& result, Failure kind) {
  probe.report.Trace(result.TraceLine());
  if (!result.ok()) Fail(probe, result.ReportText(), kind, Told::UnlessScn, result.cause);
  return result.ok();
}

void Deliver(ProbeSession& probe, WalkItem& item, const std::string& what) {
  switch (item.kind) {
    case WalkItem::Kind::Trace:
      probe.report.Trace(item.text);
      break;
    case WalkItem::Kind::Channel:
      EmitChannel(probe, item.channel);
      break;
    case WalkItem::Kind::Info:
      probe.report.Info(item.channel);
      break;
    case WalkItem::Kind::Finding:
      probe.report.Finding(item.text);
      probe.findings += (probe.findings.empty() ? "" : ", ") + item.text;
      break;
    case WalkItem::Kind::NoData: {
      // Not a failed call: also with "Scn=" the monitor is told.
      const CallResult result{what, -1, "no data (" + item.text + ")"};
      probe.report.Trace(result.TraceLine());
      Fail(probe, result.ReportText(), Failure::NoData, Told::Always);
      break;
    }
  }
}

void EnterPart(ProbeSession& probe, const std::string& part) {
  probe.part_channel_names.clear();
  probe.report.Part(part);
}

void EmitChannel(ProbeSession& probe, Channel& channel) {
  std::string& name = channel.name;
  if (!name.empty()) {  // the output numbers unnamed channels itself
    if (!probe.part_channel_names.insert(name).second) {
      // Within its part: another one of its kind (a second CPU's state).
      int n = 2;
      while (!probe.part_channel_names.insert(name + "\x01" + std::to_string(n)).second) ++n;
      channel.labels.emplace_back("cpu", std::to_string(n));
    }
    if (probe.channel_names.count(name) != 0) {
      const std::string base = name;
      int n = 2;
      while (probe.channel_names.count(base + " " + std::to_string(n)) != 0) ++n;
      name = base + " " + std::to_string(n);
    }
    probe.channel_names.insert(name);
  }
  probe.report.Channel(channel);
}

}  // namespace qzn
