// The device endpoint: sessions, segmented transfers, "Discover" and "Sign".
#include "wCom/Communication/wComDevice.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/wComSegment.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComKey.h"

static const char* const TAG = "wComDevice";

wComDevice_ConfigSource g_wComDevice_ConfigSource = nullptr;

static constexpr uint64_t s_SessionWorkMs = 100;
static constexpr uint64_t s_ServiceAnswerTimeoutMs = 1000;
static constexpr int32_t s_SegmentOverhead = 12;  // the header's segment part and the segment version byte
static constexpr size_t s_SignatureCapacity = 1024;

static bool s_Equal(const ComValue* a, const ComValue* b) {
  ComValue none;
  ComValue_Clear(&none);
  return ComValue_Compare(a ? a : &none, b ? b : &none) == 0;
}

// ---- life cycle ----

int wComDevice_Initialize(wComDevice* device, wComTransport* transport, const ComValue* id, const ComValue* network) {
  memset(device, 0, sizeof(*device));
  device->transport = transport;
  ComValue_Clear(&device->network);
  ComValue_Clear(&device->id);
  if (network) device->network = *network;
  if (ComValue_IsPresent(id)) {
    device->id = *id;
  } else {
    uuid u;
    uuid_Generate(&u);
    ComValue_SetUUID(&device->id, u.bytes);
  }
  device->serviceAnswers = 1;
  LinkedList_Initialize(&device->sessions);
  LinkedList_Initialize(&device->receivers);
  LinkedList_Initialize(&device->senders);
  return 0;
}

int wComDevice_InitializePtr(wComTransport* transport, const ComValue* id, const ComValue* network,
                             wComDevice** out) {
  *out = nullptr;
  wComDevice* device = static_cast<wComDevice*>(WAllocator_Calloc(sizeof(wComDevice)));
  if (!device) return -1;
  if (wComDevice_Initialize(device, transport, id, network) != 0) {
    WAllocator_Free(device);
    return -2;
  }
  *out = device;
  return 0;
}

void wComDevice_SetNetworkID(wComDevice* device, const ComValue* network) {
  if (network) device->network = *network;
  else ComValue_Clear(&device->network);
  for (LinkedListNode* n = device->sessions.first; n; n = n->next)
    static_cast<wComSession*>(n->item)->keepAliveDue = 0;
}

void wComDevice_Dispose(wComDevice* device) { device->removal = 1; }

void wComDevice_Cleanup(wComDevice* device) {
  // Sessions marked for removal belong to nobody else: they are freed here.
  // The rest stay their creators'. Taken one at a time from the front, since
  // disposing a session or a hook run by detaching one may unlist others.
  device->sessionCursor = nullptr;
  while (device->sessions.first) {
    wComSession* s = static_cast<wComSession*>(device->sessions.first->item);
    if (s->removal) {
      wComDevice_DestroySession(device, s);
      continue;
    }
    LinkedList_Remove(&device->sessions, s);
    device->sessionUnlists++;
    wComSession_Detach(s);
  }
  LinkedList_Dispose(&device->sessions);
  device->sessionCursor = nullptr;
  for (LinkedListNode* n = device->receivers.first; n; n = n->next) {
    wComSegmentReceiver* r = static_cast<wComSegmentReceiver*>(n->item);
    if (device->transport) wComTransport_RemoveCallbacks(device->transport, r);
    wComSegmentReceiver_DisposePtr(&r);
  }
  LinkedList_Dispose(&device->receivers);
  for (LinkedListNode* n = device->senders.first; n; n = n->next) {
    wComSegmentSender* s = static_cast<wComSegmentSender*>(n->item);
    if (device->transport) {
      // Its step messages must not call back into a freed sender; the
      // transferred message ends with the transfer.
      wComTransport_RemoveCallbacks(device->transport, s);
      if (s->message && s->message->state == ComMessage_State_SEGMENTED) s->message->state = ComMessage_State_REMOVE;
    }
    wComSegmentSender_DisposePtr(&s);
  }
  LinkedList_Dispose(&device->senders);
  device->removal = 0;
}

void wComDevice_DisposePtr(wComDevice** device) {
  if (!device || !*device) return;
  wComDevice_Cleanup(*device);
  WAllocator_Free(*device);
  *device = nullptr;
}

// ---- producing ----

