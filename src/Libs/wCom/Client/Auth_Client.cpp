// Auth-server client: the key table, the auth session's events and health line,
// the answers to "PubKey" and "GetKey", mail and notifications. See Auth_Client.h.
#include "wCom/Client/Auth_Client.h"

#include <cstring>

#include "EventHooks.h"
#include "Folder.h"
#include "File.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

static const char* const TAG = "Auth_Client";

Auth_Client* g_AuthClient = nullptr;
void (*g_Auth_Client_CertSaved)(const uuid* id) = nullptr;

static constexpr uint64_t s_TickMs = 1000;
static constexpr uint64_t s_FirstWarningMs = 30000;
static constexpr uint64_t s_WarningEveryMs = 60000;
static constexpr uint64_t s_RetryMs = 60000;
static constexpr uint64_t s_RetryMaxMs = 3600000;
static constexpr uint64_t s_PendingMs = 30000;
static constexpr uint64_t s_UploadDelayMs = 4000;
static constexpr uint32_t s_MailChecks = 60;  // re-arms of a mail job before it is dropped

static char s_ServerIdText[64] = Auth_Client_CONFIG_SERVERID;
static char s_NetworkText[64] = Auth_Client_CONFIG_NETWORK;

// Server-key back-off, process-wide: failed saves in a row (at most 16) and the
// "PubKey" requests still to skip.
static uint8_t s_ServerKeyFailures = 0;
static uint32_t s_ServerKeySkip = 0;
// User of the callbacks that must not name a record (they may outlive it).
static uint8_t s_Detached;

struct Auth_ClientMail {
  Auth_Client* client;
  char* mail;
  char* subject;
  char* text;
  uint32_t checks;
};

static int s_SetText(char* into, size_t size, const char* text, const char* fallback) {
  const char* t = text ? text : fallback;
  if (strlen(t) >= size) return -1;
  snprintf(into, size, "%s", t);
  return 0;
}

int Auth_Client_SetServerId(const char* text) {
  return s_SetText(s_ServerIdText, sizeof(s_ServerIdText), text, Auth_Client_CONFIG_SERVERID);
}
int Auth_Client_SetNetworkId(const char* text) {
  return s_SetText(s_NetworkText, sizeof(s_NetworkText), text, Auth_Client_CONFIG_NETWORK);
}

static wComSession* s_Session(Auth_Client* client) {
  return client && client->session ? client->session->session : nullptr;
}

// This device's id: the cloud network's device, else the auth session's. 0; -1 unknown.
static int s_DeviceId(Auth_Client* client, uuid* out) {
  if (client && client->network && client->network->device && ComValue_ToUUID(&client->network->device->id, out) == 0)
    return 0;
  wComSession* s = s_Session(client);
  if (s && s->device && ComValue_ToUUID(&s->device->id, out) == 0) return 0;
  return -1;
}

static bool s_IsId(const ComValue* v, const uuid* id) {
  uuid u;
  return ComValue_ToUUID(v, &u) == 0 && memcmp(u.bytes, id->bytes, 16) == 0;
}

static bool s_SelfSigned(const ComPublicKey* cert) {
  return cert->isSigned && memcmp(cert->signerId.bytes, cert->id.bytes, 16) == 0;
}

// 1 when both certificates hold the same RSA public key.
static bool s_SameKey(ComPublicKey* a, ComPublicKey* b) {
  if (!a || !b || !a->key || !b->key) return false;
  uint8_t da[600], db[600];
  size_t la = 0, lb = 0;
  if (ComKey_ToBytes(a->key, 1, da, sizeof(da), &la) != 0 || ComKey_ToBytes(b->key, 1, db, sizeof(db), &lb) != 0)
    return false;
  return la == lb && memcmp(da, db, la) == 0;
}

// ---- key entries ----

int Auth_ClientKey_Initialize(Auth_ClientKey* entry, Auth_Client* owner, const char* id, int flag) {
  if (!entry) return -1;
  uint8_t heap = entry->isHeap;
  memset(entry, 0, sizeof(*entry));
  entry->isHeap = heap;
  entry->owner = owner;
  entry->flag = flag;
  entry->retryInterval = s_RetryMs;
  if (!id || uuid_Parse(&entry->id, id) != 0) return -1;
  if (ComPrivateKey_InitializePtr(entry->id.text, 0, &entry->privateKey) < 0) return -1;
  if (ComPublicKey_InitializePtr(entry->id.text, 0, &entry->cert) < 0) {
    ComPrivateKey_DisposePtr(&entry->privateKey);
    return -2;
  }
  return 0;
}

int Auth_ClientKey_InitializePtr(Auth_Client* owner, const char* id, int flag, Auth_ClientKey** out) {
  if (!out) return -2;
  *out = nullptr;
  Auth_ClientKey* entry = static_cast<Auth_ClientKey*>(WAllocator_Calloc(sizeof(Auth_ClientKey)));
  if (!entry) return -1;
  entry->isHeap = 1;
  int rc = Auth_ClientKey_Initialize(entry, owner, id, flag);
  if (rc != 0) {
    WAllocator_Free(entry);
    return rc;
  }
  *out = entry;
  return 0;
}

