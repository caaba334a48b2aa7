// The cloud client: the router link stack, the cloud networks and sessions,
// the central session's heartbeat and central data, and the link watchdog.
#include "wCom/Client/CloudClient.h"

#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "uuid.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/md5.h"
#include "wCom/IP/TCPClient.h"

static const char* const TAG = "CloudClient";

CloudClient* g_CloudClient = nullptr;
CloudClientNetwork* g_CloudNetwork = nullptr;

static constexpr uint64_t s_StepMs = 100;
static constexpr uint64_t s_HeartbeatTimeoutMs = 5000;
static constexpr uint64_t s_DataTimeoutMs = 10000;
static constexpr uint32_t s_Retries = 1;
static constexpr uint8_t s_BodyVersion = 1;
static constexpr int32_t s_HeartbeatBodySize = 17;
static const char* const s_WatchdogReason = "no server reply end to end on a live link";

static CloudClient* s_Client(CloudClient* client) { return client ? client : g_CloudClient; }

static wComTransport* s_Transport(void) {
  return g_BusHandler && g_BusHandler->bus ? g_BusHandler->bus->transport : nullptr;
}

static void s_UUIDValue(ComValue* out, const char* text) {
  uuid u;
  ComValue_Clear(out);
  if (uuid_Parse(&u, text) == 0) ComValue_SetUUID(out, u.bytes);
}

// The central data text both the digest and the "Data" message are made of.
static char* s_DumpCentralData(CloudClient* client) {
  return client->centralData ? json_dumps(client->centralData, JSON_COMPACT) : nullptr;
}

// ---- sessions ----

int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                     const ComValue* peer, CloudClientSession** out) {
  *out = nullptr;
  if (!network || !network->device) return -3;
  CloudClientSession* session = static_cast<CloudClientSession*>(WAllocator_Calloc(sizeof(CloudClientSession)));
  if (!session) return -1;
  if (wComDevice_CreateSession(network->device, nullptr, function, channel, peer, &session->session) != 0) {
    WAllocator_Free(session);
    return -2;
  }
  session->network = network;
  session->initialized = 1;
  *out = session;
  return 0;
}

void CloudClientSession_Dispose(CloudClientSession* session) {
  if (!session) return;
  if (session->session) {
    if (session->session->device) wComDevice_DestroySession(session->session->device, session->session);
    else wComSession_Dispose(session->session);
    session->session = nullptr;
  }
  session->initialized = 0;
}

void CloudClientSession_DisposePtr(CloudClientSession** session) {
  if (!session || !*session) return;
  CloudClientSession_Dispose(*session);
  WAllocator_Free(*session);
  *session = nullptr;
}

int CloudClientSession_CreateMessage(CloudClientSession* session, uint32_t type, const char* method, int32_t capacity,
                                     ComMessage** out) {
  *out = nullptr;
  if (!session || !session->session) return -1;
  if (capacity < 0) capacity = -1;
  return wComSession_CreateMessage(session->session, nullptr, type, method, capacity, out) == 0 ? 0 : -1;
}

int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout,
                                   uint32_t retries, ComMessageCallback callback, void* user) {
  if (!session || !session->session || !message) return -1;
  return wComSession_SendMessage(session->session, message, timeout, retries, callback, user) == 0 ? 0 : -1;
}

void CloudClientSession_SetJSONHandler(CloudClientSession* session,
                                       int (*handler)(void* user, ComMessage* message, json_t* request,
                                                      json_t** reply, uint64_t now),
                                       void* user) {
  if (!session || !session->session) return;
  session->session->handlers.user = user;
  session->session->handlers.JSONReceived = handler;
  session->session->handlers.MessageReceived = nullptr;
}

int CloudClientSession_SetUtilizer(CloudClientSession* session, const char* uuidText) {
  if (!session || !session->session) return 1;
  uuid parsed;
  int rc = uuid_Parse(&parsed, uuidText ? uuidText : "");
  if (rc != 0) {
    OLOG_ERR(TAG, "uuid_Parse(%s) failed: %i", uuidText ? uuidText : "", rc);
    return -1;
  }
  session->session->type = parsed;
  return 0;
}

void CloudClientSession_Work(CloudClientSession* session, uint64_t now) {
  (void)session;
  (void)now;
}

// ---- networks ----

