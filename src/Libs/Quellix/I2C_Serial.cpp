// The bridge worker: open, drain, wait for '-', then frames, answers and input
// bytes. Each answer byte is matched to the most recent outstanding write.
#include "I2C_Serial.h"

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "I2C_Serial";

int I2C_Serial_Initialize(I2C_SerialEvent event, void* user, I2C_Serial** bridge) {
  I2C_Serial* b = (I2C_Serial*)WAllocator_Calloc(sizeof(I2C_Serial));
  if (!b) return -1;
  b->event = event;
  b->eventUser = user;
  b->task = StateMachineWorker_CreatePrio(b, I2C_Serial_Work);
  if (!b->task) {
    WAllocator_Free(b);
    return -1;
  }
  *bridge = b;
  return 0;
}

void I2C_Serial_Dispose(I2C_Serial* bridge) {
  if (!bridge) return;
  if (bridge->task) StateMachineWorker_DeleteTask(bridge->task);
  WAllocator_Free(bridge);
}

static void s_Event(I2C_Serial* b, int event, int code) {
  if (b->event) b->event(b, event, code, b->eventUser);
}

static void s_ClearOutstanding(I2C_Serial* b) {
  b->writeAckPending = 0;
  b->readPending = 0;
  b->replyPhase = 0;
}

static void s_DeliverRead(I2C_Serial* b, const uint8_t* data, uint32_t length) {
  if (!b->readPending) return;
  b->ready = 1;
  b->readPending = 0;
  for (I2C_SerialSlot& s : b->slots)
    if (s.used && s.address == b->readAddress && s.read) {
      s.read(s.readUser, b->readAddress, data, length);
      return;
    }
  OLOG_ERR(TAG, "I2C_Serial read reply for 0x%02X dropped: no registered read handler", b->readAddress);
}

static void s_RouteAck(I2C_Serial* b, int acknowledged) {
  if (!b->writeAckPending) return;
  b->writeAckPending = 0;
  for (I2C_SerialSlot& s : b->slots)
    if (s.used && s.address == b->writeAddress && s.ack) {
      s.ack(s.ackUser, b->writeAddress, acknowledged);
      return;
    }
}

static int s_InputCode(uint8_t byte) {
  if (byte >= 0x0A && byte <= 0x0D) return byte - 0x0A;
  if (byte == 0x0E) return 7;
  if (byte == 0x0F) return 8;
  if (byte == 0xAD) return 4;
  if (byte == 0xBD) return 5;
  if (byte == 0xCD) return 6;
  return -1;
}

static void s_FreshByte(I2C_Serial* b, uint8_t byte) {
  if (byte == ',') {
    b->ready = 1;
    if (b->readPending) b->replyPhase = 1;
  } else if (byte == 0x2F || byte == 0x2E) {
    b->ready = 1;
    s_RouteAck(b, byte == 0x2F);
  } else if (byte == '-') {
    b->writeAckPending = 0;
    s_DeliverRead(b, nullptr, 0);
    b->replyPhase = 0;
    b->ready = 0;
    for (I2C_SerialSlot& s : b->slots)
      if (s.used && s.ack) s.ack(s.ackUser, s.address, 0);
    b->state = 2;
  } else {
    int code = s_InputCode(byte);
    if (code >= 0) s_Event(b, I2C_SERIAL_EVENT_INPUT, code);
  }
}

static void s_Synchronised(I2C_Serial* b, uint64_t now) {
  if (!b->writeAckPending && !b->readPending && now >= b->keepAliveDue) {
    const uint8_t keepAlive = 0x1F;
    b->write(b->user, &keepAlive, 1);
    b->keepAliveDue = now + 1000;
  }
  uint8_t byte;
  int got = b->read(b->user, &byte, 1) > 0;
  if (b->readPending && now >= b->readDeadline) {
    s_DeliverRead(b, nullptr, 0);
    b->replyPhase = 0;
    if (got) s_FreshByte(b, byte);
    return;
  }
  if (!got) return;
  if (b->replyPhase == 1) {
    b->ready = 1;
    if (byte >= 1 && byte <= I2C_SERIAL_MAX_READ && byte <= b->readLength) {
      b->replyLength = byte;
      b->replyReceived = 0;
      b->replyPhase = 2;
    } else {
      s_DeliverRead(b, nullptr, 0);
      b->replyPhase = 0;
    }
  } else if (b->replyPhase == 2) {
    b->ready = 1;
    b->reply[b->replyReceived++] = byte;
    if (b->replyReceived == b->replyLength) {
      b->replyPhase = 0;
      s_DeliverRead(b, b->reply, b->replyLength);
    }
  } else {
    s_FreshByte(b, byte);
  }
}

void I2C_Serial_Step(I2C_Serial* b, uint64_t now) {
  b->now = now;
  if (b->keepAliveDue == 0) b->keepAliveDue = now + 1000;
  if (now < b->nextRun) return;
  switch (b->state) {
    case 0:
      if (b->open && b->read && b->write && b->close) {
        b->open(b->user);
        b->state = 1;
      }
      break;
    case 1: {
      uint8_t discard[8];
      while (b->read(b->user, discard, sizeof(discard)) > 0) {
      }
      b->ready = 0;
      s_ClearOutstanding(b);
      b->nextRun = now + 100;
      b->state = 2;
      s_Event(b, I2C_SERIAL_EVENT_SYNCING, 0);
      break;
    }
    case 2: {
      uint8_t byte;
      if (b->read(b->user, &byte, 1) > 0 && byte == '-') {
        s_Event(b, I2C_SERIAL_EVENT_SYNCED, 0);
        b->state = 3;
        b->ready = 1;
        s_ClearOutstanding(b);
      }
      b->nextRun = now + 100;
      break;
    }
    default:
      s_Synchronised(b, now);
      break;
  }
}

