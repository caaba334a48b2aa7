// UDPDataLink: a UDP endpoint published as the "Network" line: multicast on
// "GroupIP" when it is given, else broadcast, on the low 16 bits of "Port"
// (47241). Each pass copies the line's upper hooks into the endpoint and runs
// its work step with the program time; the endpoint also has its own task.
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "wCom/UDP/UDPEndpoint.h"

namespace {

struct LogicsUDPDataLink {
  LogicBlock* block;
  LogicsNetworkLine network;
  uint8_t error;
  uint8_t multicast;
  UDPEndpoint* endpoint;  // NULL when it could not be made
};

constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_NETWORK_LINE, "Network", offsetof(LogicsUDPDataLink, network)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsUDPDataLink, error)},
};

}  // namespace

static int Logics_UDPDataLink_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_UDPDataLink_Work(void* instance, double now, int32_t) {
  LogicsUDPDataLink* u = static_cast<LogicsUDPDataLink*>(instance);
  if (u->error || !u->endpoint) return;
  LogicsNetworkLine_CopyUpper(&u->network, &u->endpoint->hooks);
  u->network.lower = u->endpoint;
  u->network.GetMaxSize = u->multicast ? UDPMulticast_GetMaxSize : UDPBroadcast_GetMaxSize;
  uint64_t ms = Numeric_DoubleToUInt64(now < 0 ? 0 : now * 1000.0);
  if (u->multicast) UDPMulticast_Work(u->endpoint, ms);
  else UDPBroadcast_Work(u->endpoint, ms);
}

static void Logics_UDPDataLink_Dispose(void* instance) {
  LogicsUDPDataLink* u = static_cast<LogicsUDPDataLink*>(instance);
  if (u->multicast) UDPMulticast_DisposePtr(&u->endpoint);
  else UDPBroadcast_DisposePtr(&u->endpoint);
  WAllocator_Free(u);
}

int Logics_UDPDataLink_Initialize(LogicBlock* block, void** instance) {
  LogicsUDPDataLink* u = LogicPort_New<LogicsUDPDataLink>();
  if (!u) return -1;
  u->block = block;
  const char* group = "";
  double port = LOGICS_UDPDATALINK_DEFAULT_PORT;
  LogicBlock_GetConstant_STRING(block, "GroupIP", &group);
  LogicBlock_GetConstant_WLDEC(block, "Port", &port);
  uint16_t number = (uint16_t)Numeric_DoubleToUInt64(port);  // the port modulo 65536
  u->multicast = group[0] != 0;
  int rc = u->multicast ? UDPMulticast_InitializePtr(group, number, &u->endpoint)
                        : UDPBroadcast_InitializePtr(nullptr, number, &u->endpoint);
  if (rc != 0) {
    OLOG_ERR("Logics", "LogicsUDPDataLink: Failed to initialize %s client! Errorcode: %i",
             u->multicast ? "UDPMulticast" : "UDPBroadcast", rc);
    u->endpoint = nullptr;
    u->error = 1;
  }
  block->GetOutputPtr = Logics_UDPDataLink_GetOutputPtr;
  block->Work = Logics_UDPDataLink_Work;
  block->Dispose = Logics_UDPDataLink_Dispose;
  *instance = u;
  return 0;
}
