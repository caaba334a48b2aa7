// Segment sender and receiver.
#include "wCom/Communication/wComSegment.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComTransport.h"

static const char* const TAG_SENDER = "wComSegmentSender";
static const char* const TAG_RECEIVER = "wComSegmentReceiver";

static constexpr uint8_t s_Version = 1;
static constexpr uint64_t s_StepAnswerTimeoutMs = 1000;
static constexpr uint32_t s_DefaultSpanMs = 2000;


// ---- sender ----

// Watches the transferred message: its answer (or the confirmation of an Ack)
// may come while the transfer still runs, before the message waits for it.
static int s_Watch(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  (void)message, (void)reply, (void)now;
  wComSegmentSender* sender = static_cast<wComSegmentSender*>(user);
  if (!sender->raising && (event == ComMessage_Event_RESPONSE || event == ComMessage_Event_CONFIRMED))
    sender->answered = 1;
  return 0;
}

static void s_Raise(wComSegmentSender* sender, uint32_t event, ComMessage* reply, uint64_t now) {
  sender->raising = 1;
  ComMessage_EventCallback(sender->message, event, reply, now);
  sender->raising = 0;
}

int wComSegmentSender_Initialize(wComSegmentSender* sender, wComDevice* device, const ComValue* segmentId,
                                 ComMessage* message) {
  memset(sender, 0, sizeof(*sender));
  if (!segmentId || !ComValue_IsPresent(segmentId)) return -1;
  sender->device = device;
  sender->segmentId = *segmentId;
  sender->message = message;
  if (message) {
    message->state = ComMessage_State_SEGMENTED;
    ComMessage_SetCallback(message, s_Watch, sender);
  }
  sender->state = wComSegmentSender_State_Initiated;
  return 0;
}

int wComSegmentSender_InitializePtr(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                    wComSegmentSender** out) {
  *out = nullptr;
  wComSegmentSender* sender = static_cast<wComSegmentSender*>(WAllocator_Calloc(sizeof(wComSegmentSender)));
  if (!sender) return -1;
  if (wComSegmentSender_Initialize(sender, device, segmentId, message) != 0) {
    WAllocator_Free(sender);
    return -2;
  }
  *out = sender;
  return 0;
}

void wComSegmentSender_RemoveCallbacks(wComSegmentSender* sender, void* user) {
  (void)sender;
  (void)user;
}

void wComSegmentSender_Dispose(wComSegmentSender* sender) { sender->state = wComSegmentSender_State_Dispose; }

void wComSegmentSender_DisposePtr(wComSegmentSender** sender) {
  if (!sender || !*sender) return;
  wComSegmentSender_Dispose(*sender);
  WAllocator_Free(*sender);
  *sender = nullptr;
}

static uint64_t s_Renewed(const wComSegmentSender* sender, uint64_t now) {
  return now + 2000 + 2 * sender->message->timeout;
}

// A step message carrying the transferred message's header: 0; 1 queue full; -1 failed.
static int s_CreateStep(wComSegmentSender* sender, int32_t capacity, uint32_t address, uint32_t size,
                        ComMessage** out) {
  *out = nullptr;
  wComDevice* device = sender->device;
  ComMessage* step = nullptr;
  int rc = wComTransport_CreateMessage(device->transport, ComMessage_Type_SegmentRequest, capacity, &step);
  if (rc != 0) return rc == 1 ? 1 : -1;
  ComValue id = step->id;
  ComMessage_Set(step, sender->message);
  step->type = ComMessage_Type_SegmentRequest;
  step->id = id;
  step->src = device->id;
  step->segment.id = sender->segmentId;
  step->segment.address = address;
  step->segment.size = size;
  *out = step;
  return 0;
}

// Sends a filled step; on failure it is destroyed and the step waits 1000 ms.
static bool s_SendStep(wComSegmentSender* sender, ComMessage* step, ComMessageCallback callback, uint64_t now) {
  ComMessage* m = sender->message;
  if (ComMessage_SetCallback(step, callback, sender) != 0 ||
      wComTransport_SendMessage(sender->device->transport, step, m->timeout, m->retries) != 0) {
    wComTransport_DestroyMessage(sender->device->transport, step);
    OLOG_ERR(TAG_SENDER, "wComSegmentSender error! State: %s", wComSegmentSender_State_PRI[sender->state]);
    sender->waitUntil = now + 1000;
    return false;
  }
  sender->waiting = 1;
  return true;
}

