// Spotprice: one price statistic of the spot-price engine with its time. With
// "StartTime" and "EndTime" connected the statistic is computed over that span
// (both taken to the start of their local hour) once per change of span or
// type; otherwise the chosen value is read from the engine on every tick.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DateTimeMS.h"
#include "Logics/Blocks/Energy/EnergyBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "Spotprice/Spotprice.h"
#include "portability.h"

namespace {

struct LogicsSpotprice {
  LogicBlock* block;
  void* typeIn;
  void* startIn;
  void* endIn;
  double price;
  double time;
  double timeToPrice;
  uint8_t error;
  uint32_t type;       // the current type
  uint64_t spanStart;  // epoch ms of the span last computed; 0 none
  uint64_t spanEnd;
  SpotpriceSpanStats stats;
  uint8_t chosen;      // a value is chosen
  uint8_t fromSpan;    // ... from the span (spanPrice, spanTime), else from the engine by type
  float spanPrice;
  uint64_t spanTime;   // epoch ms; 0 none
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Type", offsetof(LogicsSpotprice, typeIn)},
    {LOGIC_PORT_DEC, "StartTime", offsetof(LogicsSpotprice, startIn)},
    {LOGIC_PORT_DEC, "EndTime", offsetof(LogicsSpotprice, endIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Price", offsetof(LogicsSpotprice, price)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsSpotprice, time)},
    {LOGIC_PORT_DEC, "TimeToPrice", offsetof(LogicsSpotprice, timeToPrice)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsSpotprice, error)},
};

// The engine's value of a type up to 16, with the time where the type has one (else 0).
float s_EngineValue(const Spotprice* e, uint32_t type, uint64_t* time) {
  const SpotpriceSpanStats* block = type <= 4 || (type >= 9 && type <= 12) ? &e->forward
                                    : type <= 8                            ? &e->today
                                                                           : &e->month;
  *time = 0;
  if (type == 0) return e->now;
  switch (type <= 4 ? type : type <= 8 ? type - 4 : type <= 12 ? type - 8 : type - 12) {
    case 1:
      *time = block->minTime.epoch;
      return block->min;
    case 2:
      return block->mid;
    case 3:
      return block->avg;
    default:
      *time = block->maxTime.epoch;
      return block->max;
  }
}

// Wall-clock seconds to the start of their local hour: 0 and *ms; -1 refused.
int s_HourStart(double seconds, DateTimeMS* dt) {
  if (!(seconds >= 0)) seconds = 0;
  if (DateTimeMS_SetEpoch(dt, Numeric_DoubleToUInt64(seconds * 1000.0)) != 0) return -1;
  return DateTimeMS_Set(dt, -1, -1, -1, -1, 0, 0, 0) == 0 ? 0 : -1;
}

// Computes the span's statistics and makes the type's choice.
void s_ChooseFromSpan(LogicsSpotprice* s, Spotprice* e, const DateTimeMS& from, const DateTimeMS& to) {
  if (SpotpriceServer_GetSpanStats(e, from, to, &s->stats) != 0) {
    s->error = 1;
    return;
  }
  s->spanStart = from.epoch;
  s->spanEnd = to.epoch;
  s->spanTime = 0;
  switch (s->type) {
    case 0:
      if (SpotpriceServer_GetValue(e, from, &s->spanPrice) != 0) return;
      break;
    case 1:
      s->spanPrice = s->stats.min;
      s->spanTime = s->stats.minTime.epoch;
      break;
    case 2:
      s->spanPrice = s->stats.mid;
      break;
    case 3:
      s->spanPrice = s->stats.avg;
      break;
    case 4:
      s->spanPrice = s->stats.max;
      s->spanTime = s->stats.maxTime.epoch;
      break;
    default:
      s->error = 1;
      return;
  }
  s->chosen = 1;
}

}  // namespace

static int Logics_Spotprice_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Spotprice_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Spotprice_Work(void* instance, double, int32_t) {
  LogicsSpotprice* s = static_cast<LogicsSpotprice*>(instance);
  Spotprice* e = g_Spotprice;
  if (!e) {
    s->price = s->time = s->timeToPrice = 0;
    s->error = 1;
    s->spanStart = s->spanEnd = 0;
    s->chosen = 0;
    return;
  }
  s->error = 0;
  uint32_t wanted = s->type;
  if (s->typeIn) {
    double v = LogicPort_Dec(s->typeIn);
    wanted = v >= 0 && v <= LOGICS_SPOTPRICE_TYPE_MAX ? (uint32_t)v : 0;
  }
  if (s->startIn && s->endIn) {
    DateTimeMS from, to;
    if (s_HourStart(LogicPort_Dec(s->startIn), &from) != 0 || s_HourStart(LogicPort_Dec(s->endIn), &to) != 0) {
      s->chosen = 0;
      s->spanStart = s->spanEnd = 0;
    } else if (!s->chosen || !s->fromSpan || wanted != s->type || from.epoch != s->spanStart ||
               to.epoch != s->spanEnd) {
      s->chosen = 0;
      s->fromSpan = 1;
      s->type = wanted;
      s_ChooseFromSpan(s, e, from, to);
    }
  } else if (!s->chosen || s->fromSpan || wanted != s->type) {
    s->chosen = 0;
    s->fromSpan = 0;
    s->type = wanted;
    s->chosen = s->type <= LOGICS_SPOTPRICE_TYPE_MAX ? 1 : 0;
  }

  uint64_t time = 0;
  if (!s->chosen) {
    s->price = 0;
    s->error = 1;
  } else if (s->fromSpan) {
    s->price = s->spanPrice;
    time = s->spanTime;
  } else {
    s->price = s_EngineValue(e, s->type, &time);
  }
  if (time) {
    s->time = (double)time / 1000.0;
    s->timeToPrice = s->time - (double)SystemTimeMS(nullptr) / 1000.0;
  } else {
    s->time = s->timeToPrice = 0;
  }
}

static void Logics_Spotprice_Dispose(void* instance) {
  Spotprice_DisposeGlobal(instance);
  WAllocator_Free(instance);
}

int Logics_Spotprice_Initialize(LogicBlock* block, void** instance) {
  LogicsSpotprice* s = LogicPort_New<LogicsSpotprice>();
  if (!s) return -1;
  if (Spotprice_InitializeGlobal(s) != 0) {
    WAllocator_Free(s);
    return -2;
  }
  s->block = block;
  LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
  block->GetInputPtr = Logics_Spotprice_GetInputPtr;
  block->GetOutputPtr = Logics_Spotprice_GetOutputPtr;
  block->Work = Logics_Spotprice_Work;
  block->Dispose = Logics_Spotprice_Dispose;
  block->interval = 1;
  *instance = s;
  return 0;
}