int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client, const ComValue* networkId) {
  memset(network, 0, sizeof(*network));
  network->client = client;
  if (networkId) network->networkId = *networkId;
  else ComValue_Clear(&network->networkId);
  LinkedList_Initialize(&network->sessions);
  wComTransport* transport = s_Transport();
  int rc = transport ? wComTransport_CreateDevice(transport, &client->deviceId, &network->networkId, &network->device)
                     : -3;
  if (rc != 0) {
    OLOG_ERR(TAG, "wComTransport_CreateDevice: %i", rc);
    return -1;
  }
  network->initialized = 1;
  return 0;
}

int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out) {
  *out = nullptr;
  CloudClientNetwork* network = static_cast<CloudClientNetwork*>(WAllocator_Calloc(sizeof(CloudClientNetwork)));
  if (!network) return -1;
  int rc = CloudClientNetwork_Initialize(network, client, networkId);
  if (rc != 0) {
    OLOG_ERR(TAG, "CloudClientNetwork_Initialize: %i", rc);
    WAllocator_Free(network);
    return -2;
  }
  *out = network;
  return 0;
}

int CloudClientNetwork_InitializeGlobal(const ComValue* networkId) {
  if (g_CloudNetwork) return 1;
  if (!g_CloudClient) return -1;
  int rc = CloudClientNetwork_InitializePtr(g_CloudClient, networkId, &g_CloudNetwork);
  if (rc != 0) {
    OLOG_ERR(TAG, "CloudClientNetwork_InitializePtr: %i", rc);
    return -2;
  }
  return 0;
}

int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                   const ComValue* peer, CloudClientSession** out) {
  *out = nullptr;
  CloudClientSession* session = nullptr;
  int rc = CloudClientSession_InitializePtr(network, function, channel, peer, &session);
  if (rc == 0 && LinkedList_AddLast(&network->sessions, session) != 0) {
    CloudClientSession_DisposePtr(&session);
    rc = -1;
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "CloudClientSession_InitializePtr: %i", rc);
    return -1;
  }
  *out = session;
  return 0;
}

void CloudClientNetwork_UnlistSession(CloudClientNetwork* network, CloudClientSession* session) {
  if (network && session) LinkedList_Remove(&network->sessions, session);
}

void CloudClientNetwork_CloseSession(CloudClientNetwork* network, CloudClientSession* session) {
  if (!session) return;
  CloudClientNetwork_UnlistSession(network, session);
  CloudClientSession_DisposePtr(&session);
}

CloudClientSession* CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function) {
  if (!network) return nullptr;
  for (LinkedListNode* n = network->sessions.first; n; n = n->next) {
    CloudClientSession* session = static_cast<CloudClientSession*>(n->item);
    if (!function) return session;
    if (session->session && ComValue_Compare(&session->session->function, function) == 0) return session;
  }
  return nullptr;
}

void CloudClientNetwork_SetNetworkID(CloudClientNetwork* network, const ComValue* id) {
  if (!network) return;
  if (id) network->networkId = *id;
  else ComValue_Clear(&network->networkId);
  if (network->device) wComDevice_SetNetworkID(network->device, &network->networkId);
}

void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now) {
  (void)network;
  (void)now;
}

void CloudClientNetwork_Dispose(CloudClientNetwork* network) {
  if (!network) return;
  while (CloudClientSession* session = static_cast<CloudClientSession*>(LinkedList_RemoveFirst(&network->sessions)))
    CloudClientSession_DisposePtr(&session);
  LinkedList_Dispose(&network->sessions);
  if (network->device) wComTransport_RemoveDevice(network->device->transport, &network->device);
  network->initialized = 0;
}

void CloudClientNetwork_DisposePtr(CloudClientNetwork** network) {
  if (!network || !*network) return;
  CloudClientNetwork_Dispose(*network);
  WAllocator_Free(*network);
  *network = nullptr;
}

void CloudClientNetwork_DisposeGlobal(void) { CloudClientNetwork_DisposePtr(&g_CloudNetwork); }

// ---- client: life cycle ----

static int32_t s_LinkMaxSize(void* link, ComMessage* message) {
  (void)link;
  (void)message;
  return (int32_t)ComMessage_MAX_SIZE;
}

