/*
 * Backs the call table with free functions over one global state, g_fake. A call first adds its
 * name and arguments to the record, then takes its answer from the script; only the error text
 * lookup leaves no entry. Connect attempts and disconnects also move the connected flag, which
 * GetConnected reports. A test resets the state, hands the table to the code it tests, then reads
 * the record through the reference the reset returned.
 */
#include "support/fake_snap7.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qzn::test {

namespace {

FakeSnap7 g_fake;

void Call(const std::string& text) {
  g_fake.calls.push_back(text);
}

// With connect_results {5, 0} the first attempt returns 5 and leaves the client unconnected; the
// second and all later ones return 0 and connect. An empty list has to be handled first, because
// size() - 1 would wrap around.
int NextConnectResult() {
  const std::vector<int>& results = g_fake.script.connect_results;
  const int result =
      results.empty() ? 0
                      : results[std::min<std::size_t>(g_fake.connect_attempts, results.size() - 1)];
  ++g_fake.connect_attempts;
  g_fake.connected = result == 0;
  return result;
}

S7Object Create() {
  Call("Create");
  return 42;
}
void Destroy(S7Object& client) {
  Call("Destroy");
  client = 0;
}
int SetConnectionType(S7Object, std::uint16_t type) {
  Call("SetConnectionType " + std::to_string(type));
  return 0;
}
int ConnectTo(S7Object, const char* address, int rack, int slot) {
  Call("ConnectTo " + std::string(address) + " " + std::to_string(rack) + " " +
       std::to_string(slot));
  return NextConnectResult();
}
int GetConnected(S7Object, int& connected) {
  Call("GetConnected");
  connected = g_fake.connected ? 1 : 0;
  return 0;
}
int SetConnectionParams(S7Object, const char* address, std::uint16_t local, std::uint16_t remote) {
  Call("SetConnectionParams " + std::string(address) + " " + std::to_string(local) + " " +
       std::to_string(remote));
  return 0;
}
int Connect(S7Object) {
  Call("Connect");
  return NextConnectResult();
}
int GetPduLength(S7Object, int& requested, int& negotiated) {
  Call("GetPduLength");
  requested = g_fake.script.pdu_requested;
  negotiated = g_fake.script.pdu_negotiated;
  return 0;
}
int GetPlcDateTime(S7Object, std::tm& date_time) {
  Call("GetPlcDateTime");
  if (g_fake.script.clock_throws) throw std::runtime_error("clock");
  // The caller's date_time stays untouched when the script sets an error.
  if (g_fake.script.clock_result == 0) date_time = g_fake.script.clock;
  return g_fake.script.clock_result;
}
int Disconnect(S7Object) {
  Call("Disconnect");
  std::this_thread::sleep_for(std::chrono::milliseconds(g_fake.script.disconnect_delay_ms));
  g_fake.connected = false;
  return 0;
}
// size is the room on entry and the bytes delivered on return: a reply of 100 bytes into a size of
// 40 copies 40. On a scripted error, data and size stay as they were.
int ReadSZL(S7Object, int id, int index, TS7SZL* data, int& size) {
  Call("ReadSZL " + std::to_string(id) + " " + std::to_string(index) + " " + std::to_string(size));
  std::this_thread::sleep_for(std::chrono::milliseconds(g_fake.script.szl_delay_ms));
  if (g_fake.script.szl_result != 0) return g_fake.script.szl_result;
  const int count = std::min<int>(size, static_cast<int>(g_fake.script.szl_reply.size()));
  std::memcpy(reinterpret_cast<unsigned char*>(data), g_fake.script.szl_reply.data(),
              static_cast<std::size_t>(count));
  size = count;
  return 0;
}
int ReadMultiVars(S7Object, S7DataItem* items, int count) {
  Call("ReadMultiVars " + std::to_string(count));
  if (g_fake.script.read_multi_vars) return g_fake.script.read_multi_vars(items, count);
  for (int i = 0; i < count; ++i) {
    std::memset(items[i].pdata, 0x11, static_cast<std::size_t>(items[i].Amount));
    items[i].Result = 0;
  }
  return 0;
}
int ErrorText(int, char* text, int length) {
  if (g_fake.script.error_text_result != 0) return g_fake.script.error_text_result;
  std::strncpy(text, g_fake.script.error_text.c_str(), static_cast<std::size_t>(length));
  return 0;
}

}  // namespace

// Reads the value as 16 bits wide, so callers must pass a pointer to such a number.
int SetParam(S7Object, int number, void* value) {
  Call("SetParam " + std::to_string(number) + " " +
       std::to_string(*static_cast<std::uint16_t*>(value)));
  return 0;
}

const Snap7Api& FakeSnap7Api() {
  // Entries are matched to the fields of Snap7Api by position, so both orders must change
  // together.
  static const Snap7Api api = {
      Create,  Destroy,      SetConnectionType, ConnectTo,  GetConnected, SetConnectionParams,
      Connect, GetPduLength, GetPlcDateTime,    Disconnect, ReadSZL,      ErrorText,
      SetParam, ReadMultiVars};
  return api;
}

// Assigns over the one object, so references from earlier resets stay valid but show the new
// state.
FakeSnap7& ResetFakeSnap7(FakeSnap7Script script) {
  g_fake = FakeSnap7();
  g_fake.script = std::move(script);
  return g_fake;
}

}  // namespace qzn::test
