// The cloud stream link: connection states, the frame parser and builder, the
// keep-alive and the silence and stall drops.
#include "wCom/Client/DataLink.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "crc.h"

static const char* const TAG = "DataLink";

static constexpr uint64_t s_ReceiveTimeoutMs = 6000;
static constexpr uint64_t s_WriteStallMs = 5999;  // more than this without write progress drops the link
static constexpr uint64_t s_KeepAliveMs = 2000;
static constexpr uint64_t s_RetryShortMs = 100;
static constexpr uint64_t s_RetryLongMs = 1000;
static constexpr uint32_t s_BulkReadChunk = 4096;
static constexpr uint32_t s_BulkBudget = 16384;  // bytes per step and direction
static constexpr uint32_t s_PlainReadMax = wComFrame_MAX_SIZE;
static constexpr uint32_t s_PlainWriteMax = 200;
static constexpr uint64_t s_CrcLogWindowMs = 10000;

static uint8_t s_Activity;
static uint8_t s_WritePending;

void DataLink_RaiseActivity(void) { s_Activity = 1; }
uint8_t DataLink_TakeActivity(void) {
  uint8_t flag = s_Activity;
  s_Activity = 0;
  return flag;
}
void DataLink_RaiseWritePending(void) { s_WritePending = 1; }
uint8_t DataLink_TakeWritePending(void) {
  uint8_t flag = s_WritePending;
  s_WritePending = 0;
  return flag;
}

static constexpr const char* s_StateNames[] = {"Idle",         "Connecting", "Connected", "NothingToDo",
                                               "Disconnect",   "Disconnected", "Timeout", "Error"};
static constexpr const char* s_ReadStateNames[] = {"Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed"};

const char* DataLink_StateToString(uint8_t state) {
  return state < sizeof(s_StateNames) / sizeof(s_StateNames[0]) ? s_StateNames[state] : "Unknown";
}

const char* DataLink_ReadStateToString(uint8_t state) {
  return state < sizeof(s_ReadStateNames) / sizeof(s_ReadStateNames[0]) ? s_ReadStateNames[state] : "Unknown";
}

void DataLink_ResetMessageBuffer(DataLinkMessageBuffer* buffer) {
  buffer->kind = 0;
  buffer->length = 0;
  memset(buffer->frame, 0, sizeof(buffer->frame));
  ComMessage_Clear(&buffer->message);
  buffer->message.proto = ComMessage_ProtoType_WCOM;
  Buffer_Set(&buffer->message.body, buffer->frame, sizeof(buffer->frame));
}

int DataLink_Initialize(DataLink* link) {
  memset(link, 0, sizeof(*link));
  link->receiveEnabled = 1;
  DataLink_ResetMessageBuffer(&link->rx);
  DataLink_ResetMessageBuffer(&link->tx);
  return 0;
}

int DataLink_InitializePtr(DataLink** out) {
  if (!out) return -1;
  *out = nullptr;
  DataLink* link = static_cast<DataLink*>(WAllocator_Alloc(sizeof(DataLink)));
  if (!link) return -1;
  DataLink_Initialize(link);
  *out = link;
  return 0;
}

int DataLink_Setup(DataLink* link, const StreamClientOps* operations) {
  if (!link) return -1;
  if (operations) link->ops = *operations;
  if (!link->ops.Connect) link->state = DataLink_State_Connected;
  return 0;
}

void DataLink_Reconnect(DataLink* link) {
  if (link->state == DataLink_State_Connecting || link->state == DataLink_State_Connected ||
      link->state == DataLink_State_NothingToDo) {
    link->retryWait = 0;
    link->state = DataLink_State_Disconnect;
  }
}

void DataLink_Dispose(DataLink* link) {
  if (link->ops.Disconnect) link->ops.Disconnect(link->ops.user);
  link->retryWait = 0;
  link->receiveDeadline = 0;
  link->state = DataLink_State_Idle;
  link->readState = DataLink_ReadState_Idle;
  DataLink_ResetMessageBuffer(&link->rx);
  DataLink_ResetMessageBuffer(&link->tx);
  memset(&link->ops, 0, sizeof(link->ops));
}

void DataLink_DisposePtr(DataLink** link) {
  if (!link || !*link) return;
  DataLink_Dispose(*link);
  WAllocator_Free(*link);
  *link = nullptr;
}

// ---- receiving ----

// One line per CRC failure or oversized length would flood the log (and fsync
// it) for a stream of garbage: the first is logged, the rest counted and summed
// up every 10 s.
static bool s_CrcFailureMayLog(DataLink* link, uint64_t now) {
  if (link->crcLogWindowEnd != 0 && now < link->crcLogWindowEnd) {
    link->crcSuppressed++;
    return false;
  }
  link->crcLogWindowEnd = now + s_CrcLogWindowMs;
  link->crcSuppressed = 0;
  return true;
}

