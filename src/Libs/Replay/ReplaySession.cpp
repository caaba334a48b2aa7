// Playback sessions: loads, the window, the coarse-to-fine slot order and the frames.
#include "Replay/ReplaySession.h"

#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "CoreCalls.h"
#include "File.h"
#include "OLog/OLog.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "ReplaySession";

static int s_Binary(void* user, ComMessage* message, uint64_t now) {
  return ReplaySession_BinaryReceived((ReplaySession*)user, message, now);
}

int ReplaySession_Initialize(const ComValue* peer, ReplaySession** out) {
  if (!out) return -1;
  *out = NULL;
  ReplaySession* s = (ReplaySession*)WAllocator_Calloc(sizeof(ReplaySession));
  if (!s) return -2;
  uuid_Generate(&s->id);
  if (peer) s->peer = *peer;
  LinkedList_Initialize(&s->loaded);
  ComValue channel;
  ComValue_Clear(&channel);
  ComValue_SetUUID(&channel, s->id.bytes);
  int rc = CoreCalls_SpawnSession(&channel, REPLAYSESSION_TYPE, &s->session);
  if (rc != 0 || !s->session) {
    OLOG_ERR(TAG, "wComSession_Spawn failed: %i", rc);
    WAllocator_Free(s);
    return -3;
  }
  // Only the client that asked for the session is heard and served.
  wComSession_SetRemoteID(s->session, &s->peer);
  s->session->handlers.user = s;
  s->session->handlers.MessageReceived = s_Binary;
  *out = s;
  return 0;
}

TimeSeries* ReplaySession_Load(ReplaySession* s, const char* uuidText) {
  if (!s || !uuidText) return NULL;
  uuid parsed;
  if (uuid_Parse(&parsed, uuidText) != 0) return NULL;
  if (s->loaded.count >= REPLAYSESSION_LOADS_MAX) return NULL;
  // The registry would create an empty file for an unknown uuid.
  char path[64];
  snprintf(path, sizeof path, "TS/%s.ts", parsed.text);
  if (!File_Exist(path)) return NULL;
  TimeSeries* series = NULL;
  int rc = TimeSeriesRegistry_Acquire(parsed.text, TIMESERIES_MODE_READER, &series);
  if (rc < 0 || !series) {
    OLOG_ERR(TAG, "ReplaySession: TimeSeriesRegistry_Acquire failed: %i", rc);
    return NULL;
  }
  if (rc == 1) {
    TimeSeriesRegistry_Release(parsed.text, TIMESERIES_MODE_READER);
    return NULL;
  }
  ReplayLoaded* entry = (ReplayLoaded*)WAllocator_Calloc(sizeof(ReplayLoaded));
  if (entry) entry->id = strdup_(parsed.text);
  if (!entry || !entry->id || LinkedList_AddLast(&s->loaded, entry) != 0) {
    if (entry) WAllocator_Free(entry->id);
    WAllocator_Free(entry);
    TimeSeriesRegistry_Release(parsed.text, TIMESERIES_MODE_READER);
    return NULL;
  }
  entry->series = series;
  return series;
}

int ReplaySession_SetFrame(ReplaySession* s, const char* uuidText, uint64_t from, uint64_t to) {
  if (!s || !uuidText || to < from) return -3;
  TimeSeries* series = NULL;
  for (LinkedListNode* n = s->loaded.first; n && !series; n = n->next) {
    ReplayLoaded* e = (ReplayLoaded*)n->item;
    if (strcmp(e->id, uuidText) == 0) series = e->series;
  }
  if (!series || series->interval == 0) return -3;
  uint64_t interval = series->interval;
  uint64_t start = from / interval * interval;
  uint64_t last = to / interval;
  if (last + 1 > UINT64_MAX / interval) return -3;  // the window end would overflow
  uint64_t end = (last + 1) * interval;
  uint64_t count = (end - start) / interval;
  if (count < 2 || count > UINT32_MAX) return -3;
  s->series = series;
  s->windowStart = start;
  s->windowEnd = end;
  s->slotCount = (uint32_t)count;
  s->nextFrame = 0;
  s->stride = 0;
  s->multiplier = 0;
  s->done = 0;
  s->active = 1;
  return 0;
}

