// What every reading of a probe shares once the controller is connected:
// the plan, the report, the client, and the one way a failure and a
// channel reach the report. Each reading that reads its own way (tags,
// stations, the scan cycle) works through this.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>

#include "plc/call_result.h"
#include "plc/client.h"
#include "plc/connection.h"
#include "probe/probe.h"

namespace qzn {

// The channel names a probe used: the few of most probes in one buffer,
// each ended by a NUL (one allocation, no hashing), and in a set once there
// are many (a probe of 100 tags), so a name is never compared with every
// other.
class ChannelNames {
 public:
  // False when the name was there already; else it is now.
  bool Insert(const std::string& name);
  bool Has(const std::string& name) const;
  void Clear();

 private:
  static constexpr std::size_t kFew = 24;
  std::string few_;
  std::size_t count_ = 0;
  std::unordered_set<std::string> many_;
};

struct ProbeSession {
  const ProbePlan& plan;
  ProbeReport& report;
  TS7Client* client;  // the S7 connection (none over the Web API)
  bool errors_reported = false;  // an error was reported: no summary
  std::string findings;          // joined to the summary text
  // The channel names used so far, and those of the part read now.
  ChannelNames channel_names;
  ChannelNames part_channel_names;
  // The controller's clock as read at the start (absent for a LOGO!, or
  // when it holds no valid date), and the host's then.
  std::optional<std::tm> clock;
  std::tm host_clock{};
  // What ends the summary text: the plan's selector, or the analyse mode's.
  std::string selector;
};

// The part of the probe whose readings come now ("health", "leds"), to the
// report; a measurement repeated within it is another one (a redundant
// system's second CPU), one repeated from another part the same again.
void EnterPart(ProbeSession& probe, const std::string& part);

// How a failure reaches the monitor: as an error, or, for a failed call
// that "Scn=" keeps in the trace, as a traced failure only.
enum class Told { Always, UnlessScn };

// The one way a failure is reported (its trace line is the caller's).
void Fail(ProbeSession& probe, const std::string& text, Failure kind, Told told,
          const std::string& cause = std::string());

// The outcome of a call: its trace line, and for a failure the report.
// True when the call succeeded.
bool Report(ProbeSession& probe, const CallResult& result, Failure kind);

// A channel to the report, its name made unique in the probe: a repeated
// one gets " 2", " 3"... Monitors key their channels by name, and two of
// one name would be merged or break graphs. Repeated within its part (a
// redundant system answers a record per CPU) it is another measurement and
// gets the label cpu="N" too.
void EmitChannel(ProbeSession& probe, Channel& channel);

// An item of a decoder to the report: a trace line, a channel (made
// unique), a fact, a finding (joined to the summary text), or no data (an
// error named by what was read, also under "Scn=").
void Deliver(ProbeSession& probe, WalkItem& item, const std::string& what);

// Reading SZL lists, for the readings made of them (list_reading.cpp):
// an SZL list by ID and index; one read into reply, the step named, read
// again as `instead` (the same records under another ID or index) when the
// controller refuses it and one is given; a list that was read traced
// (its dump and header line for a reader of the trace); one read and
// walked by the rows in lists, its result returned.
struct ListAt {
  std::int32_t id;
  std::uint16_t index;
};
void ReadList(ProbeSession& probe, ListAt list, SzlReply& reply,
              std::optional<ListAt> instead = std::nullopt);
void TraceRead(ProbeSession& probe, const SzlReply& reply, std::uint16_t id);
CallResult ReadAndWalk(ProbeSession& probe, std::int32_t id, std::uint16_t index, ListSet lists,
                       const std::string& selector, std::uint16_t fallback_id = 0);

// A decoder's items to the report as they are made, no data named by what.
class Replay : public WalkSink {
 public:
  Replay(ProbeSession& probe, std::string what) : probe_(probe), what_(std::move(what)) {}
  void Take(WalkItem item) override { Deliver(probe_, item, what_); }

 private:
  ProbeSession& probe_;
  std::string what_;
};

// The readings, one file each, all of one form: what they read goes to the
// report through the session; a failure is reported there too.
using ReadingFunction = void (*)(ProbeSession& probe);
void ReadChosenList(ProbeSession& probe);  // the one list chosen (list_reading.cpp)
void ReadEachList(ProbeSession& probe);    // the plan's lists in turn (list_reading.cpp)
void ReadHealth(ProbeSession& probe);      // the health run's lists (list_reading.cpp)
void ReadStations(ProbeSession& probe);    // stations_reading.cpp
void ReadCycleTime(ProbeSession& probe);   // cycle_reading.cpp
void ReadClockOffset(ProbeSession& probe);  // clock_reading.cpp
void ReadTags(ProbeSession& probe);        // tag_reading.cpp

// A tag's value as its channel (tag_reading.cpp).
Channel TagChannel(const TagDefinition& tag, double value, bool real);

}  // namespace qzn
