// Alarm: publishes the program's condition as a dynamic definition of the alarm
// manager, named by the block's uuid, and reads its status back. A definition
// of that id that exists already (a static one) is driven as it is. The
// definition leaves the manager at dispose; its file stays and restores the
// state when the program starts again.
#include <jansson.h>

#include <cstddef>

#include "Alarms/Alarms.h"
#include "Logics/Blocks/Alarm/AlarmBlocks.h"
#include "Logics/Blocks/LogicClamp.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "strlib.h"

namespace {

struct LogicsAlarm {
  void* state;
  void* sign;
  void* blockIn;
  void* delayIn;
  uint8_t active;
  uint8_t isSigned;
  uint8_t blocked;
  double counter;
  double delayOut;
  char id[37];  // empty: the block's uuid did not parse, no definition
  char* title;
  char* description;
  double delay;
  uint8_t lastSign;
  uint8_t lastBlock;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "State", offsetof(LogicsAlarm, state)},
    {LOGIC_PORT_BOOL, "Sign", offsetof(LogicsAlarm, sign)},
    {LOGIC_PORT_BOOL, "Block", offsetof(LogicsAlarm, blockIn)},
    {LOGIC_PORT_DEC, "Delay", offsetof(LogicsAlarm, delayIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsAlarm, active)},
    {LOGIC_PORT_BOOL, "Signed", offsetof(LogicsAlarm, isSigned)},
    {LOGIC_PORT_BOOL, "Blocked", offsetof(LogicsAlarm, blocked)},
    {LOGIC_PORT_DEC, "Counter", offsetof(LogicsAlarm, counter)},
    {LOGIC_PORT_DEC, "Delay", offsetof(LogicsAlarm, delayOut)},
};

void s_Create(LogicsAlarm* a) {
  json_t* json = json_object();
  if (!json) return;
  json_object_set_new(json, "id", json_string(a->id));
  json_object_set_new(json, "dynamic", json_true());
  json_object_set_new(json, "title", json_string(a->title ? a->title : ""));
  json_object_set_new(json, "description", json_string(a->description ? a->description : ""));
  json_object_set_new(json, "delay", json_integer(LogicClamp_UInt32(a->delay)));
  Alarms_CreateDefinition(json);  // an existing definition of this id is driven as it is
  json_decref(json);
}

}  // namespace

static int Logics_Alarm_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Alarm_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Alarm_Work(void* instance, double now, int32_t) {
  LogicsAlarm* a = static_cast<LogicsAlarm*>(instance);
  if (!a->id[0]) return;
  if (a->delayIn) Alarms_SetDelay(a->id, LogicClamp_UInt32(LogicPort_Dec(a->delayIn)));
  if (a->state) Alarms_SetState(a->id, LogicPort_Bool(a->state) ? 1 : 0);
  if (a->sign && LogicPort_Bool(a->sign) != a->lastSign) {
    a->lastSign = LogicPort_Bool(a->sign);
    if (a->lastSign) Alarms_Sign(a->id);
    else Alarms_Unsign(a->id);
  }
  if (a->blockIn && LogicPort_Bool(a->blockIn) != a->lastBlock) {
    a->lastBlock = LogicPort_Bool(a->blockIn);
    if (a->lastBlock) Alarms_Block(a->id);
    else Alarms_Unblock(a->id);
  }
  uint8_t alarming = 0, isSigned = 0, blocked = 0;
  uint32_t counter = 0;
  if (Alarms_GetStatus(a->id, &alarming, &isSigned, &blocked, &counter) != 0) {
    alarming = isSigned = blocked = 0;
    counter = 0;
  }
  a->active = alarming ? 1 : 0;
  a->isSigned = isSigned ? 1 : 0;
  a->blocked = blocked ? 1 : 0;
  a->counter = (double)counter;
  uint64_t remaining = 0;
  if (Alarms_GetRemainingDelay(a->id, Numeric_DoubleToUInt64(now * 1000), &remaining) != 0) remaining = 0;
  a->delayOut = (double)remaining;
}

static void Logics_Alarm_Dispose(void* instance) {
  LogicsAlarm* a = static_cast<LogicsAlarm*>(instance);
  if (a->id[0]) Alarms_RemoveDefinition(a->id);
  WAllocator_Free(a->title);
  WAllocator_Free(a->description);
  WAllocator_Free(a);
}

int Logics_Alarm_Initialize(LogicBlock* block, void** instance) {
  LogicsAlarm* a = LogicPort_New<LogicsAlarm>();
  if (!a) return -1;
  const char* title = "";
  const char* description = "";
  LogicBlock_GetConstant_STRING(block, "Title", &title);
  LogicBlock_GetConstant_STRING(block, "Description", &description);
  LogicBlock_GetConstant_WLDEC(block, "Delay", &a->delay);
  a->title = strdup_(title);
  a->description = strdup_(description);
  if (!a->title || !a->description) {
    WAllocator_Free(a->title);
    WAllocator_Free(a->description);
    WAllocator_Free(a);
    return -1;
  }
  if (!uuid_IsEmpty(&block->id)) {
    snprintf(a->id, sizeof a->id, "%s", block->id.text);
    s_Create(a);
  } else {
    OLOG_WRN("Logics", "Alarm block %u: no uuid, no alarm definition", (unsigned)block->blockId);
  }
  block->GetInputPtr = Logics_Alarm_GetInputPtr;
  block->GetOutputPtr = Logics_Alarm_GetOutputPtr;
  block->Work = Logics_Alarm_Work;
  block->Dispose = Logics_Alarm_Dispose;
  *instance = a;
  return 0;
}
