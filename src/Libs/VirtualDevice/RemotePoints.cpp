#include "VirtualDevice/RemotePoints.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JSON/JSON.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"
#include "random.h"
#include "strlib.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "RemotePoints";

RemotePoints* g_RemotePoints = nullptr;

#define RP_METHOD "rpoint"
#define RP_ANNOUNCE_FIRST_MS 2000
#define RP_ANNOUNCE_CHANGE_MS 1000
#define RP_ANNOUNCE_PERIOD_MS 60000
#define RP_RETRY_MS 5000
#define RP_POLL_MS 2000
#define RP_NEGATIVE_MS 30000
#define RP_QUERY_IDLE_MS 60000
#define RP_BAD_SET_LOG_MS 30000
#define RP_LAB_DELAY_MS 2000

// ---- small helpers ----

// 0 with the device id and the point name: a '.', a non-empty name, below 128
// characters, a uuid before the '.'.
static int s_CheckAddress(const char* address, uuid* device) {
  const char* name = nullptr;
  if (!address || strlen(address) >= REMOTEPOINTS_ADDRESS_MAX) return -1;
  if (VirtualManager_SplitAddress(address, device, &name) != 0 || !name || !*name) return -1;
  return 0;
}

static bool s_IsLocalDevice(const uuid* device) { return VirtualManager_GetDeviceByID(device->text, nullptr) == 0; }

// The local point an address names, or NULL.
static VirtualPoint* s_LocalPoint(const char* address) {
  uuid device;
  if (s_CheckAddress(address, &device) != 0) return nullptr;
  VirtualPoint* point = nullptr;
  return VirtualManager_GetPoint(address, &point) == 0 ? point : nullptr;
}

// A value text of at most 160 characters that parses as a value of type 1 to 17.
static int s_ParseValue(const char* text, ComValue* out) {
  if (!text || strlen(text) >= REMOTEPOINTS_VALUE_MAX) return -1;
  ComValue value;
  if (ComValue_Parse(text, &value) < 0 || value.type < 1 || value.type > 17) return -1;
  *out = value;
  return 0;
}

// The JSON body of a message without moving its read position: a request of
// ours from the body's start; a received answer from its read position (what
// precedes it there are the lower layers' headers).
static json_t* s_BodyJSON(ComMessage* message, bool fromStart) {
  if (!message || message->content != ComMessage_Content_JSON || !message->body.data) return nullptr;
  Buffer saved = message->body;
  if (fromStart) {
    message->body.read = message->body.data;
    message->body.unread = message->body.length;
  }
  json_t* json = message->body.unread > 0 ? ComMessage_ReadJSON(message) : nullptr;
  message->body = saved;
  return json;
}

// The "data" object of a {"code", "data"} answer (a new reference), or NULL.
static json_t* s_ReplyData(ComMessage* reply) {
  json_t* body = s_BodyJSON(reply, false);
  json_t* data = json_object_get(body, "data");
  if (data) json_incref(data);
  json_decref(body);
  return data;
}

static json_t* s_Body(const char* cmd) { return json_pack("{s:i, s:s}", "v", 1, "cmd", cmd); }

static const char* s_HashText(uint32_t hash, char out[9]) {
  snprintf(out, 9, "%08x", (unsigned)hash);
  return out;
}

static uint32_t s_ParseHash(const char* text) { return text ? (uint32_t)strtoul(text, nullptr, 16) : 0; }

static int s_LocalCount(void) { return g_VirtualManager ? (int)g_VirtualManager->devices.count : 0; }

// Sends an rpoint body: dst NULL for none. 0, or -1 with the message destroyed.
static int s_SendJSON(const uuid* dst, uint32_t type, const json_t* body, uint64_t timeout, ComMessageCallback callback,
                      void* user) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp || !rp->session) return -1;
  ComValue to;
  if (dst) ComValue_SetUUID(&to, dst->bytes);
  ComMessage* message = nullptr;
  if (wComSession_CreateJSONMessage(rp->session, dst ? &to : nullptr, type, RP_METHOD, body, &message) != 0 || !message)
    return -1;
  if (wComSession_SendMessage(rp->session, message, timeout, 1, callback, user) != 0) {
    wComSession_DestroyMessage(rp->session, message);
    return -1;
  }
  return 0;
}

// ---- tables ----

static RemotePointsPeer* s_FindPeer(const uuid* id) {
  for (RemotePointsPeer& p : g_RemotePoints->peers)
    if (p.inUse && uuid_Compare(p.id.bytes, id->bytes) == 0) return &p;
  return nullptr;
}

RemotePointsPeer* RemotePoints_AllocPeer(const uuid* id) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp || !id) return nullptr;
  if (RemotePointsPeer* found = s_FindPeer(id)) return found;
  RemotePointsPeer* slot = nullptr;
  for (RemotePointsPeer& p : rp->peers)
    if (!p.inUse) {
      slot = &p;
      break;
    }
  if (!slot) {
    slot = &rp->peers[0];
    for (RemotePointsPeer& p : rp->peers)
      if (p.lastSeen < slot->lastSeen) slot = &p;
  }
  memset(slot, 0, sizeof *slot);
  slot->inUse = 1;
  slot->id = *id;
  return slot;
}

