// The local cloud's router: links of accepted connections, address learning and routing.
#include "CloudRouter.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "WAllocator.h"
#include "wCom/Communication/wComTransport.h"


static CloudAddress* s_NewAddress(const ComValue* network, const ComValue* address) {
  CloudAddress* a = static_cast<CloudAddress*>(WAllocator_Calloc(sizeof(CloudAddress)));
  if (!a) return nullptr;
  a->network = *network;
  a->address = *address;
  return a;
}

static CloudAddress* s_FindAddress(LinkedList* list, const ComValue* network, const ComValue* address) {
  for (LinkedListNode* n = list->first; n; n = n->next) {
    CloudAddress* a = static_cast<CloudAddress*>(n->item);
    if (ComValue_Compare(&a->network, network) == 0 && ComValue_Compare(&a->address, address) == 0) return a;
  }
  return nullptr;
}

static bool s_OnNetwork(LinkedList* list, const ComValue* network) {
  for (LinkedListNode* n = list->first; n; n = n->next)
    if (ComValue_Compare(&static_cast<CloudAddress*>(n->item)->network, network) == 0) return true;
  return false;
}

static void s_FreeAddresses(LinkedList* list) {
  while (list->count > 0) WAllocator_Free(LinkedList_RemoveFirst(list));
  LinkedList_Dispose(list);
}

static void s_ClearQueue(CloudConnection* c) {
  void* item;
  while ((item = Queue_Pop(&c->outgoing)) != nullptr) {
    ComMessage* m = static_cast<ComMessage*>(item);
    ComMessage_DisposePtr(&m);
  }
  c->queued = 0;
}

// ---- stream operations over the accepted socket ----

static int s_Read(void* user, uint8_t* buffer, uint32_t capacity) {
  CloudConnection* c = static_cast<CloudConnection*>(user);
  if (c->closed) return 0;
  int n = Socket_Read(&c->socket, buffer, capacity);
  if (n < 0 || (n == 0 && c->socket.peerClosed)) c->closed = 1;
  return n;
}

static int s_Write(void* user, const uint8_t* data, uint32_t length) {
  CloudConnection* c = static_cast<CloudConnection*>(user);
  if (c->closed) return 0;
  int n = Socket_Write(&c->socket, data, length);
  if (n < 0) c->closed = 1;
  return n;
}

// A link that timed out or failed is not reconnected: the peer dials again.
static void s_StateHook(void* user, uint64_t now) {
  (void)now;
  CloudConnection* c = static_cast<CloudConnection*>(user);
  uint8_t s = c->link.state;
  if (s == DataLink_State_Timeout || s == DataLink_State_Error || s == DataLink_State_Disconnect ||
      s == DataLink_State_Disconnected)
    c->closed = 1;
}

// ---- the network layer's upper hooks ----

static int s_ConnectionReceived(void* self, ComMessage* message, uint64_t now) {
  CloudConnection* c = static_cast<CloudConnection*>(self);
  CloudRouter_Route(c->router, c, message, now);
  return 1;
}

static int s_ConnectionNext(void* self, ComMessage* message, uint64_t now) {
  (void)now;
  CloudConnection* c = static_cast<CloudConnection*>(self);
  ComMessage* copy = static_cast<ComMessage*>(Queue_Pop(&c->outgoing));
  if (!copy) return 0;
  c->queued--;
  int rc = ComMessage_Copy(message, copy);
  ComMessage_DisposePtr(&copy);
  return rc == 0 ? 1 : 0;
}

// A copy of the header and the unread body joins the connection's queue.
static int s_Enqueue(CloudConnection* c, ComMessage* message) {
  if (c->queued >= CloudRouter_QUEUE_LIMIT) s_ClearQueue(c);
  uint32_t unread = message->body.unread;
  ComMessage* copy = nullptr;
  if (ComMessage_InitializePtr(message->type, (int32_t)(unread > 0 ? unread : 1), &copy) != 0) return -1;
  ComMessage_Set(copy, message);
  if (unread > 0 && Buffer_AddBuffer(&copy->body, Buffer_GetReadPtr(&message->body), unread) != 0) {
    ComMessage_DisposePtr(&copy);
    return -1;
  }
  if (!Queue_Enqueue(&c->outgoing, copy)) {
    ComMessage_DisposePtr(&copy);
    return -1;
  }
  c->queued++;
  return 0;
}