// Slot 0, slot N - 1, then for strides P/2, P/4, ... 1 (P the least power of
// two not below N - 1) the odd multiples of the stride below N - 1: every
// inner slot m = odd x 2^k comes exactly once, coarse levels first.
int ReplaySession_NextSlot(ReplaySession* s, uint32_t* slot) {
  if (!s || s->done) return 0;
  uint32_t last = s->slotCount - 1;
  if (s->stride == 0) {
    if (s->multiplier == 0) {
      s->multiplier = 1;
      *slot = 0;
      return 1;
    }
    uint64_t p = 1;
    while (p < last) p <<= 1;
    s->stride = (uint32_t)(p >> 1);
    s->multiplier = 1;
    if (s->stride == 0) s->done = 1;
    *slot = last;
    return 1;
  }
  for (;;) {
    uint64_t m = (uint64_t)s->stride * s->multiplier;
    if (m < last) {
      s->multiplier += 2;
      if ((uint64_t)s->stride * s->multiplier >= last) {
        s->stride >>= 1;
        s->multiplier = 1;
        if (s->stride == 0) s->done = 1;
      }
      *slot = (uint32_t)m;
      return 1;
    }
    s->stride >>= 1;
    s->multiplier = 1;
    if (s->stride == 0) {
      s->done = 1;
      return 0;
    }
  }
}

static void s_Reply(ReplaySession* s, ComMessage* request, const Buffer* body, const char* failure) {
  ComMessage* reply = NULL;
  if (wComSession_CreateResponseMessage(s->session, -1, request, &reply) != 0 || !reply) return;
  Buffer_AddBuffer(&reply->body, body->data, body->length);
  int rc = wComSession_SendMessage(s->session, reply, REPLAYSESSION_SEND_TIMEOUT_MS, 0, NULL, NULL);
  if (rc != 0) {
    OLOG_ERR(TAG, failure, rc);
    wComSession_DestroyMessage(s->session, reply);
  }
}

static int s_ReadUuid(Buffer* b, char* text) {
  uint8_t bytes[16];
  if (Buffer_ReadBuffer(b, bytes, 16) != 16) return -1;
  uuid_ToString(bytes, text);
  return 0;
}

int ReplaySession_BinaryReceived(ReplaySession* s, ComMessage* message, uint64_t now) {
  if (!s || !message) return 0;
  ComMessage_Print("ReplaySession_BinaryReceived", message);
  if (message->method.type != ComValue_Type_STRING) return 0;
  if (ComValue_IsPresent(&s->peer) && ComValue_Compare(&message->src, &s->peer) != 0) return 0;
  const char* method = (const char*)message->method.value;
  Buffer body;
  memset(&body, 0, sizeof body);
  // A reading copy from the message's read position (a received body starts
  // after the header); the message's own position stays.
  Buffer in = message->body;
  in.littleEndian = 0;
  if (strcmp(method, "Heartbeat") == 0) {
    s->idleDeadline = now + REPLAYSESSION_IDLE_MS;
    if (message->type == ComMessage_Type_Request && Buffer_Allocate(&body, 8, 1) == 0) {
      Buffer_AddUInt8(&body, 1);
      s_Reply(s, message, &body, "ReplaySession Heartbeat send failed: %i");
    }
    Buffer_Free(&body);
    return 1;
  }
  if (strcmp(method, "load") == 0) {
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&in, &version) != 0 || version != 1) return 0;
    char id[37];
    if (s_ReadUuid(&in, id) != 0) {
      OLOG_ERR(TAG, "ReplaySession_BinaryReceived: Failed to read load ID");
      return -1;
    }
    if (Buffer_Allocate(&body, 64, 1) != 0) return 1;
    Buffer_AddUInt8(&body, 1);
    TimeSeries* series = ReplaySession_Load(s, id);
    if (series) {
      Buffer_AddInt8(&body, 0);
      Buffer_AddUInt64(&body, series->start);
      Buffer_AddUInt64(&body, TimeSeries_GetEndTime(series));
      Buffer_AddUInt64(&body, series->interval);
      Buffer_AddUInt8(&body, series->valueType);
      Buffer_AddString(&body, series->unit);
    } else {
      Buffer_AddInt8(&body, -1);
    }
    s_Reply(s, message, &body, "ReplaySession load response send failed: %i");
    Buffer_Free(&body);
    return 1;
  }
  if (strcmp(method, "SetFrame") == 0) {
    uint8_t version = 0;
    int8_t code = 0;
    char id[37];
    uint64_t from = 0, to = 0;
    if (Buffer_ReadUInt8(&in, &version) != 0 || version != 1) code = -1;
    else if (s_ReadUuid(&in, id) != 0 || Buffer_ReadUInt64(&in, &from) != 0 || Buffer_ReadUInt64(&in, &to) != 0)
      code = -2;
    else
      code = (int8_t)ReplaySession_SetFrame(s, id, from, to);
    if (Buffer_Allocate(&body, 8, 1) != 0) return 1;
    Buffer_AddUInt8(&body, 1);
    Buffer_AddInt8(&body, code);
    s_Reply(s, message, &body, "ReplaySession SetFrame send failed: %i");
    Buffer_Free(&body);
    return 1;
  }
  ComMessage_Print("ReplaySession_BinaryReceived", message);
  return 0;
}

