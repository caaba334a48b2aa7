// The APDS-9960 driver: shadow registers packed as the data sheet assigns the
// fields, read-modify-write of ENABLE, the gesture counters and McCamy's formula.
#include "APDS9960.h"

#include <cmath>
#include <cstring>
#include <ctime>

enum : uint8_t {
  R_ENABLE = 0x80, R_ATIME = 0x81, R_AILTL = 0x84, R_PILT = 0x89, R_PIHT = 0x8B, R_PERS = 0x8C,
  R_CONFIG1 = 0x8D, R_PPULSE = 0x8E, R_CONTROL = 0x8F, R_CONFIG2 = 0x90, R_ID = 0x92, R_STATUS = 0x93,
  R_CDATAL = 0x94, R_RDATAL = 0x96, R_GDATAL = 0x98, R_BDATAL = 0x9A, R_PDATA = 0x9C, R_CONFIG3 = 0x9F,
  R_GPENTH = 0xA0, R_GCONF1 = 0xA2, R_GCONF2 = 0xA3, R_GOFFSET_U = 0xA4, R_GOFFSET_D = 0xA5, R_GPULSE = 0xA6,
  R_GOFFSET_L = 0xA7, R_GOFFSET_R = 0xA9, R_GCONF3 = 0xAA, R_GCONF4 = 0xAB, R_GFLVL = 0xAE, R_GSTATUS = 0xAF,
  R_AICLEAR = 0xE7, R_GFIFO_U = 0xFC,
};

static uint64_t s_MonotonicMs(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}
static uint64_t (*s_Now)(void) = s_MonotonicMs;

void APDS9960_SetClock(uint64_t (*nowMs)(void)) { s_Now = nowMs ? nowMs : s_MonotonicMs; }

void APDS9960_Delay(uint32_t ms) {
  uint64_t until = s_Now() + ms;
  while (s_Now() < until) {
  }
}

// The sensor wants the slow bit delay; the previous speed is restored.
static uint32_t s_BusRead(APDS9960* s, uint8_t reg, uint8_t* data, uint32_t n) {
  uint8_t fast = g_I2C_SpeedFast;
  g_I2C_SpeedFast = 0;
  int r = I2C_ReadBuffer(s->bus, s->address, reg, 1, data, n);
  g_I2C_SpeedFast = fast;
  return r == 0 ? n : 0;
}
static uint32_t s_BusWrite(APDS9960* s, uint8_t reg, uint8_t* data, uint32_t n) {
  uint8_t fast = g_I2C_SpeedFast;
  g_I2C_SpeedFast = 0;
  int r = I2C_WriteBuffer(s->bus, s->address, reg, 1, data, n);
  g_I2C_SpeedFast = fast;
  return r == 0 ? n : 0;
}

void APDS9960_Initialize(APDS9960* sensor, I2C* bus, uint8_t address) {
  memset(sensor, 0, sizeof(*sensor));
  sensor->bus = bus;
  sensor->address = address;
}

void APDS9960_AttachBus(APDS9960* sensor) {
  sensor->read = s_BusRead;
  sensor->write = s_BusWrite;
}

uint32_t APDS9960_read(APDS9960* sensor, uint8_t reg, uint8_t* buffer, uint32_t n) {
  if (!sensor->read) return 0;
  return sensor->read(sensor, reg, buffer, n);
}

void APDS9960_write(APDS9960* sensor, uint8_t reg, const uint8_t* data, uint32_t n) {
  if (sensor->write) sensor->write(sensor, reg, (uint8_t*)data, n);
}

