// The part of the Snap7 client API that the run calls, declared here rather
// than taken from the package's snap7.h, which also declares C++ wrapper
// classes (TS7Client among them) that the library does not contain, and
// global byte/word typedefs and macros that would leak into our code.
#pragma once

#include <cstdint>
#include <ctime>

#ifdef _WIN32
#define QZN_S7API __stdcall
#else
#define QZN_S7API
#endif

// The library's SZL reply record; we hand it a plain byte buffer of the size
// we tell it.
struct TS7SZL;

namespace qzn {

using S7Object = std::uintptr_t;

// The library's TS7DataItem: one variable of a multi-variable read (area,
// word length, the item's result, data block, first byte, element count,
// where its bytes go).
struct S7DataItem {
  int Area;
  int WordLen;
  int Result;
  int DBNumber;
  int Start;
  int Amount;
  void* pdata;
};

// The table of Snap7 calls the run makes. The run goes through this table
// only, so the whole link to the library is in one place.
struct Snap7Api {
  S7Object(QZN_S7API* Create)();
  void(QZN_S7API* Destroy)(S7Object& client);
  int(QZN_S7API* SetConnectionType)(S7Object client, std::uint16_t type);
  int(QZN_S7API* ConnectTo)(S7Object client, const char* address, int rack, int slot);
  int(QZN_S7API* GetConnected)(S7Object client, int& connected);
  int(QZN_S7API* SetConnectionParams)(S7Object client, const char* address,
                                      std::uint16_t local_tsap, std::uint16_t remote_tsap);
  int(QZN_S7API* Connect)(S7Object client);
  int(QZN_S7API* GetPduLength)(S7Object client, int& requested, int& negotiated);
  int(QZN_S7API* GetPlcDateTime)(S7Object client, std::tm& date_time);
  int(QZN_S7API* Disconnect)(S7Object client);
  // data: the reply buffer, size: its capacity in, the bytes delivered out.
  int(QZN_S7API* ReadSZL)(S7Object client, int id, int index, TS7SZL* data, int& size);
  int(QZN_S7API* ErrorText)(int error, char* text, int text_length);
  int(QZN_S7API* SetParam)(S7Object client, int number, void* value);
  // At most 20 items; each item's Result says whether its bytes came.
  int(QZN_S7API* ReadMultiVars)(S7Object client, S7DataItem* items, int count);
};

// The table bound to the Snap7 library.
const Snap7Api& Snap7Library();

}  // namespace qzn
