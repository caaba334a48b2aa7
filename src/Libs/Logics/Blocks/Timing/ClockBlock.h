// The four clock blocks share one record: a single "DEC" output under a name
// of their own and no inputs (every input lookup fails).
#pragma once

#include <cstring>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

struct LogicsClock {
  const char* name;  // the output's name
  double output;
  double start;      // TimeSinceStart: SystemMonotonicMS / 1000 at creation
};

inline int LogicsClock_GetInputPtr(void*, const char*, const char*, void**) { return 0; }

inline int LogicsClock_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  LogicsClock* c = static_cast<LogicsClock*>(instance);
  if (!c || !type || !name || !out || strcmp(type, LOGIC_PORT_DEC) != 0 || strcmp(name, c->name) != 0) return 0;
  *out = &c->output;
  return 1;
}

inline void LogicsClock_Dispose(void* instance) { WAllocator_Free(instance); }

inline int LogicsClock_Initialize(LogicBlock* block, void** instance, const char* name, LogicBlock_WorkSlot work) {
  LogicsClock* c = LogicPort_New<LogicsClock>();
  if (!c) return -1;
  c->name = name;
  block->GetOutputPtr = LogicsClock_GetOutputPtr;
  block->GetInputPtr = LogicsClock_GetInputPtr;
  block->Work = work;
  block->Dispose = LogicsClock_Dispose;
  *instance = c;
  return 0;
}
