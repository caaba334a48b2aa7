// The session encryption layer: encrypted children, AES and RSA bodies,
// signatures, "Encrypt", "EncryptRelease" and "PubKey". It works inside the
// steps of wComSession.cpp (receiving, sending, work, disposal) through the
// functions of wComSessionCrypto.h.
#include "wCom/Communication/wComSessionCrypto.h"

#include <cstring>

#include "LogWindow.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/sha256.h"

static const char* const TAG = "wComSession";

static constexpr uint64_t s_ServiceAnswerTimeoutMs = 1000;

wComSessionKeyHooks g_wComSessionKeyHooks = {nullptr, nullptr, nullptr};

static int s_CertificateKey(const char* id, ComKey** key) {
  *key = nullptr;
  return g_wComSessionKeyHooks.CertificateKey ? g_wComSessionKeyHooks.CertificateKey(id, key) : 1;
}
static ComKey* s_UnlockedKey(const char* id) {
  return g_wComSessionKeyHooks.UnlockedKey ? g_wComSessionKeyHooks.UnlockedKey(id) : nullptr;
}

int wComSessionCrypto_Admit(wComSession* session, ComMessage* message, uint64_t now) {
  // Before any key work: an "Encrypt" binds its child to its source, which must
  // be a uuid; answered service requests must find room for their answer.
  if (message->type == ComMessage_Type_ServiceRequest && session->device) {
    bool encrypt = ComMessage_IsMethod(message, "Encrypt");
    if (encrypt && message->src.type != ComValue_Type_UUID) {
      uint32_t skipped = 0;
      if (LogWindow_Admit(&session->device->keyErrors, now, &skipped)) {
        char source[64];
        OLOG_WRN(TAG, "Refusing \"Encrypt\" from a source that is no uuid: %s (%u more in the last %u s)",
                 ComValue_ToPrintable(&message->src, source, sizeof source), (unsigned)skipped,
                 (unsigned)(LogWindow_MS / 1000));
      }
      return 0;
    }
    if ((encrypt || ComMessage_IsMethod(message, "PubKey")) && !wComDevice_AdmitServiceAnswer(session->device, message, now))
      return 0;
  }
  return 1;
}

// ---- session encryption ----
// Requesting side: state 1 wanted -> 2 "Encrypt" sent -> 3 encrypted through
// the negotiated child (answer 0); 1 -> 0 on a decline; back to 1 when the
// exchange fails or the child expires. Granting side: children in state 4
// under random functions, listed in encryptedChildren, 10 s without traffic.

static constexpr uint32_t s_IvSize = 16;
static constexpr uint32_t s_EmptyBodyFill = 15;

// AES body: [16-byte IV][AES-256-CBC ciphertext] under the child's key. 0 with
// *out a new decrypted copy; -4 not an encrypted child; -5 no IV; -6 refused.
static int s_DecryptAES(wComSession* session, ComMessage* message, ComMessage** out) {
  if (session->encryption != wComSession_Encryption_Child || !session->keyMade) return -4;
  const uint8_t* p = Buffer_GetReadPtr(&message->body);
  uint32_t n = message->body.unread;
  if (!p || n < s_IvSize) return -5;
  Tyv_AESKey key = session->aesKey;
  memcpy(key.iv, p, s_IvSize);
  size_t room = n;
  uint8_t* plain = static_cast<uint8_t*>(WAllocator_Alloc(room > 0 ? room : 1));
  if (!plain) {
    Memory_SetZero(&key, sizeof(key));
    return -6;
  }
  size_t plainSize = room;
  int rc = Tyv_AESEncryption_QuickDecrypt(&key, p + s_IvSize, n - s_IvSize, plain, &plainSize);
  Memory_SetZero(&key, sizeof(key));
  if (rc != 0) {
    OLOG_ERR(TAG, "Tyv_AESEncryption_QuickDecrypt(%i): %i", (int)(n - s_IvSize), rc);
    Memory_SetZero(plain, (uint32_t)room);
    WAllocator_Free(plain);
    return -6;
  }
  ComMessage* copy = nullptr;
  if (ComMessage_InitializePtr(message->type, (int32_t)(plainSize > 0 ? plainSize : 1), &copy) != 0) {
    Memory_SetZero(plain, (uint32_t)room);
    WAllocator_Free(plain);
    return -6;
  }
  ComMessage_Set(copy, message);
  copy->state = message->state;
  copy->time = message->time;
  Buffer_AddBuffer(&copy->body, plain, (uint32_t)plainSize);
  Memory_SetZero(plain, (uint32_t)room);
  WAllocator_Free(plain);
  copy->cryptography.AES_Decrypted = 1;
  copy->cryptography.AES_Encrypted = 0;
  *out = copy;
  return 0;
}

