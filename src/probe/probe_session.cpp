/*
 * Passes what the readings find to the probe's report as trace lines, channels, findings or
 * failures. Report takes the outcome of a call and Deliver a decoder's item; failures go through
 * Fail, and channels through EmitChannel, which renames repeats. They share the state in
 * ProbeSession: errors_reported, findings and two sets of names, one for the whole probe and one
 * that EnterPart empties, so EnterPart has to come before a part's channels.
 */
#include "probe/probe_session.h"

#include <string_view>

namespace qzn {

void Fail(ProbeSession& probe, const std::string& text, Failure kind, Told told,
          const std::string& cause) {
  // A failure kept in the trace leaves errors_reported unset and drops cause.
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

bool ChannelNames::Has(const std::string& name) const {
  if (!many_.empty()) return many_.count(name) != 0;
  for (std::size_t at = 0; at < few_.size();) {
    // Each name ends with a NUL, so find always has a hit and at moves to the start of the next
    // name.
    const std::size_t end = few_.find('\0', at);
    if (std::string_view(few_).substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

bool ChannelNames::Insert(const std::string& name) {
  if (Has(name)) return false;
  if (many_.empty() && count_ < kFew) {
    if (few_.empty()) few_.reserve(256);
    few_.append(name).push_back('\0');
  } else {
    // The 25th distinct name moves the 24 buffered ones into the set; from then until Clear, Has
    // looks in many_ alone.
    if (many_.empty()) {
      for (std::size_t at = 0; at < few_.size();) {
        const std::size_t end = few_.find('\0', at);
        many_.insert(few_.substr(at, end - at));
        at = end + 1;
      }
      few_ = std::string();
    }
    many_.insert(name);
  }
  ++count_;
  return true;
}

void ChannelNames::Clear() {
  few_.clear();
  count_ = 0;
  many_.clear();
}

void EnterPart(ProbeSession& probe, const std::string& part) {
  probe.part_channel_names.Clear();
  probe.report.Part(part);
}

void EmitChannel(ProbeSession& probe, Channel& channel) {
  std::string& name = channel.name;
  if (!name.empty()) {  // the output numbers unnamed channels itself
    if (!probe.part_channel_names.Insert(name)) {
      // Within its part: another one of its kind (a second CPU's state).
      int n = 2;
      while (!probe.part_channel_names.Insert(name + "\x01" + std::to_string(n))) ++n;
      // This number counts within the part, the name's suffix across the probe: when one part gave
      // Temp twice and the next does too, the latter two become "Temp 3" without a label and "Temp
      // 4" with cpu="2".
      channel.labels.emplace_back("cpu", std::to_string(n));
    }
    if (!probe.channel_names.Insert(name)) {
      const std::string base = name;
      int n = 2;
      while (!probe.channel_names.Insert(base + " " + std::to_string(n))) ++n;
      name = base + " " + std::to_string(n);
    }
  }
  probe.report.Channel(channel);
}

}  // namespace qzn
