// qzn-plcsim: a simulated S7 controller for demos and tests. The Snap7
// server answers SZL reads (LED states, memory, system areas, block types and
// more) with data captured from a real CPU, and the clock read with the
// host's time.
//
//   qzn-plcsim [address] [--stop]   address defaults to 127.0.0.1; port 102;
//                                   --stop: the CPU reports STOP instead of RUN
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
int QZN_S7API Srv_SetCpuStatus(std::uintptr_t Server, int CpuStatus);
}

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  const char* address = "127.0.0.1";
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stop") == 0) {
      stop = true;
    } else {
      address = argv[i];
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::uintptr_t server = Srv_Create();
  constexpr int kCpuStatusStop = 0x04;  // Snap7's S7CpuStatusStop
  if (stop) Srv_SetCpuStatus(server, kCpuStatusStop);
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
