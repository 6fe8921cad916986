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

namespace {

// Whether a NUL-ended list of names holds the name.
bool Listed(std::string_view names, const std::string& name) {
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    if (names.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

void EnterPart(ProbeSession& probe, const std::string& part) {
  probe.part_channel_names.clear();
  probe.part_channel_names.reserve(128);  // one allocation for a part's few names
  probe.report.Part(part);
}

void EmitChannel(ProbeSession& probe, Channel& channel) {
  std::string& name = channel.name;
  if (!name.empty()) {  // the output numbers unnamed channels itself
    if (Listed(probe.part_channel_names, name)) {
      // Within its part: another one of its kind (a second CPU's state).
      int n = 2;
      for (; Listed(probe.part_channel_names, name + "\x01" + std::to_string(n)); ++n) {
      }
      channel.labels.emplace_back("cpu", std::to_string(n));
      probe.part_channel_names.append(name + "\x01" + std::to_string(n)).push_back('\0');
    } else {
      probe.part_channel_names.append(name).push_back('\0');
    }
    if (Listed(probe.channel_names, name)) {
      const std::string base = name;
      int n = 2;
      for (; Listed(probe.channel_names, base + " " + std::to_string(n)); ++n) {
      }
      name = base + " " + std::to_string(n);
    }
    probe.channel_names.append(name).push_back('\0');
  }
  probe.report.Channel(channel);
}

}  // namespace qzn