// TCP client, DataLink, network layer and the "Cloud" interface; a failing
// step leaves the rest of the chain out.
static void s_BuildLinkChain(CloudClient* client, const char* host, uint16_t port) {
  if (TCPClient_InitializePtr(host ? host : CLOUDCLIENT_DEFAULT_ROUTER_HOST, port, &client->tcp) != 0) return;
  if (DataLink_InitializePtr(&client->link) != 0) return;
  StreamClientOps ops;
  TCPClient_GetStreamOps(client->tcp, &ops);
  DataLink_Setup(client->link, &ops);
  if (wComNetwork_InitializePtr(&client->network) != 0) return;
  client->link->hooks.upper = client->network;
  client->link->hooks.NextMessage = wComNetwork_NextMessage;
  client->link->hooks.MessageReceived = wComNetwork_MessageReceived;
  client->network->hooks.lower = client->link;
  client->network->hooks.GetMaxSize = s_LinkMaxSize;
  if (!g_BusHandler || !g_BusHandler->bus) return;
  if (Bridge_CreateInterface(g_BusHandler->bus, "Cloud", 0, &client->iface) != 0) return;
  client->network->hooks.upper = client->iface;
  client->network->hooks.NextMessage = BridgeInterface_NextMessage;
  client->network->hooks.MessageReceived = BridgeInterface_MessageReceived;
  client->iface->hooks.lower = client->network;
  client->iface->hooks.GetMaxSize = wComNetwork_GetMaxSize;
}

int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId) {
  memset(client, 0, sizeof(*client));
  if (deviceId) client->deviceId = *deviceId;
  else ComValue_Clear(&client->deviceId);
  client->timing = CloudClientTiming_DEFAULT;
  s_BuildLinkChain(client, host, port);

  client->task = StateMachineWorker_CreatePrio(client, CloudClient_Work);
  LinkedList_Initialize(&client->networks);
  client->centralData = json_object();
  client->backoff = client->timing.backoffMs;

  ComValue centralNetwork, centralServer, function, channel;
  s_UUIDValue(&centralNetwork, CLOUDCLIENT_CENTRAL_NETWORK);
  s_UUIDValue(&centralServer, CLOUDCLIENT_CENTRAL_SERVER);
  ComValue_SetString(&function, "Central", false);
  ComValue_SetUInt8(&channel, 0);
  // The central network is not listed: a component that opens and removes a
  // network of the same id gets a network of its own.
  if (CloudClientNetwork_InitializePtr(client, &centralNetwork, &client->centralNetwork) == 0)
    CloudClientNetwork_OpenSession(client->centralNetwork, &function, &channel, &centralServer,
                                   &client->centralSession);
  client->initialized = 1;
  return 0;
}

int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId, CloudClient** out) {
  *out = nullptr;
  CloudClient* client = static_cast<CloudClient*>(WAllocator_Calloc(sizeof(CloudClient)));
  if (!client) return -1;
  if (CloudClient_Initialize(client, host, port, deviceId) != 0) {
    CloudClient_Dispose(client);
    WAllocator_Free(client);
    return -2;
  }
  *out = client;
  return 0;
}

int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId) {
  if (g_CloudClient) return 1;
  return CloudClient_InitializePtr(host, port, deviceId, &g_CloudClient) == 0 ? 0 : -1;
}

int CloudClient_SetTiming(CloudClient* client, const CloudClientTiming* timing) {
  client = s_Client(client);
  if (!client) return -1;
  client->timing = timing ? *timing : CloudClientTiming_DEFAULT;
  if (client->reconnectCount == 0) client->backoff = client->timing.backoffMs;
  return 0;
}

void CloudClient_Dispose(CloudClient* client) {
  client = s_Client(client);
  if (!client) return;
  // Heartbeats still queued must not call back into the client.
  if (wComTransport* transport = s_Transport()) wComTransport_RemoveCallbacks(transport, client);
  if (client->centralNetwork) CloudClientNetwork_CloseSession(client->centralNetwork, client->centralSession);
  client->centralSession = nullptr;
  CloudClientNetwork_DisposePtr(&client->centralNetwork);
  if (client->task) StateMachineWorker_DeleteTask(client->task);
  client->task = nullptr;
  while (CloudClientNetwork* network = static_cast<CloudClientNetwork*>(LinkedList_RemoveFirst(&client->networks)))
    CloudClientNetwork_DisposePtr(&network);
  LinkedList_Dispose(&client->networks);
  // The global network lives on this client's devices, which go with the bus below.
  if (g_CloudNetwork && g_CloudNetwork->client == client) CloudClientNetwork_DisposeGlobal();
  wComNetwork_DisposePtr(&client->network);
  if (client->iface) Bridge_DestroyInterface(client->iface->bus, &client->iface);
  DataLink_DisposePtr(&client->link);
  TCPClient_DisposePtr(&client->tcp);
  // The cloud client is the last user of the bus.
  BridgeHandler_Dispose();
  if (client->centralData) json_decref(client->centralData);
  client->centralData = nullptr;
  client->initialized = 0;
}

