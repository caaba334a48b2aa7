// The local cloud's auth server: its certificate, the key store and the
// mail and notification records.
#include "CloudAuth.h"

#include <fcntl.h>
#include <jansson.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "CloudKeys.h"
#include "CloudPeer.h"
#include "EventHooks.h"
#include "JSON/JSON.h"
#include "WAllocator.h"
#include "uuid.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

static constexpr uint64_t s_AnswerTimeoutMs = 4000;

// ---- parsers ----

int CloudAuth_ParseGetKey(Buffer* body, CloudGetKeyRequest* out) {
  memset(out, 0, sizeof(*out));
  uint8_t version = 0;
  if (Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 2) return -1;
  if (Buffer_ReadBuffer(body, out->id, 16) != 16 || Buffer_ReadUInt8(body, &out->what) != 0) return -2;
  if (out->what == 0) return 0;
  if (out->what > 2) return -1;
  if (Buffer_ReadUInt8(body, &out->isSigned) != 0 || Buffer_ReadUInt8(body, &out->selfSigned) != 0) return -2;
  if (out->what == 1 && Buffer_ReadBuffer(body, out->privateHash, 16) != 16) return -2;
  return Buffer_ReadBuffer(body, out->certHash, 16) == 16 ? 0 : -2;
}

static int s_ReadText(Buffer* body, const char** out) {
  char* text = nullptr;
  if (Buffer_ReadString(body, &text) != 0 || !text) return -2;
  *out = text;
  return 0;
}

int CloudAuth_ParseMail(Buffer* body, CloudMail* out) {
  memset(out, 0, sizeof(*out));
  uint8_t version = 0;
  if (Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 1) return -1;
  if (s_ReadText(body, &out->to) != 0 || s_ReadText(body, &out->subject) != 0) return -2;
  return s_ReadText(body, &out->text);
}

int CloudAuth_ParseNotification(Buffer* body, CloudNotification* out) {
  memset(out, 0, sizeof(*out));
  if (Buffer_ReadUInt8(body, &out->version) != 0) return -2;
  if (out->version != 1 && out->version != 2) return -1;
  if (Buffer_ReadBuffer(body, out->recipient, 16) != 16) return -2;
  if (s_ReadText(body, &out->title) != 0 || s_ReadText(body, &out->text) != 0) return -2;
  if (out->version == 1) return 0;
  uint8_t n = 0;
  if (Buffer_ReadUInt8(body, &n) != 0) return -2;
  for (uint32_t i = 0; i < n; i++) {
    if (s_ReadText(body, &out->strings[i]) != 0) return -2;
    out->count = i + 1;
  }
  return 0;
}

int CloudAuth_ParseSetPublicKey(Buffer* body, ComPublicKey** out) {
  *out = nullptr;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 3) return -1;
  ComPublicKey* cert = nullptr;
  if (ComPublicKey_InitializePtr(nullptr, 0, &cert) != 0) return -3;
  if (ComPublicKey_FromBuffer(cert, body) != 0 || !ComPublicKey_IsValid(cert)) {
    ComPublicKey_DisposePtr(&cert);
    return -2;
  }
  *out = cert;
  return 0;
}

// ---- the key store ----

static int s_Store(CloudAuth* auth, ComPublicKey* cert);

// Held in memory, else a certificate file of an earlier run (the key folder's root).
static ComPublicKey* s_FindCert(CloudAuth* auth, const uint8_t id[16]) {
  if (memcmp(auth->cert.id.bytes, id, 16) == 0) return &auth->cert;
  for (LinkedListNode* n = auth->certs.first; n; n = n->next) {
    ComPublicKey* c = static_cast<ComPublicKey*>(n->item);
    if (memcmp(c->id.bytes, id, 16) == 0) return c;
  }
  uuid u;
  uuid_Set(&u, id);
  ComPublicKey* stored = nullptr;
  if (ComPublicKey_InitializePtr(u.text, 0, &stored) != 1 || !stored || !ComPublicKey_IsValid(stored) ||
      s_Store(auth, stored) != 0) {
    if (stored) ComPublicKey_DisposePtr(&stored);
    return nullptr;
  }
  return stored;
}