// A step that could not be made: 100 ms when the queue is full, else 1000 ms.
static void s_StepNotMade(wComSegmentSender* sender, int rc, ComMessage* step, uint64_t now) {
  if (step) wComTransport_DestroyMessage(sender->device->transport, step);
  sender->waitUntil = now + (rc == 1 ? 100 : 1000);
}

void wComSegmentSender_Work(wComSegmentSender* sender, uint64_t now) {
  ComMessage* m = sender->message;
  if (sender->state == wComSegmentSender_State_Dispose) return;
  if (m && sender->deadline == 0) sender->deadline = s_Renewed(sender, now);
  if (now < sender->deadline || !m) {
    if (sender->waitUntil && now < sender->waitUntil) return;
  } else if (sender->state != wComSegmentSender_State_Remove) {
    sender->state = wComSegmentSender_State_Timeout;
  }
  sender->waitUntil = 0;

  if (sender->state == wComSegmentSender_State_Remove) {
    if (sender->waiting) return;
    if (m) {
      bool waits = m->type == ComMessage_Type_ServiceRequest || m->type == ComMessage_Type_Ack ||
                   m->type == ComMessage_Type_Request;
      // Already answered: it has nothing left to wait for (it would end in TIMEOUT).
      m->state = waits && !sender->answered ? ComMessage_State_WAITING : ComMessage_State_REMOVE;
      ComMessage_RemoveCallback(m, sender);
      sender->message = nullptr;
    }
    sender->state = wComSegmentSender_State_Dispose;
    return;
  }
  if (!m) {
    sender->state = wComSegmentSender_State_Remove;
    return;
  }

  ComMessage* step = nullptr;
  int rc;
  switch (sender->state) {
    case wComSegmentSender_State_Initiated:
      sender->deadline = s_Renewed(sender, now);
      s_Raise(sender, ComMessage_Event_SEGMENTED, nullptr, now);
      sender->state = wComSegmentSender_State_Request;
      break;
    case wComSegmentSender_State_Request: {
      rc = s_CreateStep(sender, 128, 0, m->body.length, &step);
      uint64_t span = 2 * ((m->timeout & 0xffffffffu) + 1000);
      if (rc == 0 && (Buffer_AddUInt8(&step->body, s_Version) != 0 || Buffer_AddUInt8(&step->body, (uint8_t)m->type) != 0 ||
                      Buffer_AddComValue(&step->body, &m->id) != 0 ||
                      Buffer_AddUInt32(&step->body, (uint32_t)span) != 0))
        rc = -1;
      if (rc != 0) {
        s_StepNotMade(sender, rc, step, now);
        break;
      }
      if (!s_SendStep(sender, step, wComSegmentSender_RequestCallback, now)) break;
      s_Raise(sender, ComMessage_Event_REQUESTING, step, now);
      sender->state = wComSegmentSender_State_Requesting;
      break;
    }
    case wComSegmentSender_State_Transfer: {
      if (m->body.unread == 0) {
        sender->state = wComSegmentSender_State_Confirm;
        break;
      }
      uint32_t position = Buffer_GetReadAddress(&m->body);
      rc = s_CreateStep(sender, -1, position + 1, 0, &step);
      if (rc == 0) {
        int32_t room = wComTransport_GetMaxSize(sender->device->transport, step) - 1;
        uint32_t n = room > 0 ? ((uint32_t)room < m->body.unread ? (uint32_t)room : m->body.unread) : 0;
        if (n == 0 || Buffer_AddUInt8(&step->body, s_Version) != 0 ||
            Buffer_AddBuffer(&step->body, Buffer_GetReadPtr(&m->body), n) != 0)
          rc = -1;
      }
      if (rc != 0) {
        s_StepNotMade(sender, rc, step, now);
        break;
      }
      if (!s_SendStep(sender, step, wComSegmentSender_TransferCallback, now)) break;
      s_Raise(sender, ComMessage_Event_TRANSFERING, step, now);
      sender->state = wComSegmentSender_State_Transfering;
      break;
    }
    case wComSegmentSender_State_Confirm:
      rc = s_CreateStep(sender, 1, 1, m->body.length, &step);
      if (rc == 0 && Buffer_AddUInt8(&step->body, s_Version) != 0) rc = -1;
      if (rc != 0) {
        s_StepNotMade(sender, rc, step, now);
        break;
      }
      if (!s_SendStep(sender, step, wComSegmentSender_ConfirmCallback, now)) break;
      s_Raise(sender, ComMessage_Event_TRANSFERING, step, now);
      sender->state = wComSegmentSender_State_Confirming;
      break;
    case wComSegmentSender_State_Done:
      s_Raise(sender, ComMessage_Event_CONFIRMED, nullptr, now);
      sender->state = wComSegmentSender_State_Remove;
      break;
    case wComSegmentSender_State_Timeout:
      s_Raise(sender, ComMessage_Event_TIMEOUT, nullptr, now);
      sender->state = wComSegmentSender_State_Remove;
      break;
    case wComSegmentSender_State_Error:
      s_Raise(sender, ComMessage_Event_ERROR, nullptr, now);
      sender->state = wComSegmentSender_State_Remove;
      break;
    default:  // Requesting, Transfering, Confirming wait for their callbacks
      break;
  }
}

