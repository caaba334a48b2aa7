// The message bus: distribution by flooding between the interfaces of a bus,
// the per-interface queues of message copies, and the bus list with its task.
#include "wCom/Bridge/Bridge.h"

#include <cstring>

#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Communication/wComTransport.h"

static const char* const TAG = "Bridge";
static const char* const s_DefaultBusName = "MainBus";

BridgeHandler* g_BusHandler = nullptr;


static void s_NameOrDefault(ComValue* out, const ComValue* name) {
  if (ComValue_IsPresent(name)) *out = *name;
  else ComValue_SetString(out, s_DefaultBusName, false);
}

// ---- interface ----

int BridgeInterface_Initialize(BridgeInterface* iface, Bridge* bus, const char* name, uint32_t own) {
  memset(iface, 0, sizeof(*iface));
  iface->bus = bus;
  iface->ownInterface = own;
  ComValue_Clear(&iface->networkId);
  iface->name = strdup_(name && name[0] ? name : "interface");
  if (!iface->name) return -1;
  iface->queueLimit = BridgeInterface_QUEUE_LIMIT;
  iface->enabled = 1;
  Queue_Init(&iface->queue);
  ComMessage_Clear(&iface->scratch);
  LinkedList_Initialize(&iface->routes);
  ComValue_SetUInt64(&iface->sequence, 0);
  return 0;
}

int BridgeInterface_InitializePtr(Bridge* bus, const char* name, uint32_t own, BridgeInterface** out) {
  *out = nullptr;
  BridgeInterface* iface = static_cast<BridgeInterface*>(WAllocator_Calloc(sizeof(BridgeInterface)));
  if (!iface) return -1;
  if (BridgeInterface_Initialize(iface, bus, name, own) != 0) {
    WAllocator_Free(iface);
    return -2;
  }
  *out = iface;
  return 0;
}

void BridgeInterface_ClearQueue(BridgeInterface* iface) {
  while (ComMessage* copy = static_cast<ComMessage*>(Queue_Pop(&iface->queue))) ComMessage_DisposePtr(&copy);
  Queue_Init(&iface->queue);
}

void BridgeInterface_Dispose(BridgeInterface* iface) {
  ComMessage_Free(&iface->scratch);
  BridgeInterface_ClearQueue(iface);
  Queue_Dispose(&iface->queue);
  LinkedList_Dispose(&iface->routes);
  WAllocator_Free(iface->name);
  iface->name = nullptr;
  memset(&iface->hooks, 0, sizeof(iface->hooks));
}

void BridgeInterface_DisposePtr(BridgeInterface** iface) {
  if (!iface || !*iface) return;
  BridgeInterface_Dispose(*iface);
  WAllocator_Free(*iface);
  *iface = nullptr;
}

void BridgeInterface_SetEnabled(BridgeInterface* iface, uint8_t enabled) { iface->enabled = enabled; }

void BridgeInterface_SetNetworkID(BridgeInterface* iface, const ComValue* id) {
  if (id) iface->networkId = *id;
  else ComValue_Clear(&iface->networkId);
}

int32_t BridgeInterface_GetMaxSize(void* self, ComMessage* message) {
  BridgeInterface* iface = static_cast<BridgeInterface*>(self);
  if (iface->hooks.GetMaxSize) return iface->hooks.GetMaxSize(iface->hooks.lower, message);
  return (int32_t)ComMessage_MAX_SIZE;
}

int BridgeInterface_QueueMessage(BridgeInterface* iface, ComMessage* message, uint64_t now) {
  if (!iface->enabled) return 0;
  if (iface->hooks.MessageReceived) return iface->hooks.MessageReceived(iface->hooks.upper, message, now);

  if (iface->queueLimit > 0 && iface->queue.count >= iface->queueLimit) {
    OLOG_WRN(TAG, "BridgeInput %s: queue full (%d) - the queued messages are dropped", iface->name,
             (int)iface->queue.count);
    BridgeInterface_ClearQueue(iface);
  }
  // The copy carries only what is still unread: the layers below have taken their headers.
  uint32_t unread = message->body.unread;
  ComMessage* copy = nullptr;
  if (ComMessage_InitializePtr(message->type, (int32_t)unread, &copy) != 0) {
    // Reported as taken, so that the message is not offered again; it is lost for this interface.
    OLOG_ERR(TAG, "BridgeInput message lost! No memory for a copy (%u bytes) on %s", (unsigned)unread, iface->name);
    return 1;
  }
  if (!Queue_Enqueue(&iface->queue, copy)) {
    OLOG_ERR(TAG, "BridgeInput message lost! Failed to queue!");
    ComMessage_DisposePtr(&copy);
    return 0;
  }
  ComMessage_Set(copy, message);
  if (unread) Buffer_AddBuffer(&copy->body, Buffer_GetReadPtr(&message->body), unread);
  return 1;
}

