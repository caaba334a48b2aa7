// BOSSchedule: follows the device calendar named by the block's uuid, whose
// bookings a booking system fills, and turns the booked heat codes into a
// setpoint. A calendar that cannot be opened is retried every 60 s; legacy
// "Customer"/"Resources" constants become the calendar's booking connection
// once per held calendar. A block without a uuid holds no calendar.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "Logics/Blocks/LogicClamp.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "portability.h"

#define BOSSCHEDULE_RETRY_S 60
#define BOSSCHEDULE_TITLE_MAX 128

namespace {

struct LogicsBOSSchedule {
  LogicBlock* block;
  void* disabled;
  void* setpUnbooked;
  void* setpBooked;
  void* setpClean;
  void* setpMax;
  void* sync;
  uint8_t active;
  double ttnb;
  double ttend;
  double value;
  uint8_t protection;
  wString title;
  uint8_t online;
  DeviceCalendar* calendar;  // held, or NULL
  char id[37];               // lower case; empty: no uuid, no calendar
  uint8_t retryPending;
  double retryAt;
  uint8_t retryLogged;
  uint8_t migrated;
  uint8_t lastSync;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Disabled", offsetof(LogicsBOSSchedule, disabled)},
    {LOGIC_PORT_DEC, "SetpUnbooked", offsetof(LogicsBOSSchedule, setpUnbooked)},
    {LOGIC_PORT_DEC, "SetpBooked", offsetof(LogicsBOSSchedule, setpBooked)},
    {LOGIC_PORT_DEC, "SetpClean", offsetof(LogicsBOSSchedule, setpClean)},
    {LOGIC_PORT_DEC, "SetpMax", offsetof(LogicsBOSSchedule, setpMax)},
    {LOGIC_PORT_BOOL, "Sync", offsetof(LogicsBOSSchedule, sync)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsBOSSchedule, active)},
    {LOGIC_PORT_DEC, "TTNB", offsetof(LogicsBOSSchedule, ttnb)},
    {LOGIC_PORT_DEC, "TTEND", offsetof(LogicsBOSSchedule, ttend)},
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsBOSSchedule, value)},
    {LOGIC_PORT_BOOL, "Protection", offsetof(LogicsBOSSchedule, protection)},
    {LOGIC_PORT_STRING, "Title", offsetof(LogicsBOSSchedule, title)},
    {LOGIC_PORT_BOOL, "Online", offsetof(LogicsBOSSchedule, online)},
};

double s_Input(const void* slot) { return slot ? LogicPort_Dec(slot) : 0; }

// The setpoint of one heat code.
double s_Setpoint(const LogicsBOSSchedule* b, int32_t heat) {
  if (heat > 0) {
    const double v = heat;
    return b->setpMax && v > LogicPort_Dec(b->setpMax) ? LogicPort_Dec(b->setpMax) : v;
  }
  if (heat < -1 && b->setpClean) return LogicPort_Dec(b->setpClean);
  if (heat == -1) return s_Input(b->setpUnbooked);
  if (b->setpBooked) return LogicPort_Dec(b->setpBooked);
  return s_Input(b->setpUnbooked);
}

// Copies at most 128 bytes of the title, never splitting a UTF-8 character.
void s_SetTitle(wString* out, const char* text) {
  size_t n = strlen(text);
  if (n > BOSSCHEDULE_TITLE_MAX) {
    n = BOSSCHEDULE_TITLE_MAX;
    while (n > 0 && ((uint8_t)text[n] & 0xC0) == 0x80) n--;
  }
  const char* now = LogicPort_Text(out);
  if (strlen(now) == n && memcmp(now, text, n) == 0) return;
  wString_SetBuffer(out, text, (uint32_t)n);
}

int32_t s_DaysAhead(LogicBlock* block) {
  double days = 7;
  if (LogicBlock_GetConstant_WLDEC(block, "DaysAhead", &days) == 0 || !std::isfinite(days)) days = 7;
  return (int32_t)LogicClamp_Round(days, 1, 365);
}

void s_Hold(LogicsBOSSchedule* b, double now) {
  if (b->calendar && (!g_DeviceCalendar || DeviceCalendarService_Find(b->id) != b->calendar)) {
    b->calendar = NULL;
    b->migrated = 0;
  }
  if (!g_DeviceCalendar || b->calendar || (b->retryPending && now < b->retryAt)) return;
  const char* name = NULL;
  LogicBlock_GetConstant_STRING(b->block, "Name", &name);
  DeviceCalendar* calendar = NULL;
  const int result = DeviceCalendarService_Open(b->id, name && name[0] ? name : NULL, &calendar);
  if (result < 0 || !calendar) {
    if (!b->retryLogged)
      OLOG_WRN("Logics", "DeviceCalendarService_Open(%s): %i, retry in %i s", b->id, result, BOSSCHEDULE_RETRY_S);
    b->retryLogged = 1;
    b->retryPending = 1;
    b->retryAt = now + BOSSCHEDULE_RETRY_S;
    return;
  }
  b->calendar = calendar;
  b->retryPending = 0;
  b->retryLogged = 0;
  b->migrated = 0;
}

