#include "plc/client.h"

#include <algorithm>

namespace qzn {

void TS7Client::Free() {
  if (freed_) return;
  freed_ = true;
  api_.Destroy(handle_);
}

long long TS7Client::LeftMs() const {
  if (!deadline_) return 1LL << 40;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ -
                                                               std::chrono::steady_clock::now())
      .count();
}

bool TS7Client::Bound() {
  if (!deadline_) return true;
  const long long left = LeftMs();
  if (left <= 0) return false;
  // The library's defaults, cut to fit: a connect waits up to the ping
  // timeout for TCP and then twice the receive timeout for its answers; a
  // request waits up to twice the receive timeout in all.
  constexpr long long kPingMs = 750;
  constexpr long long kRecvMs = 3000;
  std::int32_t ping = static_cast<std::int32_t>(std::min(kPingMs, std::max(1LL, left / 3)));
  std::int32_t recv =
      static_cast<std::int32_t>(std::min(kRecvMs, std::max(1LL, (left - ping) / 2)));
  constexpr int kPingTimeout = 3;
  constexpr int kRecvTimeout = 5;
  api_.SetParam(handle_, kPingTimeout, &ping);
  api_.SetParam(handle_, kRecvTimeout, &recv);
  return true;
}

bool TS7Client::Connected() {
  int connected = 0;
  return api_.GetConnected(handle_, connected) == 0 && connected != 0;
}

}  // namespace qzn