static void s_Send(ReplaySession* s, ComMessage* message) {
  if (wComSession_SendMessage(s->session, message, REPLAYSESSION_SEND_TIMEOUT_MS, 0, NULL, NULL) != 0)
    wComSession_DestroyMessage(s->session, message);
}

int ReplaySession_Work(ReplaySession* s, uint64_t now) {
  if (!s) return 0;
  if (s->idleDeadline == 0) s->idleDeadline = now + REPLAYSESSION_IDLE_MS;
  if (now >= s->idleDeadline) return 1;
  if (!s->active || !(s->nextFrame < now)) return 0;
  ComMessage* message = NULL;
  if (s->done) {
    if (wComSession_CreateMessage(s->session, &s->peer, ComMessage_Type_UnAck, "EndFrame", -1, &message) == 0 &&
        message) {
      Buffer_AddUInt8(&message->body, 1);
      s_Send(s, message);
    }
    s->active = 0;
    return 0;
  }
  s->nextFrame = now + REPLAYSESSION_FRAME_MS;
  if (wComSession_CreateMessage(s->session, &s->peer, ComMessage_Type_UnAck, "Frame", -1, &message) != 0 || !message)
    return 0;
  int32_t max = s->session->device ? wComTransport_GetMaxSize(s->session->device->transport, message) : 0;
  if (max <= 0) max = 512;
  Buffer_AddUInt8(&message->body, 1);
  Buffer_AddUInt8(&message->body, 0);
  uint32_t count = 0;
  while (!s->done && (int64_t)message->body.length + 32 <= (int64_t)max - 12) {
    uint32_t m = 0;
    if (!ReplaySession_NextSlot(s, &m)) break;
    uint64_t t = s->windowStart + (uint64_t)m * s->series->interval;
    ComValue v;
    ComValue_Clear(&v);
    v.type = s->series->valueType;
    if (TimeSeries_GetValue(s->series, &t, &v, 0) == 0) {
      Buffer_AddUInt64(&message->body, s->windowStart + (uint64_t)m * s->series->interval);
      Buffer_AddComValue(&message->body, &v);
    }
    if (++count >= 255) break;
  }
  if (count == 0) {
    wComSession_DestroyMessage(s->session, message);
    return 0;
  }
  Buffer_WriteUInt8(&message->body, 1, (uint8_t)count);
  s_Send(s, message);
  return 0;
}

const char* ReplaySession_GetID(const ReplaySession* s) { return s ? s->id.text : NULL; }

void ReplaySession_Dispose(ReplaySession** session) {
  if (!session || !*session) return;
  ReplaySession* s = *session;
  while (s->loaded.count > 0) {
    ReplayLoaded* e = (ReplayLoaded*)LinkedList_RemoveFirst(&s->loaded);
    TimeSeriesRegistry_Release(e->id, TIMESERIES_MODE_READER);
    WAllocator_Free(e->id);
    WAllocator_Free(e);
  }
  LinkedList_Dispose(&s->loaded);
  if (s->session) {
    s->session->handlers.MessageReceived = NULL;
    s->session->handlers.user = NULL;
    CoreCalls_UnSpawnSession(&s->session);
  }
  WAllocator_Free(s);
  *session = NULL;
}
