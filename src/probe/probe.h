// One scan of one controller: connect, clock, the lists, disconnect, with
// what it finds reported as it is found. A probe has no process-wide state:
// its client, its trace and its deadline are its own, so many probes can run
// at once in one process (an exporter); the one-shot sensors wrap a probe
// with their end watch and exit status.
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plc/call_result.h"
#include "plc/connection.h"
#include "plc/snap7_api.h"
#include "probe/tags.h"
#include "szl/outcome.h"
#include "szl/walk.h"
#include "util/trace_sink.h"
#include "webclient/https_client.h"
#include "webclient/web_session.h"

namespace qzn {

struct Reading;  // a row of the table of readings (readings.h)

// The readings that read their own way (not one SZL list chosen by its
// keyword), each a row of the table of readings; List names the rows
// that are lists.
enum class ReadingId : unsigned {
  List, Health, Stations, CycleTime, Tags, Clock, Alarms, Modules, HmiResources
};

// The readings of their own way a request or plan asks for.
class ReadingSet {
 public:
  void Set(ReadingId id, bool on = true) {
    const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(id);
    bits_ = on ? (bits_ | bit) : (bits_ & ~bit);
  }
  bool Has(ReadingId id) const {
    return (bits_ >> static_cast<unsigned>(id) & 1U) != 0;
  }

 private:
  std::uint32_t bits_ = 0;
};

// A list read on its own among others on one connection (a module of the
// exporter): the part it is ("leds", "memory work"), its ID, index and the
// list with the same records, the rows that decode it, the selector.
struct ListChoice {
  std::string part;
  std::int32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t fallback_id = 0;
  ListSet lists = 0;
  std::string selector;
  const Reading* reading = nullptr;  // its row in the table of readings
};

// The way into a CPU through its Web API (JSON-RPC over HTTPS) instead of
// the S7 protocol: where, as whom, how its certificate is checked, and the
// language of its texts ("" for the project's first).
struct WebAccess {
  std::string host;
  std::uint16_t port = 443;
  std::string user;
  // Held once: a copy of the plan (one per scrape in an exporter) shares it.
  std::shared_ptr<const std::string> password;
  web::TlsCheck tls;
  std::string language;
};

// What to read, and from where.
struct ProbePlan {
  ConnectionSettings settings;
  // With a deadline: the connection (resolution, connect, negotiation)
  // bounded on its own within it; none: only by the deadline.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::int32_t szl_id = 0;            // the list read (not for a health run)
  std::uint16_t szl_index = 0;        // and its index
  std::uint16_t szl_fallback_id = 0;  // read when the controller refuses szl_id
  ListSet lists = 0;                  // the known-list rows that decode it
  // The readings of their own way: the health run's lists (instead of the
  // list), the station lists of station_systems, the scan cycle, the clock
  // (judged by clock_limits), the Web API's alarms and modules. The tags
  // are read when the plan holds any.
  ReadingSet readings;
  bool asks(ReadingId id) const {
    return id == ReadingId::Tags ? !tags.empty() : readings.Has(id);
  }
  std::vector<std::uint16_t> station_systems;
  // Process values read after the lists, in as few reads as the PDU allows.
  std::vector<TagDefinition> tags;
  // The controller's clock against this host's is judged by these ranges.
  std::optional<Thresholds> clock_limits;
  // Read over the Web API instead of the S7 protocol.
  std::optional<WebAccess> web;
  // Lists read each in turn after the health run, on the same connection;
  // as in a health run, a list the controller refuses is left out.
  std::vector<ListChoice> each;
  // Lists the controller refuses are left out even when a whole part is
  // refused (an exporter's module, whose refused lists are values of their
  // own); the report hears of them through List. The sensors report a part
  // refused whole as a failure.
  bool leave_out_refused = false;
  bool analyse = false;              // every record listed raw
  bool trace_only_failures = false;  // "Scn=": failed calls only traced
  std::string selector;              // the memory area; ends the summary text
  // A "Szl=" part that is no number: the probe throws NotANumber where the
  // list would be chosen.
  std::optional<std::string> bad_szl_number;
};

// Where a probe's outcome goes, as it happens. Trace lines come through the
// TraceSink part.
class ProbeReport : public TraceSink {
 public:
  // The step that starts now ("Unit Connection", "Read SZL - Id=25, Idx=0").
  virtual void Step(const std::string& what) = 0;
  // A channel (its name unique in the probe).
  virtual void Channel(const qzn::Channel& channel) = 0;
  // The part of a probe whose lists are read now ("health", "leds",
  // "memory work", "stations", "cycle"), for a report that labels values by
  // their part; a probe of one list names none.
  virtual void Part(const std::string&) {}
  // A list asked for, and what became of it (each read of a fallback too).
  virtual void List(const ListRead&) {}
  // A tag that gave no value; its error follows.
  virtual void TagFailed(const std::string&) {}
  // A fact about the controller (WalkItem::Kind::Info), for a report that
  // keeps facts apart from the summary text.
  virtual void Info(const qzn::Channel&) {}
  // A finding of the summary text, on its own, as the walk makes it.
  virtual void Finding(const std::string&) {}
  // A failure, with its error text and its cause in short (may be empty):
  // the monitor is told.
  virtual void Error(const std::string& text, Failure kind, const std::string& cause) = 0;
  // A failed call that "Scn=" keeps in the trace.
  virtual void TracedFailure(const std::string& text) = 0;
  // Why a probe that gives no channel and no error has no data.
  virtual void EmptyReason(const std::string& reason) = 0;
  // Everything is read and nothing failed: the selector and the findings
  // of the summary text, before the disconnect.
  virtual void Measured(const std::string& summary) = 0;
  // A failure that ends the probe at once (the clock read raised); the
  // probe disconnects after it.
  virtual void Abort(const std::string& message) = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// One probe. With a deadline, every call to the library is bounded by what
// is left of it (the library's own timeouts, cut to fit) and the connection
// retries stop in time, so the probe ends by its deadline whatever the
// controller does; without one, the library's timeouts and the retries of
// the one-shot sensors apply. False when the probe was aborted.
bool RunProbe(const Snap7Api& api, const ProbePlan& plan, std::optional<Deadline> deadline,
              ProbeReport& report);

// The probe of a plan with a Web API way in (RunProbe takes this way for
// it): its readings in as few requests as they allow. Without a kept
// session: one login, logged out on every path. With one (the caller has
// taken it): its login serves this probe too and stays open; a token the
// CPU no longer knows (code 2) gets one new login.
bool RunWebProbe(const ProbePlan& plan, std::optional<Deadline> deadline, ProbeReport& report,
                 web::KeptSession* kept = nullptr);

// A one-shot run asked to end while its own Web API session is open: that
// session logged out from here (another thread, a connection of its own),
// within the bound. Nothing when no session is open.
void LogOutOnEnd(std::chrono::milliseconds within);

}  // namespace qzn