static void s_Back(wComSegmentSender* sender, uint32_t state, uint64_t wait, uint64_t now) {
  sender->state = state;
  sender->waitUntil = now + wait;
}

int wComSegmentSender_RequestCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now) {
  (void)step;
  wComSegmentSender* sender = static_cast<wComSegmentSender*>(user);
  if (event == ComMessage_Event_REMOVED) {
    sender->waiting = 0;
    return 0;
  }
  if (sender->state != wComSegmentSender_State_Requesting || !sender->message) return 0;
  if (event == ComMessage_Event_RESPONSE && reply) {
    uint8_t code = 0, allow = 0, reason = 0;
    if (Buffer_ReadUInt8(&reply->body, &code) != 0) {
      OLOG_ERR(TAG_SENDER, "wComSegment_RequestCallback: Buffer_Read success error!");
    } else if (code == 0 && Buffer_ReadUInt8(&reply->body, &allow) != 0) {
      OLOG_ERR(TAG_SENDER, "wComSegment_RequestCallback: Buffer_Read allow error!");
    } else if (code == 0 && allow == 0) {
      sender->deadline = s_Renewed(sender, now);
      sender->state = wComSegmentSender_State_Transfer;
      return 1;
    } else if (code == 0 && allow == 1) {
      if (Buffer_ReadUInt8(&reply->body, &reason) != 0)
        OLOG_ERR(TAG_SENDER, "wComSegment_RequestCallback: Buffer_Read reason error!");
      else if (reason < wComSegmentSender_DeniedReason_COUNT)
        s_Raise(sender, ComMessage_Event_ERROR, reply, now);
    }
    s_Back(sender, wComSegmentSender_State_Request, 1000, now);
  } else if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
    if (event == ComMessage_Event_ERROR) OLOG_ERR(TAG_SENDER, "wComSegmentSender_RequestCallback: ComMessage_Event_ERROR");
    s_Back(sender, wComSegmentSender_State_Request, 1000, now);
  }
  return 0;
}

int wComSegmentSender_TransferCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now) {
  wComSegmentSender* sender = static_cast<wComSegmentSender*>(user);
  if (event == ComMessage_Event_REMOVED) {
    sender->waiting = 0;
    return 0;
  }
  if (sender->state != wComSegmentSender_State_Transfering || !sender->message) return 0;
  if (event == ComMessage_Event_RESPONSE && reply) {
    uint8_t code = 0;
    uint32_t stored = 0;
    if (Buffer_ReadUInt8(&reply->body, &code) != 0) {
      OLOG_ERR(TAG_SENDER, "wComSegmentSender_TransferCallback: Buffer_Read success error!");
    } else if (code == 0 && Buffer_ReadUInt32(&reply->body, &stored) != 0) {
      OLOG_ERR(TAG_SENDER, "wComSegmentSender_TransferCallback: Buffer_Read bytesWritten error!");
    } else if (code == 0 && stored > 0) {
      // Never past the bytes this chunk carried.
      uint32_t sent = step && step->body.length > 0 ? step->body.length - 1 : 0;
      Buffer_ForwardRead(&sender->message->body, stored < sent ? stored : sent);
      sender->deadline = s_Renewed(sender, now);
      sender->state = wComSegmentSender_State_Transfer;
      return 1;
    }
    s_Back(sender, wComSegmentSender_State_Error, 100, now);
  } else if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
    if (event == ComMessage_Event_ERROR)
      OLOG_ERR(TAG_SENDER, "wComSegmentSender_TransferCallback: ComMessage_Event_ERROR");
    s_Back(sender, wComSegmentSender_State_Transfer, 100, now);
  }
  return 0;
}