int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now) {
  bool made = false;
  if (device->sessionCursor) {
    while (device->sessionCursor && !made) {
      LinkedListNode* node = device->sessionCursor;
      device->sessionCursor = node->next;
      if (wComSession_NextMessage(static_cast<wComSession*>(node->item), message, now) == 1) made = true;
    }
  } else {
    device->sessionCursor = device->sessions.first;
    made = device->hooks.NextMessage && device->hooks.NextMessage(device->hooks.upper, message, now) == 1;
  }
  if (!made) return 0;
  message->src = device->id;
  message->network = device->network;
  return 1;
}

// ---- the two service answers ----

static const char* s_ConfigText(const char* key) {
  json_t* config = g_wComDevice_ConfigSource ? g_wComDevice_ConfigSource() : nullptr;
  json_t* value = config ? json_object_get(config, key) : nullptr;
  return json_is_string(value) ? json_string_value(value) : "";
}

static void s_AnswerDiscover(wComDevice* device, ComMessage* request) {
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(device, -1, request, &answer) != 0) return;
  static const uint8_t reserved[16] = {0};
  Buffer* b = &answer->body;
  int rc = Buffer_AddUInt8(b, 1);
  rc |= Buffer_AddBuffer(b, reserved, sizeof(reserved));
  rc |= Buffer_AddString(b, s_ConfigText("name"));
  rc |= Buffer_AddString(b, s_ConfigText("area"));
  for (LinkedListNode* n = device->sessions.first; n && rc == 0; n = n->next) {
    wComSession* s = static_cast<wComSession*>(n->item);
    if (ComValue_IsPresent(&s->remote) && !s_Equal(&s->remote, &request->src)) continue;
    rc |= Buffer_AddBuffer(b, s->type.bytes, 16);
    rc |= Buffer_AddComValue(b, &s->function);
    rc |= Buffer_AddComValue(b, &s->channel);
  }
  if (rc != 0 || wComDevice_SendMessage(device, answer, s_ServiceAnswerTimeoutMs, 0) != 0)
    wComDevice_DestroyMessage(device, answer);
}

// 0 the request was read (answered or not); 1 a version other than 1 (the
// handling ends there).
static int s_AnswerSign(wComDevice* device, ComMessage* request) {
  uint8_t version = 0, n = 0;
  if (Buffer_ReadUInt8(&request->body, &version) != 0 || version != 1) return 1;
  if (Buffer_ReadUInt8(&request->body, &n) != 0 || n > request->body.unread) return 0;
  const uint8_t* data = Buffer_GetReadPtr(&request->body);
  if (device->id.type != ComValue_Type_UUID) return 0;
  ComKey* key = g_wComSessionKeyHooks.UnlockedKey ? g_wComSessionKeyHooks.UnlockedKey(ComValue_ToString_ex(&device->id))
                                                  : nullptr;
  if (!key) return 0;
  uint8_t signature[s_SignatureCapacity];
  size_t length = sizeof(signature);
  int8_t code = 0;
  // A 2048-bit key makes a 256-byte signature, which the answer cannot carry:
  // refused before any signing.
  if (ComKey_ModulusBits(key) >= 2048) code = -4;
  else if (ComKey_CreateSignature(key, data, n, signature, &length) != 0) code = -3;
  else if (length >= 256) code = -4;
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(device, -1, request, &answer) != 0) return 0;
  int rc = Buffer_AddInt8(&answer->body, code);
  if (code == 0) {
    rc |= Buffer_AddUInt8(&answer->body, (uint8_t)length);
    rc |= Buffer_AddBuffer(&answer->body, signature, (uint32_t)length);
  }
  if (rc != 0 || wComDevice_SendMessage(device, answer, s_ServiceAnswerTimeoutMs, 0) != 0)
    wComDevice_DestroyMessage(device, answer);
  return 0;
}

// ---- receiving ----

int wComDevice_AdmitServiceAnswer(wComDevice* device, const ComMessage* request, uint64_t now) {
  if (!device->transport) return 1;
  uint32_t queued = 0;
  for (LinkedListNode* n = device->transport->queue.first; n; n = n->next) {
    const ComMessage* q = static_cast<const ComMessage*>(n->item);
    if (q->type == ComMessage_Type_ServiceResponse && q->state != ComMessage_State_REMOVE &&
        s_Equal(&q->dst, &request->src))
      queued++;
  }
  if (queued < wComDevice_MAX_SERVICE_ANSWERS_PER_SOURCE) return 1;
  uint32_t skipped = 0;
  if (LogWindow_Admit(&device->droppedRequests, now, &skipped)) {
    char source[64];
    ComValue_ToPrintable(&request->src, source, sizeof source);
    OLOG_WRN(TAG, "Dropping service requests from %s: %u answers to it queued (%u more dropped in the last %u s)",
             source, (unsigned)queued, (unsigned)skipped, (unsigned)(LogWindow_MS / 1000));
  }
  return 0;
}

