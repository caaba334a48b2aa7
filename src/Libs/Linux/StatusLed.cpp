// Status LEDs on sysfs GPIO lines; see StatusLed.h.
#include "Linux/StatusLed.h"

#include "Linux/SysfsGpio.h"
#include "OLog/OLog.h"

static const char* const TAG = "StatusLed";

struct StatusLedChannel {
  int gpio;
  int fd;  // -1 none
  int mode;
  int level;  // last written, -1 unknown
  uint8_t failureLogged;
};

static StatusLedChannel s_Channels[STATUSLED_CHANNELS] = {{-1, -1, 0, -1, 0}, {-1, -1, 0, -1, 0}, {-1, -1, 0, -1, 0}};
static uint8_t s_Initiated = 0;
static int s_SlowPhase = 0, s_FastPhase = 0;
static uint64_t s_SlowDue = 0, s_FastDue = 0;

int StatusLed_Initiate(int gpio0, int gpio1, int gpio2) {
  const int gpios[STATUSLED_CHANNELS] = {gpio0, gpio1, gpio2};
  int result = 0;
  for (int i = 0; i < STATUSLED_CHANNELS; i++) {
    StatusLedChannel* c = &s_Channels[i];
    *c = {gpios[i], -1, 0, -1, 0};
    int rc = SysfsGpio_Export(c->gpio, 1, 0);
    if (rc == 0) rc = SysfsGpio_Open(c->gpio);
    if (rc < 0) {
      OLOG_ERR(TAG, "channel %d (gpio%d) unavailable: %d", i, c->gpio, rc);
      if (result == 0) result = rc;
      continue;
    }
    c->fd = rc;
    StatusLed_WriteLevel(i, 0);
  }
  s_SlowPhase = s_FastPhase = 0;
  s_SlowDue = s_FastDue = 0;
  s_Initiated = 1;
  return result;
}

void StatusLed_Set(int channel, int mode) {
  if (!s_Initiated || channel < 0 || channel >= STATUSLED_CHANNELS) return;
  if (s_Channels[channel].mode == mode) return;  // the same mode keeps its phase and level
  s_Channels[channel].mode = mode;
  s_Channels[channel].level = -1;
}

int StatusLed_GetMode(int channel) {
  if (channel < 0 || channel >= STATUSLED_CHANNELS) return -1;
  return s_Channels[channel].mode;
}

void StatusLed_WriteLevel(int channel, int level) {
  if (channel < 0 || channel >= STATUSLED_CHANNELS) return;
  StatusLedChannel* c = &s_Channels[channel];
  if (c->fd >= 0) {
    int rc = SysfsGpio_Write(c->fd, level);
    if (rc != 0 && !c->failureLogged) {
      c->failureLogged = 1;
      OLOG_ERR(TAG, "gpio%d: write failed (%d); further failures on this channel are silenced", c->gpio, rc);
    }
  }
  c->level = level;
}

void StatusLed_Work(uint64_t now) {
  if (!s_Initiated) return;
  if (now >= s_SlowDue) {
    s_SlowPhase = !s_SlowPhase;
    s_SlowDue = now + 500;
  }
  if (now >= s_FastDue) {
    s_FastPhase = !s_FastPhase;
    s_FastDue = now + 100;
  }
  for (int i = 0; i < STATUSLED_CHANNELS; i++) {
    StatusLedChannel* c = &s_Channels[i];
    int level = c->mode == 1 ? 1 : c->mode == 2 ? s_SlowPhase : c->mode == 3 ? s_FastPhase : 0;
    if (level != c->level) StatusLed_WriteLevel(i, level);
  }
}

void StatusLed_Dispose(void) {
  for (int i = 0; i < STATUSLED_CHANNELS; i++) {
    StatusLedChannel* c = &s_Channels[i];
    if (c->fd >= 0) {
      SysfsGpio_Write(c->fd, 0);
      SysfsGpio_Close(c->fd);
    }
    c->fd = -1;
    c->mode = 0;
    c->level = -1;
    c->failureLogged = 0;
  }
  s_Initiated = 0;
}
