// The readings over a CPU's Web API, each a small unit beside its S7 twin:
// the calls it needs in the probe's first request, those that need the
// first answers (the project's language, the module tree's hardware ids)
// in the second, and how it turns the answers into measurements. The
// probe over the Web API (web_probe.cpp) owns the session and sends the
// requests; a unit only asks and reads, so it is tested with canned
// answers, without HTTPS.
//
// Adding a Web API reading: a class here behind WebReading
// (web_readings.cpp), a Make function, and its row's `web` in the table of
// readings (readings.cpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/probe_session.h"
#include "webapi/jsonrpc.h"

namespace qzn {

// The calls of a probe's two requests and their answers, and what the
// first answers tell the second. A call asked by several readings (the
// operating mode by Health and CPU-State) is sent once.
class WebCalls {
 public:
  explicit WebCalls(ProbeSession& session) : probe(session) {}

  ProbeSession& probe;

  // A call of the first request (needing nothing), or of the second; its
  // place, for the reply.
  std::size_t First(std::string method, nlohmann::json params = nullptr);
  std::size_t Second(std::string method, nlohmann::json params = nullptr);
  // The first request asks for the project's languages (unless the profile
  // names one) and the module tree, for the readings that need them.
  void NeedLanguage();
  void NeedTree();

  std::vector<webapi::Call> first, second;
  std::vector<webapi::Reply> first_replies, second_replies;

  // Set from the first answers (Understand), before the second request.
  std::string language;
  struct Module {
    std::uint64_t hwid;
    std::string name;
  };
  std::vector<Module> modules;
  std::optional<std::uint64_t> cpu_hwid;
  std::string tree_unread = "the answer holds no module tree";
  // This host's clock at the first answer (UTC), and at the second.
  std::tm host_utc{};
  std::tm now_utc{};

  // What the second request needs of the first answers: the language of
  // the texts, the modules of the tree and the CPU's hardware id.
  void Understand();

  // Whether a reply holds a result; when not, the monitor is told, except
  // for a method the firmware lacks within a health run (left out, as a
  // list the controller refuses).
  bool Usable(const webapi::Reply& reply, const std::string& method, bool leave_out_missing);
  // A decoder's items to the report, no data named by what was read.
  template <class Decoder>
  void Decode(const std::string& what, Decoder decode) {
    Replay replay(probe, what);
    WalkOutput out(true, replay);
    decode(out);
  }

  // What several readings make of the module tree (LED-States, Modules,
  // Health): the tree's failure reported once; the CPU's LEDs (in a health
  // run only the fault LEDs' count, a method the firmware lacks left out);
  // the modules' states.
  bool TreeUsable(bool leave_out_missing);
  // An R/H system's state, its pairing and roles, asked only of a CPU that
  // lists the methods (CPU-State, Health).
  void AskRedundancy();
  void ReadRedundancy();
  // The methods the CPU lists (Api.Browse); null when it did not tell.
  const std::vector<std::string>* listed = nullptr;
  bool Lists(const std::string& method) const;
  void AskLeds();
  void ReadLeds(bool in_health);
  void AskStates();
  void ReadStates(bool in_health);

 private:
  std::size_t Add(std::vector<webapi::Call>& calls, std::string method, nlohmann::json params);
  std::size_t tree_ = kNone, languages_ = kNone, leds_ = kNone;
  std::vector<std::size_t> states_;
  std::size_t rh_state_ = kNone, rh_information_ = kNone, rh_syncup_ = kNone;

 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t tree() const { return tree_; }
};

// One reading over the Web API, made for one probe.
class WebReading {
 public:
  virtual ~WebReading() = default;
  // The calls of the first request.
  virtual void Ask(WebCalls& calls) = 0;
  // The calls of the second request, with the first answers understood.
  virtual void AskLater(WebCalls&) {}
  // The answers as measurements (the part is entered already).
  virtual void Read(WebCalls& calls) = 0;
};

// The units, one per reading the Web API gives (web_readings.cpp).
using MakeWebReading = std::unique_ptr<WebReading> (*)(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebHealth(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebCpuState(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebProtection(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebModuleId(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebDiagBuffer(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebLeds(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebClock(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebCycleTime(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebWorkMemory(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebLoadMemory(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebHmiResources(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebAlarms(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebModules(const ProbePlan& plan);
std::unique_ptr<WebReading> MakeWebTags(const ProbePlan& plan);

}  // namespace qzn
