// A bit-banged I2C master over two open-drain lines. The lines and the bus
// lock are one seam (I2CLines): the product binds them to the core's
// placeholders, so it drives no real lines; tests bind a bus model.
// Addresses are 8-bit (7-bit address shifted left; bit 0 the read flag).
// Results: 0 success, 1 address not acknowledged, 2 register or data byte not
// acknowledged (I2C_WriteBuffer: 2 register, 3 data), 3 read address not acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>

struct I2CLines {
  void (*clock)(int level);  // 1 releases the line, 0 pulls it low
  void (*data)(int level);
  int (*readData)(void);  // the data line's level
  void (*acquire)(void);
  void (*release)(void);
};

struct I2C {
  uint8_t open;  // set while a transaction of I2C_BeginTransmission is open
};

extern uint8_t g_I2C_SpeedFast;  // 1: the short bit delay (initially 1)

void I2C_SetLines(const I2CLines* lines);  // NULL: lines that do nothing and read low
int I2C_Initialize(I2C* bus);              // 0
void I2C_Dispose(void);
void I2C_Delay(void);
int I2C_BeginTransmission(I2C* bus, uint8_t address, int read);  // 0; 1; 2 already open
int I2C_EndTransmission(I2C* bus);                               // 0
int I2C_Write(I2C* bus, uint8_t address, const uint8_t* data, size_t n);  // 0, 1, 2
int I2C_WriteBuffer(I2C* bus, uint8_t address, uint32_t reg, int regWidth, const uint8_t* data, size_t n);  // 0..3
int I2C_Read(I2C* bus, uint8_t address, uint8_t* buffer, size_t n);  // 0, 1, 3
int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer, size_t n);
int I2C_ReadBuffer(I2C* bus, uint8_t address, uint32_t reg, int regWidth, uint8_t* buffer, size_t n);  // 0..3
