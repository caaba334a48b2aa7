// Communication block types: byte carriers, data links and the network layer,
// joined by the two line port types. Their initialise functions (the type table
// calls them; LogicTypes.h gives the contract) and the records of the lines.
#pragma once

#include <cstdint>

#include "wCom/Communication/wComLayer.h"

struct LogicBlock;

int Logics_SerialCarrier_Initialize(LogicBlock* block, void** instance);  // 1101
int Logics_TCPCarrier_Initialize(LogicBlock* block, void** instance);     // 1102
int Logics_wComDataLink_Initialize(LogicBlock* block, void** instance);   // 1112
int Logics_UDPDataLink_Initialize(LogicBlock* block, void** instance);    // 1114
int Logics_wComNetwork_Initialize(LogicBlock* block, void** instance);    // 1121

#define LOGICS_UDPDATALINK_DEFAULT_PORT 47241

// "CARRIER_LINE": a byte stream, published by a carrier block. A NULL entry is
// not supported; a carrier that could not be made has every entry NULL.
struct LogicsCarrierLine {
  void* handle;  // the stream object
  int (*Open)(void* handle);  // 0 open, 2 pending, anything else failed
  int (*FlushRX)(void* handle);
  int (*FlushTX)(void* handle);
  int (*Read)(void* handle, uint8_t* buffer, int n);         // count, 0 nothing, < 0 error
  int (*Write)(void* handle, const uint8_t* bytes, int n);  // count, 0 or < 0 none
  int (*Close)(void* handle);
  int (*GetBaudRate)(void* handle);
  // The one user of the stream (a data link), told by the carrier before the
  // stream is freed; the user clears both when it goes first.
  void* user;
  void (*Release)(void* user);
};

// Claims the carrier for user: 0; -1 it has another user or no stream.
int LogicsCarrierLine_Attach(LogicsCarrierLine* line, void* user, void (*release)(void* user));
void LogicsCarrierLine_Detach(LogicsCarrierLine* line, void* user);  // only when user holds it
// Tells the user that the stream goes away (the carrier's dispose, before freeing it).
void LogicsCarrierLine_Release(LogicsCarrierLine* line);

// "NETWORK_LINE": the hooks between two messaging layers, published by a data
// link or network block. The layer above writes the four upper fields, the
// publishing block the two lower ones; both rewrite them on every pass.
struct LogicsNetworkLine {
  uintptr_t reserved0;
  uintptr_t reserved1;
  void* upper;
  wComLayer_NextMessageFn NextMessage;
  wComLayer_MessageReceivedFn MessageReceived;
  wComLayer_GetMaxSizeFn UpperGetMaxSize;  // carried; no layer below asks the one above for its size
  uintptr_t reserved2;
  void* lower;
  wComLayer_GetMaxSizeFn GetMaxSize;
};

// The upper fields of the line into a layer's hooks (upper context, NextMessage, MessageReceived).
void LogicsNetworkLine_CopyUpper(const LogicsNetworkLine* line, wComLayerHooks* hooks);