// Signed body: [16-byte signer id][size byte: 128, or 0 for 256][signature][rest].
// Owners are checked only against the key the owner record pins; everyone else
// against the key table's certificate. -1 drop (malformed prefix), else 0.
static int s_CheckSignature(ComMessage* message, bool isCopy) {
  Buffer* b = &message->body;
  const uint8_t* p = Buffer_GetReadPtr(b);
  uint32_t n = b->unread;
  if (!p || n < 16) {
    OLOG_ERR(TAG, "Failed to read signature id data from message!");
    return -1;
  }
  if (n < 17) {
    OLOG_ERR(TAG, "Failed to read signature size from message!");
    return -1;
  }
  uint32_t size = p[16] == 0 ? 256 : p[16];
  if (size != 128 && size != 256) {
    OLOG_ERR(TAG, "Invalid signature size: %i", (int)size);
    return -1;
  }
  if (n < 17 + size) {
    OLOG_ERR(TAG, "Failed to read signature from message!");
    return -1;
  }
  uuid signer;
  uuid_Set(&signer, p);
  const uint8_t* signature = p + 17;
  const uint8_t* rest = signature + size;
  uint32_t restLength = n - 17 - size;
  ComKey* key = OwnerTrust_GetPinnedSignerKey(&signer);
  bool pinned = key != nullptr;
  if (!key) {
    if (OwnerTrust_IsOwnerUuid(&signer)) {
      OLOG_ERR(TAG, "Owner %s has no pinned key — refusing to resolve the owner identity from certs/", signer.text);
    } else {
      if (s_CertificateKey(signer.text, &key) != 0) key = nullptr;
      if (!key) OLOG_ERR(TAG, "Failed to get rsaKey from ComPublicKey!");
    }
  }
  bool validated = false;
  if (key) {
    int rc = ComKey_VerifySignature(key, rest, restLength, signature, size);
    validated = rc == 0;
    if (!validated && pinned) OLOG_WRN(TAG, "Owner signature failed against the pinned key: %i", rc);
  }
  Buffer_ForwardRead(b, 17 + size);
  if (validated) {
    memcpy(message->signer, signer.bytes, 16);
    message->cryptography.RSA_Validated = 1;
  } else if (isCopy) {
    message->cryptography.RSA_Signed = 0;
  }
  return 0;
}

// The remaining body under the device's private key. 0 with *use the decrypted
// copy (an earlier copy is reused); -2 no key; -3 refused; -6 no memory.
// *keyRc gets ComKey_Decrypt's result when it failed, else stays 0.
static int s_DecryptRSA(wComSession* session, ComMessage* m, ComMessage** use, bool isCopy, int* keyRc) {
  const uint8_t* p = Buffer_GetReadPtr(&m->body);
  uint32_t n = m->body.unread;
  // One RSA block of a 1024- or 2048-bit key, or nothing to decrypt: refused
  // before the key is loaded, which costs milliseconds.
  if (!p || (n != 128 && n != 256)) return -3;
  uuid deviceId;
  if (!session->device || ComValue_ToUUID(&session->device->id, &deviceId) != 0) return -2;
  ComKey* key = s_UnlockedKey(deviceId.text);
  if (!key) return -2;
  if ((uint32_t)ComKey_ModulusBits(key) != n * 8) return -3;
  uint8_t plain[512];
  size_t size = sizeof(plain);
  int rc = ComKey_Decrypt(key, p, n, plain, &size);
  if (rc != 0) {
    *keyRc = rc;
    return -3;
  }
  ComMessage* copy = m;
  if (!isCopy) {
    copy = nullptr;
    if (ComMessage_InitializePtr(m->type, (int32_t)(size > 0 ? size : 1), &copy) != 0) {
      Memory_SetZero(plain, sizeof(plain));
      return -6;
    }
    ComMessage_Set(copy, m);
    copy->state = m->state;
    copy->time = m->time;
  } else {
    Memory_SetZero(m->body.data, m->body.capacity);
    Buffer_Reset(&m->body);
  }
  rc = Buffer_AddBuffer(&copy->body, plain, (uint32_t)size);
  Memory_SetZero(plain, sizeof(plain));
  copy->cryptography.RSA_Decrypted = 1;
  *use = copy;
  return rc == 0 ? 0 : -6;
}

// Anyone may flag a body RSA-encrypted: its failure lines are written once per
// 10 s on the device, with the count of those left out.
static void s_LogRSAFailure(wComSession* session, int rc, int keyRc, uint32_t length) {
  uint32_t skipped = 0;
  if (session->device && !LogWindow_Admit(&session->device->keyErrors, SystemMonotonicMS(nullptr), &skipped)) return;
  if (skipped > 0)
    OLOG_WRN(TAG, "%u more RSA-encrypted bodies failed in the last %u s", (unsigned)skipped,
             (unsigned)(LogWindow_MS / 1000));
  if (rc == -2) OLOG_ERR(TAG, "Failed to SoftUnlock private key!");
  if (keyRc != 0) OLOG_ERR(TAG, "ComKey_Decrypt(%i): %i", (int)length, keyRc);
  OLOG_ERR(TAG, "wComSession_DecryptMessage(RSA): %i", rc);
}