// Replaces a held certificate of the same id, else appends; its file is
// written, so that the session layer checks the holder's signatures: 0; -1 full.
static int s_Store(CloudAuth* auth, ComPublicKey* cert) {
  bool replaced = false;
  for (LinkedListNode* n = auth->certs.first; n; n = n->next) {
    ComPublicKey* old = static_cast<ComPublicKey*>(n->item);
    if (old == cert) return 0;
    if (memcmp(old->id.bytes, cert->id.bytes, 16) != 0) continue;
    n->item = cert;
    ComPublicKey_DisposePtr(&old);
    replaced = true;
    break;
  }
  if (!replaced && (auth->certs.count >= (int)CloudAuth_MAX_CERTS || LinkedList_AddLast(&auth->certs, cert) != 0))
    return -1;
  if (CloudKeys_AddKnownCert(cert) != 0)
    fprintf(stderr, "ovex-cloud: the certificate file of %s cannot be written: its signatures are not checked\n",
            cert->id.text);
  return 0;
}

int CloudAuth_AddCert(CloudAuth* auth, ComPublicKey* cert) { return s_Store(auth, cert); }

// ---- answers ----

static void s_Print(const char* kind, json_t* record) {
  char* text = record ? json_dumps(record, JSON_COMPACT) : nullptr;
  printf("%s %s\n", kind, text ? text : "{\"error\":\"a text is not UTF-8\"}");
  fflush(stdout);
  JSON_FreeText(text);
}

static int s_Answer(CloudAuth* auth, ComMessage* request, const Buffer* body) {
  ComMessage* answer = nullptr;
  if (wComSession_CreateResponseMessage(auth->session, -1, request, &answer) != 0 || !answer) return -1;
  if (Buffer_AddBuffer(&answer->body, body->data, body->length) != 0 ||
      wComSession_SendMessage(auth->session, answer, s_AnswerTimeoutMs, 1, nullptr, nullptr) != 0) {
    wComSession_DestroyMessage(auth->session, answer);
    return -1;
  }
  return 0;
}

int CloudAuth_ParseGetPublicKey(Buffer* body, uint8_t id[16]) {
  uint8_t version = 0;
  if (!body || Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 1) return -1;
  return Buffer_ReadBuffer(body, id, 16) == 16 ? 0 : -2;
}

int CloudAuth_GetPublicKeyAnswer(CloudAuth* auth, const uint8_t id[16], Buffer* out) {
  ComPublicKey* cert = s_FindCert(auth, id);
  uint8_t mode = auth->getPublicKeyMode;
  Buffer_AddUInt8(out, mode == CloudAuth_GetPublicKey_Version ? 2 : 1);
  if (!cert) {
    Buffer_AddInt8(out, 1);
    return 1;
  }
  Buffer_AddInt8(out, mode == CloudAuth_GetPublicKey_Result ? 5 : 0);
  if (mode == CloudAuth_GetPublicKey_Oversize) {
    for (int i = 0; i < 1025; i++) Buffer_AddUInt8(out, 0x5a);
  } else {
    ComPublicKey_ToBuffer(cert, out, nullptr);
  }
  return 0;
}

static void s_GetPublicKey(CloudAuth* auth, ComMessage* m) {
  uint8_t id[16];
  if (CloudAuth_ParseGetPublicKey(&m->body, id) != 0) return;
  Buffer body;
  Buffer_Allocate(&body, 64, 1);
  int found = CloudAuth_GetPublicKeyAnswer(auth, id, &body);
  s_Answer(auth, m, &body);
  Buffer_Free(&body);
  uuid u;
  uuid_Set(&u, id);
  json_t* record = json_pack("{s:s,s:s,s:i,s:b}", "from", ComValue_ToString_ex(&m->src), "id", u.text, "code", found,
                             "encrypted", m->cryptography.AES_Decrypted ? 1 : 0);
  s_Print("getpublickey", record);
  json_decref(record);
}