static void s_FreePeerAndEntries(RemotePointsPeer* peer) {
  for (RemotePointsEntry& e : g_RemotePoints->entries)
    if (e.inUse && uuid_Compare(e.peer.bytes, peer->id.bytes) == 0) memset(&e, 0, sizeof e);
  memset(peer, 0, sizeof *peer);
}

static RemotePointsEntry* s_FindEntry(const uuid* device) {
  for (RemotePointsEntry& e : g_RemotePoints->entries)
    if (e.inUse && uuid_Compare(e.device.bytes, device->bytes) == 0) return &e;
  return nullptr;
}

static RemotePointsEntry* s_AllocEntry(const uuid* device) {
  if (RemotePointsEntry* found = s_FindEntry(device)) return found;
  RemotePointsEntry* slot = nullptr;
  for (RemotePointsEntry& e : g_RemotePoints->entries)
    if (!e.inUse) {
      slot = &e;
      break;
    }
  if (!slot) {
    slot = &g_RemotePoints->entries[0];
    for (RemotePointsEntry& e : g_RemotePoints->entries)
      if (e.confirmed < slot->confirmed) slot = &e;
  }
  memset(slot, 0, sizeof *slot);
  slot->inUse = 1;
  slot->device = *device;
  return slot;
}

static RemotePointsQuery* s_FindQuery(const uuid* device) {
  for (RemotePointsQuery& q : g_RemotePoints->queries)
    if (q.inUse && uuid_Compare(q.device.bytes, device->bytes) == 0) return &q;
  return nullptr;
}

static RemotePointsSource* s_FindSource(const char* address) {
  for (RemotePointsSource& s : g_RemotePoints->sources)
    if (s.inUse && strcmp(s.address, address) == 0) return &s;
  return nullptr;
}

// ---- life cycle ----

int RemotePoints_Initialize(wComSession* session) {
  if (!session) return -1;
  RemotePoints_Dispose();
  RemotePoints* rp = (RemotePoints*)WAllocator_Calloc(sizeof(RemotePoints));
  if (!rp) {
    OLOG_ERR(TAG, "RemotePoints: out of memory (%u bytes), module disabled", (unsigned)sizeof(RemotePoints));
    return -2;
  }
  rp->session = session;
  session->handlers.user = nullptr;
  session->handlers.NextMessage = nullptr;
  session->handlers.MessageReceived = nullptr;
  session->handlers.JSONReceived = RemotePoints_JSON_Received;
  g_RemotePoints = rp;
  return 0;
}

void RemotePoints_Dispose(void) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp) return;
  if (rp->session) {
    rp->session->handlers = wComSessionHandlers{};
    wComSession_RemoveCallbacks(rp->session, nullptr);
  }
  g_RemotePoints = nullptr;
  WAllocator_Free(rp);
}

void RemotePoints_NotifyLocalChange(void) {
  if (g_RemotePoints) g_RemotePoints->localChanged = 1;
}

void RemotePoints_Invalidate(const uuid* peer) {
  if (!g_RemotePoints || !peer) return;
  for (RemotePointsEntry& e : g_RemotePoints->entries)
    if (e.inUse && uuid_Compare(e.peer.bytes, peer->bytes) == 0) memset(&e, 0, sizeof e);
  if (RemotePointsPeer* p = s_FindPeer(peer)) memset(p, 0, sizeof *p);
}

// ---- resolving ----

void RemotePoints_AdvanceBackoff(RemotePointsQuery* query, uint64_t now) {
  if (!query) return;
  if (query->attempts >= 3) {
    query->negativeUntil = query->nextQuery = now + RP_NEGATIVE_MS;
    if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
      OLOG_WRN(TAG, "RemotePoints: %s unresolved after %d queries, negative-cached for %llus", query->device.text,
               (int)query->attempts, (unsigned long long)(RP_NEGATIVE_MS / 1000));
    query->attempts = 0;
  } else {
    query->nextQuery = now + (query->attempts == 2 ? 2000 : 1000);
  }
}

static int s_Resolve(const uuid* device, uuid* peer, uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (RemotePointsEntry* e = s_FindEntry(device)) {
    if (peer) *peer = e->peer;
    return 0;
  }
  RemotePointsQuery* q = s_FindQuery(device);
  if (!q) {
    for (RemotePointsQuery& slot : rp->queries)
      if (!slot.inUse) {
        q = &slot;
        break;
      }
    if (!q) {
      q = &rp->queries[0];
      for (RemotePointsQuery& slot : rp->queries)
        if (slot.lastAsked < q->lastAsked) q = &slot;
      if (q->inFlight) return 1;
    }
    memset(q, 0, sizeof *q);
    q->inUse = 1;
    q->device = *device;
  }
  q->lastAsked = now;
  if (q->negativeUntil) {
    if (now < q->negativeUntil) return 1;
    q->negativeUntil = q->attempts = 0;
    q->nextQuery = 0;
  }
  if (q->inFlight || now < q->nextQuery) return 1;
  json_t* body = s_Body("resolve");
  if (body) json_object_set_new(body, "id", json_string(device->text));
  if (body && s_SendJSON(nullptr, ComMessage_Type_Request, body, 3000, RemotePoints_ResolveCallback, nullptr) == 0) {
    q->inFlight = 1;
    q->attempts++;
  } else {
    q->nextQuery = now + 1000;
  }
  json_decref(body);
  return 1;
}

