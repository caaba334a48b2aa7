// The hardware master's board half; see HardwareMaster.h.
#include "Hardware/HardwareMaster.h"

#include <cstring>

#include "CoreCalls.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "Quellix/Oled/OledService.h"
#include "Scheduler.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/IP/NTPClient.h"

static const char* const TAG = "HardwareMaster";

static uint64_t s_Diff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

static void s_NtpAnswer(NTPClient*, uint64_t now, int status, void* user, uint64_t unixMs) {
  HardwareMaster_NTP_Callback((HardwareMaster*)user, status != 0 || unixMs == 0, unixMs, now);
}

static void s_Hourly(void* user, uint64_t, uint64_t, uint64_t) {
  int rc = NTPClient_Get(NULL, user, s_NtpAnswer);
  if (rc < 0) OLOG_WRN(TAG, "NTPClient_Get failed: %i", rc);
}

static int s_PanelOpen(void* port) { return Serial_Open((Serial*)port) == 0 ? 0 : -1; }
static int s_PanelRead(void* port, uint8_t* buffer, int n) { return Serial_Read((Serial*)port, buffer, n); }
static int s_PanelWrite(void* port, const uint8_t* bytes, int n) { return Serial_Write((Serial*)port, bytes, n); }
static void s_PanelClose(void* port) { Serial_Close((Serial*)port); }
static void s_PanelFlushRX(void* port) { Serial_FlushRX((Serial*)port); }
static void s_PanelFlushTX(void* port) { Serial_FlushTX((Serial*)port); }

// The bridge, the driver and the display, made once: a later start reuses them.
static void s_PanelInitialize(HardwareMaster* m) {
  if (!m->bridge) {
    if (I2C_Serial_Initialize(I2C_Serial_Callback, m, &m->bridge) != 0) {
      OLOG_ERR(TAG, "The front panel's bridge could not be made: no front panel");
      return;
    }
    if (!m->panelPortSet) {
      Serial_Initialize(&m->panelPort, SystemRoot_Path(HARDWAREMASTER_PANEL_PORT), 115200, 8, 'n', 1);
      m->panelPortSet = 1;
    }
    I2C_Serial* b = m->bridge;
    b->user = &m->panelPort;
    b->flushReceive = s_PanelFlushRX;
    b->flushTransmit = s_PanelFlushTX;
    b->read = s_PanelRead;
    b->write = s_PanelWrite;
    b->close = s_PanelClose;
    b->open = s_PanelOpen;
  }
  m->bridge->eventUser = m;
  if (!m->driver) {
    if (SH1106_Initialize(HARDWAREMASTER_PANEL_ADDRESS, 0, I2C_Serial_Ready, I2C_Serial_Write, m->bridge, &m->driver) != 0) {
      OLOG_ERR(TAG, "The display driver could not be made: no front panel");
      return;
    }
    m->driver->probeEnabled = 1;
    SH1106_SetAckSource(m->driver, I2C_Serial_RegisterDevice);
  }
  SH1106_SetPresenceCallback(m->driver, HardwareMaster_OnDisplayPresence, m);
  if (!m->display && Display_Initialize(128, 64, SH1106_OnUpdate, m->driver, &m->display) != 0) {
    OLOG_ERR(TAG, "The frame buffer could not be made: the front panel stays dark");
    m->display = NULL;
  }
}

int HardwareMaster_Initialize(HardwareMaster* m, Hardware* hardware) {
  // The panel's objects survive a stop and serve this start.
  Serial panelPort = m->panelPort;
  uint8_t panelPortSet = m->panelPortSet;
  I2C_Serial* bridge = m->bridge;
  Display* display = m->display;
  SH1106* driver = m->driver;
  memset(m, 0, sizeof *m);
  m->panelPort = panelPort;
  m->panelPortSet = panelPortSet;
  m->bridge = bridge;
  m->display = display;
  m->driver = driver;
  m->hardware = hardware;
  ComValue channel;
  ComValue_Parse("UI8(1)", &channel);
  if (CoreCalls_SpawnSession(&channel, HARDWAREMASTER_SESSION_TYPE, &m->session) != 0 || !m->session) {
    OLOG_ERR(TAG, "The cloud session \"Hardware\" could not be made: the board runs without it");
    m->session = NULL;
  } else {
    m->session->handlers.user = m;
    m->session->handlers.MessageReceived = HardwareMaster_MessageReceived;
  }
  m->task = StateMachineWorker_CreatePrio(m, HardwareMaster_Work);
  if (!m->task) {
    CoreCalls_UnSpawnSession(&m->session);
    return -1;
  }
  m->scheduled = Scheduler_New(m, s_Hourly, HARDWAREMASTER_NTP_PERIOD_MS, SCHEDULER_FLAG_REPEAT) != NULL;
  s_PanelInitialize(m);
  return 0;
}

