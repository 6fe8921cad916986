// The run's one Snap7 client: owns a client handle from Cli_Create to
// Cli_Destroy.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "plc/snap7_api.h"

namespace qzn {

class TS7Client {
 public:
  explicit TS7Client(const Snap7Api& api) : api_(api), handle_(api.Create()) {}
  ~TS7Client() { Free(); }
  TS7Client(const TS7Client&) = delete;
  TS7Client& operator=(const TS7Client&) = delete;

  // Releases the handle; later calls are not made.
  void Free();

  const Snap7Api& api() const { return api_; }

  int SetConnectionType(std::uint16_t type) { return api_.SetConnectionType(handle_, type); }
  int ConnectTo(const std::string& address, int rack, int slot) {
    return api_.ConnectTo(handle_, address.c_str(), rack, slot);
  }
  // Connected only when the call succeeds and reports a connection.
  bool Connected();
  int SetConnectionParams(const std::string& address, std::uint16_t local_tsap,
                          std::uint16_t remote_tsap) {
    return api_.SetConnectionParams(handle_, address.c_str(), local_tsap, remote_tsap);
  }
  int Connect() { return api_.Connect(handle_); }
  // The controller's TCP port (Snap7's p_u16_RemotePort), before connecting.
  int SetRemotePort(std::uint16_t port) {
    constexpr int kRemotePort = 2;
    return api_.SetParam(handle_, kRemotePort, &port);
  }
  int GetPduLength(int& requested, int& negotiated) {
    return api_.GetPduLength(handle_, requested, negotiated);
  }
  int GetPlcDateTime(std::tm& date_time) { return api_.GetPlcDateTime(handle_, date_time); }
  int Disconnect() { return api_.Disconnect(handle_); }
  int ReadSZL(int id, int index, void* data, int& size) {
    return api_.ReadSZL(handle_, id, index, static_cast<TS7SZL*>(data), size);
  }

 private:
  const Snap7Api& api_;
  S7Object handle_;
  bool freed_ = false;
};

}  // namespace qzn
