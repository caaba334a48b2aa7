// The transport: message queue, resends and time-outs, answer pairing and
// confirmations, delivery to the devices.
#include "wCom/Communication/wComTransport.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"

static const char* const TAG = "wComTransport";

static constexpr uint64_t s_MinTimeoutMs = 100;
static constexpr uint64_t s_ConfirmTimeoutMs = 1000;
static constexpr uint32_t s_ProducerBodySize = ComMessage_MAX_SIZE;

// ---- message types ----


// The type that answers a type, NONE for types that expect no answer.
static uint32_t s_ExpectedAnswer(uint32_t type) {
  switch (type) {
    case ComMessage_Type_ServiceRequest: return ComMessage_Type_ServiceResponse;
    case ComMessage_Type_ServiceResponse: return ComMessage_Type_ConfirmServiceResponse;
    case ComMessage_Type_Ack: return ComMessage_Type_ConfirmAck;
    case ComMessage_Type_Request: return ComMessage_Type_Response;
    case ComMessage_Type_Response: return ComMessage_Type_ConfirmResponse;
    case ComMessage_Type_SegmentRequest: return ComMessage_Type_SegmentResponse;
    case ComMessage_Type_SegmentResponse: return ComMessage_Type_ConfirmSegmentResponse;
    default: return ComMessage_Type_NONE;
  }
}

static bool s_ExpectsAnswer(uint32_t type) { return s_ExpectedAnswer(type) != ComMessage_Type_NONE; }

static bool s_IsConfirmation(uint32_t type) {
  return type == ComMessage_Type_ConfirmServiceResponse || type == ComMessage_Type_ConfirmAck ||
         type == ComMessage_Type_ConfirmResponse || type == ComMessage_Type_ConfirmSegmentResponse;
}

static bool s_IsAnswer(uint32_t type) {
  return s_IsConfirmation(type) || type == ComMessage_Type_ServiceResponse || type == ComMessage_Type_Response ||
         type == ComMessage_Type_SegmentResponse;
}

static bool s_Equal(const ComValue* a, const ComValue* b) { return ComValue_Compare(a, b) == 0; }

// ---- life cycle ----

int wComTransport_Initialize(wComTransport* transport) {
  memset(transport, 0, sizeof(*transport));
  LinkedList_Initialize(&transport->queue);
  LinkedList_Initialize(&transport->devices);
  transport->queueLimit = wComTransport_QUEUE_LIMIT;
  ComValue_SetUInt16(&transport->segmentId, 0);
  return 0;
}

int wComTransport_InitializePtr(wComTransport** out) {
  *out = nullptr;
  wComTransport* transport = static_cast<wComTransport*>(WAllocator_Alloc(sizeof(wComTransport)));
  if (!transport) return -1;
  if (wComTransport_Initialize(transport) != 0) {
    WAllocator_Free(transport);
    return -2;
  }
  *out = transport;
  return 0;
}

static void s_FreeDevice(wComDevice* device) {
  wComDevice_Cleanup(device);
  WAllocator_Free(device);
}

void wComTransport_Dispose(wComTransport* transport) {
  for (LinkedListNode* n = transport->devices.first; n; n = n->next) s_FreeDevice(static_cast<wComDevice*>(n->item));
  for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
    ComMessage* message = static_cast<ComMessage*>(n->item);
    ComMessage_DisposePtr(&message);
  }
  LinkedList_Dispose(&transport->devices);
  LinkedList_Dispose(&transport->queue);
  transport->deviceCursor = nullptr;
}

void wComTransport_DisposePtr(wComTransport** transport) {
  if (!transport || !*transport) return;
  wComTransport_Dispose(*transport);
  WAllocator_Free(*transport);
  *transport = nullptr;
}

// ---- creating and sending ----

static uint32_t s_LimitFor(const wComTransport* transport, uint32_t type) {
  return ComMessage_IsServiceType(type) ? transport->queueLimit : transport->queueLimit - wComTransport_SERVICE_RESERVE;
}

static bool s_QueueFull(const wComTransport* transport, uint32_t type) {
  return (uint32_t)transport->queue.count >= s_LimitFor(transport, type);
}

int wComTransport_CreateMessage(wComTransport* transport, uint32_t type, int32_t bodySize, ComMessage** out) {
  *out = nullptr;
  if (s_QueueFull(transport, type)) return 1;
  ComMessage* message = nullptr;
  if (ComMessage_InitializePtr(type, bodySize, &message) != 0) return -1;
  if (LinkedList_AddLast(&transport->queue, message) != 0) {
    OLOG_ERR(TAG, "FAILED 1!");
    ComMessage_DisposePtr(&message);
    return -2;
  }
  ComValue_SetUInt16(&message->id, wComTransport_GetNextMessageID(transport));
  message->state = ComMessage_State_INIT;
  *out = message;
  return 0;
}

