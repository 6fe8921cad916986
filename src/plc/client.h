// A Snap7 client: owns a client handle from Cli_Create to Cli_Destroy. With
// a deadline, every call that waits for the controller is bounded by what
// is left of it: the library's connect and receive timeouts are cut to
// fit before the call, and a call after the deadline fails at once
// (kDeadlinePassed) without reaching the controller.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "plc/snap7_api.h"

namespace qzn {

class TS7Client {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // The library's "CLI : Job Timeout": the deadline passed before the call.
  static constexpr int kDeadlinePassed = 0x02000000;

  explicit TS7Client(const Snap7Api& api) : api_(api), handle_(api.Create()) {}
  ~TS7Client() { Free(); }
  TS7Client(const TS7Client&) = delete;
  TS7Client& operator=(const TS7Client&) = delete;

  // Releases the handle; later calls are not made.
  void Free();

  const Snap7Api& api() const { return api_; }

  void SetDeadline(Deadline deadline) { deadline_ = deadline; }
  bool HasDeadline() const { return deadline_.has_value(); }
  // Milliseconds left before the deadline; a large number without one.
  long long LeftMs() const;

  int SetConnectionType(std::uint16_t type) { return api_.SetConnectionType(handle_, type); }
  int ConnectTo(const std::string& address, int rack, int slot) {
    if (!Bound()) return kDeadlinePassed;
    return api_.ConnectTo(handle_, address.c_str(), rack, slot);
  }
  // Connected only when the call succeeds and reports a connection.
  bool Connected();
  int SetConnectionParams(const std::string& address, std::uint16_t local_tsap,
                          std::uint16_t remote_tsap) {
    return api_.SetConnectionParams(handle_, address.c_str(), local_tsap, remote_tsap);
  }
  int Connect() { return Bound() ? api_.Connect(handle_) : kDeadlinePassed; }
  // The controller's TCP port (Snap7's p_u16_RemotePort), before connecting.
  int SetRemotePort(std::uint16_t port) {
    constexpr int kRemotePort = 2;
    return api_.SetParam(handle_, kRemotePort, &port);
  }
  int GetPduLength(int& requested, int& negotiated) {
    return api_.GetPduLength(handle_, requested, negotiated);
  }
  int GetPlcDateTime(std::tm& date_time) {
    return Bound() ? api_.GetPlcDateTime(handle_, date_time) : kDeadlinePassed;
  }
  // Not bounded: a disconnect only sends and closes, and must happen.
  int Disconnect() { return api_.Disconnect(handle_); }
  int ReadSZL(int id, int index, void* data, int& size) {
    if (!Bound()) return kDeadlinePassed;
    return api_.ReadSZL(handle_, id, index, static_cast<TS7SZL*>(data), size);
  }
  int ReadMultiVars(S7DataItem* items, int count) {
    return Bound() ? api_.ReadMultiVars(handle_, items, count) : kDeadlinePassed;
  }

 private:
  // Cuts the library's timeouts to what is left of the deadline; false when
  // nothing is left.
  bool Bound();

  const Snap7Api& api_;
  S7Object handle_;
  bool freed_ = false;
  std::optional<Deadline> deadline_;
};

}  // namespace qzn
