/*
 * Plays an S7 controller on TCP port 102, speaking enough TPKT, COTP and S7 to answer connection,
 * setup, variable, clock and SZL requests, and misbehaving where its script says so. One server
 * thread runs Serve, which takes one client at a time and hands it to Converse; that reads a
 * packet, builds the answer, gives PlayFault the chance to spoil it and then sends it. What the
 * clients asked for is recorded under mutex_, so a test can read it while the thread runs. The
 * destructor stops and joins the thread before it closes the listener.
 */
#include "support/fake_plc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace qzn::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// TCP may deliver a packet in pieces, so this loops until size bytes have arrived. It gives up
// when the client closes, on an error, or after 5 seconds without data. stop_ is not looked at
// here, so a silent client can hold up the destructor's join for that long.
bool ReadExact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One TPKT packet's payload (COTP and what follows).
bool ReadPacket(int fd, Bytes& payload) {
  std::uint8_t tpkt[4];
  if (!ReadExact(fd, tpkt, 4)) return false;
  const std::size_t length = static_cast<std::size_t>(tpkt[2] << 8 | tpkt[3]);
  // The length counts the 4 header bytes themselves; a smaller one would wrap in the subtraction
  // below.
  if (length < 4) return false;
  payload.assign(length - 4, 0);
  return ReadExact(fd, payload.data(), payload.size());
}

// S7 and TPKT numbers go out high byte first: 0x01E0 becomes 01 E0.
void Append16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// The length field includes the 4 bytes of this header, so a payload of 3 bytes gives 03 00 00 07.
Bytes Tpkt(const Bytes& payload) {
  Bytes packet = {0x03, 0x00};
  Append16(packet, static_cast<std::uint16_t>(payload.size() + 4));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// An S7 PDU as TCP bytes: split into COTP data fragments, the last one
// flagged as the end.
Bytes Packets(const Bytes& s7, int fragments) {
  Bytes bytes;
  const std::size_t count = static_cast<std::size_t>(std::max(1, fragments));
  // Rounded up, so the last piece is the short one: 25 bytes in 3 fragments go as 9, 9 and 7.
  // Fewer packets than asked for can result: 5 bytes in 4 fragments go as 2, 2 and 1.
  const std::size_t piece = (s7.size() + count - 1) / count;
  for (std::size_t start = 0; start < s7.size(); start += piece) {
    const std::size_t end = std::min(s7.size(), start + piece);
    Bytes cotp = {0x02, 0xF0, static_cast<std::uint8_t>(end == s7.size() ? 0x80 : 0x00)};
    cotp.insert(cotp.end(), s7.begin() + static_cast<long>(start),
                s7.begin() + static_cast<long>(end));
    const Bytes packet = Tpkt(cotp);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

void Send(int fd, const Bytes& bytes) {
  // MSG_NOSIGNAL turns a send to a client that has hung up into an error return; without it,
  // SIGPIPE would end the test process. The error is passed over here, as the next read notices
  // the closed connection.
  if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
  }
}

// An S7 userdata answer (response type 8 + the request's group).
Bytes UserdataAnswer(const Bytes& request, std::uint8_t type_group, const Bytes& data,
                     std::uint16_t error, bool more = false) {
  // Bytes 7 and 8 of the request are its PDU reference, behind 3 COTP bytes and 4 of the S7
  // header. They are echoed so that the client can match the answer to its request.
  Bytes s7 = {0x32, 0x07, 0x00, 0x00, request[7], request[8]};
  // The parameter length: the 10 bytes inserted below and the 2 of the error code.
  Append16(s7, 12);
  Append16(s7, static_cast<std::uint16_t>(data.size()));
  const std::uint8_t sub_function = request.size() > 19 ? request[19] : 0x01;
  s7.insert(s7.end(), {0x00, 0x01, 0x12, 0x08, 0x12, type_group, sub_function, 0x01, 0x00,
                       static_cast<std::uint8_t>(more ? 0x01 : 0x00)});
  Append16(s7, error);
  s7.insert(s7.end(), data.begin(), data.end());
  return s7;
}

}  // namespace

// Builds a complete clock answer that no request asked for: its PDU reference is the fixed 77 77
// instead of one copied from a request.
Bytes StrayClockTelegram() {
  const Bytes s7 = {0x32, 0x07, 0x00, 0x00, 0x77, 0x77, 0x00, 0x0C, 0x00, 0x10, 0x00, 0x01,
                    0x12, 0x08, 0x12, 0x87, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09,
                    0x00, 0x0A, 0x00, 0x19, 0x24, 0x03, 0x05, 0x14, 0x03, 0x07, 0x00, 0x05};
  Bytes packet;
  packet.reserve(s7.size() + 7);
  // The fourth byte is the low half of the packet length, 4 bytes of TPKT and 3 of COTP on top of
  // the PDU: 36 + 7 = 43, which fits in one byte.
  for (std::uint8_t byte : {0x03, 0x00, 0x00, static_cast<int>(s7.size() + 7), 0x02, 0xF0, 0x80}) {
    packet.push_back(static_cast<std::uint8_t>(byte));
  }
  packet.insert(packet.end(), s7.begin(), s7.end());
  return packet;
}

// Length and count are written as given and not derived from records, so a test can make the
// header disagree with what follows.
Bytes SzlList(std::uint16_t record_length, std::uint16_t record_count, const Bytes& records) {
  Bytes list;
  Append16(list, record_length);
  Append16(list, record_count);
  list.insert(list.end(), records.begin(), records.end());
  return list;
}

namespace {
sockaddr_in Address102(const std::string& address) {
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(102);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  return local;
}
}  // namespace

// Returns a listening socket that the caller has to close, or -1, for instance when the process
// may not bind a port below 1024 or the address is taken.
int Listen102(const std::string& address, int backlog) {
  // Close-on-exec: the processes a test starts must not hold our sockets.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Lets a later test bind the same address while closed connections of an earlier one still
  // linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in local = Address102(address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes an address where connecting hangs: nobody accepts, and four pending connections fill the
// shortest possible queue. The caller has to keep the returned sockets open for as long as that
// should last and close them afterwards. The result is empty if listening failed.
std::vector<int> UnansweredListener(const std::string& address) {
  std::vector<int> fds;
  const int listener = Listen102(address, 0);
  if (listener < 0) return fds;
  fds.push_back(listener);
  const sockaddr_in local = Address102(address);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a blocking connect would itself hang here once the queue is full.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    fds.push_back(fd);
  }
  return fds;
}

FakePlc::FakePlc(const std::string& address, FakePlcScript script) : script_(std::move(script)) {
  listen_fd_ = Listen102(address, 8);
  if (listen_fd_ < 0) return;
  listening_ = true;
  // The thread starts last, when the members Serve uses are set. It holds this, so the object must
  // stay where it is until the destructor has joined.
  thread_ = std::thread([this] { Serve(); });
}

FakePlc::~FakePlc() {
  // The order matters: the flag ends the loops, the join waits for them, and only then is the
  // listener closed. Closing it earlier would leave the thread polling a descriptor that may
  // already belong to something else.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

// Returns a copy made under the lock, since the server thread may append at the same time.
std::vector<std::uint16_t> FakePlc::szl_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return szl_ids_;
}

// The id and index of each SZL request that starts a list, in order of arrival; the requests for
// further slices are not recorded.
std::vector<std::pair<std::uint16_t, std::uint16_t>> FakePlc::szl_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return szl_requests_;
}