static void s_AnswerSegmentCode(wComDevice* device, ComMessage* request, uint8_t code) {
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(device, 1, request, &answer) != 0) return;
  if (Buffer_AddUInt8(&answer->body, code) != 0 || wComTransport_SendMessage(device->transport, answer, 1000, 0) != 0)
    wComDevice_DestroyMessage(device, answer);
}

// A new transfer finds a receiver place: fewer than the device's receivers in
// all, and fewer than a source's share from that source.
static bool s_ReceiverPlaceFree(wComDevice* device, const ComValue* source) {
  if ((uint32_t)device->receivers.count >= wComDevice_MAX_RECEIVERS) return false;
  uint32_t held = 0;
  for (LinkedListNode* n = device->receivers.first; n; n = n->next)
    if (s_Equal(&static_cast<wComSegmentReceiver*>(n->item)->source, source)) held++;
  return held < wComDevice_MAX_RECEIVERS_PER_SOURCE;
}

int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now) {
  uint8_t* readAt = Buffer_GetReadPtr(&message->body);
  if (message->type == ComMessage_Type_ServiceRequest && device->serviceAnswers) {
    bool answered = ComMessage_IsMethod(message, "Discover") || ComMessage_IsMethod(message, "Sign");
    if (answered && !wComDevice_AdmitServiceAnswer(device, message, now)) return 1;  // dropped
    if (ComMessage_IsMethod(message, "Discover")) {
      s_AnswerDiscover(device, message);
    } else if (ComMessage_IsMethod(message, "Sign")) {
      if (s_AnswerSign(device, message) != 0) return 0;
    }
    if (readAt) Buffer_SetReadPtr(&message->body, readAt);
  }

  if (message->type == ComMessage_Type_SegmentRequest) {
    wComSegmentReceiver* receiver = nullptr;
    if (wComDevice_GetReceiverSegment(device, message, &receiver) != 0) {
      bool opens = message->segment.address == 0 && message->segment.size != 0;
      if (opens && !s_ReceiverPlaceFree(device, &message->src)) {
        s_AnswerSegmentCode(device, message, 5);  // too many transfers at once: the sender asks again later
        return 1;
      }
      if (wComDevice_CreateReceiverSegment(device, message, &receiver) != 0) receiver = nullptr;
    }
    if (receiver) return wComSegmentReceiver_MessageReceived(receiver, message, now);
  }

  bool aes = message->cryptography.AES_Encrypted;
  for (LinkedListNode* n = device->sessions.first; n; n = n->next) {
    wComSession* s = static_cast<wComSession*>(n->item);
    if (!s_Equal(&s->function, &message->function)) continue;
    if (!s_Equal(&s->channel, &message->channel) && !(aes && !ComValue_IsPresent(&s->channel))) continue;
    wComSession_MessageReceived(s, message, now);
    return 1;
  }
  if (!ComMessage_IsServiceType(message->type) && device->hooks.MessageReceived)
    return device->hooks.MessageReceived(device->hooks.upper, message, now);
  return 0;
}

// ---- sending ----

int wComDevice_CreateMessage(wComDevice* device, uint32_t type, int32_t bodySize, ComMessage** out) {
  *out = nullptr;
  if (!device->transport) return -2;
  ComMessage* message = nullptr;
  if (wComTransport_CreateMessage(device->transport, type, bodySize, &message) != 0) return -1;
  message->proto = ComMessage_ProtoType_WCOM;
  message->src = device->id;
  message->network = device->network;
  *out = message;
  return 0;
}

int wComDevice_CreateResponseMessage(wComDevice* device, int32_t bodySize, ComMessage* request, ComMessage** out) {
  *out = nullptr;
  if (!device->transport) return -2;
  int rc = wComTransport_CreateReponseMessage(device->transport, bodySize, request, out);
  if (rc == 0) (*out)->proto = request->proto;  // a WCOM answer is confirmed by its peer
  return rc;
}

