// A scriptable fake controller speaking just enough ISO-on-TCP (TPKT, COTP
// connect and data) and S7 (setup communication, clock read, SZL read) to
// play what a real controller can do, faults included. It listens on a
// loopback address, port 102, in a thread of the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace qzn::test {

// The points of a conversation where a fault can be played instead of the
// answer.
enum class Stage { Accept, ConnectRequest, Setup, Clock, Szl, Read };

enum class Fault {
  Close,     // close the connection
  Reset,     // reset it (RST)
  Silent,    // say nothing, keep the connection open
  CutShort,  // send the first half of the answer, then say nothing
  Raw,       // send FakePlcScript::raw instead of the answer, then say nothing
};

// One slice of an SZL answer: the list bytes it carries, whether more
// follow, and the data length it claims (-1: the true one).
struct SzlSlice {
  std::vector<std::uint8_t> data;
  bool more = false;
  int claimed_length = -1;
};

struct FakePlcScript {
  // Connections before this one (counted from 1) are accepted and closed at
  // once, before the connection confirm.
  int answer_from_connection = 1;
  std::uint16_t pdu_length = 240;
  // The clock as the controller sends it: BCD year, month, day, hour,
  // minute, second, then two bytes of milliseconds and weekday.
  std::vector<std::uint8_t> clock = {0x24, 0x03, 0x05, 0x14, 0x03, 0x07, 0x00, 0x03};
  // The SZL list after its ID and index: record length and count (both
  // big-endian words), then the records.
  std::vector<std::uint8_t> szl_list;
  // Non-zero: the SZL read is answered with this return code instead.
  std::uint8_t szl_error = 0;
  // Lists by SZL ID (instead of szl_list), and IDs refused with "item not
  // available" (as an S7-1200 refuses lists it does not know).
  std::map<std::uint16_t, std::vector<std::uint8_t>> szl_lists;
  std::vector<std::uint16_t> refused_szl_ids;
  // Lists by SZL ID and index (before szl_lists), and (ID, index) pairs
  // refused with "item not available".
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint8_t>> szl_indexed;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> refused_indexed;
  // The SZL ID the answer names, when not the one requested.
  std::map<std::uint16_t, std::uint16_t> answered_szl_ids;
  // A list answered this late (ms), or with this fault, by SZL ID.
  std::map<std::uint16_t, int> szl_delay_ms_by_id;
  std::map<std::uint16_t, Fault> szl_faults_by_id;
  // Non-zero: the SZL read is answered with an S7 acknowledgement carrying
  // this error class and code (0x8104) instead of user data.
  std::uint16_t szl_ack_error = 0;
  // When not empty, the SZL read is answered slice by slice from this list
  // instead of szl_list; with repeat_last_slice the last one answers every
  // further request.
  std::vector<SzlSlice> szl_slices;
  bool repeat_last_slice = false;
  // Every S7 answer split into this many COTP fragments.
  int fragments = 1;
  // A pause before each byte of the SZL answers, and before each SZL answer
  // as a whole, in ms.
  int drip_ms = 0;
  int szl_delay_ms = 0;
  // The clock answer sent this late (ms), and this many times.
  int clock_delay_ms = 0;
  int clock_copies = 1;
  // Bytes sent right before the first SZL answer (an unsolicited telegram),
  // and right after it (left for the client to purge).
  std::vector<std::uint8_t> before_szl;
  std::vector<std::uint8_t> after_szl;
  // Process values for multi-variable reads: bytes by area (0x81 inputs,
  // 0x82 outputs, 0x83 merkers, 0x84 data blocks), data block (0 for the
  // others) and first byte. An item whose bytes are not all here is answered
  // with return code 0x05 (address out of range); an item of a data block
  // listed in refused_dbs with 0x03 (access refused, as an optimized block).
  std::map<std::tuple<std::uint8_t, std::uint16_t, std::uint32_t>, std::uint8_t> memory;
  std::vector<std::uint16_t> refused_dbs;
  // Non-zero: a read is answered with this error class and code (0x8104,
  // function not available: PUT/GET not permitted) in its header.
  std::uint16_t read_error = 0;
  // Hostile answers: the item count the answer claims (-1: the true one),
  // bits added to each item's length, the transport size of every item
  // (0: 0x04, bytes counted in bits), and the answer cut after this many
  // bytes of its data part (-1: whole).
  int read_claimed_items = -1;
  int read_length_delta_bits = 0;
  std::uint8_t read_transport_size = 0;
  int read_data_cut = -1;
  std::map<Stage, Fault> faults;
  int fault_delay_ms = 0;  // a pause before a fault is played
  std::vector<std::uint8_t> raw;
};

// A listening socket on address:102 (close-on-exec); -1 when it cannot
// listen there.
int Listen102(const std::string& address, int backlog);

// A controller whose connection requests go unanswered: a listener whose
// accept queue is full, so the kernel drops further SYNs. The descriptors to
// close afterwards; empty when it cannot listen.
std::vector<int> UnansweredListener(const std::string& address);

// A clock answer with a PDU reference no request of a client carries: an
// unsolicited telegram (TPKT, COTP, S7 user data).
std::vector<std::uint8_t> StrayClockTelegram();

// An SZL list of records of one length.
std::vector<std::uint8_t> SzlList(std::uint16_t record_length, std::uint16_t record_count,
                                  const std::vector<std::uint8_t>& records);

class FakePlc {
 public:
  FakePlc(const std::string& address, FakePlcScript script);
  ~FakePlc();
  bool ok() const { return listening_; }

  int connections() const { return connections_; }
  // What the client asked for, in order: the IDs, and the (ID, index) pairs.
  std::vector<std::uint16_t> szl_ids() const;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> szl_requests() const;
  // The TSAPs of the last connection request (calling, called).
  std::pair<std::uint16_t, std::uint16_t> tsaps() const;
  // The item count of each multi-variable read, in order.
  std::vector<int> reads() const;

 private:
  void Serve();
  void Converse(int fd);
  // Plays the fault for the stage if there is one; false ends the talk.
  bool PlayFault(int fd, Stage stage, const std::vector<std::uint8_t>& answer, bool& faulted);
  // Plays a fault; the conversation ends after it.
  void Play(int fd, Fault fault, const std::vector<std::uint8_t>& answer);
  void SendS7(int fd, const std::vector<std::uint8_t>& s7, int drip_ms = 0);
  // The S7 answer to an SZL request: the slice-th of the list.
  // The S7 answer to a multi-variable read.
  std::vector<std::uint8_t> ReadAnswer(const std::vector<std::uint8_t>& request) const;
  std::vector<std::uint8_t> SzlAnswer(const std::vector<std::uint8_t>& request, std::uint16_t id,
                                      std::uint16_t index, std::size_t slice) const;

  FakePlcScript script_;
  int listen_fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> szl_ids_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> szl_requests_;
  std::vector<int> reads_;
  std::pair<std::uint16_t, std::uint16_t> tsaps_{0, 0};
  std::thread thread_;
};

// How a table case sets its controller up; empty: nobody listens.
using FakePlcSetup = std::function<void(FakePlcScript&)>;
// The controller a setup describes, on address; nullptr for an empty setup.
std::unique_ptr<FakePlc> StartFakePlc(const std::string& address, const FakePlcSetup& setup);

}  // namespace qzn::test