static void s_CrcLogWindowWork(DataLink* link, uint64_t now) {
  if (link->crcLogWindowEnd == 0 || now < link->crcLogWindowEnd) return;
  if (link->crcSuppressed > 0) {
    OLOG_WRN(TAG, "DataLink: %u more CRC failures or oversized frames in the last %u s", link->crcSuppressed,
             (unsigned)(s_CrcLogWindowMs / 1000));
    link->crcSuppressed = 0;
    link->crcLogWindowEnd = now + s_CrcLogWindowMs;
  } else {
    link->crcLogWindowEnd = 0;
  }
}

static uint16_t s_ReadU16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

static void DataLink_HandleIncommingPacket(DataLink* link, uint64_t now) {
  link->receiveDeadline = now + s_ReceiveTimeoutMs;
  ComMessage* message = &link->rx.message;
  // Keep-alive and handshake frames only keep the connection alive; an empty
  // data frame carries no message.
  if (link->rx.kind != wComFrame_KIND_DATA || link->rx.length == 0) return;
  Buffer_ForwardRead(&message->body, wComFrame_HEADER_SIZE);
  if (link->hooks.MessageReceived) link->hooks.MessageReceived(link->hooks.upper, message, now);
}

static void s_SetReadState(DataLink* link, uint8_t state) {
  link->previousReadState = link->readState;
  link->readState = state;
}

static void DataLink_ParseIncoming(DataLink* link, uint8_t byte, uint64_t now) {
  DataLinkMessageBuffer* rx = &link->rx;
  Buffer* body = &rx->message.body;
  for (;;) {
    switch (link->readState) {
      case DataLink_ReadState_Idle:
        s_SetReadState(link, DataLink_ReadState_Preamble);
        continue;  // without consuming
      case DataLink_ReadState_Preamble:
        if (!wComFrame_IsKind(byte)) return;
        DataLink_ResetMessageBuffer(rx);
        rx->kind = byte;
        Buffer_AddUInt8(body, byte);
        s_SetReadState(link, DataLink_ReadState_Header);
        return;
      case DataLink_ReadState_Header: {
        Buffer_AddUInt8(body, byte);
        if (body->length < wComFrame_HEADER_SIZE) return;
        uint16_t crcIn = s_ReadU16(rx->frame + 3);
        uint16_t crcCalc = crc16(0xFFFF, rx->frame, 3);
        if (crcIn != crcCalc) {
          if (s_CrcFailureMayLog(link, now))
            OLOG_ERR(TAG, "DataLink Header CRC Failed! crc_in: 0x%04X crc_calc: 0x%04X", crcIn, crcCalc);
          s_SetReadState(link, DataLink_ReadState_CRCFailed);
          return;
        }
        uint16_t length = s_ReadU16(rx->frame + 1);
        if (length > ComMessage_MAX_SIZE) {
          if (s_CrcFailureMayLog(link, now))
              OLOG_WRN(TAG, "Warning! wComLink RX exceeded ComMessage_MAX_SIZE (%i)! > %u", (int)ComMessage_MAX_SIZE,
                     (unsigned)length);
          s_SetReadState(link, DataLink_ReadState_Idle);
          return;
        }
        rx->length = length;
        if (length == 0) {
          s_SetReadState(link, DataLink_ReadState_Idle);
          DataLink_HandleIncommingPacket(link, now);
        } else {
          s_SetReadState(link, DataLink_ReadState_Body);
        }
        return;
      }
      case DataLink_ReadState_Body:
        Buffer_AddUInt8(body, byte);
        if (body->length == wComFrame_HEADER_SIZE + rx->length) s_SetReadState(link, DataLink_ReadState_CRC);
        return;
      case DataLink_ReadState_CRC: {
        Buffer_AddUInt8(body, byte);
        uint32_t end = wComFrame_HEADER_SIZE + rx->length;
        if (body->length < end + wComFrame_CRC_SIZE) return;
        if (crc16(0xFFFF, rx->frame + wComFrame_HEADER_SIZE, rx->length) != s_ReadU16(rx->frame + end)) {
          if (s_CrcFailureMayLog(link, now)) OLOG_ERR(TAG, "DataLink Body CRC Failed");
          s_SetReadState(link, DataLink_ReadState_CRCFailed);
          return;
        }
        Buffer_ReverseWrite(body, wComFrame_CRC_SIZE);
        s_SetReadState(link, DataLink_ReadState_Idle);
        DataLink_HandleIncommingPacket(link, now);
        return;
      }
      case DataLink_ReadState_CRCFailed:
      default:
        s_SetReadState(link, DataLink_ReadState_Idle);
        continue;  // without consuming
    }
  }
}