int RemotePoints_Resolve(const char* deviceId, uuid* peer) {
  if (!deviceId) return -1;
  if (!g_RemotePoints) return -2;
  uuid device;
  if (!uuid_Validate(deviceId) || uuid_Parse(&device, deviceId) != 0) return -3;
  return s_Resolve(&device, peer, SystemMonotonicMS(nullptr));
}

void RemotePoints_IngestPeerSet(const uuid* peerId, const json_t* ids, const char* hashText, uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp || !peerId) return;
  RemotePointsPeer* peer = RemotePoints_AllocPeer(peerId);
  for (RemotePointsEntry& e : rp->entries)
    if (e.inUse) e.keep = uuid_Compare(e.peer.bytes, peerId->bytes) == 0 ? 0 : 1;
  for (size_t i = 0; i < json_array_size(ids); i++) {
    const char* text = json_string_value(json_array_get(ids, i));
    uuid device;
    if (!text || !uuid_Validate(text) || uuid_Parse(&device, text) != 0 || s_IsLocalDevice(&device)) continue;
    RemotePointsEntry* e = s_AllocEntry(&device);
    e->peer = *peerId;
    e->confirmed = now;
    e->keep = 1;
    if (RemotePointsQuery* q = s_FindQuery(&device)) memset(q, 0, sizeof *q);
  }
  for (RemotePointsEntry& e : rp->entries)
    if (e.inUse && !e.keep) memset(&e, 0, sizeof e);
  peer->lastSeen = now;
  if (hashText && *hashText) {
    peer->hash = s_ParseHash(hashText);
    peer->hashKnown = 1;
  }
}

// ---- callbacks ----

static int s_UUIDOf(const ComValue* value, uuid* out) { return value->type == ComValue_Type_UUID && ComValue_ToUUID(value, out) == 0 ? 0 : -1; }

// A "resolved" answer from a UUID source is taken in.
static void s_TakeResolved(ComMessage* reply, uint64_t now) {
  uuid source;
  if (!reply || s_UUIDOf(&reply->src, &source) != 0) return;
  json_t* data = s_ReplyData(reply);
  json_t* ids = json_object_get(data, "ids");
  if (strcmp(JSON_getString(data, "cmd", "", nullptr), "resolved") == 0 && json_is_array(ids))
    RemotePoints_IngestPeerSet(&source, ids, JSON_getString(data, "hash", "", nullptr), now);
  json_decref(data);
}

int RemotePoints_SyncCallback(void*, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  if (!g_RemotePoints || !message) return 0;
  uuid dst;
  RemotePointsPeer* peer = s_UUIDOf(&message->dst, &dst) == 0 ? s_FindPeer(&dst) : nullptr;
  if (event == ComMessage_Event_RESPONSE) {
    if (peer) peer->syncInFlight = 0;
    s_TakeResolved(reply, now);
  } else if (event == ComMessage_Event_TIMEOUT && peer) {
    peer->syncInFlight = 0;
    peer->nextSync = now + RP_RETRY_MS;
  }
  return 0;
}

int RemotePoints_ResolveCallback(void*, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  if (!g_RemotePoints || !message) return 0;
  if (event != ComMessage_Event_RESPONSE && event != ComMessage_Event_TIMEOUT) return 0;
  if (event == ComMessage_Event_RESPONSE) s_TakeResolved(reply, now);
  json_t* request = s_BodyJSON(message, true);
  uuid device;
  const char* id = JSON_getString(request, "id", "", nullptr);
  if (uuid_Validate(id) && uuid_Parse(&device, id) == 0) {
    RemotePointsQuery* q = s_FindQuery(&device);
    if (q && q->inFlight) {
      q->inFlight = 0;
      RemotePoints_AdvanceBackoff(q, now);
    }
  }
  json_decref(request);
  return 0;
}

static void s_PeerSent(const ComValue* dst, int delta) {
  uuid id;
  if (s_UUIDOf(dst, &id) != 0) return;
  RemotePointsPeer* peer = s_FindPeer(&id);
  if (!peer) return;
  if (delta < 0) {
    if (peer->inFlight > 0) peer->inFlight--;
  } else {
    peer->inFlight++;
  }
}

