// qzn-plcsim: a simulated S7 controller for demos and tests. The Snap7
// server answers SZL reads (LED states, memory, system areas, block types and
// more) with data captured from a real CPU, the clock read with the host's
// time, and reads of process values from a data block, merkers, inputs and
// outputs of known values (kProcessValues below).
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
#include <ctime>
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
int QZN_S7API Srv_RegisterArea(std::uintptr_t Server, int AreaCode, std::uint16_t Index,
                               void* pUsrData, int Size);
#pragma pack(push, 1)
struct SrvEvent {  // Snap7's TSrvEvent
  std::time_t time;
  int sender;
  std::uint32_t code;
  std::uint16_t result, param1, param2, param3, param4;
};
#pragma pack(pop)
typedef void(QZN_S7API* SrvCallback)(void* user, SrvEvent* event, int size);
int QZN_S7API Srv_SetEventsCallback(std::uintptr_t Server, SrvCallback callback, void* user);
}

namespace {
constexpr char kUsage[] =
    "Usage: qzn-plcsim [ADDRESS][:PORT] [--stop]\n"
    "\n"
    "A simulated S7 controller for demos and tests (the Snap7 server): it answers\n"
    "SZL reads (LED states, memory, system areas, block types and more) with data\n"
    "captured from a real CPU, the clock read with this host's time, and process\n"
    "values: DB10.DBX2.3 = 1, DB10.DBB4 = 7, DB10.DBW6 = 42, DB10.DBD8:REAL = 12.5,\n"
    "MW10 = 1234, M30.7 = 1, IB2 = 5; the rest of DB10 (16 bytes), of the merkers,\n"
    "inputs and outputs (256 bytes each) is 0, other data blocks do not exist.\n"
    "\n"
    "  ADDRESS[:PORT]  where to listen (default 127.0.0.1:102; a port above 1024\n"
    "                  needs no root)\n"
    "  --stop          the CPU reports STOP instead of RUN, STOP lit and RUN dark\n"
    "  --help          this text\n"
    "\n"
    "Prints one line when it listens; runs until SIGINT or SIGTERM.\n";

// The process values the simulated CPU holds (big-endian, as a CPU keeps
// them); the areas live as long as the server.
unsigned char g_db10[16] = {0, 0, 0x08, 0, 7, 0, 0x00, 0x2A, 0x41, 0x48, 0x00, 0x00};
unsigned char g_merkers[256];
unsigned char g_inputs[256];
unsigned char g_outputs[256];

void RegisterProcessValues(std::uintptr_t server) {
  // Snap7's srvAreaPE, srvAreaPA, srvAreaMK, srvAreaDB.
  constexpr int kInputs = 0, kOutputs = 1, kMerkers = 2, kDataBlock = 5;
  g_merkers[10] = 0x04;  // MW10 = 1234
  g_merkers[11] = 0xD2;
  g_merkers[30] = 0x80;  // M30.7
  g_inputs[2] = 5;
  Srv_RegisterArea(server, kDataBlock, 10, g_db10, sizeof g_db10);
  Srv_RegisterArea(server, kMerkers, 0, g_merkers, sizeof g_merkers);
  Srv_RegisterArea(server, kInputs, 0, g_inputs, sizeof g_inputs);
  Srv_RegisterArea(server, kOutputs, 0, g_outputs, sizeof g_outputs);
}

// The requests a monitor never sends: write variables, PLC control (stop,
// start, compress, copy RAM to ROM), set the clock, set or clear a password.
// Each is a line in the file QZN_PLCSIM_WRITE_LOG names, when it names one
// (the tests: every run against the simulator ends with none).
constexpr std::uint32_t kDataWrite = 0x00040000, kClock = 0x00200000, kDownload = 0x00800000,
                        kSecurity = 0x02000000, kControl = 0x04000000;
constexpr std::uint16_t kSetClock = 0x0002;
void QZN_S7API OnEvent(void* user, SrvEvent* event, int) {
  const char* what = event->code == kDataWrite                                 ? "write"
                     : event->code == kControl                                 ? "control"
                     : event->code == kDownload                                ? "download"
                     : event->code == kSecurity                                ? "password"
                     : event->code == kClock && event->param1 == kSetClock ? "set clock"
                                                                               : nullptr;
  if (what == nullptr) return;
  if (std::FILE* log = std::fopen(static_cast<const char*>(user), "a")) {
    std::fprintf(log, "%s request (event 0x%08X)\n", what, static_cast<unsigned>(event->code));
    std::fclose(log);
  }
}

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
  RegisterProcessValues(server);
  static const char* write_log = std::getenv("QZN_PLCSIM_WRITE_LOG");
  if (write_log != nullptr && *write_log != '\0') {
    Srv_SetEventsCallback(server, OnEvent, const_cast<char*>(write_log));
  }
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
