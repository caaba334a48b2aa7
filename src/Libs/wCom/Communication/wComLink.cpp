// The framed byte-stream link. Bad frames are dropped without a word: CRC
// errors are counted, oversized lengths and bytes that are no kind are skipped.
#include "wCom/Communication/wComLink.h"

#include <cstdio>
#include <cstring>

#include "WAllocator.h"
#include "crc.h"
#include "portability.h"
#include "wCom/Communication/ComMessage.h"

static constexpr uint64_t s_ActivityMs = 6000;   // silence (or no write progress) that closes the stream
static constexpr uint64_t s_SendPeriodMs = 1000;  // keep-alive and handshake period
static constexpr int s_ReadMax = 512;

static void s_PrintFrame(const char* title, const uint8_t* bytes, uint32_t n) {
  printf("wComLink %s:", title);
  for (uint32_t i = 0; i < n; i++) printf(" %02X", bytes[i]);
  printf("\n");
}

int wComLink_Initialize(wComLink* link, void* user, int (*Open)(void*), int (*Read)(void*, uint8_t*, int),
                        int (*Write)(void*, const uint8_t*, int), int (*Close)(void*)) {
  memset(link, 0, sizeof(*link));
  link->stream.user = user;
  link->stream.Open = Open;
  link->stream.Read = Read;
  link->stream.Write = Write;
  link->stream.Close = Close;
  link->maxBody = ComMessage_MAX_SIZE;
  link->rx.enabled = 1;
  link->tx.enabled = 1;
  uint64_t now = SystemMonotonicMS(nullptr);
  link->nextSend = now;
  link->statsTimer = 0;  // due at once
  if (!Open) {
    link->open = 1;
    link->activityDeadline = now + s_ActivityMs;
  }
  return 0;
}

int wComLink_InitializePtr(void* user, int (*Open)(void*), int (*Read)(void*, uint8_t*, int),
                           int (*Write)(void*, const uint8_t*, int), int (*Close)(void*), wComLink** out) {
  *out = nullptr;
  wComLink* link = static_cast<wComLink*>(WAllocator_Alloc(sizeof(wComLink)));
  if (!link) return -1;
  int rc = wComLink_Initialize(link, user, Open, Read, Write, Close);
  if (rc != 0) {
    WAllocator_Free(link);
    return rc;
  }
  *out = link;
  return 0;
}

int32_t wComLink_GetMaxSize(void* self, ComMessage* message) {
  wComLink* link = static_cast<wComLink*>(self);
  if (link->hooks.GetMaxSize) return link->hooks.GetMaxSize(link->hooks.lower, message);
  return (int32_t)link->maxBody;
}

void wComLink_ResetBuffer(wComLinkBuffer* buffer) {
  buffer->pending = 0;
  buffer->kind = 0;
  buffer->cursor = 0;
  buffer->length = 0;
}

void wComLink_PrepareBuffer(wComLinkBuffer* buffer, uint8_t kind) {
  uint32_t bodyLength = buffer->length;
  uint8_t* f = buffer->frame;
  buffer->kind = kind;
  f[0] = kind;
  f[1] = (uint8_t)(bodyLength >> 8);
  f[2] = (uint8_t)bodyLength;
  uint16_t crc = crc16(0xFFFF, f, 3);
  f[3] = (uint8_t)(crc >> 8);
  f[4] = (uint8_t)crc;
  uint32_t length = wComFrame_HEADER_SIZE + bodyLength;
  if (bodyLength > 0) {
    crc = crc16(0xFFFF, f + wComFrame_HEADER_SIZE, bodyLength);
    f[length] = (uint8_t)(crc >> 8);
    f[length + 1] = (uint8_t)crc;
    length += wComFrame_CRC_SIZE;
  }
  buffer->length = length;
  buffer->pending = 1;
  buffer->cursor = 0;
}

static uint16_t s_ReadU16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

// The frame in the receive buffer is valid.
static void s_FrameReceived(wComLink* link, uint64_t now) {
  wComLinkBuffer* rx = &link->rx;
  link->framesReceived++;
  link->activityDeadline = now + s_ActivityMs;
  switch (rx->kind) {
    case wComFrame_KIND_CONFIRM:
      link->confirmed = 1;
      link->handshakeTimer = now + s_SendPeriodMs;
      break;
    case wComFrame_KIND_HANDSHAKE:
      link->handshakeMode = 1;
      link->owed = 1;
      break;
    case wComFrame_KIND_DATA: {
      link->rxStats.dataFrames++;
      if (link->debug) s_PrintFrame("RX", rx->frame, rx->cursor);
      if (!link->hooks.MessageReceived) break;
      ComMessage message;
      ComMessage_Clear(&message);
      message.state = ComMessage_State_RECEIVED;
      Buffer_Set(&message.body, rx->frame + wComFrame_HEADER_SIZE, rx->length);
      Buffer_ForwardWrite(&message.body, rx->length);
      link->hooks.MessageReceived(link->hooks.upper, &message, now);
      break;
    }
    default:  // keep-alive
      break;
  }
}

