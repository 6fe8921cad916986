// What became of a probe's steps, in the probe's own words: the kinds of
// failure and what became of each list asked for. The probe reports them;
// the monitor formats and the exporter judge by them.
#pragma once

#include <cstdint>
#include <string>

namespace qzn {

// The kinds of failure a run reports; the flavours that give the monitor a
// state (exit status) judge by them: the controller cannot be reached (or
// the run limit passed), a list or the profile gave no data, the settings
// are wrong (an address that is no address, a name that does not resolve),
// the run was ended (a request to end the process, a failure that ends it).
enum class Failure { Unreachable, NoData, Configuration, Ended };

// A failure the run reported: its kind, its message, and for a monitor's
// status line the cause in short when there is one ("127.0.0.1:10102:
// Connection refused").
struct ReportedFailure {
  Failure kind;
  std::string message;
  std::string cause;
  std::string step;  // the step of the run it happened in ("Unit Connection")
};

// What became of a list the run asked for: read, refused, refused with its
// records read from another list instead (the next ListRead), failed.
enum class ListOutcome { Read, Refused, Replaced, Failed };
struct ListRead {
  std::int32_t id = 0;
  std::uint16_t index = 0;
  ListOutcome outcome = ListOutcome::Read;
};

}  // namespace qzn
