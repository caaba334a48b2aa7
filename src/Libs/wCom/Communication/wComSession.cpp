// Sessions: routing, spawned sessions, JSON requests and "CF" keep-alives.
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComSessionCrypto.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComTransport.h"

static const char* const TAG = "wComSession";

static constexpr uint64_t s_KeepAliveRetryMs = 100;
static constexpr uint64_t s_KeepAliveTimeoutMs = 1000;
static constexpr uint64_t s_YoungMs = 10000;
static constexpr uint64_t s_YoungKeepAliveMs = 1000;
static constexpr uint64_t s_ChildKeepAliveMs = 2000;
static constexpr uint64_t s_KeepAliveMs = 10000;
static constexpr uint64_t s_JSONAnswerTimeoutMs = 2000;
static constexpr uint64_t s_ServiceAnswerTimeoutMs = 1000;

static void s_CopyOrClear(ComValue* to, const ComValue* from) {
  if (from) *to = *from;
  else ComValue_Clear(to);
}

// ---- life cycle ----

int wComSession_Initialize(wComSession* session, wComDevice* device, const char* type, const ComValue* function,
                           const ComValue* channel, const ComValue* remote) {
  memset(session, 0, sizeof(*session));
  session->device = device;
  uuid_Clear(&session->type);
  if (type && uuid_Parse(&session->type, type) != 0) uuid_Clear(&session->type);
  s_CopyOrClear(&session->function, function);
  s_CopyOrClear(&session->channel, channel);
  s_CopyOrClear(&session->remote, remote);
  session->created = SystemMonotonicMS(nullptr);
  session->keepAliveDue = 0;
  LinkedList_Initialize(&session->encryptedChildren);
  LinkedList_Initialize(&session->spawned);
  EventHooks_Initialize(&session->hooks, session);
  uuid token;
  uuid_Generate(&token);
  memcpy(session->token, token.bytes, sizeof(session->token));
  session->tokenOrigin = 1;
  return 0;
}

int wComSession_InitializePtr(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                              const ComValue* remote, wComSession** out) {
  *out = nullptr;
  wComSession* session = static_cast<wComSession*>(WAllocator_Calloc(sizeof(wComSession)));
  if (!session) return -1;
  if (wComSession_Initialize(session, device, type, function, channel, remote) != 0) {
    WAllocator_Free(session);
    return -2;
  }
  session->heap = 1;
  *out = session;
  return 0;
}

void wComSession_Dispose(wComSession* session) {
  EventHooks_NewEvent(&session->hooks, wComSessionEvent_Disposing, session);
  wComSessionCrypto_Release(session);
  for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next) {
    wComSession* child = static_cast<wComSession*>(n->item);
    child->grantedBy = nullptr;  // the list is being emptied here
    if (child->device) wComDevice_DestroySession(child->device, child);
    else wComSession_Dispose(child);
  }
  LinkedList_Dispose(&session->encryptedChildren);
  if (session->grantedBy) LinkedList_Remove(&session->grantedBy->encryptedChildren, session);
  session->grantedBy = nullptr;
  if (session->negotiatedChild) {
    wComSession* child = session->negotiatedChild;
    session->negotiatedChild = nullptr;
    if (child->device) wComDevice_DestroySession(child->device, child);
    else wComSession_Dispose(child);
  }
  EventHooks_Dispose(&session->hooks);
  // Spawned sessions stay on the device; they forget their parent.
  for (LinkedListNode* n = session->spawned.first; n; n = n->next) static_cast<wComSession*>(n->item)->parent = nullptr;
  LinkedList_Dispose(&session->spawned);
  if (session->parent) LinkedList_Remove(&session->parent->spawned, session);
  session->parent = nullptr;
  wComSessionCrypto_Orphan(session);
  // Any other callback still queued for the record goes too.
  if (session->device) wComDevice_RemoveCallbacks(session->device, session);
  if (session->device) wComDevice_RemoveSession(session->device, session);
  session->device = nullptr;
  Tyv_AESKey_Clear(&session->aesKey);
  if (session->heap) WAllocator_Free(session);
}

void wComSession_Detach(wComSession* session) {
  wComSessionCrypto_Orphan(session);
  session->device = nullptr;
  if (session->encryption != wComSession_Encryption_Sent) return;
  // The "Encrypt" request stays behind in the queue without its callback.
  OLOG_ERR(TAG, "Failed to establish encrypted session to %s", ComValue_ToString(&session->remote));
  session->encryption = wComSession_Encryption_Wanted;
  EventHooks_NewEvent(&session->hooks, wComSessionEvent_KeyExchangeFailed, session);
}