// Both records again from their files.
static void s_Reload(Auth_ClientKey* entry) {
  ComPrivateKey_DisposePtr(&entry->privateKey);
  ComPrivateKey_InitializePtr(entry->id.text, 0, &entry->privateKey);
  ComPublicKey_DisposePtr(&entry->cert);
  ComPublicKey_InitializePtr(entry->id.text, 0, &entry->cert);
}

static void s_ReloadCert(Auth_ClientKey* entry) {
  ComPublicKey_DisposePtr(&entry->cert);
  ComPublicKey_InitializePtr(entry->id.text, 0, &entry->cert);
}

int Auth_ClientKey_Delete(Auth_ClientKey* entry) {
  if (!entry) return -1;
  int rc = 0;
  char path[512];  // the paths come in g_StringBuffer
  snprintf(path, sizeof(path), "%s", ComPublicKey_GetPath(entry->id.text));
  if (File_Exist(path) && File_Remove(path) != 0) rc = -1;
  snprintf(path, sizeof(path), "%s", ComPrivateKey_GetPath(entry->id.text));
  if (File_Exist(path) && File_Remove(path) != 0 && rc == 0) rc = -2;
  return rc;
}

void Auth_ClientKey_Dispose(Auth_ClientKey* entry) {
  if (!entry) return;
  wComSession* s = s_Session(entry->owner);
  if (s) wComSession_RemoveCallbacks(s, entry);
  ComPrivateKey_DisposePtr(&entry->privateKey);
  ComPublicKey_DisposePtr(&entry->cert);
}

void Auth_ClientKey_DisposePtr(Auth_ClientKey** entry) {
  if (!entry || !*entry) return;
  Auth_ClientKey_Dispose(*entry);
  if ((*entry)->isHeap) WAllocator_Free(*entry);
  *entry = nullptr;
}

static Auth_ClientKey* s_Find(Auth_Client* client, const uuid* id) {
  for (LinkedListNode* n = client->keys.first; n; n = n->next) {
    Auth_ClientKey* e = static_cast<Auth_ClientKey*>(n->item);
    if (memcmp(e->id.bytes, id->bytes, 16) == 0) return e;
  }
  return nullptr;
}

// 1 when a session on any device of the auth session's transport is bound to the id.
static bool s_IsLivePeer(Auth_Client* client, const uuid* id) {
  wComSession* s = s_Session(client);
  if (!s || !s->device || !s->device->transport) return false;
  for (LinkedListNode* d = s->device->transport->devices.first; d; d = d->next) {
    wComDevice* device = static_cast<wComDevice*>(d->item);
    for (LinkedListNode* n = device->sessions.first; n; n = n->next) {
      wComSession* peer = static_cast<wComSession*>(n->item);
      if (!peer->removal && s_IsId(&peer->remote, id)) return true;
    }
  }
  return false;
}

// Entries that are never dropped to make room: the device's own key, keys this
// device holds, the server key and the keys of live session peers.
static bool s_IsProtected(Auth_Client* client, Auth_ClientKey* entry) {
  uuid device;
  if (s_DeviceId(client, &device) == 0 && memcmp(device.bytes, entry->id.bytes, 16) == 0) return true;
  if (s_IsId(&client->serverId, &entry->id)) return true;
  if (entry->privateKey && ComPrivateKey_IsValid(entry->privateKey)) return true;
  return s_IsLivePeer(client, &entry->id);
}

// Before a new entry: drops the oldest unprotected entries (in memory only)
// while the table holds the maximum of them.
static void s_MakeRoom(Auth_Client* client) {
  for (;;) {
    int count = 0;
    Auth_ClientKey* oldest = nullptr;
    for (LinkedListNode* n = client->keys.first; n; n = n->next) {
      Auth_ClientKey* e = static_cast<Auth_ClientKey*>(n->item);
      if (s_IsProtected(client, e)) continue;
      if (!oldest) oldest = e;
      count++;
    }
    if (count < Auth_Client_LOOKUP_ENTRIES_MAX || !oldest) return;
    OLOG_INF(TAG, "Key table full: dropping %s from memory", oldest->id.text);
    LinkedList_Remove(&client->keys, oldest);
    Auth_ClientKey_DisposePtr(&oldest);
  }
}

int Auth_Client_AddKey(const char* id, int flag, Auth_ClientKey** out) {
  if (out) *out = nullptr;
  Auth_Client* client = g_AuthClient;
  if (!client) {
    OLOG_ERR(TAG, "Auth client unavailable — cannot add key \"%s\"", id ? id : "");
    return -1;
  }
  uuid u;
  if (!id || uuid_Parse(&u, id) != 0) return -2;
  Auth_ClientKey* entry = s_Find(client, &u);
  if (entry) {
    s_Reload(entry);
  } else {
    s_MakeRoom(client);
    if (Auth_ClientKey_InitializePtr(client, u.text, flag, &entry) != 0) return -2;
    if (LinkedList_AddLast(&client->keys, entry) != 0) {
      Auth_ClientKey_DisposePtr(&entry);
      return -2;
    }
  }
  if (out) *out = entry;
  return 0;
}