int wComTransport_CreateReponseMessage(wComTransport* transport, int32_t bodySize, ComMessage* request,
                                       ComMessage** out) {
  *out = nullptr;
  uint32_t type;
  switch (request->type) {
    case ComMessage_Type_Request: type = ComMessage_Type_Response; break;
    case ComMessage_Type_SegmentRequest: type = ComMessage_Type_SegmentResponse; break;
    case ComMessage_Type_ServiceRequest: type = ComMessage_Type_ServiceResponse; break;
    default: return -2;
  }
  if (s_QueueFull(transport, type)) return 1;
  ComMessage* message = nullptr;
  if (ComMessage_InitializePtr(type, bodySize, &message) != 0) return -1;
  if (LinkedList_AddLast(&transport->queue, message) != 0) {
    OLOG_ERR(TAG, "FAILED 2!");
    ComMessage_DisposePtr(&message);
    return -3;
  }
  message->state = ComMessage_State_INIT;
  message->id = request->id;
  message->dst = request->src;
  message->src = request->dst;
  message->sequence = request->sequence;
  message->network = request->network;
  message->function = request->function;
  message->channel = request->channel;
  message->method = request->method;
  message->segment = request->segment;
  if (type == ComMessage_Type_Response && request->cryptography.AES_Decrypted)
    message->cryptography.AES_Required = 1;
  *out = message;
  return 0;
}

int wComTransport_CopyMessage(wComTransport* transport, ComMessage* message, ComMessage** out) {
  *out = nullptr;
  ComMessage* copy = nullptr;
  if (wComTransport_CreateMessage(transport, message->type, -1, &copy) != 0) return -1;
  if (ComMessage_Copy(copy, message) != 0) {
    wComTransport_DestroyMessage(transport, copy);
    return -1;
  }
  *out = copy;
  return 0;
}

int wComTransport_SendMessage(wComTransport* transport, ComMessage* message, uint64_t timeout, uint32_t retries) {
  (void)transport;
  if (message->state != ComMessage_State_INIT) return 1;
  message->time = SystemMonotonicMS(nullptr);
  message->timeout = timeout < s_MinTimeoutMs ? s_MinTimeoutMs : timeout;
  message->retries = retries < 2 ? 0 : retries;
  message->retry = 0;
  message->nextResend = message->retries ? message->time + message->timeout / message->retries : 0;
  message->state = ComMessage_State_ENQUEUED;
  return 0;
}

void wComTransport_DestroyMessage(wComTransport* transport, ComMessage* message) {
  (void)transport;
  if (message) message->state = ComMessage_State_REMOVE;
}

void wComTransport_RemoveCallbacks(wComTransport* transport, void* user) {
  for (LinkedListNode* n = transport->queue.first; n; n = n->next)
    ComMessage_RemoveCallback(static_cast<ComMessage*>(n->item), user);
}

uint16_t wComTransport_GetNextMessageID(wComTransport* transport) { return transport->messageId++; }

void wComTransport_GetNextSegmentID(wComTransport* transport, ComValue* value) {
  uint16_t next = (uint16_t)(ComValue_ToUInt32(&transport->segmentId) + 1);  // wraps from 65535 to 0
  ComValue_SetUInt16(&transport->segmentId, next);
  *value = transport->segmentId;
}

int32_t wComTransport_GetMaxSize(void* self, ComMessage* message) {
  wComTransport* transport = static_cast<wComTransport*>(self);
  if (transport->hooks.GetMaxSize) return transport->hooks.GetMaxSize(transport->hooks.lower, message);
  return (int32_t)ComMessage_MAX_SIZE;
}

int wComTransport_GetRequestMessage(wComTransport* transport, ComMessage* answer, ComMessage** request) {
  *request = nullptr;
  for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
    ComMessage* m = static_cast<ComMessage*>(n->item);
    if (!s_Equal(&m->src, &answer->dst)) continue;
    if (s_ExpectedAnswer(m->type) != answer->type) continue;
    if (m->type == ComMessage_Type_SegmentRequest || m->type == ComMessage_Type_SegmentResponse) {
      if (!ComValue_IsPresent(&m->segment.id) || !ComValue_IsPresent(&answer->segment.id) ||
          !s_Equal(&m->segment.id, &answer->segment.id))
        continue;
    }
    if (!s_Equal(&m->id, &answer->id)) continue;
    if (ComValue_IsPresent(&m->dst) && !s_Equal(&m->dst, &answer->src)) continue;
    *request = m;
    return 0;
  }
  return 1;
}

// ---- handing down ----

