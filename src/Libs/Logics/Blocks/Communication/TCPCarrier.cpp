// TCPCarrier: a TCP client for "Address" and "Port" (connected by the data link
// above through Open), published as the "Carrier" line. A client that cannot be
// made raises "Error" and leaves the line empty.
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "wCom/IP/TCPClient.h"

namespace {

struct LogicsTCPCarrier {
  LogicBlock* block;
  LogicsCarrierLine carrier;
  uint8_t error;
  TCPClient* client;  // NULL when it could not be made
};

constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_CARRIER_LINE, "Carrier", offsetof(LogicsTCPCarrier, carrier)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsTCPCarrier, error)},
};

int s_Open(void* handle) { return TCPClient_Connect(static_cast<TCPClient*>(handle)); }
int s_Read(void* handle, uint8_t* buffer, int n) {
  return n > 0 ? TCPClient_Read(static_cast<TCPClient*>(handle), buffer, (uint32_t)n) : 0;
}
int s_Write(void* handle, const uint8_t* bytes, int n) {
  return n > 0 ? TCPClient_Write(static_cast<TCPClient*>(handle), bytes, (uint32_t)n) : 0;
}
int s_Close(void* handle) { return TCPClient_Disconnect(static_cast<TCPClient*>(handle)); }

}  // namespace

static int Logics_TCPCarrier_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_TCPCarrier_Dispose(void* instance) {
  LogicsTCPCarrier* c = static_cast<LogicsTCPCarrier*>(instance);
  LogicsCarrierLine_Release(&c->carrier);  // the data link ends before the client goes
  TCPClient_DisposePtr(&c->client);
  WAllocator_Free(c);
}

int Logics_TCPCarrier_Initialize(LogicBlock* block, void** instance) {
  LogicsTCPCarrier* c = LogicPort_New<LogicsTCPCarrier>();
  if (!c) return -1;
  c->block = block;
  const char* address = "";
  double port = 80;
  LogicBlock_GetConstant_STRING(block, "Address", &address);
  LogicBlock_GetConstant_WLDEC(block, "Port", &port);
  uint16_t number = (uint16_t)Numeric_DoubleToUInt64(port);  // its low 16 bits
  int rc = TCPClient_InitializePtr(address, number, &c->client);
  if (rc != 0) {
    OLOG_ERR("Logics", "TCPCarrier block #%u: TCPClient_InitializePtr(%s, %u) failed: %d - the carrier stays empty",
             block->blockId, address, (unsigned)number, rc);
    c->error = 1;
  } else {
    c->carrier.handle = c->client;
    c->carrier.Open = s_Open;
    c->carrier.Read = s_Read;
    c->carrier.Write = s_Write;
    c->carrier.Close = s_Close;
  }
  block->GetOutputPtr = Logics_TCPCarrier_GetOutputPtr;
  block->Dispose = Logics_TCPCarrier_Dispose;
  *instance = c;
  return 0;
}