int Auth_Client_GetKey(const char* id, Auth_ClientKey** out) {
  if (out) *out = nullptr;
  Auth_Client* client = g_AuthClient;
  if (!client) {
    OLOG_ERR(TAG, "Auth client unavailable — cannot look up key \"%s\"", id ? id : "");
    return -1;
  }
  uuid u;
  if (!id || uuid_Parse(&u, id) != 0) return 1;
  Auth_ClientKey* entry = s_Find(client, &u);
  if (!entry) return 1;
  if (out) *out = entry;
  return 0;
}

ComKey* Auth_Client_AddAndUnlockKey(const char* id, int flag) {
  Auth_ClientKey* entry = nullptr;
  if (Auth_Client_AddKey(id, flag, &entry) != 0 || !entry || !entry->privateKey) return nullptr;
  if (!ComPrivateKey_IsValid(entry->privateKey)) return nullptr;
  return ComPrivateKey_SoftUnlock(entry->privateKey);
}

int Auth_Client_CertificateKey(const char* id, ComKey** key) {
  *key = nullptr;
  Auth_ClientKey* entry = nullptr;
  if (Auth_Client_AddKey(id, 0, &entry) != 0 || !entry || !entry->cert) return 1;
  *key = entry->cert->key;
  return 0;
}

ComKey* Auth_Client_UnlockedKey(const char* id) { return Auth_Client_AddAndUnlockKey(id, 0); }

void Auth_Client_RemoveKey(const char* id) {
  Auth_Client* client = g_AuthClient;
  uuid u;
  if (!client || !id || uuid_Parse(&u, id) != 0) return;
  Auth_ClientKey* entry = s_Find(client, &u);
  if (!entry) return;
  LinkedList_Remove(&client->keys, entry);
  int rc = Auth_ClientKey_Delete(entry);
  if (rc != 0) OLOG_WRN(TAG, "Auth_ClientKey_Delete(%s): %i", entry->id.text, rc);
  Auth_ClientKey_DisposePtr(&entry);
}

// ---- the answers ----

int Auth_Client_ParsePubKey(const uint8_t* body, size_t length, int8_t* code, ComPublicKey* cert) {
  if (code) *code = 0;
  if (!body || length < 2 || body[0] != 1) return -1;
  int8_t c = (int8_t)body[1];
  if (code) *code = c;
  if (c != 0) return 1;
  size_t n = length - 2;
  return ComPublicKey_FromBytes(cert, body + 2, &n) > 0 ? 0 : -1;
}

int Auth_Client_ParseGetKey(const uint8_t* body, size_t length, int8_t* code, ComPublicKey* cert) {
  if (code) *code = 0;
  if (!body || length < 1) return -2;
  uint8_t version = body[0];
  if (version != 1 && version != 2) return -1;
  if (length < 2) return -2;
  int8_t c = (int8_t)body[1];
  if (code) *code = c;
  if (c != 0) return 1;
  size_t at = 2;
  bool hasPrivate = true, hasCert = true;
  if (version == 2) {
    if (at >= length) return -2;
    hasPrivate = body[at++] != 0;
  }
  if (hasPrivate) {
    // Never taken from the server: read past and wiped.
    ComPrivateKey* discard = static_cast<ComPrivateKey*>(WAllocator_Calloc(sizeof(ComPrivateKey)));
    if (!discard) return -2;
    ComPrivateKey_Initialize(discard, nullptr, 0);
    size_t n = length - at;
    int used = ComPrivateKey_FromBytes(discard, body + at, &n);
    ComPrivateKey_Dispose(discard);
    WAllocator_Free(discard);
    if (used <= 0) return -2;
    at += (size_t)used;
  }
  if (version == 2) {
    if (at >= length) return -2;
    hasCert = body[at++] != 0;
    if (!hasCert) return 1;
  }
  size_t n = length - at;
  return ComPublicKey_FromBytes(cert, body + at, &n) > 0 ? 0 : -2;
}

static const uint8_t* s_Body(ComMessage* m, size_t* n) {
  *n = m->body.unread;
  return Buffer_GetReadPtr(&m->body);
}

// The master certificate, or NULL after the log line the caller names.
static ComPublicKey* s_Master(int* result) {
  uint8_t id[16];
  char text[37];
  ComPublicKey_GetMasterUUID(id);
  uuid_ToString(id, text);
  ComPublicKey* master = nullptr;
  *result = ComPublicKey_InitializePtr(text, 0, &master);
  if (*result == 1 && master && master->key) return master;
  ComPublicKey_DisposePtr(&master);
  return nullptr;
}

static void s_MasterText(char text[37]) {
  uint8_t id[16];
  ComPublicKey_GetMasterUUID(id);
  uuid_ToString(id, text);
}

