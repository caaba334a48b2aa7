// The SH1106 driver (see SH1106.h). Every command is one two-byte bridge write
// (0x80, command); display data one 17-byte write (0x40, 16 column bytes).
#include "SH1106.h"

#include "WAllocator.h"

int SH1106_Initialize(uint8_t address, uint8_t geometry, SH1106Ready ready, SH1106Write write, I2C_Serial* bridge,
                      SH1106** driver) {
  SH1106* d = (SH1106*)WAllocator_Calloc(sizeof(SH1106));
  if (!d) return -1;
  d->address = address;
  d->geometry = geometry;
  d->ready = ready;
  d->write = write;
  d->bridge = bridge;
  *driver = d;
  return 0;
}

void SH1106_Dispose(SH1106* driver) { WAllocator_Free(driver); }

void SH1106_SetPresenceCallback(SH1106* d, SH1106Presence callback, void* user) {
  d->presence = callback;
  d->presenceUser = user;
}

void SH1106_SetAckSource(SH1106* d, SH1106Register source) {
  d->ackSource = source;
  if (source) source(d->bridge, d->address, SH1106_OnBridgeAck, d);
}

int SH1106_SendCommand(SH1106* d, uint8_t command) {
  const uint8_t frame[2] = {0x80, command};
  return d->write ? d->write(d->bridge, d->address, frame, 2) : -1;
}

static void s_Observe(SH1106* d, int present) {
  if ((present != 0) == (d->present != 0)) {
    d->contrary = 0;
    return;
  }
  if (++d->contrary < 4) return;
  d->present = present ? 1 : 0;
  d->contrary = 0;
  if (d->presence) d->presence(d, d->present, d->presenceUser);
}

void SH1106_OnBridgeAck(void* driver, uint8_t address, int acknowledged) {
  SH1106* d = (SH1106*)driver;
  if ((address & 0xFE) != (d->address & 0xFE)) return;
  d->probeInFlight = 0;
  s_Observe(d, acknowledged);
}

static void s_Probe(SH1106* d, uint64_t now) {
  if (!d->probeEnabled || now < d->probeDue) return;
  d->probeDue = now + 1500;
  if (d->ackSource) {
    if (!d->probeInFlight && SH1106_SendCommand(d, 0xE3) == 0) d->probeInFlight = 1;
  } else {
    s_Observe(d, SH1106_SendCommand(d, 0xE3) == 0);
  }
}

static void s_SendInit(SH1106* d) {
  const uint8_t sequence[] = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA0, 0xC0,
                              0xDA, (uint8_t)(d->geometry ? 0x02 : 0x12), 0x81, (uint8_t)(d->geometry ? 0x8F : 0xCF),
                              0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF};
  for (uint8_t c : sequence) SH1106_SendCommand(d, c);
}

void SH1106_Work(SH1106* d, uint64_t now) {
  if (d->due && now < d->due) return;
  if (!d->up && d->state != 6 && d->state != 7) d->state = 6;
  switch (d->state) {
    case 0:
      d->due = now + 1500;
      d->state = 1;
      break;
    case 1:
      d->state = 2;
      break;
    case 2:
      if (d->ready && d->ready(d->bridge)) d->state = 3;
      break;
    case 3:
      s_SendInit(d);
      if (d->flipWanted) SH1106_FlipScreenVertically(d);
      d->due = now + 100;
      d->state = 4;
      break;
    case 4:
      d->due = now + 1000;
      d->state = 5;
      break;
    case 5:
      if (d->flipWanted && !d->flipped) SH1106_FlipScreenVertically(d);
      s_Probe(d, now);
      break;
    case 6:
      SH1106_DisplayOff(d);
      d->state = 7;
      break;
    default:
      s_Probe(d, now);
      break;
  }
}

int SH1106_Bringup(SH1106* d) {
  if (d->up) return 0;
  d->state = 2;
  d->up = 1;
  d->due = 0;
  return 1;
}

void SH1106_BringupNow(SH1106* d) {
  s_SendInit(d);
  if (d->flipWanted) SH1106_FlipScreenVertically(d);
  d->up = 1;
  d->state = 5;
}

void SH1106_Bringdown(SH1106* d) {
  if (!d->up) return;
  d->up = 0;
  d->due = 0;
}

void SH1106_ResetPresence(SH1106* d) {
  d->present = 0;
  d->contrary = 0;
  d->probeInFlight = 0;
}

int SH1106_OnUpdate(const uint8_t* buffer, const uint8_t* dirty, void* driver) {
  return SH1106_Update((SH1106*)driver, dirty, buffer);
}

int SH1106_Update(SH1106* d, const uint8_t* dirty, const uint8_t* buffer) {
  if (!d->ready || !d->ready(d->bridge)) return 1;
  if (d->state != 4 && d->state != 5) return 2;
  for (int p = 0; p < 8; p++) {
    int addressed = 0;
    for (int t = 0; t < 8; t++) {
      if (dirty[8 * p + t] != 1) continue;
      if (!addressed) {
        SH1106_SendCommand(d, (uint8_t)(0xB0 + p));
        addressed = 1;
      }
      SH1106_SendCommand(d, 0x02);
      SH1106_SendCommand(d, (uint8_t)(0x10 + t));
      uint8_t data[17];
      data[0] = 0x40;
      for (int i = 0; i < 16; i++) data[1 + i] = buffer[128 * p + 16 * t + i];
      d->write(d->bridge, d->address, data, sizeof(data));
    }
  }
  return 0;
}

void SH1106_DisplayOn(SH1106* d) { SH1106_SendCommand(d, 0xAF); }
void SH1106_DisplayOff(SH1106* d) { SH1106_SendCommand(d, 0xAE); }
void SH1106_FlipScreenVertically(SH1106* d) {
  d->flipped = 1;
  SH1106_SendCommand(d, 0xA1);
  SH1106_SendCommand(d, 0xC8);
}
void SH1106_ResetOrientation(SH1106* d) {
  SH1106_SendCommand(d, 0xA0);
  SH1106_SendCommand(d, 0xC0);
}
void SH1106_MirrorScreen(SH1106* d) {
  SH1106_SendCommand(d, 0xA0);
  SH1106_SendCommand(d, 0xC8);
}
void SH1106_InvertDisplay(SH1106* d) { SH1106_SendCommand(d, 0xA7); }
void SH1106_NormalDisplay(SH1106* d) { SH1106_SendCommand(d, 0xA6); }
void SH1106_SetContrast(SH1106* d, uint8_t contrast, uint8_t precharge, uint8_t comdetect) {
  const uint8_t sequence[] = {0xD9, precharge, 0x81, contrast, 0xDB, comdetect, 0xA4, 0xA6, 0xAF};
  for (uint8_t c : sequence) SH1106_SendCommand(d, c);
}
void SH1106_SetBrightness(SH1106* d, uint8_t b) {
  int contrast = (int)(b * 1.171);
  if (b & 0x80) contrast -= 43;
  if (contrast > 255) contrast = 255;
  if (contrast < 0) contrast = 0;
  SH1106_SetContrast(d, (uint8_t)contrast, b == 0 ? 0 : 0xF1, (uint8_t)(b >> 3));
}