// The source address belongs to this connection from now on (a device that
// dialled again takes its address along).
static void s_Learn(CloudRouter* router, CloudConnection* c, ComMessage* message) {
  if (!ComValue_IsPresent(&message->src)) return;
  if (s_FindAddress(&c->addresses, &message->network, &message->src)) return;
  if (c->addresses.count >= CloudRouter_MAX_ADDRESSES) return;
  for (LinkedListNode* n = router->connections.first; n; n = n->next) {
    CloudConnection* d = static_cast<CloudConnection*>(n->item);
    CloudAddress* a = s_FindAddress(&d->addresses, &message->network, &message->src);
    if (!a) continue;
    LinkedList_Remove(&d->addresses, a);
    WAllocator_Free(a);
    break;
  }
  CloudAddress* a = s_NewAddress(&message->network, &message->src);
  if (!a) return;
  if (LinkedList_AddLast(&c->addresses, a) != 0) {
    WAllocator_Free(a);
    return;
  }
  printf("learn %u %s", c->number, ComValue_ToString(&message->src));
  printf(" network %s\n", ComValue_ToString(&message->network));
  fflush(stdout);
}

// ---- router ----

static void s_DeliverHosted(CloudRouter* router, ComMessage* message, uint64_t now) {
  if (router->HostedFilter && router->HostedFilter(router->filterUser, message, now) == 1) return;
  wComTransport_MessageReceived(router->hosted, message, now);
}

int CloudRouter_Initialize(CloudRouter* router, uint8_t mute) {
  memset(router, 0, sizeof(*router));
  LinkedList_Initialize(&router->connections);
  LinkedList_Initialize(&router->hostedAddresses);
  wComNetwork_Initialize(&router->hostedNetwork);
  router->nextNumber = 1;
  router->mute = mute;
  return 0;
}

int CloudRouter_SetHosted(CloudRouter* router, wComTransport* hosted) {
  router->hosted = hosted;
  if (hosted) {
    hosted->hooks.lower = &router->hostedNetwork;
    hosted->hooks.GetMaxSize = wComNetwork_GetMaxSize;
  }
  return 0;
}

int CloudRouter_AddHostedAddress(CloudRouter* router, const ComValue* network, const ComValue* address) {
  CloudAddress* a = s_NewAddress(network, address);
  if (!a) return -1;
  if (LinkedList_AddLast(&router->hostedAddresses, a) != 0) {
    WAllocator_Free(a);
    return -1;
  }
  return 0;
}

int CloudRouter_Accept(CloudRouter* router, int fd, const char* peer, CloudConnection** out) {
  if (out) *out = nullptr;
  CloudConnection* c = static_cast<CloudConnection*>(WAllocator_Calloc(sizeof(CloudConnection)));
  if (!c) {
    close(fd);
    return -1;
  }
  c->router = router;
  if (Socket_Initialize(&c->socket, SOCK_STREAM, 0, 0, 0, fd) != 0) {
    close(fd);
    WAllocator_Free(c);
    return -2;
  }
  c->number = router->nextNumber++;
  snprintf(c->peer, sizeof(c->peer), "%s", peer ? peer : "-");
  Queue_Init(&c->outgoing);
  LinkedList_Initialize(&c->addresses);
  wComNetwork_Initialize(&c->network);
  c->network.acceptUTC = 0;  // the router sets no clock
  DataLink_Initialize(&c->link);
  StreamClientOps ops;
  memset(&ops, 0, sizeof(ops));
  ops.user = c;
  ops.Read = s_Read;
  ops.Write = s_Write;
  ops.StateHook = s_StateHook;
  ops.bulk = 1;
  DataLink_Setup(&c->link, &ops);  // no Connect: the link is Connected at once
  c->link.hooks.upper = &c->network;
  c->link.hooks.NextMessage = wComNetwork_NextMessage;
  c->link.hooks.MessageReceived = wComNetwork_MessageReceived;
  c->network.hooks.lower = &c->link;
  c->network.hooks.upper = c;
  c->network.hooks.NextMessage = s_ConnectionNext;
  c->network.hooks.MessageReceived = s_ConnectionReceived;
  if (LinkedList_AddLast(&router->connections, c) != 0) {
    DataLink_Dispose(&c->link);
    Socket_Dispose(&c->socket);  // closes fd
    WAllocator_Free(c);
    return -1;
  }
  if (router->OnConnection) router->OnConnection(c, 1);
  if (out) *out = c;
  return 0;
}

static void s_Close(CloudRouter* router, CloudConnection* c) {
  if (router->OnConnection) router->OnConnection(c, 0);
  LinkedList_Remove(&router->connections, c);
  DataLink_Dispose(&c->link);
  Socket_Dispose(&c->socket);
  s_ClearQueue(c);
  s_FreeAddresses(&c->addresses);
  WAllocator_Free(c);
}