// Runs one byte through the parser. States 5 and 6 are settled on the byte that
// reaches them; a failed frame's bytes are not scanned again.
static void s_ParseByte(wComLink* link, uint8_t byte, uint64_t now) {
  wComLinkBuffer* rx = &link->rx;
  if (link->parserState == wComLink_PARSE_START) {
    wComLink_ResetBuffer(rx);
    link->parserState = wComLink_PARSE_KIND;
  }
  switch (link->parserState) {
    case wComLink_PARSE_KIND:
      if (!wComFrame_IsKind(byte)) return;
      rx->frame[0] = byte;
      rx->kind = byte;
      rx->cursor = 1;
      link->parserState = wComLink_PARSE_HEADER;
      return;
    case wComLink_PARSE_HEADER:
      rx->frame[rx->cursor++] = byte;
      if (rx->cursor < wComFrame_HEADER_SIZE) return;
      if (crc16(0xFFFF, rx->frame, 3) != s_ReadU16(rx->frame + 3)) {
        link->parserState = wComLink_PARSE_FAILED;
        break;
      }
      rx->length = s_ReadU16(rx->frame + 1);
      if (rx->length > link->maxBody) {
        link->parserState = wComLink_PARSE_START;  // dropped before its body is read
        return;
      }
      link->parserState = rx->length == 0 ? wComLink_PARSE_COMPLETE : wComLink_PARSE_BODY;
      break;
    case wComLink_PARSE_BODY:
      rx->frame[rx->cursor++] = byte;
      if (rx->cursor == wComFrame_HEADER_SIZE + rx->length) link->parserState = wComLink_PARSE_CRC;
      return;
    case wComLink_PARSE_CRC: {
      rx->frame[rx->cursor++] = byte;
      uint32_t end = wComFrame_HEADER_SIZE + rx->length;
      if (rx->cursor < end + wComFrame_CRC_SIZE) return;
      bool ok = crc16(0xFFFF, rx->frame + wComFrame_HEADER_SIZE, rx->length) == s_ReadU16(rx->frame + end);
      link->parserState = ok ? wComLink_PARSE_COMPLETE : wComLink_PARSE_FAILED;
      break;
    }
    default:
      link->parserState = wComLink_PARSE_START;
      return;
  }
  if (link->parserState == wComLink_PARSE_FAILED) {
    link->rxStats.crcErrors++;
    link->parserState = wComLink_PARSE_START;
  } else if (link->parserState == wComLink_PARSE_COMPLETE) {
    link->parserState = wComLink_PARSE_START;
    s_FrameReceived(link, now);
  }
}

void wComLink_ProcessRead(wComLink* link, uint64_t now) {
  if (!link->stream.Read) return;
  uint8_t bytes[s_ReadMax];
  link->rxStats.readCalls++;
  int n = link->stream.Read(link->stream.user, bytes, s_ReadMax);
  if (n <= 0) return;
  if (n > s_ReadMax) n = s_ReadMax;
  link->rxStats.bytesRead += (uint32_t)n;
  for (int i = 0; i < n; i++) s_ParseByte(link, bytes[i], now);
}

void wComLink_ProcessWrite(wComLink* link, uint64_t now) {
  wComLinkBuffer* tx = &link->tx;
  link->txStats.writeCalls++;
  if (!tx->pending || !link->stream.Write) return;
  uint32_t remaining = tx->length - tx->cursor;
  int n = link->stream.Write(link->stream.user, tx->frame + tx->cursor, (int)remaining);
  if (n <= 0) return;  // the frame waits for the next step
  if ((uint32_t)n > remaining) n = (int)remaining;
  tx->cursor += (uint32_t)n;
  link->txStats.bytesWritten += (uint32_t)n;
  if (!link->rx.enabled) link->activityDeadline = now + s_ActivityMs;
  if (tx->cursor >= tx->length) {
    link->txStats.framesWritten++;
    wComLink_ResetBuffer(tx);
  }
}

static void s_Close(wComLink* link, uint64_t now) {
  if (link->stream.Close) link->stream.Close(link->stream.user);
  link->open = 0;
  if (link->state.StateChanged) link->state.StateChanged(link->state.user, 1, now);
}