int HardwareMaster_InitializePtr(Hardware* hardware, HardwareMaster** out) {
  HardwareMaster* m = (HardwareMaster*)WAllocator_Calloc(sizeof(HardwareMaster));
  if (!m) return -1;
  int rc = HardwareMaster_Initialize(m, hardware);
  if (rc != 0) {
    WAllocator_Free(m);
    return rc;
  }
  *out = m;
  return 0;
}

void HardwareMaster_Work(StateMachineTask* task, uint64_t now) {
  HardwareMaster* m = (HardwareMaster*)task->owner;
  if (!m || !m->hardware) return;
  if (m->hardware->link) wComLink_Work(m->hardware->link, now);
  Hardware_Work(m->hardware, now);
  // A board clock report is kept (with its arrival) for the hourly comparison.
  Peripheral* rtc = Hardware_SearchPeripheralByName(m->hardware, "INT/RTC");
  if (rtc && rtc->valueReceived.type == ComValue_Type_UI64 && ComValue_ToUInt64(&rtc->valueReceived) != m->boardClock) {
    m->boardClockKnown = 1;
    m->boardClock = ComValue_ToUInt64(&rtc->valueReceived);
    m->boardClockAtMono = now;
  }
  // A board that comes online has reset the panel's supply: the display is probed again.
  if (m->hardware->online && !m->onlineBefore && m->driver && m->driver->present) SH1106_ResetPresence(m->driver);
  m->onlineBefore = m->hardware->online;
  // The EEPROM reset reaching 1 "Sent" wakes the panel.
  if (m->hardware->eraseState == 1 && m->eraseStateBefore != 1 && g_OledService)
    g_OledService->activity = 1;
  m->eraseStateBefore = m->hardware->eraseState;
  if (m->driver) SH1106_Work(m->driver, now);
  if (now >= m->nextRender) {
    m->nextRender = now + HARDWAREMASTER_RENDER_MS;
    if (m->display) OledService_RenderTick(m->display, now);
  }
}

void HardwareMaster_OnDisplayPresence(SH1106* driver, int present, void* self) {
  HardwareMaster* m = (HardwareMaster*)self;
  SH1106_Bringdown(driver);
  if (!present) return;
  if (SH1106_Bringup(driver) != 1) return;
  if (m && m->display) Display_Invalidate(m->display);
  if (g_OledService) {
    g_OledService->codeRedrawNow = 1;
    g_OledService->activity = 1;
  }
}

void I2C_Serial_Callback(I2C_Serial*, int event, int code, void* self) {
  HardwareMaster* m = (HardwareMaster*)self;
  if (!m || !m->driver) return;
  if (event == I2C_SERIAL_EVENT_SYNCED) {
    SH1106_ResetPresence(m->driver);
    return;
  }
  if (event != I2C_SERIAL_EVENT_INPUT) return;
  switch (code) {
    case 0: OledService_OnRotary(-1); break;
    case 1: OledService_OnRotary(-4); break;
    case 2: OledService_OnButtonDown(SystemMonotonicMS(NULL)); break;
    case 3: OledService_OnButtonUp(SystemMonotonicMS(NULL)); break;
    case 7: OledService_OnRotary(1); break;
    case 8: OledService_OnRotary(4); break;
    default: break;
  }
}