static void s_ServerKeySaved(int rc) {
  if (rc == 0) {
    s_ServerKeyFailures = 0;
    s_ServerKeySkip = 0;
    return;
  }
  if (s_ServerKeyFailures < 16) s_ServerKeyFailures++;
  uint32_t skip = (1u << s_ServerKeyFailures) - 1u;
  s_ServerKeySkip = skip > 120 ? 120 : skip;
  OLOG_ERR(TAG, "ComPublicKey_Save: %i (failure %u in a row, skipping the next %u requests)", rc,
           (unsigned)s_ServerKeyFailures, (unsigned)s_ServerKeySkip);
}

int Auth_Client_PubKeyAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)user;
  (void)request;
  (void)now;
  if (event == ComMessage_Event_TIMEOUT) {
    if (g_AuthClient) g_AuthClient->unansweredPubKey++;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  size_t n = 0;
  const uint8_t* body = s_Body(reply, &n);
  ComPublicKey cert;
  ComPublicKey_Initialize(&cert, nullptr, 0);
  int8_t code = 0;
  int rc = Auth_Client_ParsePubKey(body, n, &code, &cert);
  if (rc == 1) {
    OLOG_WRN(TAG, "Auth server has no public key to offer (code=%i)", (int)code);
  } else if (rc < 0 && body && n >= 2 && body[0] == 1) {
    OLOG_WRN(TAG, "Refusing server key: the certificate record does not parse");
  } else if (rc == 0) {
    uuid server;
    if (uuid_Parse(&server, s_ServerIdText) != 0 || memcmp(server.bytes, cert.id.bytes, 16) != 0) {
      OLOG_WRN(TAG, "Refusing server key: id is %s, expected %s", cert.id.text, s_ServerIdText);
    } else {
      int result = 0;
      ComPublicKey* master = s_Master(&result);
      char masterText[37];
      s_MasterText(masterText);
      if (!master) {
        OLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — refusing server key", masterText, result);
      } else if (!cert.isSigned || s_SelfSigned(&cert)) {
        OLOG_WRN(TAG, "Refusing server key %s: not signed by the masterkey", cert.id.text);
      } else if (ComPublicKey_Verify(&cert, master->key) != 0) {
        OLOG_WRN(TAG, "Refusing server key %s: failed verification against the masterkey", cert.id.text);
      } else {
        s_ServerKeySaved(ComPublicKey_Save(&cert));
      }
      ComPublicKey_DisposePtr(&master);
    }
  }
  ComPublicKey_Dispose(&cert);
  return 0;
}

int Auth_Client_RequestServerKey(wComSession* session) {
  uuid server;
  if (uuid_Parse(&server, s_ServerIdText) != 0) return -1;
  if (!session || !s_IsId(&session->remote, &server)) return 1;
  if (s_ServerKeySkip > 0) {
    s_ServerKeySkip--;
    return 2;
  }
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_ServiceRequest, "PubKey", -1, &m) != 0 || !m)
    return -2;
  Buffer_AddUInt8(&m->body, 1);
  if (wComSession_SendMessage(session, m, 4000, 1, Auth_Client_PubKeyAnswer, &s_Detached) != 0) {
    wComSession_DestroyMessage(session, m);
    return -3;
  }
  return 0;
}

// Why the received copy may not replace the entry's certificate: the log line
// has been written; false when it may.
static bool s_Refused(Auth_ClientKey* entry, ComPublicKey* received) {
  Auth_Client* client = entry->owner;
  ComPublicKey* local = entry->cert && ComPublicKey_IsValid(entry->cert) ? entry->cert : nullptr;
  uuid device;
  bool deviceKnown = s_DeviceId(client, &device) == 0;
  if (local && local->keyType == ComKey_KeyType_Share && local->version >= 3 && local->isSigned && deviceKnown &&
      memcmp(local->signerId.bytes, device.bytes, 16) == 0) {
    OLOG_WRN(TAG, "GetKey: refusing to overwrite the device-signed Share cert %s with the auth server's copy",
             entry->id.text);
    return true;
  }
  if (local && local->isSigned && local->version == 3 && OwnerTrust_Key_IsOwnerType(local->keyType) &&
      !OwnerTrust_IsOwnerUuid(&entry->id) && !s_SameKey(local, received) &&
      OwnerTrust_Share_RecipientHasLiveGrant(&entry->id) == 1 && OwnerTrust_VerifyOwnerCert(local) == 0) {
    OLOG_WRN(TAG,
             "GetKey: refusing to overwrite the root-signed identity cert %s, which authorizes a live share, with a "
             "copy that carries a DIFFERENT key",
             entry->id.text);
    return true;
  }
  if (deviceKnown && memcmp(received->id.bytes, device.bytes, 16) == 0) {
    if (!received->isSigned || s_SelfSigned(received)) {
      OLOG_WRN(TAG, "GetKey: refusing own key %s — not masterkey-signed", entry->id.text);
      return true;
    }
    int result = 0;
    ComPublicKey* master = s_Master(&result);
    if (!master) {
      char masterText[37];
      s_MasterText(masterText);
      OLOG_ERR(TAG, "GetKey: master public key (%s) unavailable (%i) — refusing own key", masterText, result);
      return true;
    }
    int verified = ComPublicKey_Verify(received, master->key);
    ComPublicKey_DisposePtr(&master);
    if (verified != 0) {
      OLOG_WRN(TAG, "GetKey: refusing own key %s — signature does not verify against the baked root", entry->id.text);
      return true;
    }
    if (!local) {
      OLOG_WRN(TAG, "GetKey: refusing own key %s — no local key to compare against", entry->id.text);
      return true;
    }
    if (!s_SameKey(local, received)) {
      OLOG_WRN(TAG,
               "GetKey: REFUSING own key %s — the RSA material differs from the key on disk (key substitution, or a "
               "stale server copy)",
               entry->id.text);
      return true;
    }
  }
  if (s_IsId(&client->serverId, &received->id)) {
    OLOG_WRN(TAG, "GetKey: refusing to overwrite the pinned auth-server key %s via GetKey", entry->id.text);
    return true;
  }
  return false;
}

