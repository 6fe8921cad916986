// Many probes at once in one process, as an exporter runs them: against the
// Snap7 server, a controller that hangs in the middle of an answer, one
// that refuses connections and one that never answers a connection. Each
// probe ends by its own deadline, and none waits for another. Run under
// ThreadSanitizer (and under ASan's leak check) by scripts/test.sh.
#include "probe/probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "run/command_line.h"
#include "support/fake_plc.h"
#include "support/process.h"

namespace qzn::test {
namespace {

using Clock = std::chrono::steady_clock;

// What one probe reported, kept for the test.
class Collected : public ProbeReport {
 public:
  bool on() const override { return true; }
  void Trace(std::string_view text) override { trace.emplace_back(text); }
  void Step(const std::string& what) override { steps.push_back(what); }
  void Channel(const qzn::Channel& channel) override { channels.push_back(channel); }
  void Error(const std::string& text, Failure, const std::string&) override {
    errors.push_back(text);
  }
  void TracedFailure(const std::string& text) override { errors.push_back(text); }
  void EmptyReason(const std::string&) override {}
  void Measured(const std::string& summary) override { measured = summary; }
  void Abort(const std::string& message) override { errors.push_back(message); }

  std::vector<std::string> trace, steps, errors;
  std::vector<qzn::Channel> channels;
  std::string measured;
};

struct Target {
  const char* what;
  std::string address;
  int deadline_ms;
  bool good;  // expected to read its channels
};

TEST(ProbesAtOnce, EachEndsByItsOwnDeadlineAndNoneWaitsForAnother) {
  BackgroundProcess sim(SimulatorPath(), {UniqueLoopback(20)}, "listening");
  if (!sim.ok()) GTEST_SKIP() << "qzn-plcsim could not listen: " << sim.output();
  FakePlcScript hanging;
  hanging.faults[Stage::Szl] = Fault::Silent;  // connects, then never answers the read
  FakePlc hang(UniqueLoopback(21), hanging);
  ASSERT_TRUE(hang.ok()) << "port 102 needs root";
  const std::vector<int> unanswered = UnansweredListener(UniqueLoopback(22));
  ASSERT_FALSE(unanswered.empty());

  std::vector<Target> targets;
  for (int i = 0; i < 12; ++i) targets.push_back({"simulator", UniqueLoopback(20), 5000, true});
  for (int i = 0; i < 4; ++i) targets.push_back({"hanging read", UniqueLoopback(21), 1500, false});
  for (int i = 0; i < 4; ++i) targets.push_back({"refused", UniqueLoopback(23), 1200, false});
  for (int i = 0; i < 4; ++i) targets.push_back({"unanswered", UniqueLoopback(22), 1000, false});

  std::vector<Collected> reports(targets.size());
  std::vector<double> seconds(targets.size());
  std::vector<std::thread> probes;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    probes.emplace_back([&, i] {
      ProbePlan plan;
      plan.settings.SetAddress(targets[i].address);
      plan.szl_id = 0x0019;
      plan.lists = ParseRequest({"P", "LED-States", "#1"}).lists;
      plan.selector = "LED-States";
      const Clock::time_point begun = Clock::now();
      RunProbe(Snap7Library(), plan, begun + std::chrono::milliseconds(targets[i].deadline_ms),
               reports[i]);
      seconds[i] = std::chrono::duration<double>(Clock::now() - begun).count();
    });
  }
  for (std::thread& probe : probes) probe.join();
  const double all = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : unanswered) close(fd);

  double slowest_good = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    const Collected& r = reports[i];
    SCOPED_TRACE(std::string(t.what) + " #" + std::to_string(i));
    // Each by its own deadline, with a little for the disconnect.
    EXPECT_LT(seconds[i], t.deadline_ms / 1000.0 + 0.5);
    if (t.good) {
      slowest_good = std::max(slowest_good, seconds[i]);
      EXPECT_TRUE(r.errors.empty()) << r.errors.front();
      EXPECT_EQ(r.channels.size(), 7u);
      EXPECT_EQ(r.measured, "LED-States");
    } else {
      EXPECT_EQ(r.errors.size(), 1u);
      EXPECT_TRUE(r.channels.empty());
      std::printf("%-12s %.2f s of %d ms: %s\n", t.what, seconds[i], t.deadline_ms,
                  r.errors.empty() ? "" : r.errors.front().c_str());
      EXPECT_EQ(r.measured, "");
    }
  }
  // The good probes are not held up by the ones that hang beside them.
  EXPECT_LT(slowest_good, 1.0);
  EXPECT_LT(all, 2.5);
  std::printf("%zu probes at once: all done in %.2f s, the slowest good one in %.2f s\n",
              targets.size(), all, slowest_good);
}

}  // namespace
}  // namespace qzn::test
