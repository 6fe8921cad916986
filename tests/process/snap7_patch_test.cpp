// Our fixes to the Snap7 client, each shown against the fake controller:
// without its patch each of these fails, crashes or hangs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "plc/client.h"
#include "support/fake_plc.h"
#include "support/process.h"

namespace qzn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Library result codes (s7_micro_client.h, s7_peer.h).
constexpr int kInvalidDataSizeRecvd = 0x01600000;
constexpr int kInvalidPlcAnswer = 0x00800000;

// The members are destroyed in reverse order, so the client goes first, while the controller it
// may still be connected to is alive. Keep `client_` declared after `plc_`.
class Snap7Patch : public ::testing::Test {
 protected:
  // A connected client against a fake controller playing the script.
  bool Start(FakePlcScript script) {
    address_ = UniqueLoopback(4);
    // Without this line `make_unique` would build the new controller before the assignment
    // destroyed the old one, and both would want the same port.
    plc_.reset();  // the address is free again
    plc_ = std::make_unique<FakePlc>(address_, std::move(script));
    return plc_->ok();
  }
  int Connect() { return client_.ConnectTo(address_, 0, 2); }
  // Times the library call alone, not the setup around it. On failure the reply comes back empty,
  // so the bytes a test compares are from a successful read only.
  int ReadSzl(Bytes& reply, double& seconds) {
    reply.assign(4096, 0);
    int size = 4096;
    const auto start = std::chrono::steady_clock::now();
    // `size` goes in as the capacity of the buffer and comes back as the number of bytes
    // delivered, which the resize below relies on.
    const int code = client_.ReadSZL(0x0019, 0, reply.data(), size);
    seconds = Since(start);
    reply.resize(code == 0 ? static_cast<std::size_t>(size) : 0);
    return code;
  }