int Auth_ClientKey_GetKeyAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  Auth_ClientKey* entry = static_cast<Auth_ClientKey*>(user);
  if (!entry) return 0;
  if (event == ComMessage_Event_REMOVED) {
    entry->lastRequest = now;
    entry->state = 0;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  size_t n = 0;
  const uint8_t* body = s_Body(reply, &n);
  ComPublicKey received;
  ComPublicKey_Initialize(&received, nullptr, 0);
  int8_t code = 0;
  int rc = Auth_Client_ParseGetKey(body, n, &code, &received);
  if (rc == -1) {
    OLOG_ERR(TAG, "Received unknown response version! > %u", body && n ? (unsigned)body[0] : 0u);
  } else if (rc == -2) {
    OLOG_WRN(TAG, "GetKey: the answer for %s does not parse — discarding", entry->id.text);
  } else if (rc == 0) {
    uint8_t localHash[16], receivedHash[16];
    if (memcmp(received.id.bytes, entry->id.bytes, 16) != 0) {
      OLOG_WRN(TAG, "GetKey: received public key id %s != requested %s — discarding", received.id.text,
               entry->id.text);
    } else if (entry->cert && ComPublicKey_IsValid(entry->cert) && ComPublicKey_GetHash(entry->cert, localHash) == 0 &&
               ComPublicKey_GetHash(&received, receivedHash) == 0 && memcmp(localHash, receivedHash, 16) == 0) {
      // unchanged
    } else if (!s_Refused(entry, &received)) {
      int saved = ComPublicKey_Save(&received);
      if (saved == 0) {
        entry->saveFailures = 0;
        s_ReloadCert(entry);
        if (g_Auth_Client_CertSaved) g_Auth_Client_CertSaved(&entry->id);
      } else {
        if (entry->saveFailures < 255) entry->saveFailures++;
        OLOG_WRN(TAG, "ComPublicKey_Save: %i (failure %u in a row for %s)", saved, (unsigned)entry->saveFailures,
                 entry->id.text);
      }
    }
  }
  ComPublicKey_Dispose(&received);
  return 0;
}

void Auth_ClientKey_Work(Auth_ClientKey* entry, uint64_t now) {
  if (!entry || !entry->owner) return;
  wComSession* encrypted = entry->owner->encrypted;
  if (entry->state == 1) {
    if (!encrypted || now >= entry->lastRequest + s_PendingMs) entry->state = 0;
    return;
  }
  uint32_t shift = entry->saveFailures > 6 ? 6 : entry->saveFailures;
  uint64_t wait = entry->retryInterval << shift;
  if (entry->saveFailures && wait > s_RetryMaxMs) wait = s_RetryMaxMs;
  if (!encrypted || now < entry->lastRequest + wait) return;
  entry->lastRequest = now;
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(encrypted, nullptr, ComMessage_Type_Request, "GetKey", -1, &m) != 0 || !m) return;
  ComPublicKey* cert = entry->cert && ComPublicKey_IsValid(entry->cert) ? entry->cert : nullptr;
  bool hasPrivate = entry->privateKey && ComPrivateKey_IsValid(entry->privateKey);
  uint8_t what = cert ? (hasPrivate ? 1 : 2) : 0;
  Buffer_AddUInt8(&m->body, 2);
  Buffer_AddBuffer(&m->body, entry->id.bytes, 16);
  Buffer_AddUInt8(&m->body, what);
  if (what) {
    Buffer_AddUInt8(&m->body, cert->isSigned ? 1 : 0);
    Buffer_AddUInt8(&m->body, s_SelfSigned(cert) ? 1 : 0);
    uint8_t hash[16];
    if (what == 1) {
      ComPrivateKey_GetHash(entry->privateKey, hash);
      Buffer_AddBuffer(&m->body, hash, 16);
    }
    ComPublicKey_GetHash(cert, hash);
    Buffer_AddBuffer(&m->body, hash, 16);
  }
  if (wComSession_SendMessage(encrypted, m, 4000, 4, Auth_ClientKey_GetKeyAnswer, entry) != 0) {
    wComSession_DestroyMessage(encrypted, m);
    return;
  }
  entry->state = 1;
}

// ---- the auth session ----

