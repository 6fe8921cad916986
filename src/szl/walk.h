// The walk of one SZL reply, without any I/O: reply bytes in, the trace
// lines and channels of the walk out, in the order they are to be written.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "szl/record.h"
#include "util/threshold_range.h"

namespace qzn {

// What a value measures in, from one closed set: the writers map it to
// their monitor's units (PRTG's custom unit text, a plugin's UOM, a
// Prometheus base unit).
enum class Unit { None, Count, Percent, Bytes, KBytes, Milliseconds, Seconds, OnOff, Custom };

// The label pairs of a measurement ({"led", "SF"}), in order.
using MeasureLabels = std::vector<std::pair<std::string, std::string>>;

// One measured value for the monitor; an empty unit means no unit, an empty
// name gets the output's numbered placeholder.
struct Channel {
  std::string name;
  std::string value;
  std::string unit;
  // How the value itself judges the controller, for monitors that take a
  // state (Nagios plugins): a lit fault LED, a CPU not in RUN.
  enum class Judgement { Ok, Warning, Critical } judgement = Judgement::Ok;
  // Why, when the judgement is not Ok ("SF (Group Error) lit").
  std::string reason;
  // A usage percentage (0 to 100): what "Warn=" and "Crit=" judge.
  bool percentage = false;
  // An LED channel whose LED flashes (its value says whether it is lit).
  bool flashing = false;
  // The measurement behind the display: a stable key ("cpu_state",
  // "memory_bytes"; "" for a raw listing), its labels, its number (absent
  // for a value that is no number) and its unit. Monitors take the number
  // from here, not from the text, which is its display.
  std::string key;
  MeasureLabels labels;
  std::optional<double> number;
  Unit unit_kind = Unit::None;
  // A floating-point value (a REAL tag).
  bool real = false;
  // Ranges of its own (a tag's), judged instead of "Warn=" and "Crit=".
  std::optional<Thresholds> limits;
  // The process value the channel shows ("" for a list's channel).
  std::string tag;
};

// A trace line, a channel, a finding (a short text that joins the summary
// text), a fact (Info), or no data: a value the list should give that the answer does not
// hold (a record too short for its field, no record at all), which the run
// reports as an error instead of a value. In write order.
struct WalkItem {
  // Info: a fact about the controller as a measurement of 1 with labels
  // (its order number and firmware), for the monitors that keep such facts
  // apart from the summary text (Prometheus' info metrics).
  enum class Kind { Trace, Channel, Finding, NoData, Info };
  Kind kind;
  std::string text;  // Trace, Finding, NoData (the reason)
  Channel channel;   // Channel
};
using WalkItems = std::vector<WalkItem>;

// Which rows of the known-list table (szl/known_lists.h) act on the records:
// bit i for row i.
using ListSet = std::uint32_t;

struct WalkOptions {
  std::uint16_t id = 0;  // the list that was read: only its own rows decode it
  ListSet lists = 0;     // decoders whose keyword is on the command line
  bool analyse = false;  // every record also listed raw as a channel
  bool trace = true;     // false: trace items are left out (nobody reads them)
  std::string selector;  // the memory area the memory decoder reports
  // The controller clock read in the same run (absent for a LOGO!).
  std::optional<std::tm> clock;
};

// Takes the items of a walk one by one, in write order: the caller's (the
// run writes each at once; WalkReply's value form collects them).
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  virtual void Take(WalkItem item) = 0;
};

// What a decoder writes through: trace lines (left out when nobody traces),
// channels, findings and no data.
class WalkOutput {
 public:
  WalkOutput(bool trace, WalkSink& sink) : trace_(trace), sink_(sink) {}
  bool tracing() const { return trace_; }
  void Trace(std::string text) {
    if (trace_) sink_.Take({WalkItem::Kind::Trace, std::move(text), {}});
  }
  void Emit(std::string name, std::string value, std::string unit) {
    Channel channel;
    channel.name = std::move(name);
    channel.value = std::move(value);
    channel.unit = std::move(unit);
    Emit(std::move(channel));
  }
  // A whole-number measurement: its key and labels, its display name, the
  // number (its text the display value), its unit and the unit's display.
  void Measure(const char* key, MeasureLabels labels, std::string name, long long number,
               Unit unit, std::string display_unit) {
    Emit(Measurement(key, std::move(labels), std::move(name), number, unit,
                     std::move(display_unit)));
  }
  static Channel Measurement(const char* key, MeasureLabels labels, std::string name,
                             long long number, Unit unit, std::string display_unit) {
    Channel channel;
    channel.key = key;
    channel.labels = std::move(labels);
    channel.name = std::move(name);
    channel.value = std::to_string(number);
    channel.number = static_cast<double>(number);
    channel.unit_kind = unit;
    channel.unit = std::move(display_unit);
    return channel;
  }
  void Emit(Channel channel) {
    sink_.Take({WalkItem::Kind::Channel, {}, std::move(channel)});
  }
  void Find(std::string text) { sink_.Take({WalkItem::Kind::Finding, std::move(text), {}}); }
  void Info(const char* key, MeasureLabels labels) {
    sink_.Take({WalkItem::Kind::Info, {}, Measurement(key, std::move(labels), "", 1, Unit::None, "")});
  }
  void NoData(std::string reason) { sink_.Take({WalkItem::Kind::NoData, std::move(reason), {}}); }

 private:
  bool trace_;
  WalkSink& sink_;
};

// A sink that keeps the items.
class CollectedItems : public WalkSink {
 public:
  void Take(WalkItem item) override { items.push_back(std::move(item)); }
  WalkItems items;
};

// The reply as the client delivers it: record length and record count as
// 16-bit words in host order, then the records. Gives the dump lines, the
// header line, and per record the analyse listing and the output of every
// chosen decoder of the list that was read (options.id), then what its
// chosen list decoders make of the whole list. Only records that start
// inside the reply are walked; records of length 0 are no data. The items go to the sink
// as they are made; the second form returns them.
void WalkReply(const std::uint8_t* reply, int count, const WalkOptions& options, WalkSink& sink);
WalkItems WalkReply(const std::uint8_t* reply, int count, const WalkOptions& options);

// The first record of a reply as the client delivers it, as far as the
// reply holds it (its hex is left empty); absent when the reply holds no
// record.
std::optional<Record> FirstRecord(const std::uint8_t* reply, int count);

// The analyse-mode channel of one record: its bytes in hex groups.
void ListRecord(std::string_view record_hex, WalkOutput& out);

}  // namespace qzn