void s_Migrate(LogicsBOSSchedule* b) {
  if (!b->calendar || b->migrated) return;
  b->migrated = 1;
  const char* customer = "";
  const char* resources = "";
  LogicBlock_GetConstant_STRING(b->block, "Customer", &customer);
  LogicBlock_GetConstant_STRING(b->block, "Resources", &resources);
  const int result = DeviceCalendar_MigrateBlockConstants(b->calendar, customer, resources, s_DaysAhead(b->block));
  if (result == -3)
    OLOG_WRN("Logics", "%s: Customer/Resources are set but no BAS connection can be made from them yet; they do not control",
             b->id);
  else if (result < 0)
    OLOG_WRN("Logics", "%s: the BAS connection could not be made from Customer/Resources (%i)", b->id, result);
}

}  // namespace

static int Logics_BOSSchedule_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_BOSSchedule_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_BOSSchedule_Work(void* instance, double now, int32_t) {
  LogicsBOSSchedule* b = static_cast<LogicsBOSSchedule*>(instance);
  if (b->id[0]) {
    s_Hold(b, now);
    s_Migrate(b);
  }
  if (b->sync) {
    const uint8_t sync = LogicPort_Bool(b->sync) ? 1 : 0;
    if (sync && !b->lastSync && b->calendar) DeviceCalendar_RequestSync(b->calendar, SystemMonotonicMS(NULL));
    b->lastSync = sync;
  }
  DeviceCalendarState state;
  if (b->calendar) {
    DeviceCalendar_GetState(b->calendar, SystemTimeMS(NULL), g_SystemTimeMS_IsSet, DeviceCalendarService_Region(),
                            &state);
  } else {
    DeviceCalendarState_None(&state);
  }
  b->online = state.online ? 1 : 0;
  if (LogicPort_IsTrue(b->disabled) || state.kind == DEVICECALENDARSTATE_NONE || state.count <= 0) {
    b->active = 0;
    b->ttnb = -1;
    b->ttend = -1;
    b->value = s_Input(b->setpUnbooked);
    b->protection = 1;
    s_SetTitle(&b->title, "");
    return;
  }
  const int32_t count = state.count < DEVICECALENDARSTATE_MAX_PICKS ? state.count : DEVICECALENDARSTATE_MAX_PICKS;
  int32_t best = 0;
  double value = s_Setpoint(b, state.occurrences[0].controlHeat);
  for (int32_t i = 1; i < count; i++) {
    const double v = s_Setpoint(b, state.occurrences[i].controlHeat);
    if (v > value) {
      value = v;
      best = i;
    }
  }
  const bool current = state.kind == DEVICECALENDARSTATE_CURRENT;
  b->value = value;
  s_SetTitle(&b->title, state.occurrences[best].title ? state.occurrences[best].title : "");
  b->active = current ? 1 : 0;
  b->ttnb = !current ? (double)state.msToStart / 1000.0 : 0;
  b->ttend = (double)state.msToEnd / 1000.0;
  b->protection = current ? (state.protection ? 1 : 0) : 1;
}

static void Logics_BOSSchedule_Dispose(void* instance) {
  LogicsBOSSchedule* b = static_cast<LogicsBOSSchedule*>(instance);
  if (b->calendar && g_DeviceCalendar && DeviceCalendarService_Find(b->id) == b->calendar)
    DeviceCalendarService_Close(b->calendar);
  wString_Dispose(&b->title);
  WAllocator_Free(b);
}

int Logics_BOSSchedule_Initialize(LogicBlock* block, void** instance) {
  LogicsBOSSchedule* b = LogicPort_New<LogicsBOSSchedule>();
  if (!b) return -1;
  if (wString_Initialize(&b->title, 16) != 0) {
    WAllocator_Free(b);
    return -1;
  }
  b->block = block;
  b->ttnb = -1;
  b->ttend = -1;
  b->protection = 1;
  if (!uuid_IsEmpty(&block->id)) {
    snprintf(b->id, sizeof b->id, "%s", block->id.text);  // the uuid's text is lower case
  } else {
    OLOG_WRN("Logics", "BOSSchedule block %u: no uuid, no calendar", (unsigned)block->blockId);
  }
  block->interval = 1;
  block->GetInputPtr = Logics_BOSSchedule_GetInputPtr;
  block->GetOutputPtr = Logics_BOSSchedule_GetOutputPtr;
  block->Work = Logics_BOSSchedule_Work;
  block->Dispose = Logics_BOSSchedule_Dispose;
  *instance = b;
  return 0;
}