int wComSegmentSender_ConfirmCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now) {
  (void)step;
  wComSegmentSender* sender = static_cast<wComSegmentSender*>(user);
  if (event == ComMessage_Event_REMOVED) {
    sender->waiting = 0;
    return 0;
  }
  if (sender->state != wComSegmentSender_State_Confirming || !sender->message) return 0;
  if (event == ComMessage_Event_RESPONSE && reply) {
    uint8_t code = 0;
    if (Buffer_ReadUInt8(&reply->body, &code) != 0) {
      OLOG_ERR(TAG_SENDER, "wComSegmentSender_ConfirmCallback: Buffer_Read success error!");
      s_Back(sender, wComSegmentSender_State_Confirm, 100, now);
    } else if (code == 0) {
      sender->state = wComSegmentSender_State_Done;
      return 1;
    } else {
      s_Back(sender, wComSegmentSender_State_Request, 100, now);
    }
  } else if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
    s_Back(sender, wComSegmentSender_State_Confirm, 100, now);
  }
  return 0;
}

// ---- receiver ----

int wComSegmentReceiver_Initialize(wComSegmentReceiver* receiver, wComDevice* device, ComMessage* first) {
  memset(receiver, 0, sizeof(*receiver));
  if (!first || first->segment.address != 0 || first->segment.size == 0) return -1;
  receiver->device = device;
  receiver->source = first->src;
  receiver->span = s_DefaultSpanMs;
  receiver->state = wComSegmentReceiver_State_Initiated;
  return 0;
}

int wComSegmentReceiver_InitializePtr(wComDevice* device, ComMessage* first, wComSegmentReceiver** out) {
  *out = nullptr;
  wComSegmentReceiver* receiver = static_cast<wComSegmentReceiver*>(WAllocator_Calloc(sizeof(wComSegmentReceiver)));
  if (!receiver) return -1;
  if (wComSegmentReceiver_Initialize(receiver, device, first) != 0) {
    WAllocator_Free(receiver);
    return -2;
  }
  *out = receiver;
  return 0;
}

ComMessage* wComSegmentReceiver_ResolveRequestMessage(wComSegmentReceiver* receiver) {
  if (!receiver->request) return nullptr;
  ComMessage* found = nullptr;
  if (!receiver->message || !receiver->device->transport ||
      wComTransport_GetRequestMessage(receiver->device->transport, receiver->message, &found) != 0 ||
      found != receiver->request || found->state == ComMessage_State_REMOVE) {
    receiver->request = nullptr;
    receiver->segmentedRequest = 0;
    return nullptr;
  }
  return found;
}

void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver* receiver, void* user) {
  ComMessage* request = wComSegmentReceiver_ResolveRequestMessage(receiver);
  if (request) ComMessage_RemoveCallback(request, user);
}

void wComSegmentReceiver_Dispose(wComSegmentReceiver* receiver) {
  ComMessage* request = wComSegmentReceiver_ResolveRequestMessage(receiver);
  if (request && receiver->segmentedRequest && request->state == ComMessage_State_SEGMENTED)
    request->state = ComMessage_State_WAITING;
  receiver->request = nullptr;
  if (receiver->message) ComMessage_DisposePtr(&receiver->message);
}

void wComSegmentReceiver_DisposePtr(wComSegmentReceiver** receiver) {
  if (!receiver || !*receiver) return;
  wComSegmentReceiver_Dispose(*receiver);
  WAllocator_Free(*receiver);
  *receiver = nullptr;
}

// The waiting request keeps running while pieces come: SEGMENTED (once) and its time renewed.
static void s_KeepRequestAlive(wComSegmentReceiver* receiver, uint64_t now, bool announce) {
  ComMessage* request = wComSegmentReceiver_ResolveRequestMessage(receiver);
  if (!request) return;
  if (request->state != ComMessage_State_SEGMENTED) {
    request->state = ComMessage_State_SEGMENTED;
    receiver->segmentedRequest = 1;
  }
  if (announce) ComMessage_EventCallback(request, ComMessage_Event_SEGMENTEDRESPONSE, receiver->message, now);
  request->time = now;
}