void CloudClient_DisposePtr(CloudClient** client) {
  if (!client || !*client) return;
  CloudClient_Dispose(*client);
  WAllocator_Free(*client);
  *client = nullptr;
}

void CloudClient_DisposeGlobal(void) { CloudClient_DisposePtr(&g_CloudClient); }

// ---- client: networks ----

int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out) {
  *out = nullptr;
  client = s_Client(client);
  if (!client) return -1;
  CloudClientNetwork* network = nullptr;
  if (CloudClientNetwork_InitializePtr(client, networkId, &network) != 0) return -2;
  if (LinkedList_AddLast(&client->networks, network) != 0) {
    OLOG_ERR(TAG, "CloudClient_NewNetwork: the network could not be listed");
    CloudClientNetwork_DisposePtr(&network);
    return -2;
  }
  *out = network;
  return 0;
}

int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out) {
  *out = nullptr;
  client = s_Client(client);
  if (!client) return -1;
  ComValue none;
  ComValue_Clear(&none);
  for (LinkedListNode* n = client->networks.first; n; n = n->next) {
    CloudClientNetwork* network = static_cast<CloudClientNetwork*>(n->item);
    if (ComValue_Compare(&network->networkId, networkId ? networkId : &none) == 0) {
      *out = network;
      return 0;
    }
  }
  return 1;
}

void CloudClient_RemoveNetwork(CloudClient* client, CloudClientNetwork** network) {
  if (!network || !*network) return;
  client = s_Client(client);
  if (client) LinkedList_Remove(&client->networks, *network);
  CloudClientNetwork_DisposePtr(network);
}

void CloudClient_SetNetworkID(CloudClient* client, const ComValue* id) {
  client = s_Client(client);
  if (client && client->iface) BridgeInterface_SetNetworkID(client->iface, id);
}

// ---- central data and heartbeat ----

int CloudClient_CentralData_Updated(CloudClient* client) {
  client = s_Client(client);
  if (!client) return -1;
  char* text = s_DumpCentralData(client);
  if (!text) return -1;
  MD5_CTX md5;
  MD5_Init(&md5);
  MD5_Update(&md5, text, strlen(text));
  MD5_Final(client->centralDigest, &md5);
  JSON_FreeText(text);
  return 0;
}

int OvexCentralHeartbeat_Callback(void* user, uint32_t event, ComMessage* request, ComMessage* response,
                                  uint64_t now) {
  (void)request;
  CloudClient* client = s_Client(static_cast<CloudClient*>(user));
  if (!client || event != ComMessage_Event_RESPONSE) return 0;
  client->lastHeartbeatReply = now;
  if (!response) return 0;
  const uint8_t* body = Buffer_GetReadPtr(&response->body);
  uint32_t unread = response->body.unread;
  if (body && unread >= 3 && body[0] == s_BodyVersion && body[2] == 1) client->dataRequested = 1;
  return 0;
}

// The central data record for the server: 1, the stored digest, the text and its NUL.
static void s_SendData(CloudClient* client) {
  char* text = s_DumpCentralData(client);
  if (!text) return;
  ComMessage* message = nullptr;
  if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Ack, "Data", -1, &message) != 0) {
    JSON_FreeText(text);
    return;
  }
  bool built = Buffer_AddUInt8(&message->body, s_BodyVersion) == 0 &&
               Buffer_AddBuffer(&message->body, client->centralDigest, sizeof(client->centralDigest)) == 0 &&
               Buffer_AddString(&message->body, text) == 0;
  JSON_FreeText(text);
  if (built &&
      CloudClientSession_SendMessage(client->centralSession, message, s_DataTimeoutMs, s_Retries, nullptr, nullptr) == 0) {
    client->dataRequested = 0;
    return;
  }
  wComSession_DestroyMessage(client->centralSession->session, message);
}

