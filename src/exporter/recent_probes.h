// The recent probes, for the page at / and their logs at /logs?id=N: the
// last successes and, apart from them, the last failures, so successes do
// not push a failure out. Both bounded in number, each log in size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qzn::exporter {

struct RecentProbe {
  double at = 0;  // seconds since the epoch
  std::string target, module;
  double seconds = 0;
  bool success = false;
  std::string reason, log;
};

class RecentProbes {
 public:
  RecentProbes(std::size_t successes, std::size_t failures)
      : most_successes_(successes), most_failures_(failures) {}

  // Whether any probe is kept (a probe then keeps its log).
  bool Keeps() const { return most_successes_ > 0 || most_failures_ > 0; }
  void Remember(RecentProbe probe);
  // The log of a recent probe, absent when it left the history.
  std::optional<std::string> Log(std::uint64_t id);
  // The page at /: what the exporter serves and the recent probes, failures
  // first, each linked to its log and to its probe with debug=true.
  std::string Page();

 private:
  struct Kept {
    std::uint64_t id;
    RecentProbe probe;
  };
  const std::size_t most_successes_, most_failures_;
  std::mutex mutex_;
  std::deque<Kept> successes_, failures_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qzn::exporter