static void s_SendControl(wComLink* link, uint8_t kind) {
  wComLink_ResetBuffer(&link->tx);
  wComLink_PrepareBuffer(&link->tx, kind);
  if (link->debug) s_PrintFrame("TX", link->tx.frame, link->tx.length);
}

// Offers the layer above a message whose body lies in the send buffer: 1 when a
// data frame was prepared.
static int s_AskForData(wComLink* link, uint64_t now) {
  wComLinkBuffer* tx = &link->tx;
  wComLink_ResetBuffer(tx);
  if (!link->hooks.NextMessage) return 0;
  ComMessage message;
  ComMessage_Clear(&message);
  message.proto = ComMessage_ProtoType_WCOM;
  Buffer_Set(&message.body, tx->frame + wComFrame_HEADER_SIZE, link->maxBody);
  if (link->hooks.NextMessage(link->hooks.upper, &message, now) != 1) return 0;
  uint32_t length = message.body.length;
  if (length > link->maxBody) length = link->maxBody;
  tx->length = length;
  wComLink_PrepareBuffer(tx, wComFrame_KIND_DATA);
  link->nextSend = now + s_SendPeriodMs;
  link->handshakeTimer = now + s_SendPeriodMs;
  link->waiting = 0;
  link->confirmed = 0;
  if (link->debug) s_PrintFrame("TX", tx->frame, tx->length);
  return 1;
}

void wComLink_Work(wComLink* link, uint64_t now) {
  if (now >= link->statsTimer) {
    link->statsTimer = now + 1000;
    link->rxStatsLast = link->rxStats;
    link->txStatsLast = link->txStats;
    memset(&link->rxStats, 0, sizeof(link->rxStats));
    memset(&link->txStats, 0, sizeof(link->txStats));
  }

  if (!link->rx.enabled && !link->tx.enabled) {
    if (link->open) s_Close(link, now);
    return;
  }

  if (now >= link->activityDeadline) {
    link->waiting = 0;
    link->owed = 0;
    link->confirmed = 0;
    if (link->open) {
      link->activityDeadline = now + s_ActivityMs;
      s_Close(link, now);
    }
    int rc = link->stream.Open ? link->stream.Open(link->stream.user) : 0;
    if (rc == 2) {
      link->activityDeadline = now;  // asked again on the next step
      return;
    }
    if (rc != 0) {
      link->activityDeadline = now + s_ActivityMs;
      s_Close(link, now);
      return;
    }
    link->activityDeadline = now + s_ActivityMs;
    link->open = 1;
    if (link->state.StateChanged) link->state.StateChanged(link->state.user, 0, now);
  }

  if (!link->open) return;
  if (link->rx.enabled) wComLink_ProcessRead(link, now);

  if (link->passive) {
    wComLink_ResetBuffer(&link->tx);
    return;
  }
  if (!link->tx.enabled) return;
  if (link->tx.pending) {
    wComLink_ProcessWrite(link, now);
    return;
  }

  if (now >= link->nextSend) {
    link->nextSend = now + s_SendPeriodMs;
    if (link->handshakeMode) {
      // An idle second drops the handshake in progress, an owed confirmation too.
      link->waiting = 0;
      link->owed = 0;
      link->confirmed = 0;
      return;
    }
    s_SendControl(link, wComFrame_KIND_KEEPALIVE);
    wComLink_ProcessWrite(link, now);
    return;
  }

  if (!link->handshakeMode) {
    if (s_AskForData(link, now)) wComLink_ProcessWrite(link, now);
    return;
  }

  if (link->owed) {
    link->owed = 0;
    s_SendControl(link, wComFrame_KIND_CONFIRM);
    link->nextSend = now + s_SendPeriodMs;
  } else if (link->confirmed) {
    if (now >= link->handshakeTimer) link->confirmed = 0;
    if (!s_AskForData(link, now)) return;
  } else if (link->waiting) {
    if (now >= link->handshakeTimer) link->waiting = 0;
    return;
  } else {
    s_SendControl(link, wComFrame_KIND_HANDSHAKE);
    link->waiting = 1;
    link->confirmed = 0;
    link->handshakeTimer = now + s_SendPeriodMs;
    link->nextSend = now + s_SendPeriodMs;
  }
  wComLink_ProcessWrite(link, now);
}

void wComLink_Dispose(wComLink* link) { (void)link; }

void wComLink_DisposePtr(wComLink** link) {
  if (!link || !*link) return;
  WAllocator_Free(*link);
  *link = nullptr;
}