int BridgeInterface_MessageReceived(void* self, ComMessage* message, uint64_t now) {
  BridgeInterface* iface = static_cast<BridgeInterface*>(self);
  if (!iface->enabled || message->hops >= BridgeInterface_MAX_HOPS) return 0;
  return Bridge_MessageReceived(iface->bus, iface, message, now);
}

int BridgeInterface_NextMessage(void* self, ComMessage* message, uint64_t now) {
  (void)now;
  BridgeInterface* iface = static_cast<BridgeInterface*>(self);
  if (!iface->enabled) return 0;
  ComMessage* copy = static_cast<ComMessage*>(Queue_Pop(&iface->queue));
  if (!copy) return 0;
  int rc = ComMessage_Copy(message, copy);
  if (rc != 0) {
    OLOG_ERR(TAG, "BridgeInterface %s: ComMessage_Copy: %i - a message of %u bytes is dropped", iface->name, rc,
             (unsigned)copy->body.length);
  }
  ComMessage_DisposePtr(&copy);
  return rc == 0 ? 1 : 0;
}

// The scratch message keeps its growable body from pass to pass.
static int s_ResetScratch(BridgeInterface* iface) {
  Buffer body = iface->scratch.body;
  ComMessage_Clear(&iface->scratch);
  iface->scratch.body = body;
  if (!body.data) return Buffer_Allocate(&iface->scratch.body, 64, 1);
  Buffer_Reset(&iface->scratch.body);
  return 0;
}

// Fetches until the layer above has nothing more, at most a bounded number per
// step: one message per step would let the transport's messages expire in its
// queue whenever more than one is queued per cycle of the bus task.
void BridgeInterface_Work(BridgeInterface* iface, uint64_t now) {
  for (uint32_t i = 0; i < BridgeInterface_FETCH_PER_PASS; i++) {
    if (!iface->enabled || !iface->hooks.NextMessage) return;
    if (s_ResetScratch(iface) != 0) return;  // no memory: the layer above keeps its message for the next pass
    if (iface->hooks.NextMessage(iface->hooks.upper, &iface->scratch, now) <= 0) return;
    uint64_t sequence = ComValue_ToUInt64(&iface->sequence);
    ComValue_SetUInt64(&iface->scratch.sequence, sequence);
    ComValue_SetUInt64(&iface->sequence, sequence + 1);
    Bridge_MessageReceived(iface->bus, iface, &iface->scratch, now);
  }
}

// ---- bus ----

int Bridge_CreateInterface(Bridge* bus, const char* name, uint32_t own, BridgeInterface** out) {
  *out = nullptr;
  BridgeInterface* iface = nullptr;
  if (BridgeInterface_InitializePtr(bus, name, own, &iface) != 0) return -1;
  if (LinkedList_AddLast(&bus->interfaces, iface) != 0) {
    BridgeInterface_DisposePtr(&iface);
    return -2;
  }
  *out = iface;
  return 0;
}

void Bridge_DestroyInterface(Bridge* bus, BridgeInterface** iface) {
  if (!iface || !*iface) return;
  BridgeInterface* doomed = *iface;
  *iface = nullptr;
  if (bus) {
    LinkedList_Remove(&bus->interfaces, doomed);
    if (bus->own == doomed) bus->own = nullptr;
  }
  BridgeInterface_DisposePtr(&doomed);
}

int Bridge_Initialize(Bridge* bus, const ComValue* name) {
  memset(bus, 0, sizeof(*bus));
  s_NameOrDefault(&bus->name, name);
  LinkedList_Initialize(&bus->interfaces);
  if (Bridge_CreateInterface(bus, "BUS", 1, &bus->own) != 0) return -1;
  if (wComTransport_InitializePtr(&bus->transport) != 0) {
    Bridge_DestroyInterface(bus, &bus->own);
    return -2;
  }
  bus->own->hooks.upper = bus->transport;
  bus->own->hooks.NextMessage = wComTransport_NextMessage;
  bus->own->hooks.MessageReceived = wComTransport_MessageReceived;
  bus->transport->hooks.lower = bus;
  bus->transport->hooks.GetMaxSize = Bridge_GetMaxSize;
  return 0;
}

int Bridge_InitializePtr(const ComValue* name, Bridge** out) {
  *out = nullptr;
  Bridge* bus = static_cast<Bridge*>(WAllocator_Calloc(sizeof(Bridge)));
  if (!bus) return -1;
  if (Bridge_Initialize(bus, name) != 0) {
    WAllocator_Free(bus);
    return -2;
  }
  *out = bus;
  return 0;
}