// Decrypts an AES body and checks a signature: 0 go on with *use (the message
// itself or a decrypted copy); -1 drop the message.
int wComSessionCrypto_Open(wComSession* session, ComMessage* message, ComMessage** use) {
  *use = message;
  if (message->cryptography.AES_Encrypted) {
    ComMessage* copy = nullptr;
    int rc = s_DecryptAES(session, message, &copy);
    if (rc != 0) {
      OLOG_ERR(TAG, "wComSession_DecryptMessage(AES): %i", rc);
      return -1;
    }
    if (session->expiry) session->expiry = SystemMonotonicMS(nullptr) + wComSession_EXPIRY_RENEW_MS;
    *use = copy;
  }
  ComMessage* m = *use;
  if (m->cryptography.RSA_Signed && !m->cryptography.RSA_Validated && s_CheckSignature(m, m != message) != 0) {
    if (m != message) ComMessage_DisposePtr(use);
    *use = nullptr;
    return -1;
  }
  if (m->cryptography.RSA_Encrypted && !m->cryptography.RSA_Decrypted) {
    uint32_t length = m->body.unread;
    int keyRc = 0;
    int rc = s_DecryptRSA(session, m, use, m != message, &keyRc);
    if (rc != 0) {
      s_LogRSAFailure(session, rc, keyRc, length);
      if (*use && *use != message) ComMessage_DisposePtr(use);
      *use = nullptr;
      return -1;
    }
  }
  return 0;
}
void wComSessionCrypto_ReleaseOpened(ComMessage* message, ComMessage* use) {
  if (use && use != message) {
    Memory_SetZero(use->body.data, use->body.capacity);
    ComMessage_DisposePtr(&use);
  }
}
// Answers a key-exchange request: code, then the child's function or the hook's result.
static void s_AnswerEncrypt(wComSession* session, ComMessage* request, int8_t code, const ComValue* function,
                            const int8_t* hookResult) {
  if (!session->device) return;
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(session->device, -1, request, &answer) != 0 || !answer) return;
  answer->type = ComMessage_Type_ServiceResponse;
  Buffer_AddInt8(&answer->body, code);
  if (function) Buffer_AddComValue(&answer->body, function);
  if (hookResult) Buffer_AddInt8(&answer->body, *hookResult);
  if (wComDevice_SendMessage(session->device, answer, s_ServiceAnswerTimeoutMs, 1) != 0)
    wComDevice_DestroyMessage(session->device, answer);
}

// Everything an encrypted child opens is received again by the session that granted it.
static int s_ChildReceived(void* user, ComMessage* message, uint64_t now) {
  return wComSession_MessageReceived(static_cast<wComSession*>(user), message, now);
}

// Live encrypted children the device's sessions granted to the remote; every
// session grants, children included, so the bound is the device's.
static uint32_t s_GrantedChildren(wComDevice* device, const ComValue* remote) {
  uint32_t n = 0;
  for (LinkedListNode* at = device->sessions.first; at; at = at->next) {
    const wComSession* s = static_cast<const wComSession*>(at->item);
    if (s->grantedBy && !s->removal && ComValue_Compare(&s->remote, remote) == 0) n++;
  }
  return n;
}

