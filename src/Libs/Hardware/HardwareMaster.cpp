// The hardware master's board half; see HardwareMaster.h.
#include "Hardware/HardwareMaster.h"

#include <cstring>

#include "CoreCalls.h"
#include "OLog/OLog.h"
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

int HardwareMaster_Initialize(HardwareMaster* m, Hardware* hardware) {
  memset(m, 0, sizeof *m);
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
  // The front panel's bridge, display and driver are set up here by the panel component.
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
  m->onlineBefore = m->hardware->online;
  m->eraseStateBefore = m->hardware->eraseState;
  // The front panel's steps of the pass (display presence, driver, render tick) go here.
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

void HardwareMaster_DisposePtr(HardwareMaster** m) {
  if (!m || !*m) return;
  HardwareMaster_Dispose(*m);
  WAllocator_Free(*m);
  *m = NULL;
}