static void DataLink_Work_Connected_Read(DataLink* link, uint64_t now) {
  link->readActivity = 0;
  if (!link->ops.Read || !link->receiveEnabled) return;
  uint8_t bytes[s_BulkReadChunk];
  if (!link->ops.bulk) {
    int n = link->ops.Read(link->ops.user, bytes, s_PlainReadMax);
    if (n <= 0) return;
    if ((uint32_t)n > s_PlainReadMax) n = (int)s_PlainReadMax;
    link->readActivity = 1;
    for (int i = 0; i < n; i++) DataLink_ParseIncoming(link, bytes[i], now);
    return;
  }
  uint32_t total = 0;
  while (total < s_BulkBudget) {
    uint32_t want = s_BulkBudget - total;
    if (want > s_BulkReadChunk) want = s_BulkReadChunk;
    int n = link->ops.Read(link->ops.user, bytes, want);
    if (n <= 0) return;
    if ((uint32_t)n > want) n = (int)want;
    link->readActivity = 1;
    DataLink_RaiseActivity();
    for (int i = 0; i < n; i++) DataLink_ParseIncoming(link, bytes[i], now);
    total += (uint32_t)n;
    if ((uint32_t)n < want) return;
  }
}

// ---- sending ----

// Builds the next frame into the send buffer: a data frame when the layer
// above produces, else a keep-alive when its time has come. 1 when one was built.
static int DataLink_Work_Connected_NextOutgoing(DataLink* link, uint64_t now) {
  DataLinkMessageBuffer* tx = &link->tx;
  DataLink_ResetMessageBuffer(tx);
  Buffer* body = &tx->message.body;
  uint32_t length = 0;
  uint8_t kind = 0;
  if (link->hooks.NextMessage) {
    Buffer_Set(body, tx->frame + wComFrame_HEADER_SIZE, ComMessage_MAX_SIZE);
    if (link->hooks.NextMessage(link->hooks.upper, &tx->message, now) == 1) {
      kind = wComFrame_KIND_DATA;
      length = body->length;
      if (length > ComMessage_MAX_SIZE) length = ComMessage_MAX_SIZE;
    }
  }
  if (kind == 0) {
    if (now < link->keepAliveTime) {
      DataLink_ResetMessageBuffer(tx);
      return 0;
    }
    kind = wComFrame_KIND_KEEPALIVE;
  }
  link->keepAliveTime = now + s_KeepAliveMs;
  uint8_t* f = tx->frame;
  f[0] = kind;
  f[1] = (uint8_t)(length >> 8);
  f[2] = (uint8_t)length;
  uint16_t crc = crc16(0xFFFF, f, 3);
  f[3] = (uint8_t)(crc >> 8);
  f[4] = (uint8_t)crc;
  uint32_t total = wComFrame_HEADER_SIZE + length;
  if (length > 0) {
    crc = crc16(0xFFFF, f + wComFrame_HEADER_SIZE, length);
    f[total] = (uint8_t)(crc >> 8);
    f[total + 1] = (uint8_t)crc;
    total += wComFrame_CRC_SIZE;
  }
  tx->kind = kind;
  tx->length = (uint16_t)length;
  // The body buffer now spans the whole frame; its read position is the next byte to write.
  Buffer_Set(body, tx->frame, sizeof(tx->frame));
  Buffer_ForwardWrite(body, total);
  return 1;
}

// One write of at most max unwritten bytes. The count written; -1 when the
// stall has lasted too long (the step ends in Timeout).
static int s_WriteOnce(DataLink* link, uint32_t max, uint64_t now) {
  Buffer* body = &link->tx.message.body;
  uint32_t offer = body->unread < max ? body->unread : max;
  int n = link->ops.Write ? link->ops.Write(link->ops.user, Buffer_GetReadPtr(body), offer) : 0;
  if (n <= 0) {
    link->writeStalled = 1;
    if (link->writeProgressTime == 0) {
      link->writeProgressTime = now;
    } else if (now - link->writeProgressTime > s_WriteStallMs) {
      OLOG_WRN(TAG, "DataLink: no write progress for %u ms (%u bytes pending), dropping the link",
               (unsigned)(now - link->writeProgressTime), (unsigned)body->unread);
      link->state = DataLink_State_Timeout;
      return -1;
    }
    return 0;
  }
  if ((uint32_t)n > offer) n = (int)offer;
  link->writeProgressTime = now;
  Buffer_ForwardRead(body, (uint32_t)n);
  if ((uint32_t)n < offer) link->writeStalled = 1;
  return n;
}

