// AdvancedSchedule: follows one week schedule of the week-schedule component,
// named by "UUID", and drives its eight named outputs. The component is created
// on the first tick, the schedule opened on the next. A block that cannot open
// its own schedule (a failure, or one held by another opener already) stays
// inert after one ERR line.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "wScheduleV2/wScheduleV2.h"

namespace {

struct LogicsAdvancedSchedule {
  LogicBlock* block;
  void* disabled;
  uint8_t active;
  double value;
  double timeToNext;
  double timeToEnd;
  double nextStart;
  double nextEnd;
  wString nextTitle;
  double nextOutput;
  uint8_t outputs[8];
  char uuidText[64];
  char outputNames[8][33];
  wScheduleV2* schedule;  // held from the open to the dispose
  uint8_t failed;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Disabled", offsetof(LogicsAdvancedSchedule, disabled)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsAdvancedSchedule, active)},
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsAdvancedSchedule, value)},
    {LOGIC_PORT_DEC, "TimeToNext", offsetof(LogicsAdvancedSchedule, timeToNext)},
    {LOGIC_PORT_DEC, "TimeToEnd", offsetof(LogicsAdvancedSchedule, timeToEnd)},
    {LOGIC_PORT_DEC, "NextStart", offsetof(LogicsAdvancedSchedule, nextStart)},
    {LOGIC_PORT_DEC, "NextEnd", offsetof(LogicsAdvancedSchedule, nextEnd)},
    {LOGIC_PORT_STRING, "NextTitle", offsetof(LogicsAdvancedSchedule, nextTitle)},
    {LOGIC_PORT_DEC, "NextOutput", offsetof(LogicsAdvancedSchedule, nextOutput)},
    {LOGIC_PORT_BOOL, "Output1", offsetof(LogicsAdvancedSchedule, outputs) + 0},
    {LOGIC_PORT_BOOL, "Output2", offsetof(LogicsAdvancedSchedule, outputs) + 1},
    {LOGIC_PORT_BOOL, "Output3", offsetof(LogicsAdvancedSchedule, outputs) + 2},
    {LOGIC_PORT_BOOL, "Output4", offsetof(LogicsAdvancedSchedule, outputs) + 3},
    {LOGIC_PORT_BOOL, "Output5", offsetof(LogicsAdvancedSchedule, outputs) + 4},
    {LOGIC_PORT_BOOL, "Output6", offsetof(LogicsAdvancedSchedule, outputs) + 5},
    {LOGIC_PORT_BOOL, "Output7", offsetof(LogicsAdvancedSchedule, outputs) + 6},
    {LOGIC_PORT_BOOL, "Output8", offsetof(LogicsAdvancedSchedule, outputs) + 7},
};

void s_SetTitle(wString* out, const char* text) {
  if (strcmp(LogicPort_Text(out), text) != 0) wString_Set(out, text);
}

void s_Open(LogicsAdvancedSchedule* a) {
  char name[1024];
  const char* full = Logic_GetFullName(a->block->program);
  const char* own = "NoName";
  LogicBlock_GetConstant_STRING(a->block, "Name", &own);
  if (own[0]) snprintf(name, sizeof name, "%s/%s", full ? full : "", own);
  else snprintf(name, sizeof name, "%s", full ? full : "");
  wScheduleV2* schedule = NULL;
  const int result = wSchedulesV2_OpenOrCreate(g_wSchedulesV2, a->uuidText, name, a->outputNames, &schedule);
  if (result == 0 && schedule) {
    a->schedule = schedule;
    return;
  }
  // Result 1 hands out a schedule another opener holds: this block took no hold
  // of it and must neither share nor release it.
  OLOG_ERR("Logics", "Failed to initialize new wSchedulesV2! Errorcode: %i", result);
  a->failed = 1;
}

// The number (1 to 8) of the first configured output name among the item's outputs, else 0.
double s_NextOutput(const LogicsAdvancedSchedule* a, const wScheduleV2Item* item) {
  for (LinkedListNode* n = item->outputs.first; n; n = n->next) {
    const wScheduleV2ItemOutput* output = static_cast<const wScheduleV2ItemOutput*>(n->item);
    for (int i = 0; i < 8; i++) {
      if (a->outputNames[i][0] && strcmp(a->outputNames[i], output->name) == 0) return i + 1;
    }
  }
  return 0;
}

}  // namespace

static int Logics_AdvancedSchedule_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_AdvancedSchedule_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_AdvancedSchedule_Work(void* instance, double, int32_t) {
  LogicsAdvancedSchedule* a = static_cast<LogicsAdvancedSchedule*>(instance);
  if (a->failed) return;
  if (!a->schedule) {
    if (!g_wSchedulesV2) wSchedulesV2_InitializeGlobal();
    else s_Open(a);
    return;
  }
  wScheduleV2* s = a->schedule;
  if (a->disabled) s->disabled = LogicPort_Bool(a->disabled) ? 1 : 0;
  a->active = s->active ? 1 : 0;
  a->timeToNext = (double)s->secondsToStart;
  a->timeToEnd = (double)s->secondsToEnd;
  const wScheduleV2Item* item = s->activeItem;
  if (item) {
    a->value = s->active && item->valueEnabled ? item->value : 0;
    a->nextOutput = s_NextOutput(a, item);
    a->nextStart = (double)item->eventStart.epoch;
    a->nextEnd = (double)item->eventEnd.epoch;
    s_SetTitle(&a->nextTitle, item->title.data ? item->title.data : "");
    for (int i = 0; i < 8; i++) a->outputs[i] = (s->outputBits >> i) & 1;
  } else {
    a->active = 0;
    a->value = 0;
    a->timeToNext = a->timeToEnd = a->nextStart = a->nextEnd = -1;
    s_SetTitle(&a->nextTitle, "");
    a->nextOutput = 0;
    memset(a->outputs, 0, sizeof a->outputs);
  }
}

static void Logics_AdvancedSchedule_Dispose(void* instance) {
  LogicsAdvancedSchedule* a = static_cast<LogicsAdvancedSchedule*>(instance);
  if (a->schedule) wSchedulesV2_RemoveSchedule(g_wSchedulesV2, a->schedule);
  wString_Dispose(&a->nextTitle);
  WAllocator_Free(a);
}

int Logics_AdvancedSchedule_Initialize(LogicBlock* block, void** instance) {
  LogicsAdvancedSchedule* a = LogicPort_New<LogicsAdvancedSchedule>();
  if (!a) return -1;
  if (wString_Initialize(&a->nextTitle, 16) != 0) {
    WAllocator_Free(a);
    return -1;
  }
  a->block = block;
  const char* text = "";
  LogicBlock_GetConstant_STRING(block, "UUID", &text);
  snprintf(a->uuidText, sizeof a->uuidText, "%s", text);
  for (int i = 0; i < 8; i++) {
    char key[16];
    snprintf(key, sizeof key, "Output%i", i + 1);
    text = "";
    LogicBlock_GetConstant_STRING(block, key, &text);
    snprintf(a->outputNames[i], sizeof a->outputNames[i], "%s", text);
  }
  block->interval = 1;
  block->GetInputPtr = Logics_AdvancedSchedule_GetInputPtr;
  block->GetOutputPtr = Logics_AdvancedSchedule_GetOutputPtr;
  block->Work = Logics_AdvancedSchedule_Work;
  block->Dispose = Logics_AdvancedSchedule_Dispose;
  *instance = a;
  return 0;
}
