// AlarmDefinition: one supervised condition and its alarm state. Static
// definitions carry a condition tree over point values (AlarmConditionGroup with
// AlarmConditionLeaf leaves); dynamic ones get their state from outside
// (AlarmDefinition_SetState). The JSON form is also the file alarms/<id>.alarm.
// No global state; nothing here logs.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComValue.h"

// Deepest nesting of condition groups (the root is level 1); a deeper group
// fails its build.
#define ALARM_GROUP_DEPTH_MAX 16
#define ALARM_DEFAULT_EVAL_INTERVAL_MS 1000

enum AlarmOperator : int32_t {
  AlarmOperator_Greater = 0,
  AlarmOperator_Less = 1,
  AlarmOperator_Equal = 2,
  AlarmOperator_NotEqual = 3,
  AlarmOperator_GreaterOrEqual = 4,
  AlarmOperator_LessOrEqual = 5,
};

struct AlarmConditionLeaf {
  char* point;  // "<device uuid>.<point name>"
  int32_t op;   // AlarmOperator
  ComValue value;
};

struct AlarmConditionGroup;

struct AlarmConditionElement {
  int32_t kind;  // 0 leaf, 1 nested group
  void* item;    // AlarmConditionLeaf* or AlarmConditionGroup*
};

struct AlarmConditionGroup {
  int32_t logic;      // 0 AND, 1 OR
  LinkedList elements;  // AlarmConditionElement*, owned
};

struct AlarmDefinition {
  char* id;
  uint8_t dynamic;
  uint8_t priority;
  uint16_t aid;
  char* title;
  char* description;
  uint32_t delay;
  uint32_t evalInterval;
  uint8_t state;
  uint8_t alarming;
  uint8_t isSigned;
  uint8_t blocked;
  uint32_t counter;
  AlarmConditionGroup* conditions;
  // Run time only.
  uint64_t nextEvalTime;
  uint64_t pendingSince;
  uint8_t pending;
  uint8_t dirty;
};

// -1 missing argument; -2 no memory; -3 the id text could not be copied; 0.
int AlarmDefinition_Create(const json_t* json, AlarmDefinition** out);
void AlarmDefinition_Dispose(AlarmDefinition* definition);
// -1 missing argument; -2 dynamic; 0 (dirty).
int AlarmDefinition_UpdateFromJSON(AlarmDefinition* definition, const json_t* json);
json_t* AlarmDefinition_ToJSON(const AlarmDefinition* definition);      // new; NULL for none
json_t* AlarmDefinition_ToListJSON(const AlarmDefinition* definition);  // new; NULL for none
void AlarmDefinition_Evaluate(AlarmDefinition* definition, uint64_t now);
void AlarmDefinition_SetState(AlarmDefinition* definition, int state);
int AlarmDefinition_Sign(AlarmDefinition* definition);  // -1 none; -2 not alarming; 0
int AlarmDefinition_Unsign(AlarmDefinition* definition);
int AlarmDefinition_Block(AlarmDefinition* definition);
int AlarmDefinition_Unblock(AlarmDefinition* definition);
void AlarmDefinition_SetDelay(AlarmDefinition* definition, uint32_t ms);
const char* AlarmDefinition_GetID(const AlarmDefinition* definition);
int AlarmDefinition_IsDynamic(const AlarmDefinition* definition);
uint64_t AlarmDefinition_GetNextEvalTime(const AlarmDefinition* definition);
int AlarmDefinition_IsDirty(const AlarmDefinition* definition);
void AlarmDefinition_ClearDirty(AlarmDefinition* definition);
int AlarmDefinition_IsAlarming(const AlarmDefinition* definition);
int AlarmDefinition_IsSigned(const AlarmDefinition* definition);
int AlarmDefinition_IsBlocked(const AlarmDefinition* definition);
uint32_t AlarmDefinition_GetCounter(const AlarmDefinition* definition);
uint64_t AlarmDefinition_GetRemainingDelay(const AlarmDefinition* definition, uint64_t now);

// -1 missing argument; -2 "logic" not a text; -3 "conditions" not an array; -4
// no memory; -5 nested deeper than ALARM_GROUP_DEPTH_MAX; 0 (dropped elements
// leave no trace).
int AlarmConditionGroup_Create(const json_t* json, AlarmConditionGroup** out);
int AlarmConditionGroup_Evaluate(const AlarmConditionGroup* group);  // 0 or 1
json_t* AlarmConditionGroup_ToJSON(const AlarmConditionGroup* group);
void AlarmConditionGroup_Dispose(AlarmConditionGroup* group);
// Reads the point's current value without adopting requests: 0 or 1.
int AlarmConditionLeaf_Evaluate(const AlarmConditionLeaf* leaf);