int wComSession_Spawn(wComSession* parent, const char* type, const ComValue* function, const ComValue* channel,
                      const ComValue* remote, wComSession** out) {
  *out = nullptr;
  if (!parent->device) return -2;
  if (!ComValue_IsPresent(channel)) return -3;
  wComSession* child = nullptr;
  if (wComDevice_CreateSession(parent->device, type ? type : parent->type.text,
                               function ? function : &parent->function, channel, remote ? remote : &parent->remote,
                               &child) != 0)
    return -1;
  if (!type && uuid_IsEmpty(&parent->type)) uuid_Clear(&child->type);
  if (LinkedList_AddLast(&parent->spawned, child) != 0) {
    wComDevice_DestroySession(parent->device, child);
    return -1;
  }
  child->parent = parent;
  *out = child;
  return 0;
}

void wComSession_Unspawn(wComSession* parent, wComSession* spawned) {
  if (!spawned) return;
  LinkedList_Remove(&parent->spawned, spawned);
  spawned->parent = nullptr;
  if (spawned->device) wComDevice_DestroySession(spawned->device, spawned);
  else wComSession_Dispose(spawned);
}

int wComSession_SetRemoteID(wComSession* session, const ComValue* remote) {
  ComValue next;
  s_CopyOrClear(&next, remote);
  if (next.type == session->remote.type && ComValue_Compare(&next, &session->remote) == 0) return 1;
  session->remote = next;
  session->keepAliveDue = 0;
  return 0;
}

// ---- messages ----

int wComSession_CreateMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                              int32_t bodySize, ComMessage** out) {
  *out = nullptr;
  if (session->negotiatedChild) return wComSession_CreateMessage(session->negotiatedChild, dst, type, method, bodySize, out);
  if (!session->device) return -2;
  ComMessage* message = nullptr;
  if (wComDevice_CreateMessage(session->device, type, bodySize, &message) != 0) return -1;
  if (ComMessage_SetMethodString(message, method) != 0) {
    wComDevice_DestroyMessage(session->device, message);
    return -3;
  }
  if (dst) message->dst = *dst;
  else if (ComValue_IsPresent(&session->remote)) message->dst = session->remote;
  message->function = session->function;
  message->channel = session->channel;
  *out = message;
  return 0;
}

int wComSession_CreateJSONMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                                  const json_t* json, ComMessage** out) {
  if (wComSession_CreateMessage(session, dst, type, method, -1, out) != 0) return -1;
  int rc = ComMessage_SetJSON(*out, json);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComMessage_SetJSON: %i", rc);
    wComSession_DestroyMessage(session, *out);
    *out = nullptr;
    return -2;
  }
  return 0;
}

int wComSession_CreateResponseMessage(wComSession* session, int32_t bodySize, ComMessage* request, ComMessage** out) {
  *out = nullptr;
  wComDevice* device = session->negotiatedChild ? session->negotiatedChild->device : session->device;
  if (!device) return -4;
  return wComDevice_CreateResponseMessage(device, bodySize, request, out);
}

int wComSession_CreateReponseJSONMessage(wComSession* session, const json_t* json, ComMessage* request,
                                         ComMessage** out) {
  if (wComSession_CreateResponseMessage(session, -1, request, out) != 0) return -1;
  int rc = ComMessage_SetJSON(*out, json);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComMessage_SetJSON: %i", rc);
    wComSession_DestroyMessage(session, *out);
    *out = nullptr;
    return -2;
  }
  return 0;
}

int wComSession_SendMessage(wComSession* session, ComMessage* message, uint64_t timeout, uint32_t retries,
                            ComMessageCallback callback, void* user) {
  if (message->type == ComMessage_Type_Service && ComMessage_IsMethod(message, "CF")) {
    if (!session->device) return -2;
    int rc = wComDevice_SendMessage(session->device, message, timeout, retries);
    if (rc != 0) {
      OLOG_ERR(TAG, "wComDevice_SendMessage: %i", rc);
      return -7;
    }
    return 0;
  }
  if (session->negotiatedChild) {
    int rc = wComSession_SendMessage(session->negotiatedChild, message, timeout, retries, callback, user);
    if (rc != 0) OLOG_ERR(TAG, "EncryptedSession > wComSession_SendMessage: %i", rc);
    return rc == 0 ? 0 : -1;
  }
  if (!session->device) return -2;
  int redirected = wComSessionCrypto_RedirectReply(session, message, timeout, retries, callback, user);
  if (redirected == 1) return 0;
  if (redirected != 0) return redirected;
  if (callback && ComMessage_SetCallback(message, callback, user) != 0) return -1;
  if (session->encryption == wComSession_Encryption_Child && wComSessionCrypto_SealBody(session, message) != 0) {
    if (callback) ComMessage_RemoveCallback(message, user);
    return -6;
  }
  int rc = wComDevice_SendMessage(session->device, message, timeout, retries);
  if (rc != 0) {
    OLOG_ERR(TAG, "wComDevice_SendMessage: %i", rc);
    if (callback) ComMessage_RemoveCallback(message, user);
    return -7;
  }
  return 0;
}

