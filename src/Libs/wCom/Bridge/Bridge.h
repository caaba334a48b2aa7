// The message bus: one transport behind its own interface "BUS", and the links
// that reach it, each through an interface of its own. A message that enters
// through one interface is offered to every other one (flooding). The bus list
// runs every bus in one round-robin task.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComLayer.h"
#include "wQueue.h"

struct Bridge;
struct StateMachineTask;
struct wComTransport;

inline constexpr int32_t BridgeInterface_QUEUE_LIMIT = 512;
inline constexpr uint8_t BridgeInterface_MAX_HOPS = 4;
// Messages fetched from the layer above per work step: the bus task runs once
// per round-robin cycle, and a producer may queue several messages per cycle.
inline constexpr uint32_t BridgeInterface_FETCH_PER_PASS = 16;

struct BridgeInterface {
  Bridge* bus;
  uint32_t ownInterface;  // 1 only for the bus's "BUS" interface
  ComValue networkId;     // stored; distribution does not read it
  char* name;             // own copy; "interface" when none is given
  int32_t queueLimit;     // 512; 0 or less: no limit
  uint8_t enabled;
  wComLayerHooks hooks;   // upward: the layer above; downward: GetMaxSize of the layer below
  Queue queue;            // owned ComMessage copies, used without an upward MessageReceived
  ComMessage scratch;     // no body buffer of its own: the layer above fills it
  LinkedList routes;
  ComValue sequence;      // UI64, from 0
};

struct Bridge {
  ComValue name;
  LinkedList interfaces;  // BridgeInterface*, creation order, "BUS" first
  BridgeInterface* own;   // "BUS"
  wComTransport* transport;
};

struct BridgeHandler {
  ComValue name;  // STRING "MainBus"
  Bridge* bus;    // the default bus
  StateMachineTask* task;
  LinkedList buses;  // Bridge*
};

extern BridgeHandler* g_BusHandler;

int BridgeHandler_Initialize(void);  // 0; 1 already exists; -1 no memory
int BridgeHandler_GetBus(const ComValue* name, Bridge** bus);          // 0 found; 1 none
int BridgeHandler_GetOrCreateBus(const ComValue* name, Bridge** bus);  // 0 created; 1 existed; -1; -2
void BridgeHandler_Work(uint64_t now);
void BridgeHandler_TaskWork(StateMachineTask* task, uint64_t now);
int BridgeHandler_Dispose(void);  // 0; 1 buses remain listed

int Bridge_Initialize(Bridge* bus, const ComValue* name);  // 0; -1 "BUS" not created; -2 transport not created
int Bridge_InitializePtr(const ComValue* name, Bridge** bus);  // 0; -1 no memory; -2
int Bridge_CreateInterface(Bridge* bus, const char* name, uint32_t own, BridgeInterface** iface);  // 0; -1; -2
void Bridge_DestroyInterface(Bridge* bus, BridgeInterface** iface);
int Bridge_MessageReceived(Bridge* bus, BridgeInterface* from, ComMessage* message, uint64_t now);  // 1 offered; 0
int32_t Bridge_GetMaxSize(void* bus, ComMessage* message);  // smallest of every interface, at most 500
void Bridge_Work(Bridge* bus, uint64_t now);
void Bridge_Dispose(Bridge* bus);
void Bridge_DisposePtr(Bridge** bus);

int BridgeInterface_Initialize(BridgeInterface* iface, Bridge* bus, const char* name, uint32_t own);  // 0
int BridgeInterface_InitializePtr(Bridge* bus, const char* name, uint32_t own, BridgeInterface** iface);
// Layer hooks for the layer below (self is the interface).
int BridgeInterface_MessageReceived(void* iface, ComMessage* message, uint64_t now);
int BridgeInterface_NextMessage(void* iface, ComMessage* message, uint64_t now);  // 1 a message; 0
int32_t BridgeInterface_GetMaxSize(void* iface, ComMessage* message);             // 500 without a hook
int BridgeInterface_QueueMessage(BridgeInterface* iface, ComMessage* message, uint64_t now);
void BridgeInterface_ClearQueue(BridgeInterface* iface);
void BridgeInterface_Work(BridgeInterface* iface, uint64_t now);  // up to BridgeInterface_FETCH_PER_PASS messages
void BridgeInterface_SetEnabled(BridgeInterface* iface, uint8_t enabled);
void BridgeInterface_SetNetworkID(BridgeInterface* iface, const ComValue* id);
void BridgeInterface_Dispose(BridgeInterface* iface);
void BridgeInterface_DisposePtr(BridgeInterface** iface);
