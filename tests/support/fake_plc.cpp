#include "support/fake_plc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qzn::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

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
  if (length < 4) return false;
  payload.assign(length - 4, 0);
  return ReadExact(fd, payload.data(), payload.size());
}

void SendPacket(int fd, const Bytes& payload) {
  Bytes packet = {0x03, 0x00, static_cast<std::uint8_t>((payload.size() + 4) >> 8),
                  static_cast<std::uint8_t>(payload.size() + 4)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
  }
}

void Append16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// A COTP data packet holding an S7 userdata answer.
Bytes UserdataAnswer(const Bytes& request, std::uint8_t type_group, const Bytes& data,
                     std::uint16_t error) {
  Bytes s7 = {0x02, 0xF0, 0x80, 0x32, 0x07, 0x00, 0x00, request[7], request[8]};
  Append16(s7, 12);
  Append16(s7, static_cast<std::uint16_t>(data.size()));
  const std::uint8_t sub_function = request.size() > 19 ? request[19] : 0x01;
  s7.insert(s7.end(), {0x00, 0x01, 0x12, 0x08, 0x12, type_group, sub_function, 0x00, 0x00, 0x00});
  Append16(s7, error);
  s7.insert(s7.end(), data.begin(), data.end());
  return s7;
}

}  // namespace

Bytes SzlList(std::uint16_t record_length, std::uint16_t record_count, const Bytes& records) {
  Bytes list;
  Append16(list, record_length);
  Append16(list, record_count);
  list.insert(list.end(), records.begin(), records.end());
  return list;
}

FakePlc::FakePlc(const std::string& address, FakePlcScript script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(102);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listen_fd_, 8) != 0) {
    return;
  }
  listening_ = true;
  thread_ = std::thread([this] { Serve(); });
}

FakePlc::~FakePlc() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::uint16_t> FakePlc::szl_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return szl_ids_;
}

std::pair<std::uint16_t, std::uint16_t> FakePlc::tsaps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tsaps_;
}

void FakePlc::Serve() {
  while (!stop_) {
    pollfd p = {listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    const int number = ++connections_;
    if (number >= script_.answer_from_connection) Converse(fd);
    close(fd);
  }
}

void FakePlc::Converse(int fd) {
  Bytes request;
  while (!stop_ && ReadPacket(fd, request)) {
    if (request.size() >= 2 && request[1] == 0xE0) {  // connection request
      std::uint16_t calling = 0;
      std::uint16_t called = 0;
      for (std::size_t i = 7; i + 3 < request.size(); i += 2u + request[i + 1]) {
        const std::uint16_t value =
            static_cast<std::uint16_t>(request[i + 2] << 8 | request[i + 3]);
        if (request[i] == 0xC1) calling = value;
        if (request[i] == 0xC2) called = value;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tsaps_ = {calling, called};
      }
      Bytes confirm = {0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x0A, 0xC1, 0x02};
      Append16(confirm, calling);
      confirm.insert(confirm.end(), {0xC2, 0x02});
      Append16(confirm, called);
      SendPacket(fd, confirm);
      continue;
    }
    // COTP data: 02 F0 80, then the S7 PDU from index 3.
    if (request.size() < 13 || request[1] != 0xF0 || request[3] != 0x32) return;
    const std::uint8_t pdu_type = request[4];
    if (pdu_type == 0x01 && request.size() >= 14 && request[13] == 0xF0) {  // setup
      Bytes answer = {0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, request[7], request[8], 0x00, 0x08,
                      0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01,       0x00,       0x01};
      Append16(answer, script_.pdu_length);
      SendPacket(fd, answer);
      continue;
    }
    if (pdu_type != 0x07 || request.size() < 21) return;
    const std::uint8_t group = request[18] & 0x0F;
    if (group == 0x07) {  // clock
      Bytes data = {0xFF, 0x09, 0x00, 0x0A, 0x00, 0x19};
      data.insert(data.end(), script_.clock.begin(), script_.clock.end());
      SendPacket(fd, UserdataAnswer(request, 0x87, data, 0));
    } else if (group == 0x04) {                // SZL
      const std::size_t data_at = 3 + 10 + 8;  // COTP, S7 header, parameters
      const std::uint16_t id =
          request.size() > data_at + 5
              ? static_cast<std::uint16_t>(request[data_at + 4] << 8 | request[data_at + 5])
              : 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        szl_ids_.push_back(id);
      }
      if (script_.szl_error != 0) {
        SendPacket(fd,
                   UserdataAnswer(request, 0x84, {script_.szl_error, 0x00, 0x00, 0x00}, 0xD401));
        continue;
      }
      Bytes data = {0xFF, 0x09};
      Append16(data, static_cast<std::uint16_t>(script_.szl_list.size() + 4));
      Append16(data, id);
      Append16(data, 0x0000);
      data.insert(data.end(), script_.szl_list.begin(), script_.szl_list.end());
      SendPacket(fd, UserdataAnswer(request, 0x84, data, 0));
    } else {
      return;
    }
  }
}

}  // namespace qzn::test
