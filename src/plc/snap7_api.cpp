/*
 * Binds the table of client calls to the Snap7 library when the program is linked. The C functions
 * are declared by hand and their addresses put into one constant table, which callers get by
 * reference and call through. The table holds no connection state: apart from Create and
 * ErrorText, the functions take the client handle from the caller.
 */
#include "plc/snap7_api.h"

// Snap7's exported C functions (lib/snap7_libmain.h of the package).
extern "C" {
qzn::S7Object QZN_S7API Cli_Create();
void QZN_S7API Cli_Destroy(qzn::S7Object& Client);
int QZN_S7API Cli_SetConnectionType(qzn::S7Object Client, std::uint16_t ConnectionType);
int QZN_S7API Cli_ConnectTo(qzn::S7Object Client, const char* Address, int Rack, int Slot);
int QZN_S7API Cli_GetConnected(qzn::S7Object Client, int& Connected);
int QZN_S7API Cli_SetConnectionParams(qzn::S7Object Client, const char* Address,
                                      std::uint16_t LocalTSAP, std::uint16_t RemoteTSAP);
int QZN_S7API Cli_Connect(qzn::S7Object Client);
int QZN_S7API Cli_GetPduLength(qzn::S7Object Client, int& Requested, int& Negotiated);
int QZN_S7API Cli_GetPlcDateTime(qzn::S7Object Client, std::tm& DateTime);
int QZN_S7API Cli_Disconnect(qzn::S7Object Client);
int QZN_S7API Cli_ReadSZL(qzn::S7Object Client, int ID, int Index, TS7SZL* pUsrData, int& Size);
int QZN_S7API Cli_ErrorText(int Error, char* Text, int TextLen);
int QZN_S7API Cli_SetParam(qzn::S7Object Client, int ParamNumber, void* pValue);
int QZN_S7API Cli_ReadMultiVars(qzn::S7Object Client, qzn::S7DataItem* Item, int ItemsCount);
}

namespace qzn {

const Snap7Api& Snap7Library() {
  // The order is that of the fields of Snap7Api. Other mix-ups fail to compile because the
  // signatures differ, but Connect and Disconnect share one, so swapping those two would go
  // unnoticed.
  static const Snap7Api api = {Cli_Create,     Cli_Destroy,      Cli_SetConnectionType,
                               Cli_ConnectTo,  Cli_GetConnected, Cli_SetConnectionParams,
                               Cli_Connect,    Cli_GetPduLength, Cli_GetPlcDateTime,
                               Cli_Disconnect, Cli_ReadSZL,      Cli_ErrorText,
                               Cli_SetParam,   Cli_ReadMultiVars};
  return api;
}

}  // namespace qzn
