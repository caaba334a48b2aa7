// The cloud client: the one link to the cloud router (a TCP client carrying a
// DataLink, a wComNetwork on it and the bus interface "Cloud" above that), the
// cloud networks on which components open sessions, the central session with
// its heartbeats and central data, and the link watchdog with its reconnect
// back-off. Every operation that takes a client uses g_CloudClient when given
// NULL.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct BridgeInterface;
struct DataLink;
struct StateMachineTask;
struct TCPClient;
struct wComDevice;
struct wComNetwork;
struct wComSession;
struct CloudClient;

// Build settings: the default router host, the default cloud network (central
// network) and the central server's id.
#define CLOUDCLIENT_DEFAULT_ROUTER_HOST "router.ovex.invalid"
#define CLOUDCLIENT_CENTRAL_NETWORK "6f766578-0c10-4d00-8000-00000000c0de"
#define CLOUDCLIENT_CENTRAL_SERVER "6f766578-0c10-4d00-8000-0000000ce417"

// The watchdog, back-off and heartbeat times (ms). The defaults are the
// product's; shorter ones serve tests and are only ever set at run time.
struct CloudClientTiming {
  uint64_t upMs;             // a link up at least this long ...
  uint64_t silentMs;         // ... whose server has not answered for this long ...
  uint64_t failingMs;        // ... and without end-to-end proof for this long is reconnected
  uint64_t backoffMs;        // least spacing of forced reconnects, doubling ...
  uint64_t backoffMaxMs;     // ... up to this
  uint64_t backoffResetMs;   // a healthy link this long after the last forced reconnect resets the back-off
  uint64_t heartbeatMs;      // heartbeat period
  uint64_t firstHeartbeatMs;  // the first heartbeat after the first work step
};
inline constexpr CloudClientTiming CloudClientTiming_DEFAULT = {30000, 30000, 30000, 30000,
                                                                300000, 120000, 10000, 1000};

struct CloudClientNetwork {
  uint8_t initialized;
  CloudClient* client;
  ComValue networkId;
  wComDevice* device;  // on the default bus's transport; own address = the client's device id
  LinkedList sessions;  // CloudClientSession*
};

struct CloudClientSession {
  uint8_t initialized;
  CloudClientNetwork* network;
  wComSession* session;
};

struct CloudClient {
  uint8_t initialized;
  TCPClient* tcp;
  DataLink* link;
  wComNetwork* network;
  BridgeInterface* iface;  // "Cloud"
  ComValue deviceId;
  LinkedList networks;  // CloudClientNetwork*
  StateMachineTask* task;
  uint64_t nextStep;
  json_t* centralData;  // written in place by the core's builder
  uint8_t centralDigest[16];
  CloudClientNetwork* centralNetwork;
  CloudClientSession* centralSession;
  uint64_t nextHeartbeat;
  uint64_t lastHeartbeatReply;
  uint8_t dataRequested;
  uint64_t linkUpTime;    // 0 while the link is not up
  uint64_t failureStart;  // 0 while the end-to-end proof stands
  uint64_t nextReconnectEarliest;
  uint64_t backoff;  // ms, from 30000, doubling to 300000
  uint64_t lastReconnect;
  uint32_t reconnectCount;
  CloudClientTiming timing;  // CloudClientTiming_DEFAULT at creation
};

extern CloudClient* g_CloudClient;
extern CloudClientNetwork* g_CloudNetwork;

int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId);  // 0; 1 exists; -1
int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId);  // 0
int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId, CloudClient** client);
int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** network);  // 0; -1; -2
int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** network);  // 0; 1; -1
void CloudClient_RemoveNetwork(CloudClient* client, CloudClientNetwork** network);
int CloudClient_CentralData_Updated(CloudClient* client);  // 0; -1 not dumped (digest unchanged)
void CloudClient_CheckLink(CloudClient* client, int endToEnd, uint64_t now);
int CloudClient_Reconnect(CloudClient* client, const char* reason, uint64_t now);  // 0; 1 too early; -1
uint64_t CloudClient_ServerSilentFor(CloudClient* client, uint64_t now);
void CloudClient_Work(StateMachineTask* task, uint64_t now);
void CloudClient_SetNetworkID(CloudClient* client, const ComValue* id);
// Replaces the timing (NULL: the defaults). A client that has not forced a
// reconnect yet also starts its back-off from the new value. 0; -1 no client.
int CloudClient_SetTiming(CloudClient* client, const CloudClientTiming* timing);
void CloudClient_Dispose(CloudClient* client);
void CloudClient_DisposePtr(CloudClient** client);
void CloudClient_DisposeGlobal(void);
int OvexCentralHeartbeat_Callback(void* client, uint32_t event, ComMessage* request, ComMessage* response,
                                  uint64_t now);

int CloudClientNetwork_InitializeGlobal(const ComValue* networkId);  // 0; 1 exists; -1 no client; -2
int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client, const ComValue* networkId);
int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId, CloudClientNetwork** network);
// function, channel and peer are ComValues; peer may be NULL. 0; -1.
int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                   const ComValue* peer, CloudClientSession** session);
// A session on the network's device, not listed: 0; -1 no memory; -2
// wComDevice_CreateSession failed; -3 the network has no device.
int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                     const ComValue* peer, CloudClientSession** session);
void CloudClientNetwork_CloseSession(CloudClientNetwork* network, CloudClientSession* session);
void CloudClientNetwork_SetNetworkID(CloudClientNetwork* network, const ComValue* id);
// The session whose function equals (NULL: the first); NULL none.
CloudClientSession* CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function);
void CloudClientNetwork_UnlistSession(CloudClientNetwork* network, CloudClientSession* session);
void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now);  // nothing
void CloudClientNetwork_Dispose(CloudClientNetwork* network);
void CloudClientNetwork_DisposePtr(CloudClientNetwork** network);
void CloudClientNetwork_DisposeGlobal(void);

// Capacity -1: growable body; above 0: fixed. 0; -1.
int CloudClientSession_CreateMessage(CloudClientSession* session, uint32_t type, const char* method,
                                     int32_t capacity, ComMessage** message);
// 0 queued (the transport owns it); -1 refused (the caller destroys it).
int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout,
                                   uint32_t retries, ComMessageCallback callback, void* user);
// The JSON receive handler and its user; the binary handler is cleared.
void CloudClientSession_SetJSONHandler(CloudClientSession* session,
                                       int (*handler)(void* user, ComMessage* message, json_t* request,
                                                      json_t** reply, uint64_t now),
                                       void* user);
int CloudClientSession_SetUtilizer(CloudClientSession* session, const char* uuidText);  // 0; -1 bad text; 1
void CloudClientSession_Work(CloudClientSession* session, uint64_t now);  // nothing
void CloudClientSession_Dispose(CloudClientSession* session);
void CloudClientSession_DisposePtr(CloudClientSession** session);
