// Driver of the APDS-9960 ambient light, colour, proximity and gesture sensor
// over the software I2C master. Register addresses and field packing are the
// sensor data sheet's. Nothing in the system creates a sensor yet.
// The read and write enables are transfer slots: empty after APDS9960_Initialize
// (reads yield 0 bytes of data and report 0, writes do nothing);
// APDS9960_AttachBus fills them with the I2C transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "I2C.h"

struct APDS9960;
typedef uint32_t (*APDS9960Transfer)(APDS9960* sensor, uint8_t reg, uint8_t* data, uint32_t n);

struct APDS9960 {
  I2C* bus;
  APDS9960Transfer write;
  APDS9960Transfer read;
  uint8_t address;
  uint8_t upCount, downCount, leftCount, rightCount;
  struct { uint8_t PON, AEN, PEN, WEN, AIEN, PIEN, GEN; } enable;
  struct { uint8_t APERS, PPERS; } pers;
  struct { uint8_t WLONG; } config1;
  struct { uint8_t PPULSE, PPLEN; } ppulse;
  struct { uint8_t AGAIN, PGAIN, LDRIVE; } control;
  struct { uint8_t LED_BOOST, CPSIEN, PSIEN; } config2;
  struct { uint8_t AVALID, PVALID, GINT, AINT, PINT, PGSAT, CPSAT; } status;
  struct { uint8_t PMASK_R, PMASK_L, PMASK_D, PMASK_U, SAI, PCMP; } config3;
  struct { uint8_t GEXPERS, GEXMSK, GFIFOTH; } gconf1;
  struct { uint8_t GWTIME, GLDRIVE, GGAIN; } gconf2;
  struct { uint8_t GDIMS; } gconf3;
  struct { uint8_t GMODE, GIEN; } gconf4;
  struct { uint8_t GPULSE, GPLEN; } gpulse;
  struct { uint8_t GVALID, GFOV; } gstatus;
};

// Gesture results.
enum : uint8_t { APDS9960_NONE = 0, APDS9960_UP = 1, APDS9960_DOWN = 2, APDS9960_LEFT = 3, APDS9960_RIGHT = 4 };

// The monotonic clock of APDS9960_Delay and the gesture window (NULL: CLOCK_MONOTONIC).
void APDS9960_SetClock(uint64_t (*nowMs)(void));

void APDS9960_Initialize(APDS9960* sensor, I2C* bus, uint8_t address);
void APDS9960_AttachBus(APDS9960* sensor);
int APDS9960_Begin(APDS9960* sensor, uint16_t integrationMs, uint8_t gain);  // 0; 1 wrong ID

void APDS9960_enable(APDS9960* sensor, int on);
void APDS9960_enableColor(APDS9960* sensor, int on);
void APDS9960_enableProximity(APDS9960* sensor, int on);
void APDS9960_enableGesture(APDS9960* sensor, int on);
void APDS9960_enableColorInterrupt(APDS9960* sensor);
void APDS9960_disableColorInterrupt(APDS9960* sensor);
void APDS9960_enableProximityInterrupt(APDS9960* sensor);
void APDS9960_disableProximityInterrupt(APDS9960* sensor);
void APDS9960_clearInterrupt(APDS9960* sensor);

void APDS9960_setADCIntegrationTime(APDS9960* sensor, uint16_t ms);
float APDS9960_getADCIntegrationTime(APDS9960* sensor);
void APDS9960_setADCGain(APDS9960* sensor, uint8_t gain);
uint8_t APDS9960_getADCGain(APDS9960* sensor);
void APDS9960_setProxGain(APDS9960* sensor, uint8_t gain);
uint8_t APDS9960_getProxGain(APDS9960* sensor);
void APDS9960_setLED(APDS9960* sensor, uint8_t drive, uint8_t boost);
void APDS9960_setProxPulse(APDS9960* sensor, uint8_t length, uint8_t count);
void APDS9960_setProximityInterruptThreshold(APDS9960* sensor, uint8_t low, uint8_t high, uint8_t persistence);
void APDS9960_setIntLimits(APDS9960* sensor, uint16_t low, uint16_t high);
void APDS9960_setGestureDimensions(APDS9960* sensor, uint8_t dims);
void APDS9960_setGestureFIFOThreshold(APDS9960* sensor, uint8_t threshold);
void APDS9960_setGestureGain(APDS9960* sensor, uint8_t gain);
void APDS9960_setGestureProximityThreshold(APDS9960* sensor, uint8_t threshold);
void APDS9960_setGestureOffset(APDS9960* sensor, uint8_t up, uint8_t down, uint8_t left, uint8_t right);

uint8_t APDS9960_readProximity(APDS9960* sensor);
int APDS9960_getProximityInterrupt(APDS9960* sensor);
int APDS9960_colorDataReady(APDS9960* sensor);
int APDS9960_gestureValid(APDS9960* sensor);
void APDS9960_getColorData(APDS9960* sensor, uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t* clear);
uint8_t APDS9960_readGesture(APDS9960* sensor);
// McCamy's formula; 0 for a non-finite result, else clamped to 0..65535.
uint16_t APDS9960_calculateColorTemperature(uint16_t red, uint16_t green, uint16_t blue);
uint16_t APDS9960_calculateLux(uint16_t red, uint16_t green, uint16_t blue);  // Y, clamped likewise

uint8_t APDS9960_read8(APDS9960* sensor, uint8_t reg);
uint16_t APDS9960_read16(APDS9960* sensor, uint8_t reg);   // high byte first
uint16_t APDS9960_read16R(APDS9960* sensor, uint8_t reg);  // low byte first
uint32_t APDS9960_read32(APDS9960* sensor, uint8_t reg);
void APDS9960_write8(APDS9960* sensor, uint8_t reg, uint8_t value);
uint32_t APDS9960_read(APDS9960* sensor, uint8_t reg, uint8_t* buffer, uint32_t n);  // bytes read
void APDS9960_write(APDS9960* sensor, uint8_t reg, const uint8_t* data, uint32_t n);
void APDS9960_Delay(uint32_t ms);
void APDS9960_resetCounts(APDS9960* sensor);

uint8_t APDS9960_enabled_get(const APDS9960* sensor);
uint8_t APDS9960_pers_get(const APDS9960* sensor);
uint8_t APDS9960_config1_get(const APDS9960* sensor);
uint8_t APDS9960_ppulse_get(const APDS9960* sensor);
uint8_t APDS9960_control_get(const APDS9960* sensor);
uint8_t APDS9960_config2_get(const APDS9960* sensor);
uint8_t APDS9960_config3_get(const APDS9960* sensor);
uint8_t APDS9960_gconf1_get(const APDS9960* sensor);
uint8_t APDS9960_gconf2_get(const APDS9960* sensor);
uint8_t APDS9960_gconf3_get(const APDS9960* sensor);
uint8_t APDS9960_gconf4_get(const APDS9960* sensor);
uint8_t APDS9960_gpulse_get(const APDS9960* sensor);
void APDS9960_status_set(APDS9960* sensor, uint8_t value);
void APDS9960_gconf4_set(APDS9960* sensor, uint8_t value);
void APDS9960_gstatus_set(APDS9960* sensor, uint8_t value);