static int s_SetPublicKeyAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)reply;
  (void)now;
  // The server holds the device certificate now: ask for encryption again on
  // this session rather than waiting for it to be reopened.
  Auth_Client* client = static_cast<Auth_Client*>(user);
  if (event != ComMessage_Event_CONFIRMED || !client || client->disposing) return 0;
  wComSession* s = s_Session(client);
  if (s) wComSession_Encrypt(s);
  return 0;
}

static void s_UploadDeviceKey(Auth_Client* client, wComSession* session) {
  uuid device;
  bool known = s_DeviceId(client, &device) == 0;
  OLOG_WRN(TAG, "Remote auth server wants this device public key. (%s)", known ? device.text : "");
  Auth_ClientKey* entry = nullptr;
  if (known) Auth_Client_AddKey(device.text, 0, &entry);
  if (!client->network || !entry || !entry->cert || !ComPublicKey_IsValid(entry->cert)) {
    OLOG_WRN(TAG, "Warning! Remote auth server wants this device public key, but we do not have it!");
    return;
  }
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Ack, "SetPublicKey", -1, &m) != 0 || !m) return;
  Buffer_AddUInt8(&m->body, 3);
  if (ComPublicKey_ToBuffer(entry->cert, &m->body, nullptr) != 0 ||
      wComSession_SendMessage(session, m, 4000, 4, s_SetPublicKeyAnswer, client) != 0) {
    wComSession_DestroyMessage(session, m);
    return;
  }
  client->nextTick = SystemMonotonicMS(nullptr) + s_UploadDelayMs;
}

// Pending "GetKey" requests lose their entries' callbacks: once the encrypted
// child is gone, no answer may reach them unsealed. The entries ask again.
static void s_DropPending(Auth_Client* client) {
  wComSession* s = s_Session(client);
  if (!s || !s->device) return;
  uint64_t now = SystemMonotonicMS(nullptr);
  for (LinkedListNode* n = client->keys.first; n; n = n->next) {
    Auth_ClientKey* e = static_cast<Auth_ClientKey*>(n->item);
    wComDevice_RemoveCallbacks(s->device, e);
    if (e->state == 1) e->lastRequest = now;
    e->state = 0;
  }
}

static int s_SessionEvent(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  Auth_Client* client = static_cast<Auth_Client*>(record->context);
  if (!client) return 0;
  switch (event) {
    case wComSessionEvent_Encrypted:
      client->encrypted = static_cast<wComSession*>(parameter);
      break;
    case wComSessionEvent_KeyExchangeFailed:
    case wComSessionEvent_ChildExpired:
      s_DropPending(client);
      client->encrypted = nullptr;
      break;
    case wComSessionEvent_KeyExchangeDeclined:
      if (s_Session(client)) s_UploadDeviceKey(client, s_Session(client));
      break;
    case wComSessionEvent_Disposing: {
      wComSession* s = s_Session(client);
      // Messages queued on the session's device must not call back into records
      // that outlive the session's pointer.
      if (s && s->device) wComDevice_RemoveCallbacks(s->device, client);
      s_DropPending(client);
      EventHooks_Unhook(hooks, record);
      client->hook = nullptr;
      client->encrypted = nullptr;
      client->session = nullptr;
      break;
    }
    default:
      break;
  }
  return 0;
}

int Auth_Client_HasEncryptedSession(Auth_Client* client) {
  wComSession* s = s_Session(client);
  return client && client->encrypted && s && s->encryption == wComSession_Encryption_Negotiated ? 1 : 0;
}

static void s_Link(Auth_Client* client) {
  const Auth_ClientLink* link = client->link;
  if (!link) return;
  if (!client->network && link->NewNetwork) {
    CloudClientNetwork* network = nullptr;
    if (link->NewNetwork(nullptr, &client->networkId, &network) == 0) client->network = network;
  }
  if (!client->network || client->session || !link->OpenSession) return;
  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Auth", false);
  CloudClientSession* session = nullptr;
  if (link->OpenSession(client->network, &function, &channel, &client->serverId, &session) != 0 || !session ||
      !session->session)
    return;
  client->session = session;
  client->hook = EventHooks_Hook(&session->session->hooks, client, s_SessionEvent);
  wComSession_Encrypt(session->session);
}

static void s_Health(Auth_Client* client, uint64_t now) {
  if (Auth_Client_HasEncryptedSession(client)) {
    client->unhealthySince = 0;
    client->nextWarning = 0;
    client->warned = 0;
    client->unansweredPubKey = 0;
    return;
  }
  if (!client->unhealthySince) {
    client->unhealthySince = now ? now : 1;
    client->nextWarning = now + s_FirstWarningMs;
    return;
  }
  if (now < client->nextWarning) return;
  const char* reason = !client->network                ? "no cloud network could be opened"
                       : !client->session              ? "no session to the server could be opened"
                       : client->unansweredPubKey > 0  ? "the server does not answer (its PubKey requests time out)"
                                                       : "the session never became encrypted";
  OLOG_ERR(TAG,
           "No encrypted session to the auth server %s on network %s for %llu s: %s (%u unanswered PubKey requests). "
           "Keys this device does not hold cannot be fetched, so encryption to other services (kite, ...) will not "
           "start. Check Auth_Client_CONFIG_SERVERID and Auth_Client_CONFIG_NETWORK in config.h and that the server "
           "is reachable.",
           s_ServerIdText, s_NetworkText, (unsigned long long)((now - client->unhealthySince) / 1000), reason,
           (unsigned)client->unansweredPubKey);
  client->warned = 1;
  client->nextWarning = now + s_WarningEveryMs;
}