int RemotePoints_GetCallback(void*, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  if (!g_RemotePoints || !message) return 0;
  if (event != ComMessage_Event_RESPONSE && event != ComMessage_Event_REMOVED) return 0;
  json_t* request = s_BodyJSON(message, true);
  RemotePointsSource* source = s_FindSource(JSON_getString(request, "src", "", nullptr));
  json_decref(request);
  if (event == ComMessage_Event_RESPONSE) {
    json_t* data = s_ReplyData(reply);
    ComValue value;
    if (source && strcmp(JSON_getString(data, "cmd", "", nullptr), "value") == 0 &&
        s_ParseValue(json_string_value(json_object_get(data, "value")), &value) == 0) {
      source->value = value;
      source->valueTime = now;
      source->stale = 0;
    }
    json_decref(data);
  } else {
    if (source) source->getInFlight = 0;
    s_PeerSent(&message->dst, -1);
  }
  return 0;
}

int RemotePoints_SendCallback(void*, uint32_t event, ComMessage* message, ComMessage*, uint64_t) {
  if (g_RemotePoints && message && event == ComMessage_Event_REMOVED) s_PeerSent(&message->dst, -1);
  return 0;
}

int RemotePoints_PingCallback(void*, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
  if (event == ComMessage_Event_RESPONSE) {
    json_t* data = s_ReplyData(reply);
    char cmd[64];
    if (!json_is_object(data)) {
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG)) OLOG_WRN(TAG, "RemotePoints: rpoint response was not JSON");
    } else if (strcmp(JSON_getString(data, "cmd", "", nullptr), "pong") != 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
        OLOG_WRN(TAG, "RemotePoints: rpoint response without pong (cmd \"%s\")",
                 strPrintable(JSON_getString(data, "cmd", "", nullptr), cmd, sizeof cmd));
    }
    json_decref(data);
  } else if (event == ComMessage_Event_TIMEOUT) {
    if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG)) OLOG_WRN(TAG, "RemotePoints: rpoint ping timed out");
  }
  return 0;
}

// ---- sending ----

int RemotePoints_Send(const char* address, const ComValue* value) {
  if (!address || !value) return -1;
  RemotePoints* rp = g_RemotePoints;
  if (!rp) return -2;
  uuid device;
  const char* name = nullptr;
  if (VirtualManager_ParseDestination("RemotePoints_Send", address, &device, &name) != 0) return -3;
  const char* text = ComValue_ToString(value);
  if (!text || strlen(text) >= REMOTEPOINTS_VALUE_MAX) return 0;
  uint64_t now = SystemMonotonicMS(nullptr);
  RemotePointsSend* slot = nullptr;
  for (RemotePointsSend& s : rp->sends)
    if (s.inUse && strncmp(s.address, address, REMOTEPOINTS_ADDRESS_MAX - 1) == 0) {
      slot = &s;
      break;
    }
  if (slot) {
    snprintf(slot->value, sizeof slot->value, "%s", text);
  } else {
    for (RemotePointsSend& s : rp->sends)
      if (!s.inUse) {
        slot = &s;
        break;
      }
    if (!slot) {
      slot = &rp->sends[0];
      for (RemotePointsSend& s : rp->sends)
        if (s.queued < slot->queued) slot = &s;
    }
    memset(slot, 0, sizeof *slot);
    slot->inUse = 1;
    slot->device = device;
    slot->queued = now;
    snprintf(slot->address, sizeof slot->address, "%s", address);
    snprintf(slot->value, sizeof slot->value, "%s", text);
  }
  RemotePoints_PumpSends(now);
  return 0;
}

static bool s_PeerMaySend(const RemotePointsPeer* peer, uint64_t now) {
  return peer->inFlight < REMOTEPOINTS_PEER_IN_FLIGHT &&
         (peer->lastSend == 0 || peer->lastSend + REMOTEPOINTS_SEND_GAP_MS <= now);
}

void RemotePoints_PumpSends(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp) return;
  for (RemotePointsSend& s : rp->sends) {
    if (!s.inUse) continue;
    uuid holder;
    int rc = s_Resolve(&s.device, &holder, now);
    if (rc == 1) continue;
    if (rc < 0) {
      memset(&s, 0, sizeof s);
      continue;
    }
    RemotePointsPeer* peer = RemotePoints_AllocPeer(&holder);
    if (!s_PeerMaySend(peer, now)) continue;
    json_t* body = s_Body("set");
    if (!body) return;
    json_object_set_new(body, "dst", json_string(s.address));
    json_object_set_new(body, "value", json_string(s.value));
    if (s_SendJSON(&holder, ComMessage_Type_UnAck, body, 0, RemotePoints_SendCallback, nullptr) == 0) {
      memset(&s, 0, sizeof s);
      peer->lastSend = now;
      peer->inFlight++;
    }
    json_decref(body);
  }
}

// ---- the cached values ----