// "Encrypt" received: grants an encrypted child under a new random function.
static void s_GrantEncryption(wComSession* session, ComMessage* m, uint64_t now) {
  if (!m->cryptography.RSA_Decrypted) {
    OLOG_WRN(TAG, "Warning! Received non RSA encrypted message!");
    return;
  }
  if (m->cryptography.RSA_Signed && !m->cryptography.RSA_Validated) {
    s_AnswerEncrypt(session, m, 1, nullptr, nullptr);
    return;
  }
  Buffer* b = &m->body;
  uint8_t a = 0, c = 0, keyLength = 0;
  if (Buffer_ReadUInt8(b, &a) != 0 || Buffer_ReadUInt8(b, &c) != 0 || a != 1 || c != 1) return;
  if (Buffer_ReadUInt8(b, &keyLength) != 0 || keyLength != 32) {
    s_AnswerEncrypt(session, m, -1, nullptr, nullptr);
    return;
  }
  uint8_t key[32];
  const uint8_t* p = Buffer_GetReadPtr(b);
  if (!p || b->unread < 32) {
    s_AnswerEncrypt(session, m, -2, nullptr, nullptr);
    return;
  }
  memcpy(key, p, 32);
  Buffer_ForwardRead(b, 32);
  uint8_t token[16];
  bool hasToken = false;
  uint8_t tokenLength = 0;
  if (b->unread > 0 && Buffer_ReadUInt8(b, &tokenLength) == 0 && tokenLength == 16 && b->unread >= 16) {
    memcpy(token, Buffer_GetReadPtr(b), 16);
    Buffer_ForwardRead(b, 16);
    hasToken = true;
    for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next) {
      wComSession* child = static_cast<wComSession*>(n->item);
      if (child->tokenOrigin != 2 || child->encryption != wComSession_Encryption_Child || child->removal) continue;
      if (ComValue_Compare(&child->remote, &m->src) != 0 || memcmp(child->token, token, 16) != 0) continue;
      if (memcmp(child->aesKey.key, key, 32) != 0) continue;
      child->expiry = now + wComSession_EXPIRY_RENEW_MS;
      Memory_SetZero(key, sizeof(key));
      s_AnswerEncrypt(session, m, 0, &child->function, nullptr);
      return;
    }
  }
  uuid fresh;
  uuid_Generate(&fresh);
  ComValue function;
  ComValue_SetUUID(&function, fresh.bytes);
  wComSession* child = nullptr;
  if (!session->device || s_GrantedChildren(session->device, &m->src) >= wComSession_MAX_CHILDREN_PER_REMOTE ||
      wComDevice_CreateSession(session->device, session->type.text, &function, nullptr, &m->src, &child) != 0 ||
      !child) {
    Memory_SetZero(key, sizeof(key));
    s_AnswerEncrypt(session, m, -3, nullptr, nullptr);
    return;
  }
  wComSession_SetEncryptionKey(child, key);
  Memory_SetZero(key, sizeof(key));
  if (hasToken) memcpy(child->token, token, 16);
  child->tokenOrigin = hasToken ? 2 : 0;
  int hook = EventHooks_NewEvent(&session->hooks, wComSessionEvent_ChildRequested, child);
  if (hook < 0) {
    wComDevice_DestroySession(session->device, child);
    int8_t result = (int8_t)hook;
    s_AnswerEncrypt(session, m, -4, nullptr, &result);
    return;
  }
  child->handlers.user = session;
  child->handlers.MessageReceived = s_ChildReceived;
  child->handlers.JSONReceived = nullptr;
  child->handlers.NextMessage = nullptr;
  child->expiry = now + wComSession_EXPIRY_RENEW_MS;
  child->grantedBy = session;
  LinkedList_AddLast(&session->encryptedChildren, child);
  s_AnswerEncrypt(session, m, 0, &function, nullptr);
}

// Ends an encrypted child of this session: marked, unlisted, event 1.
static void s_EndChild(wComSession* session, wComSession* child) {
  child->removal = 1;
  child->grantedBy = nullptr;
  LinkedList_Remove(&session->encryptedChildren, child);
  EventHooks_NewEvent(&session->hooks, wComSessionEvent_ChildEnded, child);
}

static void s_KeyDigest(const uint8_t key[32], uint8_t out[32]) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, key, 32);
  sha256_hash_final(&ctx, out);
}

// "EncryptRelease": [1][function][16][token][n][first n bytes of SHA-256(key)].
static void s_ReceiveRelease(wComSession* session, ComMessage* m) {
  Buffer* b = &m->body;
  uint8_t version = 0;
  ComValue function;
  if (Buffer_ReadUInt8(b, &version) != 0 || version != 1 || Buffer_ReadComValue(b, &function) != 0) return;
  for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next) {
    wComSession* child = static_cast<wComSession*>(n->item);
    if (ComValue_Compare(&child->remote, &m->src) == 0 && ComValue_Compare(&child->function, &function) == 0) {
      s_EndChild(session, child);
      return;
    }
  }
  uint8_t tokenLength = 0;
  if (Buffer_ReadUInt8(b, &tokenLength) != 0 || tokenLength != 16 || b->unread < 16) return;
  uint8_t token[16];
  memcpy(token, Buffer_GetReadPtr(b), 16);
  Buffer_ForwardRead(b, 16);
  uint8_t digestLength = 0;
  uint8_t given[32];
  if (Buffer_ReadUInt8(b, &digestLength) != 0 || digestLength > 32 || b->unread < digestLength) digestLength = 0;
  if (digestLength > 0) memcpy(given, Buffer_GetReadPtr(b), digestLength);
  for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next) {
    wComSession* child = static_cast<wComSession*>(n->item);
    if (child->tokenOrigin != 2 || ComValue_Compare(&child->remote, &m->src) != 0) continue;
    if (memcmp(child->token, token, 16) != 0) continue;
    if (digestLength > 0) {
      uint8_t digest[32];
      s_KeyDigest(child->aesKey.key, digest);
      if (memcmp(digest, given, digestLength) != 0) continue;
    }
    s_EndChild(session, child);
    return;
  }
}

