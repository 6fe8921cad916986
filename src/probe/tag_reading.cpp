// The reading of process values: the plan's tags in as few multi-variable
// reads as the PDU allows; each tag a channel of its own, or, when the
// controller gives no value for it, an error naming the tag, its address and
// why, while the other tags are still read.
#include <cstdio>

#include "plc/tag_read.h"
#include "probe/probe_session.h"

namespace qzn {

namespace {

// A value as the monitor shows it: a REAL with the digits a REAL holds, a
// whole number in full.
std::string ValueText(bool real, double value) {
  char text[40];
  std::snprintf(text, sizeof text, real ? "%.7g" : "%.0f", value);
  return text;
}

}  // namespace

Channel TagChannel(const TagDefinition& tag, double value, bool real) {
  Channel channel;
  channel.name = tag.name;
  channel.value = ValueText(real, value);
  channel.unit = tag.unit;
  channel.key = "tag";
  channel.labels = {{"tag", tag.name}};
  channel.number = value;
  channel.unit_kind = tag.unit.empty() ? Unit::None : Unit::Custom;
  channel.real = real;
  if (tag.limits.warn || tag.limits.crit) channel.limits = tag.limits;
  channel.tag = tag.name;
  return channel;
}

void ReadTags(ProbeSession& probe) {
  const std::vector<TagDefinition>& tags = probe.plan.tags;
  for (const TagDefinition& tag : tags) {
    const std::string mismatch = TagWayMismatch(tag, false, "SPS-Access.: WebAPI");
    if (!mismatch.empty()) {
      Fail(probe, "Tag " + tag.name + " (" + tag.address_text + "): " + mismatch,
           Failure::Configuration, Told::Always);
      return;
    }
  }
  std::vector<TagAddress> addresses;
  addresses.reserve(tags.size());
  for (const TagDefinition& tag : tags) addresses.push_back(tag.address);
  int requested = 0;
  int negotiated = 0;
  probe.client->GetPduLength(requested, negotiated);
  std::size_t first = 0;
  for (const std::size_t count : GroupTagReads(addresses, negotiated)) {
    std::string names;
    for (std::size_t i = first; i < first + count; ++i) {
      names += (names.empty() ? "" : ",") + tags[i].name;
    }
    const std::string what = "Read Tags - " + names;
    probe.report.Step(what);
    TagReply reply;
    ReadTagGroup(*probe.client, &addresses[first], count, what, reply);
    if (!reply.result.ok()) {
      // No tag of the read has a value; a later read would fail the same
      // way (a lost connection, a refusal of the function itself).
      for (std::size_t i = first; i < first + count; ++i) probe.report.TagFailed(tags[i].name);
      // The CPU refusing the read itself (not the connection failing):
      // the setting to change is named.
      if (CpuRefusesTheRead(reply.result.code)) {
        reply.result.cause = "tags " + names + ": " + TagFailureText(probe.client->api(), reply.result.code);
      }
      Report(probe, reply.result, Failure::NoData);
      return;
    }
    probe.report.Trace(reply.result.TraceLine());
    for (std::size_t i = 0; i < count; ++i) {
      const TagDefinition& tag = tags[first + i];
      const TagItem& item = reply.items[i];
      const std::optional<double> value =
          item.code == 0 ? TagValue(tag.address, item.bytes.data(), tag.address.Width())
                         : std::nullopt;
      if (!value) {
        const std::string why = item.code != 0
                                    ? TagFailureText(probe.client->api(), item.code)
                                    : "the controller holds no number there (a REAL that is "
                                      "NaN or infinite)";
        const std::string message =
            "Tag " + tag.name + " (" + TagAddressText(tag.address) + "): " + why;
        probe.report.Trace("SPS " + message);
        probe.report.TagFailed(tag.name);
        // Not a failed call: also with "Scn=" the monitor is told.
        Fail(probe, message, Failure::NoData, Told::Always);
        continue;
      }
      Channel channel = TagChannel(tag, *value, IsReal(tag.address.type));
      EmitChannel(probe, channel);
    }
    first += count;
  }
}

}  // namespace qzn