static void s_GetKey(CloudAuth* auth, ComMessage* m) {
  CloudGetKeyRequest request;
  if (CloudAuth_ParseGetKey(&m->body, &request) != 0) return;
  ComPublicKey* cert = s_FindCert(auth, request.id);
  uint8_t hash[16];
  bool same = cert && request.what != 0 && ComPublicKey_GetHash(cert, hash) == 0 && memcmp(hash, request.certHash, 16) == 0;
  Buffer body;
  Buffer_Allocate(&body, 64, 1);
  Buffer_AddUInt8(&body, 2);
  if (cert && !same) {
    Buffer_AddInt8(&body, 0);
    Buffer_AddUInt8(&body, 0);  // never a private key
    Buffer_AddUInt8(&body, 1);
    ComPublicKey_ToBuffer(cert, &body, nullptr);
  } else {
    Buffer_AddInt8(&body, 1);
  }
  s_Answer(auth, m, &body);
  Buffer_Free(&body);
  uuid id;
  uuid_Set(&id, request.id);
  json_t* record = json_pack("{s:s,s:s,s:i,s:b}", "from", ComValue_ToString_ex(&m->src), "id", id.text, "code",
                             cert && !same ? 0 : 1, "encrypted", m->cryptography.AES_Decrypted ? 1 : 0);
  s_Print("getkey", record);
  json_decref(record);
}

// 1 when both certificates hold the same public key.
static int s_SameKey(const ComPublicKey* a, const ComPublicKey* b) {
  uint8_t x[COMPUBLICKEY_RECORD_MAX], y[COMPUBLICKEY_RECORD_MAX];
  size_t lx = 0, ly = 0;
  return a->key && b->key && ComKey_ToBytes(a->key, 1, x, sizeof x, &lx) == 0 &&
         ComKey_ToBytes(b->key, 1, y, sizeof y, &ly) == 0 && lx == ly && memcmp(x, y, lx) == 0;
}

// An upload is a device's own device-type key: the source address is only what
// the sender wrote, so the first key of an id stays (a later upload must carry
// the same key), and no other key type is ever signed by the master key here.
static void s_SetPublicKey(CloudAuth* auth, ComMessage* m) {
  ComPublicKey* cert = nullptr;
  const char* result = "refused";
  uuid sender;
  if (CloudAuth_ParseSetPublicKey(&m->body, &cert) == 0) {
    ComPublicKey* held = nullptr;
    if (ComValue_ToUUID(&m->src, &sender) != 0 || memcmp(sender.bytes, cert->id.bytes, 16) != 0) {
      result = "refused: not the sender's id";
    } else if (memcmp(cert->id.bytes, auth->cert.id.bytes, 16) == 0) {
      result = "refused: the server's id";
    } else if (cert->keyType != ComKey_KeyType_Device) {
      result = "refused: not a device key";
    } else if ((held = s_FindCert(auth, cert->id.bytes)) != nullptr && !s_SameKey(held, cert)) {
      result = "refused: another key is held for this id";
    } else if (CloudKeys_SignByMaster(cert, auth->masterId, auth->masterKey) != 0) {
      result = "refused: signing failed";
    } else if (s_Store(auth, cert) != 0) {
      result = "refused: the store is full";
    } else {
      result = "stored";
    }
  }
  json_t* record = json_pack("{s:s,s:s,s:s}", "from", ComValue_ToString_ex(&m->src), "id",
                             cert ? cert->id.text : "", "result", result);
  s_Print("setpublickey", record);
  json_decref(record);
  if (cert && strcmp(result, "stored") != 0) ComPublicKey_DisposePtr(&cert);
}

static void s_AppendLine(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "ovex-cloud: cannot open the mail file %s\n", path);
    return;
  }
  size_t n = strlen(text);
  if (write(fd, text, n) != (ssize_t)n || write(fd, "\n", 1) != 1)
    fprintf(stderr, "ovex-cloud: short write to the mail file %s\n", path);
  close(fd);
}