// Tells the remote that the negotiated child ends; never answered.
static void s_SendRelease(wComSession* session, wComSession* child) {
  uuid remote;
  if (!session->device || !child || ComValue_ToUUID(&session->remote, &remote) != 0) return;
  ComMessage* m = nullptr;
  if (wComDevice_CreateMessage(session->device, ComMessage_Type_ServiceRequest, -1, &m) != 0 || !m) return;
  ComMessage_SetMethodString(m, "EncryptRelease");
  m->function = session->function;
  m->channel = session->channel;
  m->dst = session->remote;
  Buffer* b = &m->body;
  Buffer_AddUInt8(b, 1);
  Buffer_AddComValue(b, &child->function);
  if (session->tokenOrigin == 1) {
    Buffer_AddUInt8(b, 16);
    Buffer_AddBuffer(b, session->token, 16);
  } else {
    Buffer_AddUInt8(b, 0);
  }
  if (child->keyMade) {
    uint8_t digest[32];
    s_KeyDigest(child->aesKey.key, digest);
    Buffer_AddUInt8(b, 16);
    Buffer_AddBuffer(b, digest, 16);
  } else {
    Buffer_AddUInt8(b, 0);
  }
  if (wComDevice_SendMessage(session->device, m, s_ServiceAnswerTimeoutMs, 1) != 0)
    wComDevice_DestroyMessage(session->device, m);
}

// "PubKey" [1]: [1][0][the device's certificate record], or [1][1] without one.
static void s_AnswerPubKey(wComSession* session, ComMessage* m) {
  uint8_t version = 0;
  uuid deviceId;
  if (Buffer_ReadUInt8(&m->body, &version) != 0 || version != 1) return;
  if (!session->device || ComValue_ToUUID(&session->device->id, &deviceId) != 0) return;
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(session->device, -1, m, &answer) != 0 || !answer) return;
  answer->type = ComMessage_Type_ServiceResponse;
  Buffer_AddUInt8(&answer->body, 1);
  ComPublicKey* cert = nullptr;
  int rc = ComPublicKey_InitializePtr(deviceId.text, 0, &cert);
  uint32_t mark = answer->body.length;
  bool ok = rc == 1 && cert && ComPublicKey_IsValid(cert) && Buffer_AddInt8(&answer->body, 0) == 0 &&
            ComPublicKey_ToBuffer(cert, &answer->body, nullptr) == 0;
  if (!ok) {
    Buffer_ReverseWrite(&answer->body, answer->body.length - mark);
    Buffer_AddInt8(&answer->body, 1);
  }
  if (cert) ComPublicKey_DisposePtr(&cert);
  if (wComDevice_SendMessage(session->device, answer, s_ServiceAnswerTimeoutMs, 1) != 0)
    wComDevice_DestroyMessage(session->device, answer);
}

// "Encrypt" grants a child, "EncryptRelease" ends one, "PubKey" answers the
// device certificate. 1 handled; 0 not such a method.
int wComSessionCrypto_ServiceMessage(wComSession* session, ComMessage* message, uint64_t now) {
  bool request = message->type == ComMessage_Type_ServiceRequest;
  if (ComMessage_IsMethod(message, "Encrypt")) {
    if (request) s_GrantEncryption(session, message, now);
    return 1;
  }
  if (ComMessage_IsMethod(message, "EncryptRelease")) {
    if (request) s_ReceiveRelease(session, message);
    return 1;
  }
  if (ComMessage_IsMethod(message, "PubKey")) {
    if (request) s_AnswerPubKey(session, message);
    return 1;
  }
  return 0;
}

// A reply that must leave encrypted (the answer to an AES-decrypted request) on
// a session that is no encrypted child goes through the child for its function
// and destination; without one it is refused rather than sent in plaintext.
// 0 not such a reply; 1 sent through the child; else the refusal (-8) or the
// child's send result.
int wComSessionCrypto_RedirectReply(wComSession* session, ComMessage* message, uint64_t timeout, uint32_t retries,
                                      ComMessageCallback callback, void* user) {
  if (!message->cryptography.AES_Required || session->encryption == wComSession_Encryption_Child) return 0;
  wComSession* child = nullptr;
  if (wComDevice_GetEncryptedSession(session->device, &message->function, &message->dst, &child) != 0 || !child ||
      child == session) {
    OLOG_WRN(TAG, "Refusing a plaintext reply to an encrypted request: no live encrypted session for function %s",
             ComValue_ToString(&message->function));
    OLOG_WRN(TAG, "  dst %s", ComValue_ToString(&message->dst));
    return -8;
  }
  int rc = wComSession_SendMessage(child, message, timeout, retries, callback, user);
  return rc == 0 ? 1 : rc;
}
// Runs the request's other callbacks with the event, this one set aside.
static int s_RunOtherCallbacks(ComMessage* request, ComMessageCallbackSlot* own, uint32_t event, ComMessage* reply,
                               uint64_t now) {
  ComMessageCallbackSlot saved = *own;
  own->callback = nullptr;
  own->user = nullptr;
  int rc = ComMessage_EventCallback(request, event, reply, now);
  *own = saved;
  return rc;
}

