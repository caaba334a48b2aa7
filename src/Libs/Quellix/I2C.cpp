// The bit-banged master: conditions and clock pulses are line writes separated
// by I2C_Delay; bytes go most significant bit first; a high line at the
// acknowledgement clock means not acknowledged.
#include "I2C.h"

uint8_t g_I2C_SpeedFast = 1;

static void s_NoLevel(int) {}
static int s_Low(void) { return 0; }
static void s_Nothing(void) {}
static const I2CLines s_Unbound = {s_NoLevel, s_NoLevel, s_Low, s_Nothing, s_Nothing};
static const I2CLines* s_Lines = &s_Unbound;

void I2C_SetLines(const I2CLines* lines) { s_Lines = lines ? lines : &s_Unbound; }

void I2C_Delay(void) {
  int steps = g_I2C_SpeedFast ? 16 : 48;
  for (int i = 0; i < steps; i++) __asm__ volatile("" ::: "memory");  // one no-operation step
}

static void s_Clock(int level) {
  s_Lines->clock(level);
  I2C_Delay();
}
static void s_Data(int level) {
  s_Lines->data(level);
  I2C_Delay();
}

static void s_Start(void) {
  s_Data(1);
  s_Clock(1);
  s_Data(0);
  s_Clock(0);
}
static void s_Restart(void) { s_Start(); }
static void s_Stop(void) {
  s_Data(0);
  s_Clock(1);
  s_Data(1);
}

static void s_WriteBit(int bit) {
  s_Data(bit);
  s_Clock(1);
  s_Clock(0);
}
static int s_ReadBit(void) {
  s_Data(1);
  s_Clock(1);
  int level = s_Lines->readData() ? 1 : 0;
  s_Clock(0);
  return level;
}

// 1 when acknowledged.
static int s_WriteByte(uint8_t byte) {
  for (int i = 7; i >= 0; i--) s_WriteBit((byte >> i) & 1);
  return s_ReadBit() == 0;
}
static uint8_t s_ReadByte(int ack) {
  uint8_t byte = 0;
  for (int i = 0; i < 8; i++) byte = (uint8_t)(byte << 1 | s_ReadBit());
  s_WriteBit(ack ? 0 : 1);
  return byte;
}

static int s_WriteRegister(uint32_t reg, int width) {
  for (int i = width - 1; i >= 0; i--)
    if (!s_WriteByte((uint8_t)(reg >> (8 * i)))) return 0;
  return 1;
}

static void s_ReadBytes(uint8_t* buffer, size_t n) {
  for (size_t i = 0; i < n; i++) buffer[i] = s_ReadByte(i + 1 < n);
}

int I2C_Initialize(I2C* bus) {
  bus->open = 0;
  return 0;
}

void I2C_Dispose(void) {}

int I2C_BeginTransmission(I2C* bus, uint8_t address, int read) {
  if (bus->open) return 2;
  s_Lines->acquire();
  s_Start();
  if (!s_WriteByte((uint8_t)((address & 0xFE) | (read ? 1 : 0)))) {
    s_Stop();
    s_Lines->release();
    return 1;
  }
  bus->open = 1;
  return 0;
}

int I2C_EndTransmission(I2C* bus) {
  s_Stop();
  if (bus->open) s_Lines->release();
  bus->open = 0;
  return 0;
}

// Start and address; 0 acknowledged, else the bus is stopped.
static int s_Open(uint8_t address) {
  s_Lines->acquire();
  s_Start();
  if (s_WriteByte(address & 0xFE)) return 0;
  s_Stop();
  s_Lines->release();
  return 1;
}
static int s_Close(int result) {
  s_Stop();
  s_Lines->release();
  return result;
}

int I2C_Write(I2C*, uint8_t address, const uint8_t* data, size_t n) {
  if (s_Open(address)) return 1;
  for (size_t i = 0; i < n; i++)
    if (!s_WriteByte(data[i])) return s_Close(2);
  return s_Close(0);
}

int I2C_WriteBuffer(I2C*, uint8_t address, uint32_t reg, int regWidth, const uint8_t* data, size_t n) {
  if (s_Open(address)) return 1;
  if (!s_WriteRegister(reg, regWidth)) return s_Close(2);
  for (size_t i = 0; i < n; i++)
    if (!s_WriteByte(data[i])) return s_Close(3);
  return s_Close(0);
}

int I2C_Read(I2C*, uint8_t address, uint8_t* buffer, size_t n) {
  if (s_Open(address)) return 1;
  s_Restart();
  if (!s_WriteByte(address | 1)) return s_Close(3);
  s_ReadBytes(buffer, n);
  return s_Close(0);
}

int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer, size_t n) {
  if (I2C_BeginTransmission(bus, address, 0) == 0) {
    s_WriteByte(reg);
    I2C_EndTransmission(bus);
  }
  return I2C_Read(bus, address, buffer, n);
}

int I2C_ReadBuffer(I2C*, uint8_t address, uint32_t reg, int regWidth, uint8_t* buffer, size_t n) {
  if (s_Open(address)) return 1;
  if (!s_WriteRegister(reg, regWidth)) return s_Close(2);
  s_Restart();
  if (!s_WriteByte(address | 1)) return s_Close(3);
  s_ReadBytes(buffer, n);
  return s_Close(0);
}