void HardwareMaster_NTP_Callback(HardwareMaster* m, int failed, uint64_t networkMs, uint64_t monotonicNow) {
  Peripheral* rtc = Hardware_SearchPeripheralByName(m->hardware, "INT/RTC");
  if (!rtc) return;
  ComValue reported;
  if (Peripheral_GetValue(rtc, ComValue_Type_UI64, &reported, 1) == 0) {
    uint64_t board = ComValue_ToUInt64(&reported);
    // The report arrived when the pass saw it; carried forward to now.
    uint64_t arrival = m->boardClockKnown && m->boardClock == board ? m->boardClockAtMono : monotonicNow;
    m->boardClockKnown = 1;
    m->boardClock = board;
    m->boardClockAtMono = arrival;
    uint64_t boardNow = board + (monotonicNow - arrival);
    if (s_Diff(boardNow, SystemTimeMS(NULL)) > HARDWAREMASTER_CLOCK_TOLERANCE_MS) SetSystemTimeMS(&boardNow);
  }
  if (failed) return;
  // Without any board clock yet, the network time is written.
  uint64_t boardNow = m->boardClockKnown ? m->boardClock + (monotonicNow - m->boardClockAtMono) : 0;
  if (m->boardClockKnown && s_Diff(networkMs, boardNow) <= HARDWAREMASTER_CLOCK_TOLERANCE_MS) return;
  if (Peripheral_TakeOwnership(rtc, NULL, m) < 0) {
    OLOG_ERR(TAG, "Failed to take ownership of RTC!");
    return;
  }
  ComValue v;
  ComValue_SetUInt64(&v, networkMs);
  Peripheral_SetValue(rtc, &v);
  Peripheral_ReleaseOwnership(rtc, NULL, m);
  m->boardClockKnown = 1;
  m->boardClock = networkMs;
  m->boardClockAtMono = monotonicNow;
}

int HardwareMaster_MessageReceived(void* self, ComMessage* message, uint64_t) {
  HardwareMaster* m = (HardwareMaster*)self;
  if (message->method.type != ComValue_Type_STRING) return 0;
  if (strcmp((const char*)message->method.value, "Discover") != 0) {
    ComMessage_Print("Hardware", message);
    return 0;
  }
  uint8_t version = 0;
  if (Buffer_ReadUInt8(&message->body, &version) != 0 || version != 1) return 1;
  ComMessage* answer = NULL;
  if (!m->session || wComSession_CreateResponseMessage(m->session, 128, message, &answer) != 0) {
    OLOG_ERR(TAG, "Failed to create reponse message!");
    return 1;
  }
  json_t* config = g_wComDevice_ConfigSource ? g_wComDevice_ConfigSource() : NULL;
  const char* name = json_string_value(json_object_get(config, "name"));
  const char* area = json_string_value(json_object_get(config, "area"));
  // The id: the controller's "IO" device (the board's own id is not known here).
  uint8_t id[16] = {0};
  uuid io;
  if (m->hardware->ioDeviceId[0] && uuid_Parse(&io, m->hardware->ioDeviceId) == 0) memcpy(id, io.bytes, 16);
  Buffer_AddUInt8(&answer->body, 1);
  Buffer_AddBuffer(&answer->body, id, 16);
  Buffer_AddString(&answer->body, name ? name : "");
  Buffer_AddString(&answer->body, area ? area : "");
  if (wComSession_SendMessage(m->session, answer, 1000, 1, NULL, NULL) != 0) wComSession_DestroyMessage(m->session, answer);
  return 1;
}

void HardwareMaster_Dispose(HardwareMaster* m) {
  if (!m) return;
  if (m->scheduled) Scheduler_Remove(m);
  m->scheduled = 0;
  CoreCalls_UnSpawnSession(&m->session);
  if (m->task) StateMachineWorker_DeleteTask(m->task);
  m->task = NULL;
  m->hardware = NULL;
}

void HardwareMaster_DisposePanel(HardwareMaster* m) {
  if (!m) return;
  // The display flushes into the driver, the driver writes through the bridge.
  if (m->display) Display_Dispose(m->display);
  m->display = NULL;
  if (m->driver) SH1106_Dispose(m->driver);
  m->driver = NULL;
  if (m->bridge) I2C_Serial_Dispose(m->bridge);
  m->bridge = NULL;
  if (m->panelPortSet) {
    Serial_Close(&m->panelPort);
    Serial_Dispose(&m->panelPort);
  }
  m->panelPortSet = 0;
}

void HardwareMaster_DisposePtr(HardwareMaster** m) {
  if (!m || !*m) return;
  HardwareMaster_Dispose(*m);
  HardwareMaster_DisposePanel(*m);
  WAllocator_Free(*m);
  *m = NULL;
}