void Auth_Client_Step(Auth_Client* client, uint64_t now) {
  if (!client || client->disposing) return;
  if (now >= client->nextTick) {
    client->nextTick = now + s_TickMs;
    s_Link(client);
  }
  s_Health(client, now);
  for (LinkedListNode* n = client->keys.first; n; n = n->next)
    Auth_ClientKey_Work(static_cast<Auth_ClientKey*>(n->item), now);
}

void Auth_Client_Work(StateMachineTask* task, uint64_t now) {
  if (task) Auth_Client_Step(static_cast<Auth_Client*>(task->owner), now);
}

// ---- life cycle ----

int Auth_Client_Initialize(Auth_Client* client) {
  if (!client) return -1;
  uint8_t heap = client->isHeap;
  memset(client, 0, sizeof(*client));
  // The sessions find keys through g_AuthClient's table from now on.
  g_wComSessionKeyHooks.CertificateKey = Auth_Client_CertificateKey;
  g_wComSessionKeyHooks.UnlockedKey = Auth_Client_UnlockedKey;
  g_wComSessionKeyHooks.RequestServerKey = Auth_Client_RequestServerKey;
  client->isHeap = heap;
  LinkedList_Initialize(&client->keys);
  LinkedList_Initialize(&client->mails);
  if (Folder_CreateRecursive(SystemRoot_Path(COMPUBLICKEY_CERTS_FOLDER)) < 0) return -1;
  uuid u;
  if (uuid_Parse(&u, s_ServerIdText) != 0) {
    OLOG_ERR(TAG, "Auth_Client: failed to parse CONFIG_SERVERID \"%s\" (must be a bare uuid)", s_ServerIdText);
    return -2;
  }
  ComValue_SetUUID(&client->serverId, u.bytes);
  if (uuid_Parse(&u, s_NetworkText) != 0) {
    OLOG_ERR(TAG, "Auth_Client: failed to parse CONFIG_NETWORK \"%s\" (must be a bare uuid)", s_NetworkText);
    return -3;
  }
  ComValue_SetUUID(&client->networkId, u.bytes);
  client->task = StateMachineWorker_CreateTask(client, Auth_Client_Work, "Auth_Client", nullptr);
  if (!client->task) OLOG_ERR(TAG, "StateMachineWorker_CreateTask failed — the auth client will not work");
  return 0;
}

int Auth_Client_InitializePtr(Auth_Client** out) {
  if (!out) return -2;
  *out = nullptr;
  Auth_Client* client = static_cast<Auth_Client*>(WAllocator_Calloc(sizeof(Auth_Client)));
  if (!client) return -1;
  client->isHeap = 1;
  if (Auth_Client_Initialize(client) != 0) {
    WAllocator_Free(client);
    return -2;
  }
  *out = client;
  return 0;
}

static void s_FreeMail(Auth_ClientMail* job) {
  if (!job) return;
  if (job->client) LinkedList_Remove(&job->client->mails, job);
  WAllocator_Free(job->mail);
  WAllocator_Free(job->subject);
  WAllocator_Free(job->text);
  WAllocator_Free(job);
}

void Auth_Client_Dispose(Auth_Client* client) {
  if (!client) return;
  client->disposing = 1;
  while (client->mails.first) {
    Auth_ClientMail* job = static_cast<Auth_ClientMail*>(client->mails.first->item);
    Scheduler_Remove(job);
    s_FreeMail(job);
  }
  while (client->keys.first) {
    Auth_ClientKey* e = static_cast<Auth_ClientKey*>(LinkedList_RemoveFirst(&client->keys));
    Auth_ClientKey_DisposePtr(&e);
  }
  wComSession* s = s_Session(client);
  if (s) {
    if (client->hook) EventHooks_Unhook(&s->hooks, client->hook);
    client->hook = nullptr;
    wComSession_RemoveCallbacks(s, client);
  }
  client->encrypted = nullptr;
  if (client->session && client->link && client->link->CloseSession)
    client->link->CloseSession(client->network, client->session);
  client->session = nullptr;
  if (client->network && client->link && client->link->RemoveNetwork) client->link->RemoveNetwork(nullptr, &client->network);
  client->network = nullptr;
  if (client->task) StateMachineWorker_DeleteTask(client->task);
  client->task = nullptr;
  LinkedList_Dispose(&client->keys);
  LinkedList_Dispose(&client->mails);
}

void Auth_Client_DisposePtr(Auth_Client** client) {
  if (!client || !*client) return;
  Auth_Client_Dispose(*client);
  if ((*client)->isHeap) WAllocator_Free(*client);
  *client = nullptr;
}

