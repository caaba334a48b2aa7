// wComDataLink: a framed wCom link over the "Carrier" line, made on the first
// pass on which a carrier is connected and from then on driven by a priority
// task of its own on every worker pass. Each program pass copies the upper
// hooks of the "Network" line into the link and publishes the link below it;
// "DisableRX" and "DisableTX", where connected, switch the directions off.
//
// The link claims the carrier: whichever block is disposed first, the task and
// the link end before the carrier's stream is freed (the carrier releases the
// link from its dispose; the link detaches itself from its own).
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "wCom/Communication/wComLink.h"

namespace {

struct LogicsWComDataLink {
  LogicBlock* block;
  void* carrierIn;
  void* disableRX;
  void* disableTX;
  LogicsNetworkLine network;
  uint8_t error;
  uint8_t initialized;
  LogicsCarrierLine* carrier;  // the line the link runs on, while initialised
  StateMachineTask* task;
  wComLink link;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_CARRIER_LINE, "Carrier", offsetof(LogicsWComDataLink, carrierIn)},
    {LOGIC_PORT_BOOL, "DisableRX", offsetof(LogicsWComDataLink, disableRX)},
    {LOGIC_PORT_BOOL, "DisableTX", offsetof(LogicsWComDataLink, disableTX)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_NETWORK_LINE, "Network", offsetof(LogicsWComDataLink, network)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsWComDataLink, error)},
};

void s_Task(StateMachineTask* task, uint64_t now) {
  LogicsWComDataLink* d = static_cast<LogicsWComDataLink*>(task->owner);
  if (d && d->initialized) wComLink_Work(&d->link, now);
}

// Ends the task and the link; the carrier line is left to the caller.
void s_Stop(LogicsWComDataLink* d) {
  if (d->task) StateMachineWorker_DeleteTask(d->task);
  d->task = nullptr;
  if (d->initialized) wComLink_Dispose(&d->link);
  d->initialized = 0;
  d->carrier = nullptr;
  d->network.lower = nullptr;
  d->network.GetMaxSize = nullptr;
}

// The carrier block goes: the link ends, and the freed line is no longer read.
void s_Released(void* user) {
  LogicsWComDataLink* d = static_cast<LogicsWComDataLink*>(user);
  s_Stop(d);
  d->carrierIn = nullptr;
}

int s_Start(LogicsWComDataLink* d, LogicsCarrierLine* carrier) {
  if (LogicsCarrierLine_Attach(carrier, d, s_Released) != 0) {
    OLOG_ERR("Logics", "wComDataLink block #%u: the carrier has no stream or serves another link - no link",
             d->block->blockId);
    return -1;
  }
  wComLink_Initialize(&d->link, carrier->handle, carrier->Open, carrier->Read, carrier->Write, carrier->Close);
  d->task = StateMachineWorker_CreatePrio(d, s_Task);
  if (!d->task) {
    OLOG_ERR("Logics", "wComDataLink block #%u: StateMachineWorker_CreatePrio failed - no link", d->block->blockId);
    LogicsCarrierLine_Detach(carrier, d);
    return -2;
  }
  d->carrier = carrier;
  d->initialized = 1;
  return 0;
}

}  // namespace

static int Logics_wComDataLink_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_wComDataLink_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_wComDataLink_Work(void* instance, double, int32_t) {
  LogicsWComDataLink* d = static_cast<LogicsWComDataLink*>(instance);
  if (d->error) return;
  if (!d->initialized) {
    if (!d->carrierIn) return;
    if (s_Start(d, static_cast<LogicsCarrierLine*>(d->carrierIn)) != 0) {
      d->error = 1;
      return;
    }
  }
  LogicsNetworkLine_CopyUpper(&d->network, &d->link.hooks);
  d->network.lower = &d->link;
  d->network.GetMaxSize = wComLink_GetMaxSize;
  if (d->disableRX) d->link.rx.enabled = LogicPort_Bool(d->disableRX) ? 0 : 1;
  if (d->disableTX) d->link.tx.enabled = LogicPort_Bool(d->disableTX) ? 0 : 1;
}

static void Logics_wComDataLink_Dispose(void* instance) {
  LogicsWComDataLink* d = static_cast<LogicsWComDataLink*>(instance);
  LogicsCarrierLine* carrier = d->carrier;
  s_Stop(d);
  LogicsCarrierLine_Detach(carrier, d);
  WAllocator_Free(d);
}

int Logics_wComDataLink_Initialize(LogicBlock* block, void** instance) {
  LogicsWComDataLink* d = LogicPort_New<LogicsWComDataLink>();
  if (!d) return -1;
  d->block = block;
  block->GetInputPtr = Logics_wComDataLink_GetInputPtr;
  block->GetOutputPtr = Logics_wComDataLink_GetOutputPtr;
  block->Work = Logics_wComDataLink_Work;
  block->Dispose = Logics_wComDataLink_Dispose;
  *instance = d;
  return 0;
}