void wComSession_DestroyMessage(wComSession* session, ComMessage* message) {
  if (!message) return;
  if (session->device) wComDevice_DestroyMessage(session->device, message);
  else message->state = ComMessage_State_REMOVE;
}

int wComSession_NextMessage(wComSession* session, ComMessage* message, uint64_t now) {
  if (!session->handlers.NextMessage) return 0;
  int rc = session->handlers.NextMessage(session->handlers.user, message, now);
  if (rc == 1) {
    message->function = session->function;
    message->channel = session->channel;
    message->dst = session->remote;
  }
  return rc;
}

// ---- receiving ----

// Answers a JSON Request with {"code", "data"}; reply is released.
static void s_AnswerJSON(wComSession* session, ComMessage* request, int code, json_t* reply) {
  json_t* body = json_object();
  if (!body) {
    json_decref(reply);
    return;
  }
  json_object_set_new(body, "code", json_integer(code));
  if (reply) json_object_set_new(body, "data", reply);
  ComMessage* answer = nullptr;
  int rc = wComSession_CreateReponseJSONMessage(session, body, request, &answer);
  json_decref(body);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to create JSON response message! Errorcode: %i", rc);
    return;
  }
  rc = wComSession_SendMessage(session, answer, s_JSONAnswerTimeoutMs, 1, nullptr, nullptr);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to send response message! Errorcode: %i", rc);
    wComSession_DestroyMessage(session, answer);
  }
}

static int s_Deliver(wComSession* session, ComMessage* message, uint64_t now) {
  if (ComMessage_IsServiceType(message->type)) {
    if (message->method.type != ComValue_Type_STRING) return 0;
    if (ComMessage_IsMethod(message, "CF")) {
      if (session->expiry) session->expiry = now + wComSession_EXPIRY_RENEW_MS;
      return 0;
    }
    wComSessionCrypto_ServiceMessage(session, message, now);
    return 0;
  }
  if (ComValue_IsPresent(&message->channel)) {
    for (LinkedListNode* n = session->spawned.first; n; n = n->next) {
      wComSession* child = static_cast<wComSession*>(n->item);
      if (ComValue_Compare(&child->channel, &message->channel) != 0) continue;
      wComSession_MessageReceived(child, message, now);
      return 1;
    }
  }
  if (message->content == ComMessage_Content_JSON && session->handlers.JSONReceived) {
    uint8_t* readAt = Buffer_GetReadPtr(&message->body);
    json_t* request = ComMessage_ReadJSON(message);
    if (!request) {
      OLOG_ERR(TAG, "Failed to read JSON from message!");
      if (readAt) Buffer_SetReadPtr(&message->body, readAt);
    } else {
      json_t* reply = nullptr;
      int code = session->handlers.JSONReceived(session->handlers.user, message, request, &reply, now);
      json_decref(request);
      if (code == 0 && !reply) return 0;
      if (message->type == ComMessage_Type_Request) s_AnswerJSON(session, message, code, reply);
      else json_decref(reply);
      return 1;
    }
  }
  if (session->handlers.MessageReceived)
    return session->handlers.MessageReceived(session->handlers.user, message, now);
  return 0;
}

int wComSession_MessageReceived(wComSession* session, ComMessage* message, uint64_t now) {
  if (ComValue_IsPresent(&session->remote) && ComValue_Compare(&session->remote, &message->src) != 0) return 0;
  if (!wComSessionCrypto_Admit(session, message, now)) return 0;
  ComMessage* use = nullptr;
  if (wComSessionCrypto_Open(session, message, &use) != 0) return 0;
  int rc = s_Deliver(session, use, now);
  wComSessionCrypto_ReleaseOpened(message, use);
  return rc;
}

// ---- work ----

void wComSession_Work(wComSession* session, uint64_t now) {
  if (session->removal) {
    wComSession_Dispose(session);
    return;
  }
  if (now >= session->keepAliveDue) {
    session->keepAliveDue = now + s_KeepAliveRetryMs;
    ComMessage* keepAlive = nullptr;
    if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Service, "CF", 0, &keepAlive) != 0) return;
    if (wComSession_SendMessage(session, keepAlive, s_KeepAliveTimeoutMs, 1, nullptr, nullptr) != 0) {
      wComSession_DestroyMessage(session, keepAlive);
      return;
    }
    uint64_t every = now - session->created < s_YoungMs ? s_YoungKeepAliveMs
                     : session->encryption == wComSession_Encryption_Child ? s_ChildKeepAliveMs
                                                                            : s_KeepAliveMs;
    session->keepAliveDue = now + every;
    return;
  }
  wComSessionCrypto_Work(session, now);
}

void wComSession_RemoveCallbacks(wComSession* session, void* user) {
  if (session->negotiatedChild) wComSession_RemoveCallbacks(session->negotiatedChild, user);
  for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next)
    wComSession_RemoveCallbacks(static_cast<wComSession*>(n->item), user);
  if (session->device) wComDevice_RemoveCallbacks(session->device, user);
}