void I2C_Serial_Work(StateMachineTask* task, uint64_t now) { I2C_Serial_Step((I2C_Serial*)task->owner, now); }

int I2C_Serial_Ready(I2C_Serial* b) {
  return b->state == 3 && b->ready && !b->writeAckPending && !b->readPending;
}

// Sends a frame; a short write raises event 3. Keep-alive restarts and ready drops.
static int s_Send(I2C_Serial* b, const uint8_t* frame, int n) {
  int complete = b->write(b->user, frame, n) == n;
  if (!complete) s_Event(b, I2C_SERIAL_EVENT_SHORT_WRITE, 0);
  b->keepAliveDue = 0;
  b->ready = 0;
  return complete;
}

int I2C_Serial_Write(I2C_Serial* b, uint8_t address, const uint8_t* data, size_t n) {
  if (b->state != 3 || b->readPending || n > 255) return -1;
  uint8_t frame[4 + 255];
  frame[0] = 0xFF;
  frame[1] = (uint8_t)n;
  frame[2] = address & 0xFE;
  if (n) memcpy(frame + 3, data, n);
  frame[3 + n] = 0x1F;
  if (s_Send(b, frame, (int)n + 4)) {
    b->writeAddress = address & 0xFE;
    b->writeAckPending = 1;
  }
  return 0;
}

static int s_HasReadHandler(I2C_Serial* b, uint8_t address) {
  for (I2C_SerialSlot& s : b->slots)
    if (s.used && s.address == address && s.read) return 1;
  return 0;
}

static int s_StartRead(I2C_Serial* b, const uint8_t* frame, int n, uint8_t address, uint32_t length, uint64_t now) {
  if (s_Send(b, frame, n)) {
    b->readAddress = address;
    b->readLength = length;
    b->readPending = 1;
    b->readDeadline = now + 250;
    b->replyPhase = 0;
  }
  return 0;
}

int I2C_Serial_ReadFromReg(I2C_Serial* b, uint8_t address, uint8_t reg, uint32_t n) {
  address &= 0xFE;
  if (b->state != 3 || n < 1 || n > I2C_SERIAL_MAX_READ || b->readPending || b->writeAckPending) return -1;
  if (!s_HasReadHandler(b, address)) {
    OLOG_ERR(TAG, "I2C_Serial_ReadFromReg(0x%02X): no read handler registered; refusing read", address);
    return -1;
  }
  const uint8_t frame[] = {0xFD, address, reg, (uint8_t)n};
  return s_StartRead(b, frame, sizeof(frame), address, n, b->now);
}

int I2C_Serial_Read(I2C_Serial* b, uint8_t address, uint32_t n) {
  address &= 0xFE;
  if (b->state != 3 || n < 1 || n > I2C_SERIAL_MAX_READ || b->readPending || b->writeAckPending) return -1;
  if (!s_HasReadHandler(b, address)) {
    OLOG_ERR(TAG, "I2C_Serial_Read(0x%02X): no read handler registered; refusing read", address);
    return -1;
  }
  const uint8_t frame[] = {0xFE, (uint8_t)(address | 1), (uint8_t)n};
  return s_StartRead(b, frame, sizeof(frame), address, n, b->now);
}

// The slot of that address, else the first free one (read handler cleared); NULL when full.
static I2C_SerialSlot* s_Slot(I2C_Serial* b, uint8_t address) {
  for (I2C_SerialSlot& s : b->slots)
    if (s.used && s.address == address) return &s;
  for (I2C_SerialSlot& s : b->slots)
    if (!s.used) {
      memset(&s, 0, sizeof(s));
      s.used = 1;
      s.address = address;
      return &s;
    }
  return nullptr;
}

int I2C_Serial_RegisterDevice(I2C_Serial* b, uint8_t address, I2C_SerialAck ack, void* user) {
  address &= 0xFE;
  I2C_SerialSlot* s = s_Slot(b, address);
  if (!s) {
    OLOG_ERR(TAG, "I2C_Serial registry full (%d slots); device 0x%02X NOT registered", I2C_SERIAL_SLOTS, address);
    return -1;
  }
  s->ack = ack;
  s->ackUser = user;
  return 0;
}

int I2C_Serial_SetReadHandler(I2C_Serial* b, uint8_t address, I2C_SerialReadHandler handler, void* user) {
  address &= 0xFE;
  I2C_SerialSlot* s = s_Slot(b, address);
  if (!s) {
    OLOG_ERR(TAG, "I2C_Serial registry full (%d slots); read handler for 0x%02X NOT set", I2C_SERIAL_SLOTS, address);
    return -1;
  }
  s->read = handler;
  s->readUser = user;
  return 0;
}

void I2C_Serial_UnregisterDevice(I2C_Serial* b, uint8_t address) {
  address &= 0xFE;
  for (I2C_SerialSlot& s : b->slots)
    if (s.used && s.address == address) memset(&s, 0, sizeof(s));
}