// The item count of each read request, in order: 25 variables split by the client into 19 and 6
// show up as 19, 6.
std::vector<int> FakePlc::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

Bytes FakePlc::ReadAnswer(const Bytes& request) const {
  // The request: COTP (3 bytes), S7 header (10), function 0x04, the item
  // count, then 12 bytes per item: 12 0A 10, transport size, count, data
  // block, area, address in bits (3 bytes).
  const std::size_t count = request.size() > 14 ? request[14] : 0;
  Bytes data;
  // The count is the client's claim, so the loop also stops where the request no longer holds a
  // full 12-byte item.
  for (std::size_t i = 0; i < count && 15 + 12 * i + 12 <= request.size(); ++i) {
    const std::uint8_t* item = &request[15 + 12 * i];
    const std::size_t length = static_cast<std::size_t>(item[4] << 8 | item[5]);
    const auto db = static_cast<std::uint16_t>(item[6] << 8 | item[7]);
    const std::uint8_t area = item[8];
    // The address counts bits: 80 is byte 10.
    const std::uint32_t start = static_cast<std::uint32_t>(item[9] << 16 | item[10] << 8 | item[11]) / 8;
    Bytes bytes;
    for (std::size_t b = 0; b < length; ++b) {
      // The block number matters for data blocks (0x84) only; bytes of other areas have to be
      // listed in the script under block 0.
      const auto found = script_.memory.find({area, area == 0x84 ? db : 0, start + b});
      if (found == script_.memory.end()) break;
      bytes.push_back(found->second);
    }
    // Items start at even offsets. The fill byte is added before the next item and not after the
    // current one, so the last item stays unpadded: a 1-byte item takes 5 bytes, and the next
    // starts at 6.
    if (!data.empty() && data.size() % 2 != 0) data.push_back(0x00);  // fill byte
    const bool refused = area == 0x84 && std::find(script_.refused_dbs.begin(), script_.refused_dbs.end(), db) != script_.refused_dbs.end();
    // A refused block answers 03, a range with a byte missing from the script 05. Both still take
    // their 4 header bytes, so the following items keep their place.
    if (refused || bytes.size() != length) {
      data.insert(data.end(), {static_cast<std::uint8_t>(refused ? 0x03 : 0x05), 0x00, 0x00, 0x00});
      continue;
    }
    const std::uint8_t transport = script_.read_transport_size != 0 ? script_.read_transport_size : 0x04;
    const int bits = static_cast<int>(length) * 8 + script_.read_length_delta_bits;
    data.insert(data.end(), {0xFF, transport});
    // Transport size 0x04 gives the length in bits, others here in bytes: 4 bytes are announced as
    // 32 or as 4. The script's delta makes this length differ from the bytes that follow.
    Append16(data, static_cast<std::uint16_t>(transport == 0x04 ? bits : bits / 8));
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  // The cut comes before the PDU header is built, so the header announces the shortened size and
  // only the items inside are broken. A negative value means no cut.
  if (script_.read_data_cut >= 0 && static_cast<std::size_t>(script_.read_data_cut) < data.size()) {
    data.resize(static_cast<std::size_t>(script_.read_data_cut));
  }
  Bytes s7 = {0x32, 0x03, 0x00, 0x00, request[7], request[8], 0x00, 0x02};
  Append16(s7, static_cast<std::uint16_t>(script_.read_error != 0 ? 0 : data.size()));
  Append16(s7, script_.read_error);
  s7.push_back(0x04);
  // A negative setting reports the real count; other values let the answer claim more or fewer
  // items than it carries.
  s7.push_back(static_cast<std::uint8_t>(script_.read_claimed_items >= 0 ? script_.read_claimed_items : static_cast<int>(count)));
  if (script_.read_error == 0) s7.insert(s7.end(), data.begin(), data.end());
  return s7;
}

std::pair<std::uint16_t, std::uint16_t> FakePlc::tsaps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tsaps_;
}