CloudConnection* CloudRouter_FindOwner(CloudRouter* router, const ComValue* network, const ComValue* address) {
  for (LinkedListNode* n = router->connections.first; n; n = n->next) {
    CloudConnection* c = static_cast<CloudConnection*>(n->item);
    if (!c->closed && s_FindAddress(&c->addresses, network, address)) return c;
  }
  return nullptr;
}

int CloudRouter_Route(CloudRouter* router, CloudConnection* from, ComMessage* message, uint64_t now) {
  if (router->mute) {
    router->dropped++;
    return 0;
  }
  if (from) s_Learn(router, from, message);
  uint8_t* readAt = Buffer_GetReadPtr(&message->body);
  bool toHosted = from && router->hosted;
  if (ComValue_IsPresent(&message->dst)) {
    CloudConnection* owner = CloudRouter_FindOwner(router, &message->network, &message->dst);
    if (owner && owner != from && s_Enqueue(owner, message) == 0) {
      router->routed++;
      return 1;
    }
    if (!owner && toHosted && s_FindAddress(&router->hostedAddresses, &message->network, &message->dst)) {
      s_DeliverHosted(router, message, now);
      router->routed++;
      return 1;
    }
    router->dropped++;
    return 0;
  }
  if (!ComValue_IsPresent(&message->network)) {
    router->dropped++;
    return 0;
  }
  int passed = 0;
  for (LinkedListNode* n = router->connections.first; n; n = n->next) {
    CloudConnection* c = static_cast<CloudConnection*>(n->item);
    if (c == from || c->closed || !s_OnNetwork(&c->addresses, &message->network)) continue;
    if (s_Enqueue(c, message) == 0) passed++;
  }
  if (toHosted && s_OnNetwork(&router->hostedAddresses, &message->network)) {
    if (readAt) Buffer_SetReadPtr(&message->body, readAt);
    s_DeliverHosted(router, message, now);
    passed++;
  }
  if (passed) router->routed++;
  else router->dropped++;
  return passed ? 1 : 0;
}

void CloudRouter_Work(CloudRouter* router, uint64_t now) {
  for (LinkedListNode* n = router->connections.first; n; n = n->next) {
    CloudConnection* c = static_cast<CloudConnection*>(n->item);
    if (!c->closed) DataLink_Work(&c->link, now);
  }
  if (router->hosted) {
    wComTransport_Work(router->hosted, now);
    for (uint32_t i = 0; i < CloudRouter_HOSTED_PER_PASS; i++) {
      uint8_t storage[ComMessage_MAX_SIZE];
      ComMessage next;
      ComMessage_Clear(&next);
      next.type = ComMessage_Type_UnAck;
      Buffer_Set(&next.body, storage, sizeof(storage));
      if (wComTransport_NextMessage(router->hosted, &next, now) != 1) break;
      CloudRouter_Route(router, nullptr, &next, now);
    }
  }
  LinkedListNode* n = router->connections.first;
  while (n) {
    CloudConnection* c = static_cast<CloudConnection*>(n->item);
    n = n->next;
    if (c->closed) s_Close(router, c);
  }
}

uint32_t CloudRouter_PollFds(CloudRouter* router, int* fds, uint32_t capacity) {
  uint32_t count = 0;
  for (LinkedListNode* n = router->connections.first; n && count < capacity; n = n->next) {
    CloudConnection* c = static_cast<CloudConnection*>(n->item);
    if (c->socket.fd >= 0) fds[count++] = c->socket.fd;
  }
  return count;
}

int CloudRouter_Busy(CloudRouter* router) {
  for (LinkedListNode* n = router->connections.first; n; n = n->next) {
    const CloudConnection* c = static_cast<const CloudConnection*>(n->item);
    if (!c->closed && (c->queued > 0 || c->link.writeStalled)) return 1;
  }
  if (!router->hosted) return 0;
  for (LinkedListNode* n = router->hosted->queue.first; n; n = n->next)
    if (static_cast<const ComMessage*>(n->item)->state == ComMessage_State_ENQUEUED) return 1;
  return 0;
}

void CloudRouter_Dispose(CloudRouter* router) {
  while (router->connections.first) s_Close(router, static_cast<CloudConnection*>(router->connections.first->item));
  LinkedList_Dispose(&router->connections);
  s_FreeAddresses(&router->hostedAddresses);
  router->hosted = nullptr;
}