static void s_SendMail(CloudAuth* auth, ComMessage* m) {
  CloudMail mail;
  if (CloudAuth_ParseMail(&m->body, &mail) != 0) return;
  auth->mails++;
  json_t* record = json_pack("{s:s,s:s,s:s,s:s}", "from", ComValue_ToString_ex(&m->src), "to", mail.to, "subject",
                             mail.subject, "text", mail.text);
  s_Print("mail", record);
  if (auth->mailPath) {
    char* text = json_dumps(record, JSON_COMPACT);
    if (text) s_AppendLine(auth->mailPath, text);
    JSON_FreeText(text);
  }
  json_decref(record);
  Buffer body;
  Buffer_Allocate(&body, 2, 0);
  Buffer_AddUInt8(&body, 1);
  Buffer_AddInt8(&body, 0);
  s_Answer(auth, m, &body);
  Buffer_Free(&body);
}

static void s_SendNotification(CloudAuth* auth, ComMessage* m) {
  CloudNotification* n = static_cast<CloudNotification*>(WAllocator_Calloc(sizeof(CloudNotification)));
  if (!n) return;
  if (CloudAuth_ParseNotification(&m->body, n) == 0) {
    auth->notifications++;
    uuid recipient;
    uuid_Set(&recipient, n->recipient);
    json_t* strings = json_array();
    for (uint32_t i = 0; i < n->count; i++) json_array_append_new(strings, json_string(n->strings[i]));
    json_t* record = json_pack("{s:s,s:s,s:s,s:s,s:o}", "from", ComValue_ToString_ex(&m->src), "to", recipient.text,
                               "title", n->title, "text", n->text, "strings", strings);
    s_Print("notification", record);
    if (auth->mailPath) {
      json_t* line = json_pack("{s:s,s:s,s:s}", "to", recipient.text, "title", n->title, "text", n->text);
      char* text = line ? json_dumps(line, JSON_COMPACT) : nullptr;
      if (text) s_AppendLine(auth->mailPath, text);
      JSON_FreeText(text);
      json_decref(line);
    }
    json_decref(record);
    Buffer body;
    Buffer_Allocate(&body, 2, 0);
    Buffer_AddUInt8(&body, n->version);
    Buffer_AddUInt8(&body, 0);
    s_Answer(auth, m, &body);
    Buffer_Free(&body);
  }
  WAllocator_Free(n);
}

static int s_Received(void* user, ComMessage* m, uint64_t now) {
  (void)now;
  CloudAuth* auth = static_cast<CloudAuth*>(user);
  if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "GetKey")) s_GetKey(auth, m);
  else if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "GetPublicKey")) s_GetPublicKey(auth, m);
  else if ((m->type == ComMessage_Type_Ack || m->type == ComMessage_Type_UnAck) &&
           CloudPeer_IsMethod(m, "SetPublicKey"))
    s_SetPublicKey(auth, m);
  else if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "SendMail")) s_SendMail(auth, m);
  else if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "SendNotification")) s_SendNotification(auth, m);
  return 1;
}

static int s_SessionEvent(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  (void)hooks;
  (void)record;
  if (event != wComSessionEvent_ChildRequested && event != wComSessionEvent_ChildEnded) return 0;
  wComSession* child = static_cast<wComSession*>(parameter);
  printf("%s %s", event == wComSessionEvent_ChildRequested ? "encrypt" : "release", ComValue_ToString_ex(&child->remote));
  printf(" child %s\n", ComValue_ToString_ex(&child->function));
  fflush(stdout);
  return 0;
}