  std::string address_;
  std::unique_ptr<FakePlc> plc_;
  TS7Client client_{Snap7Library()};
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. Used in a loop, it ends the whole test, not one
// pass.
#define START(script)                                                    \
  if (!Start(script))                                                    \
  GTEST_SKIP() << "the fake controller could not listen on " << address_ \
               << ":102 (port 102 needs root)"

Bytes LedList() {
  return SzlList(4, 3, {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00});
}

// What the client delivers for LedList(): header words in host order.
Bytes LedReply() {
  // The first four zeros are placeholders for the two header words copied in below. On a
  // little-endian host they become 04 00 03 00, followed by the twelve record bytes unchanged, 16
  // bytes in all.
  Bytes reply = {0,    0,    0,    0,    0x00, 0x01, 0x00, 0x00,
                 0x00, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00};
  const std::uint16_t length = 4;
  const std::uint16_t count = 3;
  std::memcpy(reply.data(), &length, 2);
  std::memcpy(reply.data() + 2, &count, 2);
  return reply;
}

TEST_F(Snap7Patch, ClosedOrResetConnectionIsReportedAtOnce) {
  for (Fault fault : {Fault::Close, Fault::Reset}) {
    FakePlcScript script;
    script.faults[Stage::Setup] = fault;
    script.fault_delay_ms = 300;  // the client is waiting by then
    START(script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Connect(), 0);
    // The fault comes after 0.3 s, which leaves one second of slack and still stays well under the
    // 3 s timeout.
    EXPECT_LT(Since(start), 1.3) << "not the 3 s receive timeout";
    // The same client connects again in the next pass, so it must let go of this connection first.
    client_.Disconnect();
  }
}

TEST_F(Snap7Patch, SilentControllerStillTimesOutAfterTheReceiveTimeout) {
  FakePlcScript script;
  script.faults[Stage::Setup] = Fault::Silent;
  START(script);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(Connect(), 0);
  // The lower bound matters as much as the upper one: a client that gave up early on a merely
  // quiet controller would fail here.
  EXPECT_GT(Since(start), 2.9);
  EXPECT_LT(Since(start), 4.0);
}

TEST_F(Snap7Patch, SlowSlicesAreBoundedByTheOperationNotEachReceive) {
  // A slice every 2.5 s, more following for ever: each receive is in time.
  FakePlcScript script;
  // A slice is its data, whether more follows, and the length it claims, where -1 leaves the claim
  // true to the data. At 8 bytes every 2.5 s, filling a 64 KiB buffer would take over five hours,
  // so only a limit on the whole operation can end this read in time.
  script.szl_slices = {{Bytes(8, 0x11), true, -1}};
  script.repeat_last_slice = true;
  script.szl_delay_ms = 2500;
  START(script);
  ASSERT_EQ(Connect(), 0);
  Bytes reply;
  double seconds = 0;
  EXPECT_NE(ReadSzl(reply, seconds), 0);
  EXPECT_LT(seconds, 8.0);
}

TEST_F(Snap7Patch, AnswerInPiecesIsJoinedInOrder) {
  const Bytes list = LedList();
  FakePlcScript fragments;  // one answer in three COTP fragments
  fragments.szl_list = list;
  fragments.fragments = 3;
  FakePlcScript slices;  // two SZL slices
  // The list is cut at byte 6 of its data, so a lost, repeated or swapped part shows up in the
  // comparison with the full reply.
  slices.szl_slices = {{Bytes(list.begin(), list.begin() + 6), true, -1},
                       {Bytes(list.begin() + 6, list.end()), false, -1}};
  for (const FakePlcScript& script : {fragments, slices}) {
    START(script);
    ASSERT_EQ(Connect(), 0);
    Bytes reply;
    double seconds = 0;
    ASSERT_EQ(ReadSzl(reply, seconds), 0);
    EXPECT_EQ(reply, LedReply());
    client_.Disconnect();
  }
}


TEST_F(Snap7Patch, TelegramsThatDoNotAnswerTheRequestAreNotTakenForItsAnswer) {
  struct Case {
    const char* what;
    std::function<void(FakePlcScript&)> play;
  };
  // In the first case the spare clock answer is already queued when the SZL request goes out; in
  // the second the stray telegram comes right before the real answer. Either way the first
  // telegram the client reads is the wrong one.
  const Case cases[] = {
      {"the clock answered twice", [](FakePlcScript& s) { s.clock_copies = 2; }},
      {"an unsolicited telegram before the SZL answer",
       [](FakePlcScript& s) { s.before_szl = StrayClockTelegram(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlcScript script;
    script.szl_list = LedList();
    c.play(script);
    START(script);
    ASSERT_EQ(Connect(), 0);
    std::tm clock = {};
    EXPECT_EQ(client_.GetPlcDateTime(clock), 0);
    Bytes reply;
    double seconds = 0;
    EXPECT_EQ(ReadSzl(reply, seconds), 0);
    EXPECT_EQ(reply, LedReply());
    // The stray telegram has to be skipped without waiting for a timeout.
    EXPECT_LT(seconds, 1.0);
    client_.Disconnect();
  }
}

TEST_F(Snap7Patch, AnswerAfterTheReceiveTimeoutNeverAnswersTheNextRequest) {
  FakePlcScript script;
  script.clock_delay_ms = 3300;  // just past the 3 s receive timeout
  script.szl_list = LedList();
  START(script);
  ASSERT_EQ(Connect(), 0);
  std::tm clock = {};
  EXPECT_NE(client_.GetPlcDateTime(clock), 0);
  // The request gives up at about 3.0 s and the answer comes at 3.3 s, so by 3.5 s it is waiting
  // where the next request would read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late answer is there
  Bytes reply;
  double seconds = 0;
  EXPECT_NE(ReadSzl(reply, seconds), 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_LT(seconds, 1.0) << "the timed-out connection fails at once";
}

TEST_F(Snap7Patch, DisconnectDoesNotWaitForDataThatNeverComes) {
  // 1024 bytes left unread after the answer: a purge that reads while it gets
  // full 512-byte blocks would block on the third read.
  FakePlcScript script;
  script.szl_list = LedList();
  // The exact multiple of 512 is needed: with 1000 bytes the second block would be short, and the
  // faulty purge would stop there by itself.
  script.after_szl = Bytes(1024, 0x00);
  START(script);
  ASSERT_EQ(Connect(), 0);
  Bytes reply;
  double seconds = 0;
  ASSERT_EQ(ReadSzl(reply, seconds), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the bytes are there
  // Runs on another thread so that the test can put a time limit on a call that may block.
  auto disconnect = std::async(std::launch::async, [this] { return client_.Disconnect(); });
  const bool done = disconnect.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // Must not become an ASSERT: returning here would destroy the future, which waits for its
  // thread, while the controller that could free it is still up.
  EXPECT_TRUE(done) << "the disconnect blocked";
  plc_.reset();  // frees a blocked client
  disconnect.get();
}

TEST_F(Snap7Patch, NegotiatedPduLengthZeroFailsTheConnection) {
  FakePlcScript script;
  script.pdu_length = 0;
  START(script);
  EXPECT_NE(Connect(), 0);
}

TEST_F(Snap7Patch, SzlSlicesThatDoNotHoldWhatTheyClaimAreRejected) {
  struct Case {
    const char* what;
    std::vector<SzlSlice> slices;
    bool repeat;
    int code;
  };
  // The claims of 400 and 300 bytes stay below the PDU length of 480 set in the loop, so only a
  // comparison with the bytes received exposes them. The 200-byte slices overrun 64 KiB after
  // about 328 repeats. The empty slices never fill the buffer, so that limit cannot stop them, and
  // they have their own result code.
  const Case cases[] = {
      {"first slice shorter than its ID and index", {{{}, false, 2}}, false, kInvalidDataSizeRecvd},
      {"first slice claims more than it carries",
       {{LedList(), false, 400}},
       false,
       kInvalidDataSizeRecvd},
      {"next slice claims more than it carries",
       {{LedList(), true, -1}, {Bytes(8, 0), false, 300}},
       false,
       kInvalidDataSizeRecvd},
      {"slices beyond the 64 KiB buffer",
       {{Bytes(200, 0x22), true, -1}},
       true,
       kInvalidDataSizeRecvd},
      {"more follows with no data, for ever",
       {{LedList(), true, -1}, {{}, true, -1}},
       true,
       kInvalidPlcAnswer},
  };
  for (const Case& c : cases) {
    FakePlcScript script;
    script.szl_slices = c.slices;
    script.repeat_last_slice = c.repeat;
    script.pdu_length = 480;
    START(script);
    ASSERT_EQ(Connect(), 0) << c.what;
    Bytes reply;
    double seconds = 0;
    EXPECT_EQ(ReadSzl(reply, seconds), c.code) << c.what;
    EXPECT_LT(seconds, 6.5) << c.what;
    client_.Disconnect();
  }
}

TEST(Snap7ErrorText, StaysInsideTheLengthItIsGiven) {
  const Snap7Api& api = Snap7Library();
  for (int length : {0, -1}) {
    char buffer[4] = {'g', 'g', 'g', 'g'};
    // The pointer sits two bytes in to catch writes in front of it: a terminator put at `length -
    // 1` would land on `buffer[1]` for length 0 and on `buffer[0]` for length -1.
    EXPECT_NE(api.ErrorText(0x00C00000, buffer + 2, length), 0);
    EXPECT_EQ(std::string(buffer, 4), "gggg") << length;
  }
  // The fifth byte is a guard. With a length of 4 the text is cut to three characters plus the
  // terminator, and the guard must survive.
  char exact[5] = {'g', 'g', 'g', 'g', 'g'};
  EXPECT_EQ(api.ErrorText(0x00C00000, exact, 4), 0);
  // The explicit length of 5 keeps the comparison going past the embedded null to the guard byte.
  EXPECT_EQ(std::string(exact, 5), std::string("CPU\0g", 5));
}


// The simulator tells a write request from the reads a monitor sends: one
// sent here by hand (this library cannot send one) is logged, so a test run
// that ends with none in the log really sent none.
TEST(Simulator, LogsTheWriteRequestsItReceives) {
  TempDir dir;
  const std::string log = dir.File("writes.log");
  const char* before = std::getenv("QZN_PLCSIM_WRITE_LOG");
  // Copied because the `setenv` below may invalidate the pointer that `getenv` returned.
  const std::string kept = before != nullptr ? before : "";
  setenv("QZN_PLCSIM_WRITE_LOG", log.c_str(), 1);
  const std::string address = UniqueLoopback(94);
  BackgroundProcess sim(SimulatorPath(), {address}, "listening");
  // The variable only has to be set while the simulator starts. It is put back before the
  // assertion, so a failed start does not leave it pointing into this test's directory.
  setenv("QZN_PLCSIM_WRITE_LOG", kept.c_str(), 1);
  ASSERT_TRUE(sim.ok()) << sim.output();

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_port = htons(102);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // A request that gets no answer makes `recv` fail after 5 s instead of hanging the test.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // True means only that some bytes came back, not that the request was accepted. MSG_NOSIGNAL
  // keeps a connection closed by the simulator from killing the test process with SIGPIPE.
  const auto exchange = [fd](std::vector<std::uint8_t> telegram) {
    send(fd, telegram.data(), telegram.size(), MSG_NOSIGNAL);
    std::uint8_t answer[512];
    return recv(fd, answer, sizeof answer, 0) > 0;
  };
  // COTP connect (rack 0, slot 2), S7 communication set-up, then "write
  // variable" (MW100 := 0x1234), "PLC stop" and "request download".
  ASSERT_TRUE(exchange({0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0,
                        0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02}));
  // The third and fourth bytes of each telegram hold its total length, here 0x19 for 25 bytes, and
  // must be changed along with the contents. Both set-up steps are assertions because the requests
  // below need the session they open.
  ASSERT_TRUE(exchange({0x03, 0x00, 0x00, 0x19, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01,
                        0xE0}));
  EXPECT_TRUE(exchange({0x03, 0x00, 0x00, 0x25, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x0E, 0x00, 0x06, 0x05, 0x01, 0x12, 0x0A, 0x10,
                        0x02, 0x00, 0x02, 0x00, 0x00, 0x83, 0x00, 0x03, 0x20, 0x00, 0x04,
                        0x00, 0x10, 0x12, 0x34}));
  EXPECT_TRUE(exchange({0x03, 0x00, 0x00, 0x21, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00,
                        0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x09, 0x50, 0x5F, 0x50, 0x52, 0x4F, 0x47, 0x52, 0x41, 0x4D}));
  EXPECT_TRUE(exchange({0x03, 0x00, 0x00, 0x23, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00,
                        0x00, 0x03, 0x00, 0x12, 0x00, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x09, 0x5F, 0x30, 0x41, 0x30, 0x30, 0x30, 0x30,
                        0x31, 0x50}));
  close(fd);
  std::string text;
  // The log is polled for up to 2 s. The download request was sent last, so its entry is the one
  // to wait for; if it never appears, the checks below fail and print what was logged.
  for (int i = 0; i < 200 && text.find("download") == std::string::npos; ++i) {
    if (dir.Exists("writes.log")) text = dir.Read("writes.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const char* request : {"write request", "control request", "download request"}) {
    EXPECT_NE(text.find(request), std::string::npos) << request << "\n" << text;
  }
}

}  // namespace
}  // namespace qzn::test