int wComTransport_NextMessage(void* self, ComMessage* message, uint64_t now) {
  wComTransport* transport = static_cast<wComTransport*>(self);
  for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
    ComMessage* m = static_cast<ComMessage*>(n->item);
    if (m->state != ComMessage_State_ENQUEUED || now >= m->time + m->timeout) continue;
    if (ComMessage_Copy(message, m) != 0) {
      // Larger than the layer below can take: it fails instead of leaving with a cut body.
      m->state = ComMessage_State_ERROR;
      continue;
    }
    message->timeout = m->timeout;
    m->state = (m->retries || s_ExpectsAnswer(m->type)) ? ComMessage_State_WAITING : ComMessage_State_REMOVE;
    ComMessage_EventCallback(m, m->retry == 0 ? ComMessage_Event_SENT : ComMessage_Event_RESENT, nullptr, now);
    return 1;
  }

  uint8_t storage[s_ProducerBodySize];
  ComMessage produced;
  ComMessage_Clear(&produced);
  Buffer_Set(&produced.body, storage, sizeof(storage));
  bool made = false;
  if (transport->deviceCursor) {
    while (transport->deviceCursor && !made) {
      LinkedListNode* node = transport->deviceCursor;
      transport->deviceCursor = node->next;
      wComDevice* device = static_cast<wComDevice*>(node->item);
      if (!device->removal && wComDevice_NextMessage(device, &produced, now) == 1) made = true;
    }
    if (!made) return 0;  // the end of the list: the cursor is NULL again
  } else {
    if (transport->hooks.NextMessage && transport->hooks.NextMessage(transport->hooks.upper, &produced, now) == 1) {
      made = true;
    } else {
      transport->deviceCursor = transport->devices.first;
      return 0;
    }
  }
  // Produced on demand: sent once, never queued.
  return ComMessage_Copy(message, &produced) == 0 ? 1 : 0;
}

// ---- receiving ----

// Queues and sends an empty confirmation of the answer: 0; 1 it could not be queued.
static int s_Confirm(wComTransport* transport, const ComMessage* answer, uint32_t type, bool withSegment) {
  ComMessage* confirm = nullptr;
  if (wComTransport_CreateMessage(transport, type, 0, &confirm) != 0) return 1;
  confirm->proto = answer->proto;
  confirm->id = answer->id;
  confirm->sequence = answer->sequence;
  confirm->network = answer->network;
  confirm->function = answer->function;
  confirm->channel = answer->channel;
  if (withSegment) confirm->segment = answer->segment;
  confirm->src = answer->dst;
  confirm->dst = answer->src;
  if (wComTransport_SendMessage(transport, confirm, s_ConfirmTimeoutMs, 0) != 0)
    confirm->state = ComMessage_State_REMOVE;
  return 0;
}

static int s_AnswerReceived(wComTransport* transport, ComMessage* answer, uint64_t now) {
  ComMessage* request = nullptr;
  if (wComTransport_GetRequestMessage(transport, answer, &request) != 0) return 0;
  if (request->state == ComMessage_State_REMOVE) return 0;
  bool confirmation = s_IsConfirmation(answer->type);
  int result = ComMessage_EventCallback(request, confirmation ? ComMessage_Event_CONFIRMED : ComMessage_Event_RESPONSE,
                                        answer, now);
  bool segmented = request->state == ComMessage_State_SEGMENTED;
  if (confirmation) {
    if (!segmented) request->state = ComMessage_State_REMOVE;
    return 1;
  }
  if (answer->proto == ComMessage_ProtoType_WCOM) {
    s_Confirm(transport, answer, s_ExpectedAnswer(answer->type), true);
  }
  if (!ComValue_IsPresent(&request->dst)) {
    if (result == 1) request->state = ComMessage_State_REMOVE;
  } else if (result == 2) {
    // keeps waiting
  } else if (result == 3) {
    if (!segmented) {
      request->state = ComMessage_State_WAITING;
      request->nextResend = 0;
    }
  } else if (!segmented) {
    request->state = ComMessage_State_REMOVE;
  }
  return 1;
}

static bool s_IsUTCServiceMessage(const ComMessage* m) {
  return m->type == ComMessage_Type_Service && m->method.type == ComValue_Type_STRING &&
         strcmp(reinterpret_cast<const char*>(m->method.value), "UTC") == 0;
}

