// A Snap7 call table for unit tests: every call is recorded, and results
// come from a script the test sets.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "plc/snap7_api.h"

namespace qzn::test {

struct FakeSnap7Script {
  std::vector<int> connect_results;  // one per connect attempt; the last repeats
  int pdu_requested = 480;
  int pdu_negotiated = 240;
  int clock_result = 0;
  std::tm clock = {};
  bool clock_throws = false;
  int szl_result = 0;
  std::vector<unsigned char> szl_reply;  // as the library delivers it
  int error_text_result = 0;
  std::string error_text = "CPU : Item not available";
  // The read and the disconnect take this long (a controller that hangs).
  int szl_delay_ms = 0;
  int disconnect_delay_ms = 0;
  // The multi-variable read: what it does to the items and returns; unset,
  // every item gets its bytes as 0x11 each and result 0.
  std::function<int(S7DataItem* items, int count)> read_multi_vars;
};

struct FakeSnap7 {
  FakeSnap7Script script;
  std::vector<std::string> calls;  // "ConnectTo 10.0.0.5 0 2", ...
  int connect_attempts = 0;
  bool connected = false;
};

// The table and its one state, reset by ResetFakeSnap7.
const Snap7Api& FakeSnap7Api();
FakeSnap7& ResetFakeSnap7(FakeSnap7Script script = {});

}  // namespace qzn::test