static void s_SendHeartbeat(CloudClient* client) {
  if (!client->centralSession) return;
  ComMessage* message = nullptr;
  if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Request, "Heartbeat", s_HeartbeatBodySize,
                                       &message) != 0)
    return;
  Buffer_AddUInt8(&message->body, s_BodyVersion);
  Buffer_AddBuffer(&message->body, client->centralDigest, sizeof(client->centralDigest));
  if (CloudClientSession_SendMessage(client->centralSession, message, s_HeartbeatTimeoutMs, s_Retries,
                                     OvexCentralHeartbeat_Callback, client) != 0)
    wComSession_DestroyMessage(client->centralSession->session, message);
}

void CloudClient_Work(StateMachineTask* task, uint64_t now) {
  CloudClient* client = s_Client(task ? static_cast<CloudClient*>(task->owner) : nullptr);
  if (!client) return;
  if (client->link) {
    DataLink_Work(client->link, now);
    bool up = client->link->state == DataLink_State_Connected || client->link->state == DataLink_State_NothingToDo;
    if (!up) client->linkUpTime = 0;
    else if (client->linkUpTime == 0) client->linkUpTime = now;
  }
  if (now < client->nextStep) return;
  client->nextStep = now + s_StepMs;
  for (LinkedListNode* n = client->networks.first; n; n = n->next)
    CloudClientNetwork_Work(static_cast<CloudClientNetwork*>(n->item), now);

  if (client->dataRequested) {
    if (client->centralSession) s_SendData(client);
    return;
  }
  if (now < client->nextHeartbeat) return;
  if (client->nextHeartbeat == 0) {
    client->nextHeartbeat = now + client->timing.firstHeartbeatMs;
    return;
  }
  client->nextHeartbeat = now + client->timing.heartbeatMs;
  s_SendHeartbeat(client);
}

// ---- watchdog ----

uint64_t CloudClient_ServerSilentFor(CloudClient* client, uint64_t now) {
  client = s_Client(client);
  if (!client || client->linkUpTime == 0) return 0;
  uint64_t since = client->linkUpTime > client->lastHeartbeatReply ? client->linkUpTime : client->lastHeartbeatReply;
  return since < now ? now - since : 0;
}

int CloudClient_Reconnect(CloudClient* client, const char* reason, uint64_t now) {
  client = s_Client(client);
  if (!client || !client->link) return -1;
  if (now < client->nextReconnectEarliest) return 1;
  const CloudClientTiming* t = &client->timing;
  if (client->backoff < t->backoffMs) client->backoff = t->backoffMs;
  client->reconnectCount++;
  OLOG_WRN(TAG, "Forcing router reconnect #%u: %s (next forced reconnect earliest in %u s)",
           (unsigned)client->reconnectCount, reason && reason[0] ? reason : "-", (unsigned)(client->backoff / 1000));
  DataLink_Reconnect(client->link);
  client->linkUpTime = 0;
  client->lastReconnect = now;
  client->nextReconnectEarliest = now + client->backoff;
  client->backoff = client->backoff * 2 > t->backoffMaxMs ? t->backoffMaxMs : client->backoff * 2;
  return 0;
}

void CloudClient_CheckLink(CloudClient* client, int endToEnd, uint64_t now) {
  client = s_Client(client);
  if (!client || !client->link) return;
  bool proof = endToEnd == 1;
  if (proof) client->failureStart = 0;
  else if (client->failureStart == 0) client->failureStart = now;
  if (client->linkUpTime == 0) return;

  const CloudClientTiming* t = &client->timing;
  uint64_t upFor = now - client->linkUpTime;
  uint64_t silentFor = CloudClient_ServerSilentFor(client, now);
  uint64_t failingFor = 0;
  if (client->failureStart != 0) {
    uint64_t since = client->linkUpTime > client->failureStart ? client->linkUpTime : client->failureStart;
    failingFor = now > since ? now - since : 0;
  }
  if (upFor >= t->upMs && silentFor >= t->silentMs && failingFor >= t->failingMs) {
    CloudClient_Reconnect(client, s_WatchdogReason, now);
    return;
  }
  if (proof && silentFor < t->silentMs && client->backoff > t->backoffMs &&
      now - client->lastReconnect >= t->backoffResetMs)
    client->backoff = t->backoffMs;
}