static void DataLink_Work_Connected_Write(DataLink* link, uint64_t now) {
  Buffer* body = &link->tx.message.body;
  link->writeStalled = 0;
  if (!link->ops.bulk) {
    if (body->unread == 0) {
      link->writeProgressTime = now;
      if (!DataLink_Work_Connected_NextOutgoing(link, now)) return;
    }
    s_WriteOnce(link, s_PlainWriteMax, now);
    return;
  }
  uint32_t written = 0;
  for (;;) {
    if (body->unread == 0) {
      link->writeProgressTime = now;
      if (!DataLink_Work_Connected_NextOutgoing(link, now)) return;
    }
    if (written >= s_BulkBudget) {
      DataLink_RaiseWritePending();
      return;
    }
    uint32_t offer = body->unread < s_BulkBudget - written ? body->unread : s_BulkBudget - written;
    int n = s_WriteOnce(link, offer, now);
    if (n <= 0 || (uint32_t)n < offer) return;
    written += (uint32_t)n;
  }
}

// ---- states ----

static void DataLink_Work_Connected(DataLink* link, uint64_t now) {
  if (link->receiveDeadline == 0) {
    link->receiveDeadline = now + s_ReceiveTimeoutMs;
  } else if (now >= link->receiveDeadline) {
    link->state = DataLink_State_Timeout;
    return;
  }
  DataLink_Work_Connected_Read(link, now);
  DataLink_Work_Connected_Write(link, now);
}

void DataLink_Work_Idle(DataLink* link, uint64_t now) {
  (void)now;
  link->state = link->ops.Connect ? DataLink_State_Connecting : DataLink_State_Connected;
}

static void DataLink_Work_Connecting(DataLink* link, uint64_t now) {
  int rc = link->ops.Connect ? link->ops.Connect(link->ops.user) : STREAMCLIENT_CONNECT_READY;
  switch (rc) {
    case STREAMCLIENT_CONNECT_READY:
      link->receiveDeadline = now + s_ReceiveTimeoutMs;
      link->writeProgressTime = now;
      link->readState = DataLink_ReadState_Idle;
      link->state = DataLink_State_Connected;
      break;
    case STREAMCLIENT_CONNECT_CLOSED:
      link->state = DataLink_State_Disconnect;
      break;
    case STREAMCLIENT_CONNECT_PENDING:
      link->retryWait = now + s_RetryShortMs;
      break;
    default:
      link->state = DataLink_State_Error;
      break;
  }
}

static void DataLink_Work_Disconnect(DataLink* link, uint64_t now) {
  (void)now;
  if (link->ops.Disconnect) link->ops.Disconnect(link->ops.user);
  link->state = DataLink_State_Disconnected;
}

static void DataLink_Work_Disconnected(DataLink* link, uint64_t now) {
  link->retryWait = now + s_RetryLongMs;
  DataLink_ResetMessageBuffer(&link->rx);
  DataLink_ResetMessageBuffer(&link->tx);
  link->receiveDeadline = 0;
  link->readState = DataLink_ReadState_Idle;
  link->writeStalled = 0;
  link->state = DataLink_State_Idle;
}

void DataLink_Work_Timeout(DataLink* link, uint64_t now) {
  link->retryWait = now + s_RetryShortMs;
  link->state = DataLink_State_Disconnect;
}

void DataLink_Work_Error(DataLink* link, uint64_t now) { DataLink_Work_Timeout(link, now); }

void DataLink_Work(DataLink* link, uint64_t now) {
  if (link->retryWait != 0) {
    if (now < link->retryWait) return;
    link->retryWait = 0;
  }
  s_CrcLogWindowWork(link, now);
  uint8_t before = link->state;
  switch (link->state) {
    case DataLink_State_Idle: DataLink_Work_Idle(link, now); break;
    case DataLink_State_Connecting: DataLink_Work_Connecting(link, now); break;
    case DataLink_State_Connected: DataLink_Work_Connected(link, now); break;
    case DataLink_State_NothingToDo: link->state = DataLink_State_Connected; break;
    case DataLink_State_Disconnect: DataLink_Work_Disconnect(link, now); break;
    case DataLink_State_Disconnected: DataLink_Work_Disconnected(link, now); break;
    case DataLink_State_Timeout: DataLink_Work_Timeout(link, now); break;
    case DataLink_State_Error: DataLink_Work_Error(link, now); break;
    default: link->state = DataLink_State_Error; break;
  }
  link->previousState = before;
  if (link->ops.StateHook) link->ops.StateHook(link->ops.user, now);
}
