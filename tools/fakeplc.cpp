// qzn-fakeplc: the tests' scriptable fake controller as a program, for the
// benchmarks. It answers the SZL read with a synthetic list, or plays a
// controller whose connection requests go unanswered.
//
//   qzn-fakeplc ADDRESS --records N --length L   N records of L bytes
//   qzn-fakeplc ADDRESS --list HEX                this SZL list (record length and
//                                                count as big-endian words, then the
//                                                records) for every SZL read
//   qzn-fakeplc ADDRESS --unanswered             SYNs are never answered
//
// Listens on ADDRESS:102, prints one line when ready, runs until SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_plc.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: qzn-fakeplc ADDRESS (--records N --length L | --list HEX | --unanswered)\n");
    return 2;
  }
  const std::string address = argv[1];
  int records = 0;
  int length = 0;
  bool unanswered = false;
  std::string list_hex;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--records") && i + 1 < argc)
      records = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--length") && i + 1 < argc)
      length = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--list") && i + 1 < argc)
      list_hex = argv[++i];
    else if (!std::strcmp(argv[i], "--unanswered"))
      unanswered = true;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::unique_ptr<qzn::test::FakePlc> plc;
  std::vector<int> held;
  if (unanswered) {
    held = qzn::test::UnansweredListener(address);
    if (held.empty()) return 1;
  } else {
    qzn::test::FakePlcScript script;
    script.pdu_length = 960;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(records) * length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Slices that fit the PDU, as a controller sends a long list.
    std::vector<std::uint8_t> list = qzn::test::SzlList(static_cast<std::uint16_t>(length),
                                                        static_cast<std::uint16_t>(records), data);
    if (!list_hex.empty()) {
      list.clear();
      for (std::size_t i = 0; i + 1 < list_hex.size(); i += 2) {
        list.push_back(static_cast<std::uint8_t>(std::stoul(list_hex.substr(i, 2), nullptr, 16)));
      }
    }
    for (std::size_t at = 0; at < list.size(); at += 900) {
      const std::size_t end = std::min(list.size(), at + 900);
      script.szl_slices.push_back(
          {{list.begin() + static_cast<long>(at), list.begin() + static_cast<long>(end)},
           end < list.size(),
           -1});
    }
    plc = std::make_unique<qzn::test::FakePlc>(address, script);
    if (!plc->ok()) return 1;
  }
  std::printf("qzn-fakeplc: listening on %s:102\n", address.c_str());
  std::fflush(stdout);
  while (!g_stop) usleep(100 * 1000);
  for (int fd : held) close(fd);
  return 0;
}
