// qzn-plcsim: a simulated S7 controller for demos and tests. The Snap7
// server answers SZL reads (LED states, memory, system areas, block types and
// more) with data captured from a real CPU, and the clock read with the
// host's time.
//
//   qzn-plcsim [address]     address defaults to 127.0.0.1; port 102
//
// Prints one line when it listens and runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#define QZN_S7API __stdcall
#else
#include <unistd.h>
#define QZN_S7API
#endif

extern "C" {
std::uintptr_t QZN_S7API Srv_Create();
void QZN_S7API Srv_Destroy(std::uintptr_t& Server);
int QZN_S7API Srv_StartTo(std::uintptr_t Server, const char* Address);
int QZN_S7API Srv_Stop(std::uintptr_t Server);
int QZN_S7API Srv_ErrorText(int Error, char* Text, int TextLen);
}

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::uintptr_t server = Srv_Create();
  const int code = Srv_StartTo(server, address);
  if (code != 0) {
    char text[256] = {};
    Srv_ErrorText(code, text, sizeof text - 1);
    std::fprintf(stderr, "qzn-plcsim: cannot listen on %s:102: %s\n", address, text);
    Srv_Destroy(server);
    return 1;
  }
  std::printf("qzn-plcsim: listening on %s:102\n", address);
  std::fflush(stdout);
  while (!g_stop) {
#ifdef _WIN32
    Sleep(100);
#else
    usleep(100 * 1000);
#endif
  }
  Srv_Stop(server);
  Srv_Destroy(server);
  return 0;
}