int RemotePoints_GetCached(const char* address, ComValue* out) {
  if (!address || !out) return -1;
  RemotePoints* rp = g_RemotePoints;
  if (!rp) return -100;
  uint64_t now = SystemMonotonicMS(nullptr);
  RemotePointsSource* source = s_FindSource(address);
  if (!source) {
    uuid device;
    if (s_CheckAddress(address, &device) != 0) return -2;
    for (RemotePointsSource& s : rp->sources)
      if (!s.inUse) {
        source = &s;
        break;
      }
    if (!source) {
      source = &rp->sources[0];
      for (RemotePointsSource& s : rp->sources)
        if (s.lastUse < source->lastUse) source = &s;
    }
    memset(source, 0, sizeof *source);
    source->inUse = 1;
    source->device = device;
    snprintf(source->address, sizeof source->address, "%s", address);
  }
  source->lastUse = now;
  if (!source->valueTime || now >= source->valueTime + REMOTEPOINTS_FRESH_MS) return -100;
  *out = source->value;
  return 0;
}

// ---- receiving ----

static json_t* s_ResolvedBody(const char* id) {
  json_t* body = s_Body("resolved");
  json_t* ids = json_array();
  if (!body || !ids) {
    json_decref(body);
    json_decref(ids);
    return nullptr;
  }
  if (id && *id) json_object_set_new(body, "id", json_string(id));
  if (g_VirtualManager)
    for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next)
      json_array_append_new(ids, json_string(((VirtualDevice*)node->item)->id.text));
  char hash[9];
  json_object_set_new(body, "ids", ids);
  json_object_set_new(body, "hash", json_string(s_HashText(VirtualManager_GetHash(), hash)));
  json_object_set_new(body, "count", json_integer(s_LocalCount()));
  return body;
}

static void s_ReceivedSet(const uuid* sender, json_t* body, uint64_t now) {
  const char* dst = json_string_value(json_object_get(body, "dst"));
  const char* text = json_string_value(json_object_get(body, "value"));
  if (!dst || !json_object_get(body, "value")) return;
  VirtualPoint* point = s_LocalPoint(dst);
  if (!point) return;
  ComValue value;
  if (s_ParseValue(text, &value) == 0) {
    VirtualPoint_ReceivedValue(point, &value);
    return;
  }
  RemotePoints* rp = g_RemotePoints;
  if (rp->lastBadSetLog && now < rp->lastBadSetLog + RP_BAD_SET_LOG_MS) return;
  rp->lastBadSetLog = now;
  char shown[REMOTEPOINTS_ADDRESS_MAX];
  if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
    OLOG_WRN(TAG, "RemotePoints: set from %s: bad value for %s, dropped", sender ? sender->text : "?",
             strPrintable(dst, shown, sizeof shown));
}

static void s_ReceivedGet(json_t* body, json_t** reply) {
  const char* src = json_string_value(json_object_get(body, "src"));
  VirtualPoint* point = s_LocalPoint(src);
  if (!point) return;
  ComValue value;
  if (VirtualPoint_PeekValue(point, &value) != 0) return;
  const char* text = ComValue_ToString(&value);
  if (!text || strlen(text) >= REMOTEPOINTS_VALUE_MAX) return;
  *reply = s_Body("value");
  if (!*reply) return;
  bool evil = Args_Exist("rp-evil-echo") == 1;
  json_object_set_new(*reply, "src", json_string(evil ? "ffffffff-ffff-4fff-8fff-ffffffffffff.X" : src));
  json_object_set_new(*reply, "value", json_string(text));
}

static void s_ReceivedAnnounce(const uuid* sender, json_t* body, uint64_t now) {
  RemotePointsPeer* peer = RemotePoints_AllocPeer(sender);
  peer->lastSeen = now;
  for (RemotePointsEntry& e : g_RemotePoints->entries)
    if (e.inUse && uuid_Compare(e.peer.bytes, sender->bytes) == 0) e.confirmed = now;
  uint32_t hash = s_ParseHash(JSON_getString(body, "hash", "", nullptr));
  if (peer->hashKnown && hash == peer->hash) return;
  if (peer->syncInFlight || now < peer->nextSync) return;
  json_t* request = s_Body("resolve");
  if (request && s_SendJSON(sender, ComMessage_Type_Request, request, 5000, RemotePoints_SyncCallback, nullptr) == 0)
    peer->syncInFlight = 1;
  else
    peer->nextSync = now + RP_RETRY_MS;
  json_decref(request);
}