// The answer to a request sent on an encrypted child: opened with the child's
// key before any other callback sees it. A plaintext or undecryptable answer
// reaches the requester as DECRYPTION_ERROR, never as its answer; so does an
// answer that arrives after the child is gone (user NULL).
static int s_EncryptedResponse(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  wComSession* session = static_cast<wComSession*>(user);
  ComMessageCallbackSlot* own = nullptr;
  for (auto& slot : request->callbacks)
    if (slot.callback == s_EncryptedResponse && slot.user == user) own = &slot;
  if (!own) return 0;
  if (reply->cryptography.AES_Decrypted) return 0;
  const char* method = reply->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(reply->method.value)
                                                                   : ComValue_Type_ToString(reply->method.type);
  ComMessage* opened = nullptr;
  int rc = !reply->cryptography.AES_Encrypted ? 1 : session ? s_DecryptAES(session, reply, &opened) : -4;
  if (rc != 0) {
    if (rc == 1)
      OLOG_WRN(TAG, "Plaintext response to an encrypted request: %s", method);
    else
      OLOG_ERR(TAG, "Undecryptable response to an encrypted request (%i): %s", rc, method);
    s_RunOtherCallbacks(request, own, ComMessage_Event_DECRYPTION_ERROR, reply, now);
    return 1;
  }
  if (session->expiry) session->expiry = now + wComSession_EXPIRY_RENEW_MS;
  int result = s_RunOtherCallbacks(request, own, ComMessage_Event_RESPONSE, opened, now);
  Memory_SetZero(opened->body.data, opened->body.capacity);
  ComMessage_DisposePtr(&opened);
  return result != 0 ? result : 1;
}

// The body of a message sent on an encrypted child becomes [IV][ciphertext]
// with a new random IV; an empty body is replaced by 15 random bytes. 0, or -1.
int wComSessionCrypto_SealBody(wComSession* session, ComMessage* message) {
  if (!session->keyMade) return -1;
  Buffer* b = &message->body;
  uint8_t fill[s_EmptyBodyFill];
  const uint8_t* plain = b->data;
  uint32_t n = b->length;
  if (!plain || n == 0) {
    s_read_Tyv_ChosenRandomFunc(fill, sizeof(fill));
    plain = fill;
    n = sizeof(fill);
  }
  s_read_Tyv_ChosenRandomFunc(session->aesKey.iv, s_IvSize);
  size_t room = (size_t)n + 16;
  uint8_t* out = static_cast<uint8_t*>(WAllocator_Alloc(s_IvSize + room));
  if (!out) return -1;
  memcpy(out, session->aesKey.iv, s_IvSize);
  size_t size = room;
  int rc = Tyv_AESEncryption_QuickEncrypt(&session->aesKey, plain, n, out + s_IvSize, &size);
  if (rc == 0) {
    if (b->data) Memory_SetZero(b->data, b->length);
    Buffer_Reset(b);
    rc = Buffer_AddBuffer(b, out, (uint32_t)(s_IvSize + size));
  }
  WAllocator_Free(out);
  if (rc != 0) return -1;
  message->cryptography.AES_Encrypted = 1;
  if (message->type == ComMessage_Type_Request && ComMessage_SetCallback(message, s_EncryptedResponse, session) != 0)
    return -1;
  return 0;
}
static constexpr uint64_t s_KeyExchangeTimeoutMs = 8000;
static constexpr uint64_t s_KeyWaitMs = 5000;
static constexpr uint64_t s_RenegotiateMs = 1000;

// Puts [signer id][size byte][signature] before the body: 0, -3 signing, -4 room.
static int s_SignBody(ComKey* open, const uint8_t signerId[16], ComMessage* message) {
  uint8_t signature[256];
  size_t size = sizeof(signature);
  Buffer* b = &message->body;
  int rc = ComKey_CreateSignature(open, b->data, b->length, signature, &size);
  if (rc != 0 || (size != 128 && size != 256)) {
    OLOG_ERR(TAG, "ComKey_CreateSignature(%i): size = %i", rc, (int)size);
    return -3;
  }
  uint32_t prefix = (uint32_t)size + 17;
  rc = Buffer_PushDataForward(b, prefix);
  if (rc != 0) {
    OLOG_ERR(TAG, "Buffer_PushDataForward(%u): %i", prefix, rc);
    return -4;
  }
  memcpy(b->data, signerId, 16);
  b->data[16] = (uint8_t)(size & 0xFF);
  memcpy(b->data + 17, signature, size);
  message->cryptography.RSA_Signed = 1;
  return 0;
}

