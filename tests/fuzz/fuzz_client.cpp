// The real (patched) Snap7 client fed fuzzed controller answers over
// loopback. A server thread plays a controller: the first input byte picks
// the answer that is replaced by the rest of the input (connect confirm,
// setup answer, clock answer or SZL answer); the server closes the
// connection right after it. A reply that the client accepts is walked like
// a run would walk it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "plc/snap7_api.h"
#include "run/command_line.h"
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
  const Bytes fuzz(input.begin() + (input.empty() ? 0 : 1), input.end());
  const Bytes* answers[] = {&kConfirm, &kSetup, &kClock};
  Bytes request;
  for (int stage = 0; stage < 4 && ReadPacket(fd, request); ++stage) {
    if (stage == fuzzed) {
      Send(fd, fuzz);
      break;
    }
    if (stage < 3) Send(fd, *answers[stage]);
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
  if (api.ConnectTo(client, "127.0.0.1", 0, 2) == 0) {
    std::tm clock = {};
    api.GetPlcDateTime(client, clock);
    std::uint8_t reply[4096];
    int count = sizeof reply;
    if (api.ReadSZL(client, 0x0019, 0, reinterpret_cast<TS7SZL*>(reply), count) == 0) {
      const qzn::Request request = qzn::ParseRequest({"P", "LED-States", "Memory", "Analyse"});
      const qzn::WalkOptions options{request.lists, request.analyse, true, request.Selector};
      qzn::WalkReply(reply, count, options);
    }
    api.Disconnect(client);
  }
  api.Destroy(client);
  return 0;
}