// Builds the assembled message from a transfer request: the answer code.
static uint8_t s_OpenTransfer(wComSegmentReceiver* receiver, ComMessage* step, uint64_t now) {
  uint8_t version = 0, type = 0;
  if (Buffer_ReadUInt8(&step->body, &version) != 0) return 2;
  if (version != s_Version) return 3;
  if (Buffer_ReadUInt8(&step->body, &type) != 0 || type >= ComMessage_Type_COUNT) return 4;
  // Refused before anything is allocated: a peer may announce any size.
  if (step->segment.size > wComSegment_MAX_BODY) return 5;
  ComMessage* m = nullptr;
  if (ComMessage_InitializePtr(type, (int32_t)step->segment.size, &m) != 0) return 5;
  m->body.growable = 1;
  memset(m->body.data, 0, m->body.capacity);  // no stale heap bytes reach a handler
  ComMessage_Set(m, step);
  m->type = type;
  m->segment = step->segment;
  ComValue id;
  uint32_t span = 0;
  if (Buffer_ReadComValue(&step->body, &id) == 0) m->id = id;
  if (Buffer_ReadUInt32(&step->body, &span) == 0 && span > 0)
    receiver->span = span < wComSegment_MAX_SPAN_MS ? span : wComSegment_MAX_SPAN_MS;
  receiver->message = m;
  receiver->state = wComSegmentReceiver_State_Requested;
  if (type == ComMessage_Type_Response) {
    ComMessage* request = nullptr;
    if (wComTransport_GetRequestMessage(receiver->device->transport, m, &request) != 0 ||
        request->state == ComMessage_State_REMOVE) {
      receiver->state = wComSegmentReceiver_State_Error;
      return 6;
    }
    receiver->request = request;
    s_KeepRequestAlive(receiver, now, true);
  }
  return 0;
}

// Queues an answer to a step: 1; -2 not made; -3 not sent.
static int s_Answer(wComSegmentReceiver* receiver, ComMessage* step, const uint8_t* body, uint32_t n,
                    const char* makeError, const char* sendError) {
  wComDevice* device = receiver->device;
  ComMessage* answer = nullptr;
  if (wComDevice_CreateResponseMessage(device, (int32_t)n, step, &answer) != 0 ||
      Buffer_AddBuffer(&answer->body, body, n) != 0) {
    if (answer) wComDevice_DestroyMessage(device, answer);
    OLOG_ERR(TAG_RECEIVER, "%s", makeError);
    return -2;
  }
  if (wComTransport_SendMessage(device->transport, answer, s_StepAnswerTimeoutMs, 0) != 0) {
    wComDevice_DestroyMessage(device, answer);
    OLOG_ERR(TAG_RECEIVER, "%s", sendError);
    return -3;
  }
  return 1;
}