int RemotePoints_JSON_Received(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (!rp || !rp->session || !rp->session->device || !message || !ComMessage_IsMethod(message, RP_METHOD)) return 0;
  wComDevice* device = rp->session->device;
  if (ComValue_Compare(&message->src, &device->id) == 0) return 0;
  uuid sender, own;
  if (s_UUIDOf(&message->src, &sender) != 0 || s_UUIDOf(&device->network, &own) != 0 ||
      message->network.type != ComValue_Type_UUID || ComValue_Compare(&message->network, &device->network) != 0)
    return 0;
  if (!json_is_object(body)) return 0;
  json_t* v = json_object_get(body, "v");
  if (v && (!json_is_integer(v) || json_integer_value(v) >= 2)) return 0;
  if (RemotePointsPeer* peer = s_FindPeer(&sender)) {
    if (peer->windowStart == 0 || peer->windowStart + REMOTEPOINTS_WINDOW_MS < now) {
      peer->windowStart = now;
      peer->windowCount = 0;
    }
    if (peer->windowCount >= REMOTEPOINTS_WINDOW_MESSAGES) return 0;
    peer->windowCount++;
  }
  const char* cmd = JSON_getString(body, "cmd", "", nullptr);
  if (!reply) return 0;
  if (strcmp(cmd, "ping") == 0) {
    uuid self;
    *reply = s_Body("pong");
    if (*reply && s_UUIDOf(&device->id, &self) == 0) json_object_set_new(*reply, "id", json_string(self.text));
  } else if (strcmp(cmd, "set") == 0) {
    s_ReceivedSet(&sender, body, now);
  } else if (strcmp(cmd, "get") == 0) {
    s_ReceivedGet(body, reply);
  } else if (strcmp(cmd, "announce") == 0) {
    s_ReceivedAnnounce(&sender, body, now);
  } else if (strcmp(cmd, "resolve") == 0) {
    const char* id = JSON_getString(body, "id", "", nullptr);
    uuid wanted;
    if (*id && !(uuid_Validate(id) && uuid_Parse(&wanted, id) == 0 && s_IsLocalDevice(&wanted))) return 0;
    *reply = s_ResolvedBody(id);
  }
  return 0;
}

// ---- diagnostics switches ----

static bool s_Switch(const char* name) { return Args_Exist(name) == 1; }

static uint64_t s_Seconds(const char* name) {
  long n = strtol(Args_Read(name), nullptr, 10);
  return (uint64_t)(n > 0 ? n : 5) * 1000;
}

static VirtualDevice* s_LabDevice(void) {
  RemotePoints* rp = g_RemotePoints;
  VirtualDevice* device = nullptr;
  if (!rp->labReady || VirtualManager_GetDeviceByID(rp->labDevice.text, &device) != 0) return nullptr;
  return device;
}

static void s_PeerLab(const char* value, uuid* out) {
  if (uuid_Validate(value) && uuid_Parse(out, value) == 0) return;
  char text[160];
  snprintf(text, sizeof text, "rp-lab-%s", value);
  uuid_GenerateHash(out, text);
}

static int s_LabCreate(VirtualModel*, void*, json_t* data, VirtualDevice* device) {
  json_t* points = json_object_get(data, "points");
  for (size_t i = 0; i < json_array_size(points); i++) {
    json_t* point = json_array_get(points, i);
    const char* name = json_string_value(json_object_get(point, "name"));
    if (name && VirtualDevice_GetPoint(device, name, nullptr) == 0) continue;
    if (VirtualDevice_CreatePoint(device, json_deep_copy(point), nullptr) != 0 && OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
      OLOG_WRN(TAG, "RemotePoints: rp-dev: point %d failed", (int)i);
  }
  return 0;
}

static void s_LabConnect(VirtualDevice* lab) {
  uuid peer;
  char address[REMOTEPOINTS_ADDRESS_MAX];
  if (s_Switch("rp-connect")) {
    s_PeerLab(Args_Read("rp-connect"), &peer);
    snprintf(address, sizeof address, "%s.I", peer.text);
    VirtualDevice_ConnectPoint(lab, "O", address);
    snprintf(address, sizeof address, "%s.P", peer.text);
    VirtualDevice_ConnectPoint(lab, "PO", address);
  }
  if (s_Switch("rp-connect-pull")) {
    s_PeerLab(Args_Read("rp-connect-pull"), &peer);
    snprintf(address, sizeof address, "%s.O", peer.text);
    VirtualDevice_ConnectPoint(lab, "I", address);
  }
}

static void s_LabStep(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (!s_Switch("rp-dev") || rp->labFailed) return;
  if (!rp->labCreated) {
    if (!VirtualManager_GetModel("RPLAB")) {
      VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "RPLAB", "RemotePoints lab device");
      if (model) model->create = s_LabCreate;
    }
    rp->labCreated = now + RP_LAB_DELAY_MS;
    return;
  }
  if (rp->labReady || now < rp->labCreated) return;
  char text[160];
  snprintf(text, sizeof text, "rp-lab-%s", Args_Read("rp-dev"));
  uuid_GenerateHash(&rp->labDevice, text);
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(rp->labDevice.text, &device) != 0) {
    json_t* description = json_pack(
        "{s:s, s:s, s:s, s:{s:[{s:s, s:i, s:i}, {s:s, s:i, s:i}, {s:s, s:i, s:i}, {s:s, s:i, s:i, s:s, s:s}]}}", "id",
        rp->labDevice.text, "name", Args_Read("rp-dev"), "model", "RPLAB", "data", "points", "name", "O", "direction",
        1, "type", 7, "name", "I", "direction", 0, "type", 7, "name", "PO", "direction", 1, "type", 9, "name", "P",
        "direction", 0, "type", 9, "pulse", "BOOL(True)", "default", "BOOL(False)");
    int rc = description ? VirtualManager_CreateDevice("RPLAB", description, &device) : -3;
    json_decref(description);
    if (rc < 0 || !device) {
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
        OLOG_WRN(TAG, "RemotePoints: rp-dev: VirtualManager_CreateDevice failed (%d)", rc);
      rp->labFailed = 1;
      return;
    }
  }
  rp->labReady = 1;
  s_LabConnect(device);
}

