#include "plc/client.h"

namespace qzn {

void TS7Client::Free() {
  if (freed_) return;
  freed_ = true;
  api_.Destroy(handle_);
}

bool TS7Client::Connected() {
  int connected = 0;
  return api_.GetConnected(handle_, connected) == 0 && connected != 0;
}

}  // namespace qzn