int wComDevice_SendMessage(wComDevice* device, ComMessage* message, uint64_t timeout, uint32_t retries) {
  if (!device->transport) return -2;
  if (message->state != ComMessage_State_INIT) return 1;
  if (message->cryptography.AES_Required && !message->cryptography.AES_Encrypted) {
    OLOG_ERR(TAG, "Refusing to send a plaintext reply that answers an encrypted request: %s",
             ComValue_ToString(&message->method));
    return -4;
  }
  message->src = device->id;
  int32_t room = wComTransport_GetMaxSize(device->transport, message) - s_SegmentOverhead;
  if (room <= 0 || message->body.length <= (uint32_t)room) {
    return wComTransport_SendMessage(device->transport, message, timeout, retries) == 0 ? 0 : -3;
  }
  if (!ComValue_IsPresent(&device->id)) return 2;
  if (!ComValue_IsPresent(&message->dst)) return 3;
  if (message->type == ComMessage_Type_UnAck) message->type = ComMessage_Type_Ack;
  message->time = SystemMonotonicMS(nullptr);
  message->timeout = timeout < 100 ? 100 : timeout;
  message->retries = retries < 2 ? 0 : retries;
  message->retry = 0;
  message->nextResend = 0;
  wComSegmentSender* sender = nullptr;
  return wComDevice_CreateSenderSegment(device, nullptr, message, &sender) == 0 ? 0 : -1;
}

void wComDevice_DestroyMessage(wComDevice* device, ComMessage* message) {
  if (device->transport) wComTransport_DestroyMessage(device->transport, message);
}

void wComDevice_RemoveCallbacks(wComDevice* device, void* user) {
  for (LinkedListNode* n = device->receivers.first; n; n = n->next)
    wComSegmentReceiver_RemoveCallbacks(static_cast<wComSegmentReceiver*>(n->item), user);
  for (LinkedListNode* n = device->senders.first; n; n = n->next)
    wComSegmentSender_RemoveCallbacks(static_cast<wComSegmentSender*>(n->item), user);
  if (device->transport) wComTransport_RemoveCallbacks(device->transport, user);
}

// ---- sessions ----

int wComDevice_CreateSession(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                             const ComValue* remote, wComSession** out) {
  *out = nullptr;
  wComSession* session = nullptr;
  if (wComSession_InitializePtr(device, type, function, channel, remote, &session) != 0) return -1;
  if (LinkedList_AddLast(&device->sessions, session) != 0) {
    session->device = nullptr;
    wComSession_Dispose(session);
    return -2;
  }
  *out = session;
  return 0;
}

int wComDevice_GetSession(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                          const ComValue* remote, wComSession** out) {
  *out = nullptr;
  for (LinkedListNode* n = device->sessions.first; n; n = n->next) {
    wComSession* s = static_cast<wComSession*>(n->item);
    if (type && strcmp(s->type.text, type) != 0) continue;
    if (!s_Equal(&s->function, function) || !s_Equal(&s->channel, channel) || !s_Equal(&s->remote, remote)) continue;
    *out = s;
    return 0;
  }
  return 1;
}

int wComDevice_GetEncryptedSession(wComDevice* device, const ComValue* function, const ComValue* remote,
                                   wComSession** out) {
  *out = nullptr;
  if (!ComValue_IsPresent(function) || !ComValue_IsPresent(remote)) return 1;
  for (LinkedListNode* n = device->sessions.first; n; n = n->next) {
    wComSession* s = static_cast<wComSession*>(n->item);
    if (s->removal || ComValue_IsPresent(&s->channel) || s->encryption != wComSession_Encryption_Child) continue;
    if (!s_Equal(&s->function, function) || !s_Equal(&s->remote, remote)) continue;
    *out = s;
    return 0;
  }
  return 1;
}

void wComDevice_RemoveSession(wComDevice* device, wComSession* session) {
  if (LinkedList_Remove(&device->sessions, session)) device->sessionUnlists++;
  device->sessionCursor = nullptr;
}

void wComDevice_DestroySession(wComDevice* device, wComSession* session) {
  wComDevice_RemoveSession(device, session);
  wComSession_Dispose(session);
}

// ---- transfers ----

int wComDevice_CreateSenderSegment(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                   wComSegmentSender** out) {
  *out = nullptr;
  if (!device->transport) return -2;
  ComValue id;
  if (ComValue_IsPresent(segmentId)) id = *segmentId;
  else wComTransport_GetNextSegmentID(device->transport, &id);
  wComSegmentSender* sender = nullptr;
  if (wComSegmentSender_InitializePtr(device, &id, message, &sender) != 0) return -1;
  if (LinkedList_AddLast(&device->senders, sender) != 0) {
    message->state = ComMessage_State_INIT;
    ComMessage_RemoveCallback(message, sender);
    wComSegmentSender_DisposePtr(&sender);
    return -2;
  }
  *out = sender;
  return 0;
}

