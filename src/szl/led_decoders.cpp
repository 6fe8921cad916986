// The LEDs (0x0019): each LED, and the fault LEDs lit.
#include "szl/decoder_parts.h"

namespace qzn {

using namespace decoding;

namespace {

const CodeName kLeds[] = {
    {0x01, "SF (Group Error)", "On/Off"},
    {0x02, "INTF (Internal Error)", "On/Off"},
    {0x03, "EXTF (External Error)", "On/Off"},
    {0x04, "RUN", "On/Off"},
    {0x05, "STOP", "On/Off"},
    {0x06, "FRCE (Force)", "On/Off"},
    {0x07, "CRST (Restart)", "On/Off"},
    {0x08, "BAF (Batterie Error)", "On/Off"},
    {0x09, "USR (User Defined)", "On/Off"},
    {0x0A, "USR1 (User Defined)", "On/Off"},
    {0x0B, "BUS1F (Bus Error Int)", "On/Off"},
    {0x0C, "BUS2F (Bus Error Int)", "On/Off"},
    {0x0D, "REDF (Redundancy Error)", "On/Off"},
    {0x0E, "MSTR (Master)", "On/Off"},
    {0x0F, "RACK0 (Rack No 0)", "On/Off"},
    {0x10, "RACK1 (Rack No 1)", "On/Off"},
    {0x11, "RACK2 (Rack No 2)", "On/Off"},
    {0x12, "IFM1F (Interface Error)", "On/Off"},
    {0x13, "IFM2F (Interface Error)", "On/Off"},
    // The LEDs of newer CPUs (the system software manual's INDEX list;
    // 0xEC and 0xED as Wireshark names them).
    {0x14, "BUS3F (Bus Error Int)", "On/Off"},
    {0x15, "MAINT (Maintenance)", "On/Off"},
    {0x16, "DC24V (24 V Supply)", "On/Off"},
    {0x80, "IF (Init Failure)", "On/Off"},
    {0x81, "UF (User Failure)", "On/Off"},
    {0x82, "MF (Monitoring Failure)", "On/Off"},
    {0x83, "CF (Communication Failure)", "On/Off"},
    {0x84, "TF (Task Failure)", "On/Off"},
    {0xEC, "APPL_STATE_RED", "On/Off"},
    {0xED, "APPL_STATE_GREEN", "On/Off"},
};

// An LED record: index word (the LED in its low byte), on, flashing.
constexpr std::size_t kLedBytes = 4;

// On or flashing (a record of kLedBytes).
bool LedLit(const Record& record) {
  return *record.Byte(2) != 0 || *record.Byte(3) != 0;
}

// Fault LEDs of the LED table: the ones that report an error or a failure
// (their short name ends in "F").
bool FaultLed(std::optional<std::uint8_t> code) {
  if (!code) return false;
  for (int fault :
       {0x01, 0x02, 0x03, 0x08, 0x0B, 0x0C, 0x0D, 0x12, 0x13, 0x14, 0x80, 0x81, 0x82, 0x83, 0x84}) {
    if (*code == fault) return true;
  }
  return false;
}

}  // namespace

void DecodeFaultLedList(const std::vector<Record>& records, const WalkOptions&, WalkOutput& out) {
  // No LED record: no count of lit ones, least of all 0.
  if (records.empty()) {
    out.NoData("the answer held no LED record");
    return;
  }
  int lit = 0;
  std::string names;
  for (const Record& record : records) {
    if (record.size() < kLedBytes) {
      out.NoData(
          TooShort("LED record " + std::string(record.hex().substr(0, 4)), record, kLedBytes));
      return;
    }
    if (!FaultLed(record.Byte(1)) || !LedLit(record)) continue;
    ++lit;
    const std::string name = FindCode(record.Byte(1), kLeds)->name;
    names += (names.empty() ? "" : ", ") + name.substr(0, name.find(' '));
    if (record.Byte(2) == 0) names += " flashing";
  }
  Channel channel = WalkOutput::Measurement("fault_leds", {}, "Fault LEDs", lit, Unit::Count, "");
  if (lit > 0) {
    channel.judgement = Channel::Judgement::Critical;
    channel.reason = "fault LEDs lit: " + names;
  }
  out.Emit(std::move(channel));
  if (lit > 0) out.Find("fault LEDs lit: " + names);
}

void DecodeLedRecord(const Record& record, const WalkOptions&, WalkOutput& out) {
  // A code without a name is named by its code ("LED 0x70"): LEDs of newer
  // CPUs stay apart.
  const CodeName* led = FindCode(record.Byte(1), kLeds);
  std::string name = led != nullptr ? led->name : "";
  if (led == nullptr && record.Byte(1)) {
    static const char kHex[] = "0123456789ABCDEF";
    name = std::string("LED 0x") + kHex[*record.Byte(1) >> 4] + kHex[*record.Byte(1) & 0x0F];
  }
  if (out.tracing()) out.Trace("LED " + std::string(record.hex().substr(0, 8)) + " - " + name);
  if (record.size() < kLedBytes) {
    out.NoData(TooShort("LED record " + std::string(record.hex().substr(0, 4)), record, kLedBytes));
    return;
  }
  // The value says whether the LED is on; a fault LED that flashes (a
  // flashing BUSF: a failed station) is a lit one, for the monitors that
  // judge the value by a limit (PRTG) as for the judgement.
  const bool fault = FaultLed(record.Byte(1));
  Channel channel = WalkOutput::Measurement(
      "led", {{"led", name.substr(0, name.find(" ("))}}, "",
      record.Byte(2) != 0 || (fault && LedLit(record)) ? 1 : 0, Unit::OnOff, "On/Off");
  channel.flashing = record.Byte(3) != 0;
  if (LedLit(record) && fault) {
    channel.judgement = Channel::Judgement::Critical;
  } else if (LedLit(record) && (record.Byte(1) == 0x06 || record.Byte(1) == 0x15)) {
    channel.judgement = Channel::Judgement::Warning;  // FRCE: forced values; MAINT
  }
  if (channel.judgement != Channel::Judgement::Ok) {
    channel.reason = name + (record.Byte(2) != 0 ? " lit" : " flashing");
  }

  // Flashing shows in the summary.
  const std::string flashing =
      record.Byte(3) != 0 && !name.empty()
          ? (led != nullptr ? name.substr(0, name.find(' ')) : name) + " flashing"
          : "";
  channel.name = std::move(name);
  out.Emit(std::move(channel));
  if (!flashing.empty()) out.Find(flashing);
}

}  // namespace qzn
