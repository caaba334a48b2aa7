// wComNetwork: a network layer over the "Network" line of the layer below,
// offering the same hooks on its own "Network" line to a layer above. Every
// pass hooks the layer into the line below and takes the upper hooks from its
// own line, so a layer that connects later or is rebuilt is picked up.
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "wCom/Communication/wComNetwork.h"

namespace {

struct LogicsWComNetwork {
  LogicBlock* block;
  void* networkIn;
  LogicsNetworkLine network;
  uint8_t error;
  wComNetwork* layer;  // NULL when it could not be made
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_NETWORK_LINE, "Network", offsetof(LogicsWComNetwork, networkIn)}};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_NETWORK_LINE, "Network", offsetof(LogicsWComNetwork, network)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsWComNetwork, error)},
};

}  // namespace

static int Logics_wComNetwork_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_wComNetwork_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_wComNetwork_Work(void* instance, double, int32_t) {
  LogicsWComNetwork* n = static_cast<LogicsWComNetwork*>(instance);
  if (n->error || !n->layer) return;
  if (n->networkIn && n->networkIn != &n->network) {  // never a layer below itself
    LogicsNetworkLine* below = static_cast<LogicsNetworkLine*>(n->networkIn);
    below->upper = n->layer;
    below->NextMessage = wComNetwork_NextMessage;
    below->MessageReceived = wComNetwork_MessageReceived;
    below->UpperGetMaxSize = nullptr;
    n->layer->hooks.lower = below->lower;
    n->layer->hooks.GetMaxSize = below->GetMaxSize;
  }
  LogicsNetworkLine_CopyUpper(&n->network, &n->layer->hooks);
  n->network.lower = n->layer;
  n->network.GetMaxSize = wComNetwork_GetMaxSize;
}

static void Logics_wComNetwork_Dispose(void* instance) {
  LogicsWComNetwork* n = static_cast<LogicsWComNetwork*>(instance);
  wComNetwork_DisposePtr(&n->layer);
  WAllocator_Free(n);
}

int Logics_wComNetwork_Initialize(LogicBlock* block, void** instance) {
  LogicsWComNetwork* n = LogicPort_New<LogicsWComNetwork>();
  if (!n) return -1;
  n->block = block;
  int rc = wComNetwork_InitializePtr(&n->layer);
  if (rc != 0) {
    OLOG_ERR("Logics", "wComNetwork block #%u: wComNetwork_InitializePtr failed: %d - no network layer",
             block->blockId, rc);
    n->layer = nullptr;
    n->error = 1;
  }
  block->GetInputPtr = Logics_wComNetwork_GetInputPtr;
  block->GetOutputPtr = Logics_wComNetwork_GetOutputPtr;
  block->Work = Logics_wComNetwork_Work;
  block->Dispose = Logics_wComNetwork_Dispose;
  *instance = n;
  return 0;
}