void FakePlc::Serve() {
  while (!stop_) {
    pollfd p = {listen_fd_, POLLIN, 0};
    // The short wait lets the loop notice stop_; a blocking accept would hold the destructor until
    // another client came.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = ++connections_;
    // Earlier connections are accepted and closed at once, which lets a test check that a client
    // tries again.
    if (number >= script_.answer_from_connection) Converse(fd);
    close(fd);
  }
}

// With drip_ms set, the answer goes out one byte at a time with a pause before each, so the total
// time grows with its length: 40 bytes at 10 ms take at least 400 ms.
void FakePlc::SendS7(int fd, const Bytes& s7, int drip_ms) {
  const Bytes bytes = Packets(s7, script_.fragments);
  if (drip_ms <= 0) return Send(fd, bytes);
  for (std::uint8_t byte : bytes) {
    if (stop_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(drip_ms));
    Send(fd, {byte});
  }
}

// Returns true if the conversation goes on. On false the fault has been played and the caller has
// to return, so that Serve closes the connection. The answer is passed in because CutShort sends
// its first half.
bool FakePlc::PlayFault(int fd, Stage stage, const Bytes& answer, bool& faulted) {
  const auto fault = script_.faults.find(stage);
  faulted = fault != script_.faults.end();
  if (!faulted) return true;
  Play(fd, fault->second, answer);
  return false;
}