int Bridge_MessageReceived(Bridge* bus, BridgeInterface* from, ComMessage* message, uint64_t now) {
  if (!ComValue_IsPresent(&message->network) && !ComValue_IsPresent(&message->dst)) return 0;
  uint8_t* readAt = Buffer_GetReadPtr(&message->body);
  for (LinkedListNode* n = bus->interfaces.first; n; n = n->next) {
    BridgeInterface* iface = static_cast<BridgeInterface*>(n->item);
    if (iface == from) continue;
    BridgeInterface_QueueMessage(iface, message, now);
    if (readAt) Buffer_SetReadPtr(&message->body, readAt);
  }
  return 1;
}

int32_t Bridge_GetMaxSize(void* self, ComMessage* message) {
  Bridge* bus = static_cast<Bridge*>(self);
  int32_t size = (int32_t)ComMessage_MAX_SIZE;
  for (LinkedListNode* n = bus->interfaces.first; n; n = n->next) {
    int32_t each = BridgeInterface_GetMaxSize(n->item, message);
    if (each < size) size = each;
  }
  return size;
}

void Bridge_Work(Bridge* bus, uint64_t now) {
  if (bus->transport) wComTransport_Work(bus->transport, now);
  for (LinkedListNode* n = bus->interfaces.first; n; n = n->next)
    BridgeInterface_Work(static_cast<BridgeInterface*>(n->item), now);
}

void Bridge_Dispose(Bridge* bus) {
  Bridge_DestroyInterface(bus, &bus->own);
  wComTransport_DisposePtr(&bus->transport);
  // The bus owns its interfaces: those whose users did not destroy them go with it.
  while (BridgeInterface* iface = static_cast<BridgeInterface*>(LinkedList_RemoveFirst(&bus->interfaces)))
    BridgeInterface_DisposePtr(&iface);
  LinkedList_Dispose(&bus->interfaces);
}

void Bridge_DisposePtr(Bridge** bus) {
  if (!bus || !*bus) return;
  Bridge_Dispose(*bus);
  WAllocator_Free(*bus);
  *bus = nullptr;
}

// ---- bus list ----

void BridgeHandler_TaskWork(StateMachineTask* task, uint64_t now) {
  (void)task;
  BridgeHandler_Work(now);
}

int BridgeHandler_Initialize(void) {
  if (g_BusHandler) return 1;
  BridgeHandler* handler = static_cast<BridgeHandler*>(WAllocator_Calloc(sizeof(BridgeHandler)));
  if (!handler) return -1;
  ComValue_SetString(&handler->name, s_DefaultBusName, false);
  LinkedList_Initialize(&handler->buses);
  handler->task = StateMachineWorker_CreateTask(handler, BridgeHandler_TaskWork, "BridgeHandler", nullptr);
  if (!handler->task) {
    WAllocator_Free(handler);
    return -1;
  }
  g_BusHandler = handler;
  Bridge* bus = nullptr;
  if (BridgeHandler_GetOrCreateBus(&handler->name, &bus) == 0) handler->bus = bus;
  return 0;
}

int BridgeHandler_GetBus(const ComValue* name, Bridge** out) {
  *out = nullptr;
  if (!g_BusHandler) return 1;
  for (LinkedListNode* n = g_BusHandler->buses.first; n; n = n->next) {
    Bridge* bus = static_cast<Bridge*>(n->item);
    if (ComValue_Compare(&bus->name, name) == 0) {
      *out = bus;
      return 0;
    }
  }
  return 1;
}

int BridgeHandler_GetOrCreateBus(const ComValue* name, Bridge** out) {
  if (BridgeHandler_GetBus(name, out) == 0) return 1;
  if (!g_BusHandler) return -1;
  Bridge* bus = nullptr;
  if (Bridge_InitializePtr(name, &bus) != 0) return -1;
  if (LinkedList_AddLast(&g_BusHandler->buses, bus) != 0) {
    OLOG_ERR(TAG, "FAILED7!");
    Bridge_DisposePtr(&bus);
    return -2;
  }
  *out = bus;
  return 0;
}

void BridgeHandler_Work(uint64_t now) {
  if (!g_BusHandler) return;
  for (LinkedListNode* n = g_BusHandler->buses.first; n; n = n->next) Bridge_Work(static_cast<Bridge*>(n->item), now);
}

int BridgeHandler_Dispose(void) {
  BridgeHandler* handler = g_BusHandler;
  if (!handler) return 0;
  while (Bridge* bus = static_cast<Bridge*>(LinkedList_RemoveFirst(&handler->buses))) Bridge_DisposePtr(&bus);
  if (handler->buses.count > 0) return 1;
  handler->bus = nullptr;
  if (handler->task) StateMachineWorker_DeleteTask(handler->task);
  LinkedList_Dispose(&handler->buses);
  WAllocator_Free(handler);
  g_BusHandler = nullptr;
  return 0;
}