// The answer to "Encrypt" and the end of the request.
static int s_KeyExchangeAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  wComSession* session = static_cast<wComSession*>(user);
  char remote[160];
  snprintf(remote, sizeof(remote), "%s", ComValue_ToString(&session->remote));
  if (event == ComMessage_Event_RESPONSE && reply && session->encryption == wComSession_Encryption_Sent) {
    int8_t code = 0;
    if (Buffer_ReadInt8(&reply->body, &code) != 0) code = -128;
    if (code == 0) {
      ComValue function;
      if (Buffer_ReadComValue(&reply->body, &function) != 0) {
        OLOG_ERR(TAG, "Failed to encrypt session! Failed to read sessionID from response.");
        return 1;
      }
      if (session->negotiatedChild) session->negotiatedChild->removal = 1;
      session->negotiatedChild = nullptr;
      wComSession* child = nullptr;
      if (!session->device ||
          wComDevice_CreateSession(session->device, session->type.text, &function, nullptr, &reply->src, &child) != 0 ||
          !child) {
        OLOG_ERR(TAG, "Failed to encrypt session! Failed to create a new session.");
        return 1;
      }
      wComSession_SetEncryptionKey(child, session->aesKey.key);
      child->handlers = session->handlers;
      child->expiry = now + wComSession_EXPIRY_RENEW_MS;
      session->negotiatedChild = child;
      session->encryption = wComSession_Encryption_Negotiated;
      EventHooks_NewEvent(&session->hooks, wComSessionEvent_Encrypted, child);
    } else if (code == 1) {
      session->encryption = wComSession_Encryption_Plain;
      EventHooks_NewEvent(&session->hooks, wComSessionEvent_KeyExchangeDeclined, session);
    } else {
      OLOG_ERR(TAG, "Failed to encrypt session! Remote returned errorcode: %i", (int)code);
    }
    return 1;
  }
  bool encrypted = session->encryption == wComSession_Encryption_Negotiated;
  if (event == ComMessage_Event_TIMEOUT && !encrypted)
    OLOG_ERR(TAG, "Failed to establish encrypted session to %s: Timeout", remote);
  if (event == ComMessage_Event_REMOVED && !encrypted && session->encryption != wComSession_Encryption_Plain) {
    OLOG_ERR(TAG, "Failed to establish encrypted session to %s", remote);
    session->encryption = wComSession_Encryption_Wanted;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_KeyExchangeFailed, session);
  }
  return 0;
}

static void s_KeyExchange(wComSession* session, uint64_t now) {
  uuid remote;
  if (ComValue_ToUUID(&session->remote, &remote) != 0) return;
  ComKey* remoteKey = nullptr;
  if (s_CertificateKey(remote.text, &remoteKey) != 0) return;
  if (!remoteKey) {
    session->nextKeyExchange = now + s_KeyWaitMs;
    if (g_wComSessionKeyHooks.RequestServerKey) g_wComSessionKeyHooks.RequestServerKey(session);
    return;
  }
  session->nextKeyExchange = now + s_KeyExchangeTimeoutMs;
  ComMessage* m = nullptr;
  if (!session->device || wComDevice_CreateMessage(session->device, ComMessage_Type_ServiceRequest, -1, &m) != 0 || !m) {
    OLOG_ERR(TAG, "Failed to create message for encrypting session!");
    return;
  }
  ComMessage_SetMethodString(m, "Encrypt");
  m->function = session->function;
  m->channel = session->channel;
  m->dst = session->remote;
  if (!session->keyMade) {
    s_read_Tyv_ChosenRandomFunc(session->aesKey.key, 32);
    session->aesKey.keyLength = 32;
    session->keyMade = 1;
  }
  uint8_t plain[52] = {1, 1, 32};
  memcpy(plain + 3, session->aesKey.key, 32);
  plain[35] = 16;
  memcpy(plain + 36, session->token, 16);
  uint8_t cipher[512];
  size_t size = sizeof(cipher);
  int rc = ComKey_Encrypt(remoteKey, plain, sizeof(plain), cipher, &size);
  Memory_SetZero(plain, sizeof(plain));
  if (rc != 0) {
    OLOG_ERR(TAG, "ComKey_Encrypt: %i", rc);
    wComDevice_DestroyMessage(session->device, m);
    return;
  }
  Buffer_AddBuffer(&m->body, cipher, (uint32_t)size);
  m->cryptography.RSA_Encrypted = 1;
  session->encryption = wComSession_Encryption_Sent;
  uuid deviceId;
  ComKey* own = ComValue_ToUUID(&session->device->id, &deviceId) == 0 ? s_UnlockedKey(deviceId.text) : nullptr;
  uint32_t retries = 1;
  if (own) {
    if (s_SignBody(own, deviceId.bytes, m) != 0) {
      session->encryption = wComSession_Encryption_Wanted;
      wComDevice_DestroyMessage(session->device, m);
      return;
    }
    retries = 4;
  }
  if (ComMessage_SetCallback(m, s_KeyExchangeAnswer, session) != 0 ||
      wComDevice_SendMessage(session->device, m, s_KeyExchangeTimeoutMs, retries) != 0) {
    session->encryption = wComSession_Encryption_Wanted;
    wComDevice_DestroyMessage(session->device, m);
  }
}