static void s_DriveStep(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  VirtualDevice* lab = s_LabDevice();
  if (!lab || !s_Switch("rp-drive")) return;
  if (rp->driveDue == 0) rp->driveDue = now + s_Seconds("rp-drive");
  if (now < rp->driveDue) return;
  rp->driveDue = now + s_Seconds("rp-drive");
  rp->driveCounter++;
  VirtualPoint* point = nullptr;
  ComValue value;
  ComValue_SetInt32(&value, rp->driveCounter);
  if (VirtualDevice_GetPoint(lab, "O", &point) == 0) VirtualPoint_SetValue(point, &value);
  ComValue_SetBool(&value, (rp->driveCounter & 1) != 0);
  if (VirtualDevice_GetPoint(lab, "PO", &point) == 0) VirtualPoint_SetValue(point, &value);
}

static void s_WatchStep(void) {
  RemotePoints* rp = g_RemotePoints;
  if (rp->watchMode == 0) rp->watchMode = s_Switch("rp-watch") ? 1 : 2;
  VirtualDevice* lab = rp->watchMode == 1 ? s_LabDevice() : nullptr;
  if (!lab) return;
  VirtualPoint* point = nullptr;
  if (VirtualDevice_GetPoint(lab, "I", &point) == 0) VirtualPoint_GetValue(point, nullptr);
  if (VirtualDevice_GetPoint(lab, "P", &point) == 0) VirtualPoint_GetValue(point, nullptr);
}

// The hostile variants of rp-fuzz, cycled.
static json_t* s_FuzzBody(uint32_t n) {
  switch (n % 20) {
    case 0: return json_pack("{s:i}", "v", 1);
    case 1: return json_pack("{s:i, s:s}", "v", 2, "cmd", "ping");
    case 2: return json_pack("{s:s, s:s}", "v", "1", "cmd", "get");
    case 3: return json_pack("{s:i, s:s, s:i}", "v", 1, "cmd", "get", "src", 5);
    case 4: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "get", "src", "no-dot");
    case 5: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "get", "src", "ffffffff-ffff-4fff-8fff-ffffffffffff.");
    case 6: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "set", "dst", "x.y");
    case 7: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", "ffffffff-ffff-4fff-8fff-ffffffffffff.X", "value", "I32(");
    case 8: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", "ffffffff-ffff-4fff-8fff-ffffffffffff.X", "value", "NULL()");
    case 9: return json_pack("{s:i, s:s, s:i}", "v", 1, "cmd", "announce", "hash", 7);
    case 10: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "announce", "hash", "zzzzzzzzzzzzzzzzzzzz");
    case 11: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "resolve", "id", "not-a-uuid");
    case 12: return json_pack("{s:i, s:s, s:[i]}", "v", 1, "cmd", "resolve", "id", 1);
    case 13: return json_pack("{s:i, s:s}", "v", 1, "cmd", "resolved");
    case 14: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "value", "value", "I32(1)");
    case 15: return json_pack("{s:i, s:s}", "v", 1, "cmd", "");
    case 16: return json_pack("{s:i, s:i}", "v", 1, "cmd", 3);
    case 17: return json_pack("{s:I, s:s}", "v", (json_int_t)-1, "cmd", "ping");
    case 18: return json_pack("{s:i, s:s, s:n}", "v", 1, "cmd", "get", "src");
    default: return json_pack("{s:i, s:s}", "v", 1, "cmd", "unknown-command");
  }
}

static void s_FuzzStep(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  const char* target = Args_Read("rp-fuzz");
  uuid peer;
  if (!*target || !uuid_Validate(target) || uuid_Parse(&peer, target) != 0 || now < rp->fuzzDue) return;
  rp->fuzzDue = now + 100;
  for (int i = 0; i < 30; i++) {
    json_t* body = s_FuzzBody(rp->fuzzCounter++);
    if (body) s_SendJSON(&peer, ComMessage_Type_UnAck, body, 0, nullptr, nullptr);
    json_decref(body);
  }
}

