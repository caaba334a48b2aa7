// SerialCarrier: a serial port record for "Port" (set up, not opened), published
// as the "Carrier" line; the data link above opens it. The line always runs 8N1
// whatever "Parity", "DataBits" and "StopBits" say (the port keeps them).
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "Serial.h"

namespace {

struct LogicsSerialCarrier {
  LogicBlock* block;
  LogicsCarrierLine carrier;
  Serial port;
};

constexpr LogicPort kOutputs[] = {{LOGIC_PORT_CARRIER_LINE, "Carrier", offsetof(LogicsSerialCarrier, carrier)}};

int s_Open(void* handle) { return Serial_Open(static_cast<Serial*>(handle)); }
int s_FlushRX(void* handle) { return Serial_FlushRX(static_cast<Serial*>(handle)); }
int s_FlushTX(void* handle) { return Serial_FlushTX(static_cast<Serial*>(handle)); }
int s_Read(void* handle, uint8_t* buffer, int n) { return Serial_Read(static_cast<Serial*>(handle), buffer, n); }
int s_Write(void* handle, const uint8_t* bytes, int n) { return Serial_Write(static_cast<Serial*>(handle), bytes, n); }
int s_Close(void* handle) { return Serial_Close(static_cast<Serial*>(handle)); }
int s_GetBaudRate(void* handle) { return Serial_GetBaudRate(static_cast<Serial*>(handle)); }

// A byte constant: saturating, NaN 0.
uint8_t s_Byte(double value) {
  uint64_t n = Numeric_DoubleToUInt64(value < 0 ? 0 : value);
  return n > 255 ? 255 : (uint8_t)n;
}

}  // namespace

static int Logics_SerialCarrier_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_SerialCarrier_Dispose(void* instance) {
  LogicsSerialCarrier* c = static_cast<LogicsSerialCarrier*>(instance);
  LogicsCarrierLine_Release(&c->carrier);  // the data link ends before the port goes
  Serial_Dispose(&c->port);
  WAllocator_Free(c);
}

int Logics_SerialCarrier_Initialize(LogicBlock* block, void** instance) {
  LogicsSerialCarrier* c = LogicPort_New<LogicsSerialCarrier>();
  if (!c) return -1;
  c->block = block;
  const char* path = "";
  double baud = 115200, stopBits = 1, dataBits = 8;
  uint8_t parity = 0;
  LogicBlock_GetConstant_STRING(block, "Port", &path);
  LogicBlock_GetConstant_WLDEC(block, "Baud", &baud);
  LogicBlock_GetConstant_BOOL(block, "Parity", &parity);
  LogicBlock_GetConstant_WLDEC(block, "StopBits", &stopBits);
  LogicBlock_GetConstant_WLDEC(block, "DataBits", &dataBits);
  uint64_t rate = Numeric_DoubleToUInt64(baud < 0 ? 0 : baud);
  if (rate > INT32_MAX) rate = INT32_MAX;
  if (Serial_Initialize(&c->port, path, (int32_t)rate, s_Byte(dataBits), parity ? 'y' : 'n', s_Byte(stopBits)) != 0) {
    WAllocator_Free(c);  // nothing held
    return -1;
  }
  c->carrier.handle = &c->port;
  c->carrier.Open = s_Open;
  c->carrier.FlushRX = s_FlushRX;
  c->carrier.FlushTX = s_FlushTX;
  c->carrier.Read = s_Read;
  c->carrier.Write = s_Write;
  c->carrier.Close = s_Close;
  c->carrier.GetBaudRate = s_GetBaudRate;
  block->GetOutputPtr = Logics_SerialCarrier_GetOutputPtr;
  block->Dispose = Logics_SerialCarrier_Dispose;
  *instance = c;
  return 0;
}
