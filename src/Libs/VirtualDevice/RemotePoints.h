// Points of other controllers on the same cloud network. The device manager
// hands over every address whose device is not local: pushed values wait in a
// send queue until the holder is known, receiving points read a cache that is
// filled by polling the holder. Controllers find one another through "rpoint"
// JSON messages on one session of the cloud network's device ("announce",
// "resolve", "resolved", "get", "value", "set", "ping", "pong"; every body
// carries "v": 1). All tables are fixed and live in the one record.
//
// Log tag "RemotePoints".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct wComSession;

#define REMOTEPOINTS_ENTRIES 32
#define REMOTEPOINTS_PEERS 8
#define REMOTEPOINTS_QUERIES 16
#define REMOTEPOINTS_SENDS 32
#define REMOTEPOINTS_SOURCES 32
#define REMOTEPOINTS_ADDRESS_MAX 128  // with the NUL
#define REMOTEPOINTS_VALUE_MAX 161    // with the NUL
#define REMOTEPOINTS_PEER_IN_FLIGHT 4
#define REMOTEPOINTS_SEND_GAP_MS 20
#define REMOTEPOINTS_FRESH_MS 10000
#define REMOTEPOINTS_WINDOW_MS 1000
#define REMOTEPOINTS_WINDOW_MESSAGES 64
#define REMOTEPOINTS_EXPIRE_MS 210000

struct RemotePointsEntry {
  uint8_t inUse;
  uuid device;
  uuid peer;
  uint64_t confirmed;
  uint8_t keep;
};

struct RemotePointsPeer {
  uint8_t inUse;
  uuid id;
  uint32_t hash;
  uint8_t hashKnown;
  uint64_t lastSeen;
  uint8_t syncInFlight;
  uint64_t nextSync;
  uint8_t inFlight;
  uint64_t lastSend;
  uint64_t windowStart;
  uint16_t windowCount;
};

struct RemotePointsQuery {
  uint8_t inUse;
  uuid device;
  uint8_t attempts;
  uint8_t inFlight;
  uint64_t nextQuery;
  uint64_t negativeUntil;
  uint64_t lastAsked;
};

struct RemotePointsSend {
  uint8_t inUse;
  uuid device;
  char address[REMOTEPOINTS_ADDRESS_MAX];
  char value[REMOTEPOINTS_VALUE_MAX];
  uint64_t queued;
};

struct RemotePointsSource {
  uint8_t inUse;
  uuid device;
  char address[REMOTEPOINTS_ADDRESS_MAX];
  ComValue value;
  uint64_t valueTime;
  uint64_t lastGet;
  uint64_t lastUse;
  uint8_t getInFlight;
  uint8_t stale;
};

struct RemotePoints {
  wComSession* session;
  RemotePointsEntry entries[REMOTEPOINTS_ENTRIES];
  RemotePointsPeer peers[REMOTEPOINTS_PEERS];
  RemotePointsQuery queries[REMOTEPOINTS_QUERIES];
  uint64_t nextAnnounce;
  uint8_t localChanged;
  RemotePointsSend sends[REMOTEPOINTS_SENDS];
  RemotePointsSource sources[REMOTEPOINTS_SOURCES];
  uint64_t nextHousekeeping;
  // Diagnostics switches ("rp-..." arguments).
  uint64_t dumpDue, pingDue, driveDue, pullDropDue, fuzzDue;
  uuid labDevice;
  uint64_t labCreated;  // when the lab device is due (0: not yet planned)
  uint8_t labReady, labFailed;
  int32_t driveCounter;
  uint8_t watchMode;  // 0 not read yet, 1 on, 2 off
  uint8_t pullDropDone;
  uint32_t fuzzCounter;
  uint64_t lastBadSetLog;
};
extern RemotePoints* g_RemotePoints;

int RemotePoints_Initialize(wComSession* session);  // 0; -1 NULL session; -2 no memory
void RemotePoints_Dispose(void);
void RemotePoints_Work(uint64_t now);
// 0 queued (or dropped for a value text above 160 characters); -1 NULL; -2 no
// instance; -3 malformed address.
int RemotePoints_Send(const char* address, const ComValue* value);
// 0 fresh value copied; -1 NULL; -2 malformed address; -100 none or not fresh.
int RemotePoints_GetCached(const char* address, ComValue* out);
// 0 holder known (copied to peer when given); 1 searching or negative-cached;
// -1 NULL; -2 no instance; -3 not a uuid.
int RemotePoints_Resolve(const char* deviceId, uuid* peer);
void RemotePoints_NotifyLocalChange(void);
void RemotePoints_Invalidate(const uuid* peer);
int RemotePoints_JSON_Received(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now);

// Parts, public for the tests.
void RemotePoints_IngestPeerSet(const uuid* peer, const json_t* ids, const char* hashText, uint64_t now);
void RemotePoints_AdvanceBackoff(RemotePointsQuery* query, uint64_t now);
void RemotePoints_PumpSends(uint64_t now);
RemotePointsPeer* RemotePoints_AllocPeer(const uuid* id);  // found or (re)allocated; never NULL with an instance
int RemotePoints_SyncCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
int RemotePoints_ResolveCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
int RemotePoints_GetCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
int RemotePoints_SendCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
int RemotePoints_PingCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