static void s_HousekeepingSwitches(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (s_Switch("rp-dump") && now >= rp->dumpDue) rp->dumpDue = now + 10000;
  if (s_Switch("rp-resolve")) RemotePoints_Resolve(Args_Read("rp-resolve"), nullptr);
  if (s_Switch("rp-ping") && now >= rp->pingDue) {
    rp->pingDue = now + 5000;
    const char* target = Args_Read("rp-ping");
    uuid peer;
    if (!uuid_Validate(target) || uuid_Parse(&peer, target) != 0) {
      char shown[64];
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
        OLOG_WRN(TAG, "RemotePoints: rp-ping argument \"%s\" is not a uuid", strPrintable(target, shown, sizeof shown));
    } else {
      json_t* body = s_Body("ping");
      if (body) s_SendJSON(&peer, ComMessage_Type_Request, body, 3000, RemotePoints_PingCallback, nullptr);
      json_decref(body);
    }
  }
  if (s_Switch("rp-pull-drop") && s_Switch("rp-connect-pull") && !rp->pullDropDone) {
    if (rp->pullDropDue == 0) {
      rp->pullDropDue = now + s_Seconds("rp-pull-drop");
    } else if (now >= rp->pullDropDue) {
      VirtualDevice* lab = s_LabDevice();
      if (lab) {
        uuid peer;
        char address[REMOTEPOINTS_ADDRESS_MAX];
        s_PeerLab(Args_Read("rp-connect-pull"), &peer);
        snprintf(address, sizeof address, "%s.O", peer.text);
        VirtualDevice_DisconnectPoint(lab, "I", address);
        rp->pullDropDone = 1;
      }
    }
  }
}

// ---- the work step ----

static void s_Announce(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (rp->nextAnnounce == 0) rp->nextAnnounce = now + RP_ANNOUNCE_FIRST_MS;
  if (rp->localChanged) {
    rp->localChanged = 0;
    if (now + RP_ANNOUNCE_CHANGE_MS < rp->nextAnnounce) rp->nextAnnounce = now + RP_ANNOUNCE_CHANGE_MS;
  }
  if (now < rp->nextAnnounce) return;
  char hash[9];
  json_t* body = s_Body("announce");
  if (body) {
    json_object_set_new(body, "hash", json_string(s_HashText(VirtualManager_GetHash(), hash)));
    json_object_set_new(body, "count", json_integer(s_LocalCount()));
  }
  if (body && s_SendJSON(nullptr, ComMessage_Type_UnAck, body, 0, nullptr, nullptr) == 0)
    rp->nextAnnounce = now + RP_ANNOUNCE_PERIOD_MS + getRandomUInt16(0, 10000);
  else
    rp->nextAnnounce = now + RP_RETRY_MS;
  json_decref(body);
}

static void s_PollSources(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  for (RemotePointsSource& s : rp->sources) {
    if (!s.inUse || s.getInFlight || (s.lastGet != 0 && s.lastGet + RP_POLL_MS > now)) continue;
    uuid holder;
    if (s_Resolve(&s.device, &holder, now) != 0) continue;
    RemotePointsPeer* peer = RemotePoints_AllocPeer(&holder);
    if (!s_PeerMaySend(peer, now)) continue;
    json_t* body = s_Body("get");
    if (!body) return;
    json_object_set_new(body, "src", json_string(s.address));
    if (s_SendJSON(&holder, ComMessage_Type_Request, body, 1500, RemotePoints_GetCallback, nullptr) == 0) {
      s.getInFlight = 1;
      s.lastGet = now;
      peer->lastSend = now;
      peer->inFlight++;
    }
    json_decref(body);
  }
}

static void s_Housekeeping(uint64_t now) {
  RemotePoints* rp = g_RemotePoints;
  if (now < rp->nextHousekeeping) return;
  rp->nextHousekeeping = now + 1000;
  for (RemotePointsPeer& p : rp->peers)
    if (p.inUse && p.lastSeen + REMOTEPOINTS_EXPIRE_MS < now) s_FreePeerAndEntries(&p);
  for (RemotePointsEntry& e : rp->entries)
    if (e.inUse && e.confirmed + REMOTEPOINTS_EXPIRE_MS < now) memset(&e, 0, sizeof e);
  for (RemotePointsSource& s : rp->sources) {
    if (!s.inUse) continue;
    if (s.valueTime && s.valueTime + REMOTEPOINTS_FRESH_MS < now && !s.stale) {
      s.stale = 1;
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
        OLOG_WRN(TAG, "RemotePoints: source %s stale (no value for %llus), points hold their last committed value",
                 s.address, (unsigned long long)((now - s.valueTime) / 1000));
    }
    if (s.lastUse + REMOTEPOINTS_FRESH_MS < now) memset(&s, 0, sizeof s);
  }
  for (RemotePointsQuery& q : rp->queries)
    if (q.inUse && !q.inFlight && q.lastAsked + RP_QUERY_IDLE_MS < now &&
        (q.negativeUntil == 0 || q.negativeUntil <= now))
      memset(&q, 0, sizeof q);
  s_HousekeepingSwitches(now);
}

void RemotePoints_Work(uint64_t now) {
  if (!g_RemotePoints) return;
  s_LabStep(now);
  s_Announce(now);
  RemotePoints_PumpSends(now);
  s_PollSources(now);
  s_WatchStep();
  s_FuzzStep(now);
  s_DriveStep(now);
  s_Housekeeping(now);
}
