// The device's link to the snapshot server: an encrypted cloud session to the
// server's id on a cloud network, carrying named JSON requests (some signed with
// the device key) and binary chunk uploads, up to eight in flight, each ending
// in exactly one callback.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

struct CloudClientNetwork;
struct CloudClientSession;
struct EventHook;
struct wComSession;
struct ComMessage;

#define SNAPSHOTS_CLIENT_SLOTS 8
#define SNAPSHOTS_CLIENT_JSON_TIMEOUT_MS 20000
#define SNAPSHOTS_CLIENT_PUT_TIMEOUT_MS 60000
#define SNAPSHOTS_CLIENT_ATTEMPTS 2
#define SNAPSHOTS_CLIENT_NO_ANSWER (-1000)
#define SNAPSHOTS_CLIENT_NOT_READY (-1001)

// code: the answer's "code", or -1000 when no usable answer came; data lent for
// the call (may be NULL); raw bytes carry a binary answer.
typedef void (*SnapshotsClientCallback)(void* user, uint32_t tag, int code, json_t* data, const uint8_t* raw,
                                        size_t length);

struct SnapshotsClientSlot {
  uint32_t id;  // 0 when free
  SnapshotsClientCallback callback;
  void* user;
  uint32_t tag;
};

struct SnapshotsClient {
  CloudClientNetwork* network;
  uint8_t ownsNetwork;
  CloudClientSession* session;
  EventHook* hook;
  wComSession* encrypted;
  char server[40];
  char networkId[40];
  uint64_t openedAt;
  uint8_t needsHello;
  SnapshotsClientSlot slots[SNAPSHOTS_CLIENT_SLOTS];
  uint32_t nextId;
  uint64_t bytesSent;
};

void SnapshotsClient_Initialize(SnapshotsClient* client);
// 0 (also when already open to the same server on the same network); else the
// opening step's code.
int SnapshotsClient_Open(SnapshotsClient* client, const char* serverId, const char* networkId);
// -1 no cloud client; -2 network id; -3 no network; -4 server id; -5 no session; 0.
int SnapshotsClient_WComOpen(SnapshotsClient* client);
int SnapshotsClient_Ready(const SnapshotsClient* client);
// 0 handed over; -1 no json or no message; -2 all slots busy or bytes not added;
// -3 no device key; -4 refused by the transport; -1001 not ready.
int SnapshotsClient_Request(SnapshotsClient* client, const char* name, const json_t* json, int isSigned,
                            SnapshotsClientCallback callback, void* user, uint32_t tag);
int SnapshotsClient_Put(SnapshotsClient* client, const uint8_t* bytes, int32_t length,
                        SnapshotsClientCallback callback, void* user, uint32_t tag);
void SnapshotsClient_Close(SnapshotsClient* client);
void SnapshotsClient_Forget(SnapshotsClient* client);
void SnapshotsClient_Detach(SnapshotsClient* client);
SnapshotsClient* SnapshotsClient_Active(void);
uint32_t SnapshotsClient_InFlight(const SnapshotsClient* client);
// The transport's callback for a sent message; user is the request id.
int SnapshotsClient_MessageCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
// Seam for tests: with a transport set, the client counts as ready and hands
// every request to it instead of the cloud session; answers come back through
// SnapshotsClient_Answer. NULL restores the cloud session.
struct SnapshotsClientTransport {
  void* user;
  // 0 taken; negative refused (-4). json is lent; bytes for a put.
  int (*Send)(void* user, uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length,
              int isSigned);
};
void SnapshotsClient_SetTransport(const SnapshotsClientTransport* transport);
// Delivers an answer to the active client's request id (ignored without a slot).
void SnapshotsClient_Answer(uint32_t id, int code, json_t* data, const uint8_t* raw, size_t length);
// Session events (2 encrypted, 3 and 4 encryption lost, 8 disposed).
void SnapshotsClient_SessionEvent(SnapshotsClient* client, int event, void* parameter);