// Encrypted children without traffic for 10 s end; an expired negotiated child
// is released and a new key exchange follows; a wanted exchange is sent.
void wComSessionCrypto_Work(wComSession* session, uint64_t now) {
  LinkedListNode* n = session->encryptedChildren.first;
  while (n) {
    wComSession* child = static_cast<wComSession*>(n->item);
    n = n->next;
    if (!child->expiry || now < child->expiry) continue;
    OLOG_WRN(TAG, "%p Spawed session (%p) %s timeout", (void*)session, (void*)child, ComValue_ToString(&child->function));
    s_EndChild(session, child);
  }
  wComSession* negotiated = session->negotiatedChild;
  if (negotiated && negotiated->expiry && now >= negotiated->expiry) {
    OLOG_WRN(TAG, "EncryptedSession %s timeout", ComValue_ToString(&negotiated->function));
    s_SendRelease(session, negotiated);
    negotiated->removal = 1;
    session->negotiatedChild = nullptr;
    Tyv_AESKey_Clear(&session->aesKey);
    session->keyMade = 0;
    session->encryption = wComSession_Encryption_Wanted;
    session->nextKeyExchange = now + s_RenegotiateMs;
    EventHooks_NewEvent(&session->hooks, wComSessionEvent_ChildExpired, session);
  }
  if (session->encryption == wComSession_Encryption_Wanted && now >= session->nextKeyExchange)
    s_KeyExchange(session, now);
}

// Releases the negotiated child at the remote.
void wComSessionCrypto_Release(wComSession* session) {
  if (session->negotiatedChild) s_SendRelease(session, session->negotiatedChild);
}

// Queued messages must not call back into a session that is freed or has lost
// its device: the key exchange's callback goes; a request sent encrypted keeps
// its slot without the session, so its answer still ends as DECRYPTION_ERROR.
void wComSessionCrypto_Orphan(wComSession* session) {
  wComTransport* transport = session->device ? session->device->transport : nullptr;
  if (!transport) return;
  for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
    for (ComMessageCallbackSlot& slot : static_cast<ComMessage*>(n->item)->callbacks) {
      if (slot.user != session || !slot.callback) continue;
      if (slot.callback == s_EncryptedResponse) {
        slot.user = nullptr;
      } else if (slot.callback == s_KeyExchangeAnswer) {
        slot.callback = nullptr;
        slot.user = nullptr;
      }
    }
  }
}

int wComSession_SetEncryptionKey(wComSession* session, const uint8_t key[32]) {
  if (!session || !key || session->encryption != wComSession_Encryption_Plain) return -1;
  Tyv_AESKey_Clear(&session->aesKey);
  memcpy(session->aesKey.key, key, 32);
  session->aesKey.keyLength = 32;
  session->keyMade = 1;
  session->encryption = wComSession_Encryption_Child;
  EventHooks_NewEvent(&session->hooks, wComSessionEvent_Encrypted, session);
  session->keepAliveDue = 0;
  return 0;
}

int wComSession_SendSignedMessage(wComSession* session, ComPrivateKey* key, ComMessage* message, uint64_t timeout,
                                  uint32_t retries, ComMessageCallback callback, void* user) {
  if (!key) {
    OLOG_ERR(TAG, "wComSession_SendSignedMessage: no key");
    return -1;
  }
  ComKey* open = ComPrivateKey_SoftUnlock(key);
  if (!open) {
    OLOG_ERR(TAG, "Failed to SoftUnlock private key!");
    return -2;
  }
  int rc = s_SignBody(open, key->id.bytes, message);
  if (rc != 0) return rc;
  rc = wComSession_SendMessage(session, message, timeout, retries, callback, user);
  if (rc != 0) {
    OLOG_ERR(TAG, "wComSession_SendMessage: %i", rc);
    return -5;
  }
  return 0;
}

int wComSession_Encrypt(wComSession* session) {
  if (session->encryption != wComSession_Encryption_Plain) return 1;
  uuid remote;
  if (ComValue_ToUUID(&session->remote, &remote) != 0) {
    OLOG_ERR(TAG, "Cannot create encryped session! RemoteID is not a UUID: %s", ComValue_ToString(&session->remote));
    return -3;
  }
  session->encryption = wComSession_Encryption_Wanted;
  session->nextKeyExchange = 0;
  return 0;
}