void Auth_Client_DisposeGlobal(void) { Auth_Client_DisposePtr(&g_AuthClient); }

// ---- mail and notifications ----

static char* s_Copy(const char* text) {
  const char* t = text ? text : "";
  size_t n = strlen(t) + 1;
  char* copy = static_cast<char*>(WAllocator_Alloc(n));
  if (copy) memcpy(copy, t, n);
  return copy;
}

static void s_MailRun(void* user, uint64_t now, uint64_t wall, uint64_t next) {
  (void)now;
  (void)wall;
  (void)next;
  Auth_ClientMail* job = static_cast<Auth_ClientMail*>(user);
  Auth_Client* client = job->client;
  job->checks++;
  wComSession* s = s_Session(client);
  if (s && Auth_Client_HasEncryptedSession(client)) {
    ComMessage* m = nullptr;
    if (wComSession_CreateMessage(s, nullptr, ComMessage_Type_Request, "SendMail", -1, &m) == 0 && m) {
      Buffer_AddUInt8(&m->body, 1);
      Buffer_AddString(&m->body, job->mail);
      Buffer_AddString(&m->body, job->subject);
      Buffer_AddString(&m->body, job->text);
      int rc = wComSession_SendMessage(s, m, 4000, 1, nullptr, nullptr);
      if (rc != 0) {
        OLOG_ERR(TAG, "SendMail: wComSession_SendMessage: %i — mail to %s dropped", rc, job->mail);
        wComSession_DestroyMessage(s, m);
      }
    } else {
      OLOG_ERR(TAG, "SendMail: the message could not be created — mail to %s dropped", job->mail);
    }
    s_FreeMail(job);
    return;
  }
  if (job->checks > s_MailChecks) {
    OLOG_ERR(TAG, "SendMail: auth session not online after 60s, dropping mail to %s", job->mail);
    s_FreeMail(job);
    return;
  }
  if (!Scheduler_New(job, s_MailRun, 1000, 0)) {
    OLOG_ERR(TAG, "SendMail: Scheduler_New failed — mail to %s dropped", job->mail);
    s_FreeMail(job);
  }
}

int Auth_Client_SendMail(Auth_Client* client, const char* mail, const char* subject, const char* text) {
  if (!client || !client->network) return -1;
  if (!client->session) return -2;
  Auth_ClientMail* job = static_cast<Auth_ClientMail*>(WAllocator_Calloc(sizeof(Auth_ClientMail)));
  if (!job) return -3;
  job->mail = s_Copy(mail);
  job->subject = s_Copy(subject);
  job->text = s_Copy(text);
  if (!job->mail || !job->subject || !job->text) {
    s_FreeMail(job);
    return -4;
  }
  if (LinkedList_AddLast(&client->mails, job) != 0) {
    s_FreeMail(job);
    return -3;
  }
  job->client = client;
  if (!Scheduler_New(job, s_MailRun, 1000, 0)) {
    s_FreeMail(job);
    return -5;
  }
  return 0;
}

static int s_NotificationAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)user;
  (void)request;
  (void)now;
  if (event == ComMessage_Event_RESPONSE && reply) {
    size_t n = 0;
    const uint8_t* body = s_Body(reply, &n);
    if (body && n >= 2 && body[1] != 0) OLOG_ERR(TAG, "SendNotification: server returned error (code=%i)", (int)body[1]);
  } else if (event == ComMessage_Event_TIMEOUT) {
    OLOG_WRN(TAG, "SendNotification: no server response (timeout) — message did not reach/complete at the server");
  } else if (event == ComMessage_Event_ERROR) {
    OLOG_ERR(TAG, "SendNotification: transport error sending to server");
  }
  return 0;
}

static int s_Notify(Auth_Client* client, int version, const uint8_t recipient[16], const char* title, const char* text,
                    const char* const* strings, int count) {
  if (!client || !client->network) return -1;
  wComSession* s = s_Session(client);
  if (!s) return -2;
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(s, nullptr, ComMessage_Type_Request, "SendNotification", -1, &m) != 0 || !m) return -3;
  uint8_t none[16] = {};
  Buffer_AddUInt8(&m->body, (uint8_t)version);
  Buffer_AddBuffer(&m->body, recipient ? recipient : none, 16);
  Buffer_AddString(&m->body, title ? title : "");
  Buffer_AddString(&m->body, text ? text : "");
  if (version == 2) {
    int n = !strings || count < 0 ? 0 : count > 255 ? 255 : count;
    Buffer_AddUInt8(&m->body, (uint8_t)n);
    for (int i = 0; i < n; i++) Buffer_AddString(&m->body, strings[i] ? strings[i] : "");
  }
  if (wComSession_SendMessage(s, m, 4000, 1, s_NotificationAnswer, &s_Detached) != 0) {
    wComSession_DestroyMessage(s, m);
    return -4;
  }
  return 0;
}

int Auth_Client_SendNotificationEx(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                   const char* text, const char* const* strings, int count) {
  return s_Notify(client, 2, recipient, title, text, strings, count);
}

int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                 const char* text) {
  return s_Notify(client, 1, recipient, title, text, nullptr, 0);
}