int CloudAuth_Intercept(CloudAuth* auth, ComMessage* m, uint64_t now) {
  (void)now;
  if (m->type != ComMessage_Type_ServiceRequest || !CloudPeer_IsMethod(m, "PubKey")) return 0;
  if (ComValue_Compare(&m->dst, &auth->id) != 0) return 0;
  uint8_t* readAt = Buffer_GetReadPtr(&m->body);
  uint8_t version = 0;
  if (Buffer_ReadUInt8(&m->body, &version) != 0 || version != 1) return 1;
  if (readAt) Buffer_SetReadPtr(&m->body, readAt);
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(auth->device, -1, m, &answer) != 0 || !answer) return 1;
  answer->type = ComMessage_Type_ServiceResponse;
  Buffer_AddUInt8(&answer->body, 1);
  ComPublicKey* offered = auth->pubKeyMode == CloudAuth_PubKey_Normal ? &auth->cert : &auth->offered;
  if (auth->pubKeyMode == CloudAuth_PubKey_None || Buffer_AddInt8(&answer->body, 0) != 0 ||
      ComPublicKey_ToBuffer(offered, &answer->body, nullptr) != 0) {
    Buffer_Reset(&answer->body);
    Buffer_AddUInt8(&answer->body, 1);
    Buffer_AddInt8(&answer->body, 1);
  }
  if (wComDevice_SendMessage(auth->device, answer, 1000, 1) != 0) wComDevice_DestroyMessage(auth->device, answer);
  printf("pubkey %s", ComValue_ToString_ex(&m->src));
  printf(" mode %u\n", (unsigned)auth->pubKeyMode);
  fflush(stdout);
  return 1;
}

int CloudAuth_Initialize(CloudAuth* auth, wComTransport* transport, const ComValue* id, const ComValue* network,
                         ComKey* key, ComKey* masterKey, uint8_t pubKeyMode) {
  memset(auth, 0, sizeof(*auth));
  LinkedList_Initialize(&auth->certs);
  auth->id = *id;
  auth->network = *network;
  auth->key = key;
  auth->masterKey = masterKey;
  auth->pubKeyMode = pubKeyMode;
  ComPublicKey_GetMasterUUID(auth->masterId);
  uuid serverId;
  if (ComValue_ToUUID(id, &serverId) != 0) return -1;
  if (CloudKeys_MakeCert(key, serverId.bytes, ComKey_KeyType_Device, &auth->cert) != 0 ||
      CloudKeys_SignByMaster(&auth->cert, auth->masterId, masterKey) != 0)
    return -1;
  ComPublicKey_Initialize(&auth->offered, nullptr, 0);
  if (pubKeyMode == CloudAuth_PubKey_SelfSigned) {
    if (CloudKeys_MakeCert(key, serverId.bytes, ComKey_KeyType_Device, &auth->offered) != 0 ||
        ComPublicKey_Sign(&auth->offered, 0, serverId.bytes, key) != 0)
      return -1;
  } else if (pubKeyMode == CloudAuth_PubKey_WrongId) {
    uuid other;
    uuid_Generate(&other);
    if (CloudKeys_MakeCert(key, other.bytes, ComKey_KeyType_Device, &auth->offered) != 0 ||
        CloudKeys_SignByMaster(&auth->offered, auth->masterId, masterKey) != 0)
      return -1;
  }
  if (CloudKeys_SetOwnKey(serverId.bytes, key) != 0) return -1;
  if (wComTransport_CreateDevice(transport, id, network, &auth->device) != 0) return -2;
  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Auth", false);
  if (wComDevice_CreateSession(auth->device, nullptr, &function, &channel, nullptr, &auth->session) != 0) return -3;
  auth->session->handlers.user = auth;
  auth->session->handlers.MessageReceived = s_Received;
  auth->hook = EventHooks_Hook(&auth->session->hooks, auth, s_SessionEvent);
  return 0;
}

void CloudAuth_Dispose(CloudAuth* auth) {
  if (auth->session && auth->device) {
    if (auth->hook) EventHooks_Unhook(&auth->session->hooks, auth->hook);
    wComDevice_DestroySession(auth->device, auth->session);
  }
  auth->session = nullptr;
  auth->hook = nullptr;
  auth->device = nullptr;  // the transport frees it
  while (auth->certs.count > 0) {  // their files stay for the next run
    ComPublicKey* c = static_cast<ComPublicKey*>(LinkedList_RemoveFirst(&auth->certs));
    ComPublicKey_DisposePtr(&c);
  }
  LinkedList_Dispose(&auth->certs);
  ComPublicKey_Dispose(&auth->cert);
  ComPublicKey_Dispose(&auth->offered);
  uuid serverId;
  if (ComValue_ToUUID(&auth->id, &serverId) == 0) CloudKeys_SetOwnKey(serverId.bytes, nullptr);
}
