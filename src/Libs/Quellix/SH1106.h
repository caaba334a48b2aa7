// The SH1106 display controller behind the serial I2C bridge: bring-up states,
// the debounced presence probe and the transfer of dirty 16 x 8 tiles.
// Bring-up states: 0 start, 1, 2 wait for the bridge, 3 initialise, 4 settle
// 100 ms, 5 running (probes), 6 switch off, 7 down (probes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "I2C_Serial.h"

struct SH1106;
typedef int (*SH1106Ready)(I2C_Serial* bridge);
typedef int (*SH1106Write)(I2C_Serial* bridge, uint8_t address, const uint8_t* data, size_t n);
typedef int (*SH1106Register)(I2C_Serial* bridge, uint8_t address, I2C_SerialAck ack, void* user);
typedef void (*SH1106Presence)(SH1106* driver, int present, void* user);

struct SH1106 {
  SH1106Ready ready;
  SH1106Write write;
  I2C_Serial* bridge;
  uint8_t address;
  uint8_t geometry;  // 0 the 128 x 64 panel
  uint8_t state;
  uint64_t due;  // 0 at once
  uint8_t flipWanted, flipped, up;
  uint8_t probeEnabled;
  uint64_t probeDue;
  uint8_t present;
  uint8_t contrary;
  SH1106Presence presence;
  void* presenceUser;
  uint8_t probeInFlight;
  SH1106Register ackSource;
};

int SH1106_Initialize(uint8_t address, uint8_t geometry, SH1106Ready ready, SH1106Write write, I2C_Serial* bridge,
                      SH1106** driver);  // 0; -1 no memory
void SH1106_Dispose(SH1106* driver);
void SH1106_SetPresenceCallback(SH1106* driver, SH1106Presence callback, void* user);
void SH1106_SetAckSource(SH1106* driver, SH1106Register source);
void SH1106_OnBridgeAck(void* driver, uint8_t address, int acknowledged);
void SH1106_Work(SH1106* driver, uint64_t now);
int SH1106_Bringup(SH1106* driver);  // 1 taken up; 0 already up
void SH1106_BringupNow(SH1106* driver);
void SH1106_Bringdown(SH1106* driver);
void SH1106_ResetPresence(SH1106* driver);
int SH1106_OnUpdate(const uint8_t* buffer, const uint8_t* dirty, void* driver);  // the display's flush callback
int SH1106_Update(SH1106* driver, const uint8_t* dirty, const uint8_t* buffer);  // 0 sent; 1 not ready; 2 not up
int SH1106_SendCommand(SH1106* driver, uint8_t command);
void SH1106_DisplayOn(SH1106* driver);
void SH1106_DisplayOff(SH1106* driver);
void SH1106_FlipScreenVertically(SH1106* driver);
void SH1106_ResetOrientation(SH1106* driver);
void SH1106_MirrorScreen(SH1106* driver);
void SH1106_InvertDisplay(SH1106* driver);
void SH1106_NormalDisplay(SH1106* driver);
void SH1106_SetContrast(SH1106* driver, uint8_t contrast, uint8_t precharge, uint8_t comdetect);
void SH1106_SetBrightness(SH1106* driver, uint8_t brightness);