int wComDevice_GetSenderSegment(wComDevice* device, const ComValue* segmentId, wComSegmentSender** out) {
  *out = nullptr;
  for (LinkedListNode* n = device->senders.first; n; n = n->next) {
    wComSegmentSender* s = static_cast<wComSegmentSender*>(n->item);
    if (!s_Equal(&s->segmentId, segmentId)) continue;
    *out = s;
    return 0;
  }
  return 1;
}

int wComDevice_CreateReceiverSegment(wComDevice* device, ComMessage* message, wComSegmentReceiver** out) {
  *out = nullptr;
  wComSegmentReceiver* receiver = nullptr;
  if (wComSegmentReceiver_InitializePtr(device, message, &receiver) != 0) return -1;
  if (LinkedList_AddLast(&device->receivers, receiver) != 0) {
    wComSegmentReceiver_DisposePtr(&receiver);
    return -2;
  }
  *out = receiver;
  return 0;
}

int wComDevice_GetReceiverSegment(wComDevice* device, ComMessage* message, wComSegmentReceiver** out) {
  *out = nullptr;
  for (LinkedListNode* n = device->receivers.first; n; n = n->next) {
    wComSegmentReceiver* r = static_cast<wComSegmentReceiver*>(n->item);
    if (!r->message) continue;
    if (!s_Equal(&r->message->segment.id, &message->segment.id) || !s_Equal(&r->message->src, &message->src)) continue;
    *out = r;
    return 0;
  }
  return 1;
}

// ---- work ----

// The session to work after done, or the first when done is NULL. A session's
// work may unlist and free any sessions (a disposed session takes its encrypted
// children along): while nothing was unlisted since its work began, done's
// node is still the list's and its successor is next; otherwise the list is
// searched again from the front for the first session this pass has not
// reached, as wComDevice_Cleanup takes its sessions one at a time.
static wComSession* s_NextToWork(wComDevice* device, wComSession* done, uint32_t unlists, uint32_t pass) {
  LinkedListNode* n = device->sessions.first;
  if (done && device->sessionUnlists == unlists) {
    n = nullptr;
    for (LinkedListNode* at = device->sessions.first; at; at = at->next)
      if (at->item == done) {
        n = at->next;
        break;
      }
  }
  for (; n; n = n->next) {
    wComSession* s = static_cast<wComSession*>(n->item);
    if (s->workPass != pass) return s;
  }
  return nullptr;
}

void wComDevice_Work(wComDevice* device, uint64_t now) {
  if (now >= device->nextSessionWork) {
    device->nextSessionWork = now + s_SessionWorkMs;
    uint32_t pass = ++device->sessionPass;
    for (wComSession* s = s_NextToWork(device, nullptr, 0, pass); s;) {
      uint32_t unlists = device->sessionUnlists;
      s->workPass = pass;
      wComSession_Work(s, now);
      s = s_NextToWork(device, s, unlists, pass);
    }
  }
  for (LinkedListNode* n = device->receivers.first; n; n = n->next)
    wComSegmentReceiver_Work(static_cast<wComSegmentReceiver*>(n->item), now);
  for (LinkedListNode* n = device->receivers.first; n; n = n->next) {
    wComSegmentReceiver* r = static_cast<wComSegmentReceiver*>(n->item);
    if (r->state != wComSegmentReceiver_State_Dispose) continue;
    LinkedList_Remove(&device->receivers, r);
    if (device->transport) wComTransport_RemoveCallbacks(device->transport, r);
    wComSegmentReceiver_DisposePtr(&r);
    break;
  }
  for (LinkedListNode* n = device->senders.first; n; n = n->next)
    wComSegmentSender_Work(static_cast<wComSegmentSender*>(n->item), now);
  for (LinkedListNode* n = device->senders.first; n; n = n->next) {
    wComSegmentSender* s = static_cast<wComSegmentSender*>(n->item);
    if (s->state != wComSegmentSender_State_Dispose) continue;
    LinkedList_Remove(&device->senders, s);
    if (device->transport) wComTransport_RemoveCallbacks(device->transport, s);
    wComSegmentSender_DisposePtr(&s);
    break;
  }
}
