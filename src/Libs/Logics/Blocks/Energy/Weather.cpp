// Weather: one forecast variable ("Type", "Mode") now or at a chosen time
// ("Time" plus "TimeDisplacement" seconds), with the precipitation probability,
// the forecast's time and interval. The six outputs live in block storage, so
// a restarted program shows the last values at once; a number is written only
// when it changed.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <jansson.h>

#include "Logics/Blocks/Energy/EnergyBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "Weather/Weather.h"
#include "portability.h"

namespace {

struct LogicsWeather {
  LogicBlock* block;
  void* timeIn;
  void* displacementIn;
  double output;
  double time;
  double interval;
  double probability;
  uint8_t valid;
  uint8_t error;
  uint32_t type;
  uint32_t mode;
  double displacement;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsWeather, timeIn)},
    {LOGIC_PORT_DEC, "TimeDisplacement", offsetof(LogicsWeather, displacementIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsWeather, output)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsWeather, time)},
    {LOGIC_PORT_DEC, "Interval", offsetof(LogicsWeather, interval)},
    {LOGIC_PORT_DEC, "Probability", offsetof(LogicsWeather, probability)},
    {LOGIC_PORT_BOOL, "Valid", offsetof(LogicsWeather, valid)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsWeather, error)},
};

void s_SetNumber(LogicsWeather* w, double* field, const char* key, double value) {
  *field = value;
  LogicBlock_SetStorage_WLDEC(w->block, key, value);
}

void s_SetFlag(LogicsWeather* w, uint8_t* field, const char* key, uint8_t value) {
  if (*field == value) return;
  *field = value;
  LogicBlock_SetStorageValue(w->block, key, json_boolean(value), 0);
}

// The lookup time in whole seconds: 0 (now), or time + displacement when that is above 0.
uint64_t s_LookupTime(const LogicsWeather* w, double displacement) {
  if (!w->timeIn && displacement == 0) return 0;
  double base = w->timeIn ? LogicPort_Dec(w->timeIn) : (double)SystemTime();
  double sum = std::trunc(base + displacement);
  return sum > 0 ? Numeric_DoubleToUInt64(sum) : 0;  // NaN is not above 0
}

}  // namespace

static int Logics_Weather_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Weather_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Weather_Work(void* instance, double, int32_t) {
  LogicsWeather* w = static_cast<LogicsWeather*>(instance);
  uint8_t valid = 0, error = 1;
  if (g_Weather) {
    error = w->error;
    double displacement = w->displacementIn ? LogicPort_Dec(w->displacementIn) : w->displacement;
    uint64_t t = s_LookupTime(w, displacement);
    int type = w->type > 0x7FFF ? 0x7FFF : (int)w->type;  // out of range: refused by the store
    int mode = w->mode > 0x7FFF ? 0x7FFF : (int)w->mode;
    float value = 0;
    int rc = Weather_GetValueAt(type, mode, t, &value);
    if (rc >= 0) {
      s_SetNumber(w, &w->output, "Output", value);
      valid = rc == 0;
    }
    if (Weather_GetProbabilityAt(mode, t, &value) >= 0) s_SetNumber(w, &w->probability, "Probability", value);
    uint64_t forecastTime = Weather_GetTime();
    if (forecastTime) {
      s_SetNumber(w, &w->time, "Time", (double)forecastTime);
      s_SetNumber(w, &w->interval, "Interval", (double)Weather_GetInterval());
    }
    if (forecastTime || Weather_HasError()) error = Weather_HasError() ? 1 : 0;
  }
  s_SetFlag(w, &w->valid, "Valid", valid);
  s_SetFlag(w, &w->error, "Error", error);
}

static void Logics_Weather_Dispose(void* instance) {
  Weather_DisposeGlobal(instance);
  WAllocator_Free(instance);
}

int Logics_Weather_Initialize(LogicBlock* block, void** instance) {
  LogicsWeather* w = LogicPort_New<LogicsWeather>();
  if (!w) return -1;
  if (Weather_InitializeGlobal(w) != 0) {
    WAllocator_Free(w);
    return -2;
  }
  w->block = block;
  w->interval = WEATHER_DEFAULT_INTERVAL;
  LogicBlock_GetConstant_ENUM(block, "Type", &w->type);
  LogicBlock_GetConstant_ENUM(block, "Mode", &w->mode);
  LogicBlock_GetConstant_WLDEC(block, "TimeDisplacement", &w->displacement);
  LogicBlock_GetStorage_WLDEC(block, "Output", &w->output);
  LogicBlock_GetStorage_WLDEC(block, "Time", &w->time);
  LogicBlock_GetStorage_WLDEC(block, "Interval", &w->interval);
  LogicBlock_GetStorage_WLDEC(block, "Probability", &w->probability);
  LogicBlock_GetStorage_Bool(block, "Valid", &w->valid);
  LogicBlock_GetStorage_Bool(block, "Error", &w->error);
  w->valid = w->valid ? 1 : 0;
  w->error = w->error ? 1 : 0;
  block->GetInputPtr = Logics_Weather_GetInputPtr;
  block->GetOutputPtr = Logics_Weather_GetOutputPtr;
  block->Work = Logics_Weather_Work;
  block->Dispose = Logics_Weather_Dispose;
  block->interval = 1;
  *instance = w;
  return 0;
}
