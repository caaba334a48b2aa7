// The bridge's input bytes: any stream from a synchronised bridge, with writes
// and reads outstanding now and then.
#include <cstdint>
#include <cstring>

#include "Quellix/I2C_Serial.h"

static const uint8_t* s_Data;
static size_t s_Size, s_At;

static int s_Open(void*) { return 0; }
static int s_Read(void*, uint8_t* b, int max) {
  int n = 0;
  while (n < max && s_At < s_Size) b[n++] = s_Data[s_At++];
  return n;
}
static int s_Write(void*, const uint8_t*, int n) { return n; }
static void s_Close(void*) {}
static void s_Ack(void*, uint8_t, int) {}
static void s_OnRead(void*, uint8_t, const uint8_t* data, uint32_t n) {
  if (data && n > I2C_SERIAL_MAX_READ) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (StateMachineWorker_Initialize() != 0) return 0;
  I2C_Serial* b;
  if (I2C_Serial_Initialize(nullptr, nullptr, &b) != 0) {
    StateMachineWorker_Dispose();
    return 0;
  }
  b->open = s_Open;
  b->read = s_Read;
  b->write = s_Write;
  b->close = s_Close;
  I2C_Serial_RegisterDevice(b, 0x78, s_Ack, nullptr);
  I2C_Serial_SetReadHandler(b, 0x78, s_OnRead, nullptr);
  s_Data = nullptr;
  s_Size = s_At = 0;
  uint64_t now = 1;
  for (int i = 0; i < 3; i++, now += 100) I2C_Serial_Step(b, now);  // open, drain
  static const uint8_t dash = '-';
  s_Data = &dash;
  s_Size = 1;
  s_At = 0;
  I2C_Serial_Step(b, now);
  s_Data = data;
  s_Size = size;
  s_At = 0;
  const uint8_t frame[] = {0x80, 0xE3};
  while (s_At < s_Size) {
    uint8_t op = s_Data[s_At];
    if (op == 0x01) I2C_Serial_Write(b, 0x78, frame, 2);
    if (op == 0x02) I2C_Serial_Read(b, 0x78, 1 + (uint32_t)(now % 32));
    I2C_Serial_Step(b, now);
    now += 37;
  }
  I2C_Serial_Dispose(b);
  StateMachineWorker_Dispose();
  return 0;
}
