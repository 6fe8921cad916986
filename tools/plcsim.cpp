// qzn-plcsim: a simulated S7 controller for demos and tests. The Snap7
// server answers SZL reads (LED states, memory, system areas, block types and
// more) with data captured from a real CPU, and the clock read with the
// host's time.
//
//   qzn-plcsim [ADDRESS][:PORT] [--stop]   address defaults to 127.0.0.1, port to
//                                          102 (a port above 1024 needs no root);
//                                          --stop: the CPU reports STOP, not RUN,
//                                          its STOP LED lit and RUN dark
//   qzn-plcsim --help
//
// Prints one line when it listens and runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
int QZN_S7API Srv_SetParam(std::uintptr_t Server, int ParamNumber, void* pValue);
}

namespace {
constexpr char kUsage[] =
    "Usage: qzn-plcsim [ADDRESS][:PORT] [--stop]\n"
    "\n"
    "A simulated S7 controller for demos and tests (the Snap7 server): it answers\n"
    "SZL reads (LED states, memory, system areas, block types and more) with data\n"
    "captured from a real CPU, and the clock read with this host's time.\n"
    "\n"
    "  ADDRESS[:PORT]  where to listen (default 127.0.0.1:102; a port above 1024\n"
    "                  needs no root)\n"
    "  --stop          the CPU reports STOP instead of RUN, STOP lit and RUN dark\n"
    "  --help          this text\n"
    "\n"
    "Prints one line when it listens; runs until SIGINT or SIGTERM.\n";

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  unsigned long port = 102;
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stop") == 0) {
      stop = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "qzn-plcsim: unknown option '%s'\n\n%s", argv[i], kUsage);
      return 2;
    } else {
      address = argv[i];
    }
  }
  const std::size_t colon = address.find(':');
  if (colon != std::string::npos) {
    port = std::strtoul(address.c_str() + colon + 1, nullptr, 10);
    address.erase(colon);
    if (address.empty()) address = "127.0.0.1";
  }
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "qzn-plcsim: port %lu is not 1 to 65535\n", port);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::uintptr_t server = Srv_Create();
  constexpr int kLocalPort = 1;  // Snap7's p_u16_LocalPort
  std::uint16_t local_port = static_cast<std::uint16_t>(port);
  Srv_SetParam(server, kLocalPort, &local_port);
  constexpr int kCpuStatusStop = 0x04;  // Snap7's S7CpuStatusStop
  if (stop) Srv_SetCpuStatus(server, kCpuStatusStop);
  const int code = Srv_StartTo(server, address.c_str());
  if (code != 0) {
    char text[256] = {};
    Srv_ErrorText(code, text, sizeof text - 1);
    std::fprintf(stderr, "qzn-plcsim: cannot listen on %s:%lu: %s\n", address.c_str(), port, text);
    Srv_Destroy(server);
    return 1;
  }
  std::printf("qzn-plcsim: listening on %s:%lu\n", address.c_str(), port);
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