void FakePlc::Play(int fd, Fault fault, const Bytes& answer) {
  std::this_thread::sleep_for(std::chrono::milliseconds(script_.fault_delay_ms));
  switch (fault) {
    case Fault::Close:
      return;
    case Fault::Reset: {
      // Linger switched on with a time of 0 makes the close in Serve send a reset instead of an
      // orderly end.
      linger hard = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    case Fault::CutShort:
      Send(fd, Bytes(answer.begin(), answer.begin() + static_cast<long>(answer.size() / 2)));
      break;
    case Fault::Raw:
      Send(fd, script_.raw);
      break;
    case Fault::Silent:
      break;
  }
  // Say nothing more until the client gives up or the test ends.
  while (!stop_) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char sink[256];
      // What the client still sends is read and dropped, so that its hanging up shows here as a
      // result of 0.
      if (recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }
}

// The first setting that applies decides: the bare acknowledgement with an error, then a refusal,
// then the scripted slices. Without slices the list is chosen by id and index, then by id alone,
// then the default.
Bytes FakePlc::SzlAnswer(const Bytes& request, std::uint16_t id, std::uint16_t index,
                         std::size_t slice) const {
  const std::pair<std::uint16_t, std::uint16_t> key(id, index);
  const bool refused =
      std::find(script_.refused_szl_ids.begin(), script_.refused_szl_ids.end(), id) !=
          script_.refused_szl_ids.end() ||
      std::find(script_.refused_indexed.begin(), script_.refused_indexed.end(), key) !=
          script_.refused_indexed.end();
  if (script_.szl_ack_error != 0) {
    Bytes ack = {0x32, 0x02, 0x00, 0x00, request[7], request[8], 0x00, 0x00, 0x00, 0x00};
    Append16(ack, script_.szl_ack_error);
    return ack;
  }
  if (script_.szl_error != 0 || refused) {
    const std::uint8_t code = refused ? 0x0A : script_.szl_error;
    return UserdataAnswer(request, 0x84, {code, 0x00, 0x00, 0x00}, 0xD401);
  }
  std::vector<SzlSlice> slices = script_.szl_slices;
  const auto by_index = script_.szl_indexed.find(key);
  const auto by_id = script_.szl_lists.find(id);
  if (slices.empty()) {
    slices.push_back({by_index != script_.szl_indexed.end() ? by_index->second
                      : by_id != script_.szl_lists.end()    ? by_id->second
                                                            : script_.szl_list,
                      false, -1});
  }
  // Past the end the last slice is served again, which keeps the index valid however often the
  // client asks.
  const SzlSlice& s = slices[std::min(slice, slices.size() - 1)];
  const bool first = slice == 0;
  Bytes data = {0xFF, 0x09};
  // The first slice also carries the id and the index, 4 bytes that its length counts: a list of 8
  // bytes is announced as 12. A claimed length replaces this figure.
  const int length =
      s.claimed_length >= 0 ? s.claimed_length : static_cast<int>(s.data.size()) + (first ? 4 : 0);
  Append16(data, static_cast<std::uint16_t>(length));
  if (first) {
    const auto answered = script_.answered_szl_ids.find(id);
    Append16(data, answered != script_.answered_szl_ids.end() ? answered->second : id);
    Append16(data, index);
  }
  data.insert(data.end(), s.data.begin(), s.data.end());
  // A slice marked as having more says so only if another one exists, unless repeat_last_slice is
  // set; then a marked last slice makes the list endless.
  const bool more = s.more && (slice + 1 < slices.size() || script_.repeat_last_slice);
  return UserdataAnswer(request, 0x84, data, 0, more);
}

void FakePlc::Converse(int fd) {
  Bytes request;
  bool faulted = false;
  if (!PlayFault(fd, Stage::Accept, {}, faulted)) return;
  // These outlive a single request, because the request for a further slice does not name the list
  // again.
  std::size_t slice = 0;
  std::uint16_t id = 0;
  std::uint16_t index = 0;
  while (!stop_ && ReadPacket(fd, request)) {
    if (request.size() >= 2 && request[1] == 0xE0) {  // connection request
      std::uint16_t calling = 0;
      std::uint16_t called = 0;
      // Behind the 7 fixed bytes come parameters of code, length and value; the step is 2 plus the
      // length, so C1 02 and its two value bytes move on by 4.
      for (std::size_t i = 7; i + 3 < request.size(); i += 2u + request[i + 1]) {
        const auto value = static_cast<std::uint16_t>(request[i + 2] << 8 | request[i + 3]);
        if (request[i] == 0xC1) calling = value;
        if (request[i] == 0xC2) called = value;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tsaps_ = {calling, called};
      }
      // 0x11 is the number of bytes that follow it: 6 fixed ones, 3 for the C0 parameter and 4 for
      // each of the two TSAPs, 17 in all.
      Bytes confirm = {0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x0A, 0xC1, 0x02};
      Append16(confirm, calling);
      confirm.insert(confirm.end(), {0xC2, 0x02});
      Append16(confirm, called);
      const Bytes packet = Tpkt(confirm);
      if (!PlayFault(fd, Stage::ConnectRequest, packet, faulted)) return;
      Send(fd, packet);
      continue;
    }
    // COTP data: 02 F0 80, then the S7 PDU from index 3.
    if (request.size() < 13 || request[1] != 0xF0 || request[3] != 0x32) return;
    const std::uint8_t pdu_type = request[4];
    if (pdu_type == 0x01 && request.size() >= 14 && request[13] == 0xF0) {  // setup
      Bytes answer = {0x32, 0x03, 0x00, 0x00, request[7], request[8], 0x00, 0x08, 0x00,
                      0x00, 0x00, 0x00, 0xF0, 0x00,       0x00,       0x01, 0x00, 0x01};
      Append16(answer, script_.pdu_length);
      if (!PlayFault(fd, Stage::Setup, Packets(answer, 1), faulted)) return;
      SendS7(fd, answer);
      continue;
    }
    if (pdu_type == 0x01 && request.size() >= 15 && request[13] == 0x04) {  // read
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before a fault is played, so a read that goes wrong is counted too.
        reads_.push_back(request[14]);
      }
      const Bytes answer = ReadAnswer(request);
      if (!PlayFault(fd, Stage::Read, Packets(answer, 1), faulted)) return;
      SendS7(fd, answer);
      continue;
    }
    if (pdu_type != 0x07 || request.size() < 21) return;
    // The low half of the byte is the function group; the high half tells a request from an answer
    // and is masked off.
    const std::uint8_t group = request[18] & 0x0F;
    if (group == 0x07) {  // clock
      Bytes data = {0xFF, 0x09, 0x00, 0x0A, 0x00, 0x19};
      data.insert(data.end(), script_.clock.begin(), script_.clock.end());
      const Bytes answer = UserdataAnswer(request, 0x87, data, 0);
      if (!PlayFault(fd, Stage::Clock, Packets(answer, 1), faulted)) return;
      if (script_.clock_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.clock_delay_ms));
      }
      // A count of 0 sends no answer, and 2 sends the same one twice.
      for (int copy = 0; copy < script_.clock_copies; ++copy) SendS7(fd, answer);
    } else if (group == 0x04) {  // SZL: a first request (Plen 4) or a next one
      const bool first = request[16] == 0x04;
      // Where the data part starts: COTP 3, header 10, then 8 parameter bytes in a first request
      // or 12 in a next one. In a first request that is 21, so the id is read from bytes 25 and
      // 26.
      const std::size_t data_at = 3 + 10 + (first ? 8 : 12);
      if (first && request.size() > data_at + 7) {
        id = static_cast<std::uint16_t>(request[data_at + 4] << 8 | request[data_at + 5]);
        index = static_cast<std::uint16_t>(request[data_at + 6] << 8 | request[data_at + 7]);
        std::lock_guard<std::mutex> lock(mutex_);
        szl_ids_.push_back(id);
        szl_requests_.emplace_back(id, index);
      }
      if (first) slice = 0;
      const Bytes answer = SzlAnswer(request, id, index, slice++);
      if (first && !PlayFault(fd, Stage::Szl, Packets(answer, 1), faulted)) return;
      const auto late = script_.szl_delay_ms_by_id.find(id);
      if (first && late != script_.szl_delay_ms_by_id.end()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(late->second));
      }
      const auto fault = script_.szl_faults_by_id.find(id);
      // This fault is played after the delay for the same id, whereas one for the whole SZL stage
      // comes before it.
      if (first && fault != script_.szl_faults_by_id.end()) {
        Play(fd, fault->second, Packets(answer, 1));
        return;
      }
      // Applies to every slice, unlike the delay by id, which holds up the first slice alone.
      if (script_.szl_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.szl_delay_ms));
      }
      // Extra bytes ahead of the first slice, so the client meets something other than its answer
      // first.
      if (first && !script_.before_szl.empty()) Send(fd, script_.before_szl);
      SendS7(fd, answer, script_.drip_ms);
      if (first && !script_.after_szl.empty()) Send(fd, script_.after_szl);
    } else {
      return;
    }
  }
}

std::unique_ptr<FakePlc> StartFakePlc(const std::string& address, const FakePlcSetup& setup) {
  // An empty setup stands for no controller at all, so callers have to expect a null pointer.
  if (!setup) return nullptr;
  FakePlcScript script;
  setup(script);
  return std::make_unique<FakePlc>(address, script);
}

}  // namespace qzn::test
