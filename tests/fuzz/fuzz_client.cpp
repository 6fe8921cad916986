// The real (patched) Snap7 client fed fuzzed controller answers over
// loopback. A server thread plays a controller: the first input byte picks
// the answer that is replaced by the rest of the input (connect confirm,
// setup answer, clock answer or SZL answer), the next two the SZL ID the
// client asks for (big-endian); the server closes the connection right after
// the fuzzed answer, and the client waits at most a few milliseconds for
// what never comes, so thousands of inputs run per second. A reply that the
// client accepts is walked like a run would walk it, by every decoder of
// that list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "plc/snap7_api.h"
#include "szl/walk.h"

extern "C" {
int Cli_SetParam(std::uintptr_t Client, int ParamNumber, void* pValue);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

std::mutex g_mutex;
Bytes g_input;
std::uint16_t g_port = 0;

bool ReadPacket(int fd, Bytes& payload) {
  std::uint8_t tpkt[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = recv(fd, tpkt + got, 4 - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  const std::size_t length = static_cast<std::size_t>(tpkt[2] << 8 | tpkt[3]);
  if (length < 4) return false;
  payload.assign(length - 4, 0);
  got = 0;
  while (got < payload.size()) {
    const ssize_t n = recv(fd, payload.data() + got, payload.size() - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void Send(int fd, const Bytes& bytes) {
  if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
  }
}

const Bytes kConfirm = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                        0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
const Bytes kSetup = {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                      0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0};
const Bytes kClock = {0x03, 0x00, 0x00, 0x2B, 0x02, 0xF0, 0x80, 0x32, 0x07, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x0C, 0x00, 0x0E, 0x00, 0x01, 0x12, 0x08, 0x12,
                      0x87, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09, 0x00, 0x0A,
                      0x00, 0x19, 0x24, 0x03, 0x05, 0x14, 0x03, 0x07, 0x00, 0x03};

// Answers one connection: the normal answers up to the chosen one, which is
// replaced by the fuzzed bytes; then the connection is closed.
void Serve(int fd) {
  Bytes input;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    input = g_input;
  }
  const int fuzzed = input.empty() ? 3 : input[0] % 4;
  const Bytes fuzz(input.begin() + std::min<std::size_t>(input.size(), 3), input.end());
  const Bytes* answers[] = {&kConfirm, &kSetup, &kClock};
  Bytes request;
  for (int stage = 0; stage < 4 && ReadPacket(fd, request); ++stage) {
    // An S7 answer carries the PDU reference of its request (TPKT 4, COTP
    // 3, then bytes 4 and 5 of the S7 header): without it the client drops
    // the answer as not its own, and the fuzzed bytes would never be read.
    Bytes answer = stage == fuzzed ? fuzz : stage < 3 ? *answers[stage] : Bytes();
    if (stage > 0 && answer.size() > 12 && request.size() > 8) {
      answer[11] = request[7];
      answer[12] = request[8];
    }
    Send(fd, answer);
    if (stage == fuzzed) break;
  }
  close(fd);
}

void StartServer() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
  g_port = ntohs(local.sin_port);
  listen(listener, 4);
  std::thread([listener] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) Serve(fd);
    }
  }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (StartServer(), true);
  (void)started;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_input.assign(data, data + size);
  }
  const qzn::Snap7Api& api = qzn::Snap7Library();
  qzn::S7Object client = api.Create();
  std::uint16_t port = g_port;
  Cli_SetParam(client, 2 /* p_u16_RemotePort */, &port);
  // A loopback peer answers in microseconds: wait for it only briefly.
  std::int32_t timeout_ms = 20;
  Cli_SetParam(client, 3 /* p_i32_PingTimeout */, &timeout_ms);
  Cli_SetParam(client, 5 /* p_i32_RecvTimeout */, &timeout_ms);
  const auto id = static_cast<std::uint16_t>(size >= 3 ? data[1] << 8 | data[2] : 0x0019);
  if (api.ConnectTo(client, "127.0.0.1", 0, 2) == 0) {
    std::tm clock = {};
    qzn::WalkOptions options;
    if (api.GetPlcDateTime(client, clock) == 0) options.clock = clock;
    std::uint8_t reply[4096];
    int count = sizeof reply;
    if (api.ReadSZL(client, id, 0, reinterpret_cast<TS7SZL*>(reply), count) == 0) {
      options.id = id;
      options.lists = ~qzn::ListSet{0};
      options.analyse = true;
      options.selector = "Working-Memory";
      qzn::WalkReply(reply, count, options);
    }
    api.Disconnect(client);
  }
  api.Destroy(client);
  return 0;
}
