// Thermostat: two-point control of "Temperature" in the band SetPoint -
// Hysteresis to SetPoint + Hysteresis (the switching difference is twice the
// hysteresis), heating or, with "Cooling", cooling. A temperature that is not a
// number sets "Error" and switches off.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Regulator/RegulatorBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsThermostat {
  void* temperature;
  void* setPointIn;
  void* hysteresisIn;
  uint8_t active;
  uint8_t error;
  uint8_t cooling;
  double setPoint;
  double hysteresis;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Temperature", offsetof(LogicsThermostat, temperature)},
    {LOGIC_PORT_DEC, "SetPoint", offsetof(LogicsThermostat, setPointIn)},
    {LOGIC_PORT_DEC, "Hysteresis", offsetof(LogicsThermostat, hysteresisIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsThermostat, active)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsThermostat, error)},
};

}  // namespace

static int Logics_Thermostat_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Thermostat_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Thermostat_Work(void* instance, double, int32_t) {
  LogicsThermostat* t = static_cast<LogicsThermostat*>(instance);
  if (!t->temperature) return;
  const double temperature = LogicPort_Dec(t->temperature);
  if (std::isnan(temperature)) {
    t->active = 0;
    t->error = 1;
    return;
  }
  t->error = 0;
  if (t->setPointIn) t->setPoint = LogicPort_Dec(t->setPointIn);
  if (t->hysteresisIn) t->hysteresis = LogicPort_Dec(t->hysteresisIn);
  const double low = t->setPoint - t->hysteresis, high = t->setPoint + t->hysteresis;
  if (!t->cooling) {
    if (temperature <= low) t->active = 1;
    else if (temperature >= high) t->active = 0;
  } else {
    if (temperature >= high) t->active = 1;
    else if (temperature <= low) t->active = 0;
  }
}

static void Logics_Thermostat_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Thermostat_Initialize(LogicBlock* block, void** instance) {
  LogicsThermostat* t = LogicPort_New<LogicsThermostat>();
  if (!t) return -1;
  t->setPoint = 20.0;
  t->hysteresis = 2.0;
  LogicBlock_GetConstant_WLDEC(block, "SetPoint", &t->setPoint);
  LogicBlock_GetConstant_WLDEC(block, "Hysteresis", &t->hysteresis);
  LogicBlock_GetConstant_BOOL(block, "Cooling", &t->cooling);
  t->cooling = t->cooling ? 1 : 0;
  block->GetInputPtr = Logics_Thermostat_GetInputPtr;
  block->GetOutputPtr = Logics_Thermostat_GetOutputPtr;
  block->Work = Logics_Thermostat_Work;
  block->Dispose = Logics_Thermostat_Dispose;
  *instance = t;
  return 0;
}