int wComTransport_MessageReceived(void* self, ComMessage* message, uint64_t now) {
  wComTransport* transport = static_cast<wComTransport*>(self);
  if (s_IsAnswer(message->type)) return s_AnswerReceived(transport, message, now);

  if (s_IsUTCServiceMessage(message)) {
    // Its time was applied by the network layer; the devices read past it.
    uint8_t version;
    if (Buffer_ReadUInt8(&message->body, &version) == 0 && version == 1) {
      double ignored;
      Buffer_ReadDouble(&message->body, &ignored);
    }
  }
  uint8_t* readAt = Buffer_GetReadPtr(&message->body);
  bool taken = false;
  for (LinkedListNode* n = transport->devices.first; n; n = n->next) {
    wComDevice* device = static_cast<wComDevice*>(n->item);
    if (device->removal) continue;
    if (ComValue_IsPresent(&device->network) && ComValue_IsPresent(&message->network) && !s_Equal(&device->network, &message->network))
      continue;
    if (s_Equal(&device->id, &message->src)) continue;
    if (ComValue_IsPresent(&message->dst) && !s_Equal(&device->id, &message->dst)) continue;
    if (wComDevice_MessageReceived(device, message, now) == 1) taken = true;
    if (readAt) Buffer_SetReadPtr(&message->body, readAt);
  }
  if (!taken && transport->hooks.MessageReceived &&
      transport->hooks.MessageReceived(transport->hooks.upper, message, now) == 1)
    taken = true;
  if (!taken) return -3;
  if (message->type == ComMessage_Type_Ack && s_Confirm(transport, message, ComMessage_Type_ConfirmAck, false) != 0)
    return -3;
  return 1;
}

// ---- work ----

void wComTransport_Work(wComTransport* transport, uint64_t now) {
  LinkedListNode* next = nullptr;
  for (LinkedListNode* n = transport->queue.first; n; n = next) {
    next = n->next;
    ComMessage* m = static_cast<ComMessage*>(n->item);
    switch (m->state) {
      case ComMessage_State_INIT:
      case ComMessage_State_SEGMENTED:
        continue;
      case ComMessage_State_REMOVE:
        ComMessage_EventCallback(m, ComMessage_Event_REMOVED, nullptr, now);
        next = n->next;  // the callback may have queued new messages behind it
        LinkedList_Remove(&transport->queue, m);
        ComMessage_DisposePtr(&m);
        continue;
      case ComMessage_State_ERROR:
        ComMessage_EventCallback(m, ComMessage_Event_ERROR, nullptr, now);
        m->state = ComMessage_State_REMOVE;
        continue;
      default:
        break;
    }
    if (now >= m->time + m->timeout) {
      bool done = !s_ExpectsAnswer(m->type) && m->retries && (uint32_t)m->retry + 1 >= m->retries;
      ComMessage_EventCallback(m, done ? ComMessage_Event_DONE : ComMessage_Event_TIMEOUT, nullptr, now);
      m->state = ComMessage_State_REMOVE;
      continue;
    }
    if (m->state == ComMessage_State_WAITING && m->nextResend != 0 && now >= m->nextResend) {
      m->retry++;
      if (m->retry < m->retries) {
        m->nextResend = now + m->timeout / m->retries;
        m->state = ComMessage_State_ENQUEUED;
        next = n->next;
        LinkedList_MoveToEnd(&transport->queue, m);
      } else {
        // All sends made: it waits for its answer (or its DONE) until the timeout.
        m->nextResend = 0;
      }
    }
  }

  for (LinkedListNode* n = transport->devices.first; n; n = n->next) {
    wComDevice* device = static_cast<wComDevice*>(n->item);
    if (!device->removal) wComDevice_Work(device, now);
  }
  for (LinkedListNode* n = transport->devices.first; n; n = n->next) {
    wComDevice* device = static_cast<wComDevice*>(n->item);
    if (!device->removal) continue;
    if (transport->deviceCursor == n) transport->deviceCursor = n->next;
    LinkedList_Remove(&transport->devices, device);
    s_FreeDevice(device);
    return;
  }
}

// ---- devices ----

int wComTransport_CreateDevice(wComTransport* transport, const ComValue* id, const ComValue* network,
                               wComDevice** out) {
  *out = nullptr;
  wComDevice* device = nullptr;
  if (wComDevice_InitializePtr(transport, id, network, &device) != 0) return -1;
  if (LinkedList_AddLast(&transport->devices, device) != 0) {
    s_FreeDevice(device);
    return -2;
  }
  *out = device;
  return 0;
}

int wComTransport_GetDevice(wComTransport* transport, const ComValue* id, const ComValue* network,
                            wComDevice** out) {
  *out = nullptr;
  for (LinkedListNode* n = transport->devices.first; n; n = n->next) {
    wComDevice* device = static_cast<wComDevice*>(n->item);
    if (device->removal) continue;
    if (s_Equal(&device->id, id) && s_Equal(&device->network, network)) {
      *out = device;
      return 0;
    }
  }
  return 1;
}

void wComTransport_RemoveDevice(wComTransport* transport, wComDevice** device) {
  (void)transport;
  if (!device || !*device) return;
  (*device)->removal = 1;
  *device = nullptr;
}
