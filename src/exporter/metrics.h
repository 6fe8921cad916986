// A probe's outcome as Prometheus metrics: the ProbeReport of the exporter,
// and the exposition text (format 0.0.4) it makes. Every channel becomes a
// sample of a metric named after what it measures (base units: seconds,
// bytes, ratios); a process value is s7_tag_value by its tag (or a metric
// of the user's), its number as read; a channel no table row names is
// s7_channel_value with the channel's name as a label, so nothing read is
// lost.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "probe/probe.h"

namespace qzn::exporter {

// One family of samples, with its HELP and TYPE.
struct MetricFamily {
  std::string name, help, type;
  struct Sample {
    std::string suffix;  // "_sum", "_count" of a summary; "" otherwise
    std::string labels;  // "" or {...}
    double value;
  };
  std::vector<Sample> samples;
};

// Families in the order they were first used, each sample once.
class Exposition {
 public:
  // False when the family already holds a sample with these labels.
  bool Add(const std::string& name, const std::string& help, const std::string& type,
           const std::string& labels, double value, const std::string& suffix = "");
  void Comment(const std::string& text);
  std::string Text() const;

 private:
  std::vector<MetricFamily> families_;
  std::vector<std::string> comments_;
};

// Whether the exporter writes a metric of this name itself (a family of a
// measurement, the probe's own, its own /metrics): a tag's metric of that
// name would make a second family of one name, which Prometheus refuses
// with the whole scrape, or pass a tag off as a state.
bool ExporterWrites(const std::string& metric);

// Labels {a="x",b="y"} with the values escaped as the format asks.
std::string Labels(const std::vector<std::pair<std::string, std::string>>& labels);

class ProbeMetrics : public ProbeReport {
 public:
  // The probe's log, for its debug answer (debug=true) and the page of
  // recent probes: each step, part, finding and failure with the seconds
  // since the probe began; with `trace`, every trace line too (the
  // controller's answers in hex, the Web API's calls). Bounded in size. No
  // password or token is in it: the probe traces neither.
  void KeepLog(bool trace);
  const std::string& log() const { return log_; }

  bool on() const override { return trace_; }
  void Trace(std::string_view line) override {
    if (trace_) Log(line);
  }
  void Step(const std::string& what) override {
    step_ = what;
    if (logging_) Log("step: " + what);
  }
  void Part(const std::string& part) override {
    part_ = part;
    if (logging_) Log("part: " + part);
  }
  void Finding(const std::string& text) override {
    if (logging_) Log("finding: " + text);
  }
  void List(const ListRead& list) override;
  void Info(const qzn::Channel& fact) override;
  void Channel(const qzn::Channel& channel) override;
  void Error(const std::string& text, Failure kind, const std::string& cause) override;
  void TracedFailure(const std::string& text) override { Error(text, Failure::NoData, ""); }
  void EmptyReason(const std::string& reason) override { empty_reason_ = reason; }
  void Measured(const std::string&) override { measured_ = true; }
  void Abort(const std::string& message) override { Error(message, Failure::NoData, ""); }

  void TagFailed(const std::string& tag) override;
  // The tags of the probe's plan, for their metric names and help texts.
  void UseTags(const std::vector<TagDefinition>* tags) { tags_ = tags; }

  // A probe that could not run at all (no time left, too many queued).
  void NotRun(const std::string& reason) { Error(reason, Failure::Unreachable, ""); }

  // probe_success: the probe ended without a failure and read a value.
  bool Success() const { return errors_.empty() && channels_ > 0; }
  // Why it failed, in one line ("" on success).
  std::string FailureReason() const;
  // The whole answer of /probe.
  std::string Text(double duration_seconds) const;

 private:
  Exposition metrics_;
  std::string step_, part_, empty_reason_;
  std::vector<std::string> errors_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> refused_;  // SZL ID, index
  int channels_ = 0;
  bool measured_ = false;
  const std::vector<TagDefinition>* tags_ = nullptr;
  bool logging_ = false, trace_ = false;
  std::chrono::steady_clock::time_point log_start_{};
  std::string log_;
  void Log(std::string_view line);
  // A process value as its sample; false when it has none.
  bool TagSample(const qzn::Channel& channel);
};

}  // namespace qzn::exporter