int wComSegmentReceiver_MessageReceived(wComSegmentReceiver* receiver, ComMessage* step, uint64_t now) {
  uint32_t address = step->segment.address, size = step->segment.size;
  if (address == 0 && size != 0) {
    uint8_t code;
    if (!receiver->message) {
      code = s_OpenTransfer(receiver, step, now);
      if (code != 0) receiver->state = wComSegmentReceiver_State_Error;
    } else {
      code = (receiver->state == wComSegmentReceiver_State_Requested ||
              receiver->state == wComSegmentReceiver_State_Receiving)
                 ? 0
                 : 6;
    }
    if (code == 0) {
      receiver->deadline = now + receiver->span;
      s_KeepRequestAlive(receiver, now, false);
    }
    uint8_t body[2] = {code, 0};
    return s_Answer(receiver, step, body, code == 0 ? 2 : 1,
                    "Failed to initialize wComSegment. Failed to create response message!",
                    "Failed to initialize wComSegment. Failed to add response message to queue!");
  }
  if (!receiver->message) {
    receiver->state = wComSegmentReceiver_State_Error;
    return 1;
  }
  if (address != 0 && size == 0) {
    if (receiver->state == wComSegmentReceiver_State_Initiated) {
      OLOG_WRN(TAG_RECEIVER, "Warning! SegmentReceiver received transfer segment before request message!");
      receiver->state = wComSegmentReceiver_State_Error;
      return 1;
    }
    if (receiver->state != wComSegmentReceiver_State_Requested &&
        receiver->state != wComSegmentReceiver_State_Receiving) {
      OLOG_WRN(TAG_RECEIVER, "Warning! SegmentReceiver received transfer segment when Segment is in state: %s!",
               wComSegmentReceiver_State_PRI[receiver->state]);
      return 1;
    }
    receiver->state = wComSegmentReceiver_State_Receiving;
    uint8_t code = 0, version = 0;
    uint32_t stored = 0;
    if (Buffer_ReadUInt8(&step->body, &version) != 0) {
      code = 1;
    } else if (version != s_Version) {
      code = 2;
    } else {
      Buffer* body = &receiver->message->body;
      uint32_t position = address - 1, n = step->body.unread;
      uint64_t end = (uint64_t)position + n;
      if (end > receiver->message->segment.size || end > body->capacity) {
        // Reaches beyond the announced size.
        OLOG_ERR(TAG_RECEIVER, "Failed to write received segment into buffer! Errorocode: %i", -1);
        code = 3;
      } else {
        memcpy(body->data + position, Buffer_GetReadPtr(&step->body), n);
        Buffer_Reset(body);
        Buffer_ForwardWrite(body, (uint32_t)end);
        stored = n;
      }
    }
    uint8_t answer[5] = {code, 0, 0, 0, 0};
    uint32_t length = 1;
    if (code == 0) {
      answer[1] = (uint8_t)(stored >> 24);
      answer[2] = (uint8_t)(stored >> 16);
      answer[3] = (uint8_t)(stored >> 8);
      answer[4] = (uint8_t)stored;
      length = 5;
    }
    receiver->deadline = now + receiver->span;
    s_KeepRequestAlive(receiver, now, true);
    return s_Answer(receiver, step, answer, length,
                    "Failed to initialize wComSegment. Failed to create SegmentTransfer response message!",
                    "Failed to initialize wComSegment. Failed to add SegmentTransfer response message to queue!");
  }
  if (address != 0 && size != 0) {
    uint8_t version = 0, code = 0;
    if (Buffer_ReadUInt8(&step->body, &version) != 0) {
      code = 1;
    } else if (version != s_Version) {
      code = 2;
    } else if (receiver->state != wComSegmentReceiver_State_Done) {
      ComMessage* m = receiver->message;
      Buffer_Reset(&m->body);
      Buffer_ForwardWrite(&m->body, m->segment.size);
      m->state = ComMessage_State_RECEIVED;
      ComMessage* request = wComSegmentReceiver_ResolveRequestMessage(receiver);
      if (request && receiver->segmentedRequest && request->state == ComMessage_State_SEGMENTED) {
        request->state = ComMessage_State_WAITING;
        request->time = now;
        receiver->segmentedRequest = 0;
      }
      wComTransport_MessageReceived(receiver->device->transport, m, now);
    }
    if (code == 0) {
      receiver->state = wComSegmentReceiver_State_Done;
      receiver->deadline = now + receiver->span;
    }
    return s_Answer(receiver, step, &code, 1, "Failed to initialize wComSegment. Failed to create confirm message!",
                    "Failed to initialize wComSegment. Failed to add confirm message to queue!");
  }
  receiver->state = wComSegmentReceiver_State_Error;  // address 0 with size 0
  return 1;
}

void wComSegmentReceiver_Work(wComSegmentReceiver* receiver, uint64_t now) {
  if (receiver->deadline == 0) receiver->deadline = now + receiver->span;
  if (now < receiver->deadline) {
    if (receiver->waitUntil && now < receiver->waitUntil) return;
  } else if (receiver->state != wComSegmentReceiver_State_Remove && receiver->state != wComSegmentReceiver_State_Dispose) {
    receiver->state = wComSegmentReceiver_State_Timeout;
  }
  receiver->waitUntil = 0;
  receiver->previousState = receiver->state;
  switch (receiver->state) {
    case wComSegmentReceiver_State_Done:
    case wComSegmentReceiver_State_Timeout:
    case wComSegmentReceiver_State_Error:
      receiver->state = wComSegmentReceiver_State_Remove;
      break;
    case wComSegmentReceiver_State_Remove:
      receiver->state = wComSegmentReceiver_State_Dispose;
      break;
    default:
      break;
  }
}
