// Connecting to the controller, reading its clock, disconnecting.
#pragma once

#include <ctime>
#include <string>

#include "run/run_state.h"

namespace qzn {

// Connects the run's client: by address, rack, slot and connection type with
// up to five retries 2 s apart, or, for a LOGO!, by the TSAP pair in one try.
bool ConnectPlc(RunState& run);

// Reads the controller clock and traces it. False when the read raised: the
// caller then ends the run with "Error 1008: SPS Date/Time failed...".
bool ReadPlcClock(RunState& run);

void DisconnectPlc(RunState& run);

// "DD.MM.YY hh:mm" of a clock record; an impossible date or time gives the
// zero date-time, 30.12.99 00:00.
std::string PlcClockText(const std::tm& record);
extern const char kZeroPlcClockText[];

// A TSAP text "xx.yy" as a 16-bit value; the third character is skipped.
std::uint16_t TsapValue(const std::string& text);

}  // namespace qzn