uint8_t APDS9960_read8(APDS9960* sensor, uint8_t reg) {
  uint8_t b = 0;
  APDS9960_read(sensor, reg, &b, 1);
  return b;
}
uint16_t APDS9960_read16(APDS9960* sensor, uint8_t reg) {
  uint8_t b[2] = {0, 0};
  APDS9960_read(sensor, reg, b, 2);
  return (uint16_t)(b[0] << 8 | b[1]);
}
uint16_t APDS9960_read16R(APDS9960* sensor, uint8_t reg) {
  uint8_t b[2] = {0, 0};
  APDS9960_read(sensor, reg, b, 2);
  return (uint16_t)(b[1] << 8 | b[0]);
}
uint32_t APDS9960_read32(APDS9960* sensor, uint8_t reg) {
  uint8_t b[4] = {0, 0, 0, 0};
  APDS9960_read(sensor, reg, b, 4);
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
void APDS9960_write8(APDS9960* sensor, uint8_t reg, uint8_t value) { APDS9960_write(sensor, reg, &value, 1); }

void APDS9960_resetCounts(APDS9960* s) { s->upCount = s->downCount = s->leftCount = s->rightCount = 0; }

uint8_t APDS9960_enabled_get(const APDS9960* s) {
  const auto& e = s->enable;
  return (uint8_t)((e.GEN << 6) | (e.PIEN << 5) | (e.AIEN << 4) | (e.WEN << 3) | (e.PEN << 2) | (e.AEN << 1) | e.PON);
}
uint8_t APDS9960_pers_get(const APDS9960* s) { return (uint8_t)((s->pers.PPERS << 4) | s->pers.APERS); }
uint8_t APDS9960_config1_get(const APDS9960* s) { return (uint8_t)(s->config1.WLONG << 1); }
uint8_t APDS9960_ppulse_get(const APDS9960* s) { return (uint8_t)((s->ppulse.PPLEN << 6) | s->ppulse.PPULSE); }
uint8_t APDS9960_control_get(const APDS9960* s) {
  return (uint8_t)((s->control.LDRIVE << 6) | (s->control.PGAIN << 2) | s->control.AGAIN);
}
uint8_t APDS9960_config2_get(const APDS9960* s) {
  return (uint8_t)((s->config2.PSIEN << 7) | (s->config2.CPSIEN << 6) | (s->config2.LED_BOOST << 4) | 1);
}
uint8_t APDS9960_config3_get(const APDS9960* s) {
  const auto& c = s->config3;
  return (uint8_t)((c.PCMP << 5) | (c.SAI << 4) | (c.PMASK_U << 3) | (c.PMASK_D << 2) | (c.PMASK_L << 1) | c.PMASK_R);
}
uint8_t APDS9960_gconf1_get(const APDS9960* s) {
  return (uint8_t)((s->gconf1.GFIFOTH << 6) | (s->gconf1.GEXMSK << 2) | s->gconf1.GEXPERS);
}
uint8_t APDS9960_gconf2_get(const APDS9960* s) {
  return (uint8_t)((s->gconf2.GGAIN << 5) | (s->gconf2.GLDRIVE << 3) | s->gconf2.GWTIME);
}
uint8_t APDS9960_gconf3_get(const APDS9960* s) { return s->gconf3.GDIMS; }
uint8_t APDS9960_gconf4_get(const APDS9960* s) { return (uint8_t)((s->gconf4.GIEN << 1) | s->gconf4.GMODE); }
uint8_t APDS9960_gpulse_get(const APDS9960* s) { return (uint8_t)((s->gpulse.GPLEN << 6) | s->gpulse.GPULSE); }
void APDS9960_status_set(APDS9960* s, uint8_t v) {
  s->status.AVALID = v & 1;
  s->status.PVALID = (v >> 1) & 1;
  s->status.GINT = (v >> 2) & 1;
  s->status.AINT = (v >> 4) & 1;
  s->status.PINT = (v >> 5) & 1;
  s->status.PGSAT = (v >> 6) & 1;
  s->status.CPSAT = (v >> 7) & 1;
}
void APDS9960_gconf4_set(APDS9960* s, uint8_t v) {
  s->gconf4.GMODE = v & 1;
  s->gconf4.GIEN = (v >> 1) & 1;
}
void APDS9960_gstatus_set(APDS9960* s, uint8_t v) {
  s->gstatus.GVALID = v & 1;
  s->gstatus.GFOV = (v >> 1) & 1;
}

static void s_WriteEnable(APDS9960* s) { APDS9960_write8(s, R_ENABLE, APDS9960_enabled_get(s)); }

void APDS9960_enable(APDS9960* s, int on) {
  s->enable.PON = on ? 1 : 0;
  s_WriteEnable(s);
}
void APDS9960_enableColor(APDS9960* s, int on) {
  s->enable.AEN = on ? 1 : 0;
  s_WriteEnable(s);
}
void APDS9960_enableProximity(APDS9960* s, int on) {
  s->enable.PEN = on ? 1 : 0;
  s_WriteEnable(s);
}
void APDS9960_enableGesture(APDS9960* s, int on) {
  if (!on) {
    s->gconf4.GMODE = 0;
    APDS9960_write8(s, R_GCONF4, APDS9960_gconf4_get(s));
  }
  s->enable.GEN = on ? 1 : 0;
  s_WriteEnable(s);
  APDS9960_resetCounts(s);
}
void APDS9960_enableColorInterrupt(APDS9960* s) {
  s->enable.AIEN = 1;
  s_WriteEnable(s);
}
void APDS9960_disableColorInterrupt(APDS9960* s) {
  s->enable.AIEN = 0;
  s_WriteEnable(s);
}
void APDS9960_enableProximityInterrupt(APDS9960* s) {
  s->enable.PIEN = 1;
  s_WriteEnable(s);
  APDS9960_clearInterrupt(s);
}
void APDS9960_disableProximityInterrupt(APDS9960* s) {
  s->enable.PIEN = 0;
  s_WriteEnable(s);
}
void APDS9960_clearInterrupt(APDS9960* s) { APDS9960_write(s, R_AICLEAR, nullptr, 0); }

void APDS9960_setADCIntegrationTime(APDS9960* s, uint16_t ms) {
  float t = 256 - (float)ms / 2.78f;
  if (t > 255) t = 255;
  if (t < 0) t = 0;
  APDS9960_write8(s, R_ATIME, (uint8_t)t);
}
float APDS9960_getADCIntegrationTime(APDS9960* s) { return (256 - APDS9960_read8(s, R_ATIME)) * 2.78f; }
void APDS9960_setADCGain(APDS9960* s, uint8_t gain) {
  s->control.AGAIN = gain & 3;
  APDS9960_write8(s, R_CONTROL, APDS9960_control_get(s));
}
uint8_t APDS9960_getADCGain(APDS9960* s) { return APDS9960_read8(s, R_CONTROL) & 3; }
void APDS9960_setProxGain(APDS9960* s, uint8_t gain) {
  s->control.PGAIN = gain & 3;
  APDS9960_write8(s, R_CONTROL, APDS9960_control_get(s));
}
uint8_t APDS9960_getProxGain(APDS9960* s) { return (APDS9960_read8(s, R_CONTROL) >> 2) & 3; }
void APDS9960_setLED(APDS9960* s, uint8_t drive, uint8_t boost) {
  s->config2.LED_BOOST = boost & 3;
  APDS9960_write8(s, R_CONFIG2, APDS9960_config2_get(s));
  s->control.LDRIVE = drive & 3;
  APDS9960_write8(s, R_CONTROL, APDS9960_control_get(s));
}
void APDS9960_setProxPulse(APDS9960* s, uint8_t length, uint8_t count) {
  if (count < 1) count = 1;
  if (count > 64) count = 64;
  s->ppulse.PPULSE = (uint8_t)(count - 1);
  s->ppulse.PPLEN = length & 3;
  APDS9960_write8(s, R_PPULSE, APDS9960_ppulse_get(s));
}
void APDS9960_setProximityInterruptThreshold(APDS9960* s, uint8_t low, uint8_t high, uint8_t persistence) {
  APDS9960_write8(s, R_PILT, low);
  APDS9960_write8(s, R_PIHT, high);
  s->pers.PPERS = persistence > 7 ? 7 : persistence;
  APDS9960_write8(s, R_PERS, APDS9960_pers_get(s));
}
void APDS9960_setIntLimits(APDS9960* s, uint16_t low, uint16_t high) {
  APDS9960_write8(s, R_AILTL, (uint8_t)low);
  APDS9960_write8(s, R_AILTL + 1, (uint8_t)(low >> 8));
  APDS9960_write8(s, R_AILTL + 2, (uint8_t)high);
  APDS9960_write8(s, R_AILTL + 3, (uint8_t)(high >> 8));
}
void APDS9960_setGestureDimensions(APDS9960* s, uint8_t dims) {
  s->gconf3.GDIMS = dims & 3;
  APDS9960_write8(s, R_GCONF3, APDS9960_gconf3_get(s));
}
void APDS9960_setGestureFIFOThreshold(APDS9960* s, uint8_t threshold) {
  s->gconf1.GFIFOTH = threshold & 3;
  APDS9960_write8(s, R_GCONF1, APDS9960_gconf1_get(s));
}
void APDS9960_setGestureGain(APDS9960* s, uint8_t gain) {
  s->gconf2.GGAIN = gain & 3;
  APDS9960_write8(s, R_GCONF2, APDS9960_gconf2_get(s));
}
void APDS9960_setGestureProximityThreshold(APDS9960* s, uint8_t threshold) {
  APDS9960_write8(s, R_GPENTH, threshold);
}
void APDS9960_setGestureOffset(APDS9960* s, uint8_t up, uint8_t down, uint8_t left, uint8_t right) {
  APDS9960_write8(s, R_GOFFSET_U, up);
  APDS9960_write8(s, R_GOFFSET_D, down);
  APDS9960_write8(s, R_GOFFSET_L, left);
  APDS9960_write8(s, R_GOFFSET_R, right);
}

int APDS9960_Begin(APDS9960* s, uint16_t integrationMs, uint8_t gain) {
  if (APDS9960_read8(s, R_ID) != 0xAB) return 1;
  APDS9960_resetCounts(s);
  APDS9960_setADCIntegrationTime(s, integrationMs);
  APDS9960_setADCGain(s, gain);
  APDS9960_enableGesture(s, 0);
  APDS9960_enableProximity(s, 0);
  APDS9960_enableColor(s, 0);
  APDS9960_disableColorInterrupt(s);
  APDS9960_disableProximityInterrupt(s);
  APDS9960_clearInterrupt(s);
  APDS9960_enable(s, 0);
  APDS9960_Delay(10);
  APDS9960_enable(s, 1);
  APDS9960_Delay(10);
  APDS9960_setGestureDimensions(s, 0);
  APDS9960_setGestureFIFOThreshold(s, 1);
  APDS9960_setGestureGain(s, 2);
  APDS9960_setGestureProximityThreshold(s, 50);
  APDS9960_setProxGain(s, 0);
  APDS9960_resetCounts(s);
  s->gpulse.GPLEN = 3;
  s->gpulse.GPULSE = 9;
  APDS9960_write8(s, R_GPULSE, APDS9960_gpulse_get(s));
  return 0;
}

uint8_t APDS9960_readProximity(APDS9960* s) { return APDS9960_read8(s, R_PDATA); }
int APDS9960_getProximityInterrupt(APDS9960* s) {
  APDS9960_status_set(s, APDS9960_read8(s, R_STATUS));
  return s->status.PINT;
}
int APDS9960_colorDataReady(APDS9960* s) {
  APDS9960_status_set(s, APDS9960_read8(s, R_STATUS));
  return s->status.AVALID;
}
int APDS9960_gestureValid(APDS9960* s) {
  APDS9960_gstatus_set(s, APDS9960_read8(s, R_GSTATUS));
  return s->gstatus.GVALID;
}

void APDS9960_getColorData(APDS9960* s, uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t* clear) {
  *clear = APDS9960_read16R(s, R_CDATAL);
  *red = APDS9960_read16R(s, R_RDATAL);
  *green = APDS9960_read16R(s, R_GDATAL);
  *blue = APDS9960_read16R(s, R_BDATAL);
}

uint8_t APDS9960_readGesture(APDS9960* s) {
  uint64_t noted = 0;
  for (;;) {
    if (!APDS9960_gestureValid(s)) return APDS9960_NONE;
    APDS9960_Delay(30);
    // The level counts 4-byte datasets (up, down, left, right): one whole dataset
    // a pass, so that each pass starts on a dataset boundary and none is skipped.
    uint8_t buffer[4] = {0, 0, 0, 0};
    if (APDS9960_read8(s, R_GFLVL) > 0) APDS9960_read(s, R_GFIFO_U, buffer, 4);
    int ud = (int)buffer[0] - (int)buffer[1];
    int lr = (int)buffer[2] - (int)buffer[3];
    if (abs(ud) < 14) ud = 0;
    if (abs(lr) < 14) lr = 0;
    uint8_t found = APDS9960_NONE;
    if (ud < 0) {
      if (s->downCount) found = APDS9960_UP;
      else s->upCount++;
    } else if (ud > 0) {
      if (s->upCount) found = APDS9960_DOWN;
      else s->downCount++;
    }
    if (lr < 0) {
      if (s->rightCount) found = APDS9960_LEFT;
      else s->leftCount++;
    } else if (lr > 0) {
      if (s->leftCount) found = APDS9960_RIGHT;
      else s->rightCount++;
    }
    uint64_t now = s_Now();
    if (ud || lr) noted = now;
    if (found || now - noted > 300) {
      APDS9960_resetCounts(s);
      return found;
    }
  }
}

static uint16_t s_Clamp16(float v) {
  if (!std::isfinite(v)) return 0;
  if (v < 0) return 0;
  if (v > 65535.0f) return 65535;
  return (uint16_t)v;
}

uint16_t APDS9960_calculateColorTemperature(uint16_t r, uint16_t g, uint16_t b) {
  float X = (-0.14282f * r) + (1.54924f * g) + (-0.95641f * b);
  float Y = (-0.32466f * r) + (1.57837f * g) + (-0.73191f * b);
  float Z = (-0.68202f * r) + (0.77073f * g) + (0.56332f * b);
  float sum = X + Y + Z;
  if (sum == 0) return 0;  // dark: no chromaticity
  float xc = X / sum, yc = Y / sum;
  float n = (xc - 0.3320f) / (0.1858f - yc);
  return s_Clamp16((449.0f * powf(n, 3)) + (3525.0f * powf(n, 2)) + (6823.3f * n) + 5520.33f);
}

uint16_t APDS9960_calculateLux(uint16_t r, uint16_t g, uint16_t b) {
  return s_Clamp16((-0.32466f * r) + (1.57837f * g) + (-0.73191f * b));
}
