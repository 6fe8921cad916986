// Where trace lines go, seen from the layers that write them: the run's
// trace file, a probe's own log, or nowhere. The connection code traces
// through this and never knows which.
#pragma once

#include <string_view>

namespace qzn {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Whether anybody reads the lines (so costly ones can be left out).
  virtual bool on() const = 0;
  virtual void Trace(std::string_view text) = 0;
};

// The sink that reads nothing.
inline TraceSink& NoTrace() {
  static class : public TraceSink {
   public:
    bool on() const override { return false; }
    void Trace(std::string_view) override {}
  } none;
  return none;
}

}  // namespace qzn
