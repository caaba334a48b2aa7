// MoldRisk: integrates a mould-risk rate over time and raises its alarm state
// past TrigThreshold, ending it below TrigThreshold - TrigHysteresis. No risk
// model is defined, so the rate is 0 and the sum stays 0.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Logics/Blocks/Alarm/AlarmBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsMoldRisk {
  void* temperature;
  void* humidity;
  void* speedIn;
  void* trigThresholdIn;
  void* trigHysteresisIn;
  void* tempThresholdIn;
  void* humidThresholdIn;
  void* reset;
  double risk;
  double cumulative;
  uint8_t alarm;
  double speed;
  double trigThreshold;
  double trigHysteresis;
  double tempThreshold;
  double humidThreshold;
  double sum;
  double lastTime;  // 0: not started
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Temperature", offsetof(LogicsMoldRisk, temperature)},
    {LOGIC_PORT_DEC, "Humidity", offsetof(LogicsMoldRisk, humidity)},
    {LOGIC_PORT_DEC, "Speed", offsetof(LogicsMoldRisk, speedIn)},
    {LOGIC_PORT_DEC, "TrigThreshold", offsetof(LogicsMoldRisk, trigThresholdIn)},
    {LOGIC_PORT_DEC, "TrigHysteresis", offsetof(LogicsMoldRisk, trigHysteresisIn)},
    {LOGIC_PORT_DEC, "TempThreshold", offsetof(LogicsMoldRisk, tempThresholdIn)},
    {LOGIC_PORT_DEC, "HumidThreshold", offsetof(LogicsMoldRisk, humidThresholdIn)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsMoldRisk, reset)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Risk", offsetof(LogicsMoldRisk, risk)},
    {LOGIC_PORT_DEC, "Cumulative", offsetof(LogicsMoldRisk, cumulative)},
};

}  // namespace

double Logics_MoldRisk_CalculateRisk(double, double, double, double) { return 0.0; }

static int Logics_MoldRisk_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

// The alarm state answers to a BOOL output of any name.
static int Logics_MoldRisk_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  if (instance && type && name && out && strcmp(type, LOGIC_PORT_BOOL) == 0) {
    *out = &static_cast<LogicsMoldRisk*>(instance)->alarm;
    return 1;
  }
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_MoldRisk_Work(void* instance, double now, int32_t) {
  LogicsMoldRisk* m = static_cast<LogicsMoldRisk*>(instance);
  if (!m->temperature || !m->humidity || LogicPort_IsTrue(m->reset)) {
    m->alarm = 0;
    m->risk = 0;
    m->cumulative = 0;
    m->lastTime = 0;
    return;
  }
  if (m->lastTime == 0) {
    m->lastTime = now;
    return;
  }
  if (m->speedIn) m->speed = LogicPort_Dec(m->speedIn);
  if (m->trigThresholdIn) m->trigThreshold = LogicPort_Dec(m->trigThresholdIn);
  if (m->trigHysteresisIn) m->trigHysteresis = LogicPort_Dec(m->trigHysteresisIn);
  if (m->tempThresholdIn) m->tempThreshold = LogicPort_Dec(m->tempThresholdIn);
  if (m->humidThresholdIn) m->humidThreshold = LogicPort_Dec(m->humidThresholdIn);
  m->risk = 0;
  const double rate = Logics_MoldRisk_CalculateRisk(LogicPort_Dec(m->temperature), LogicPort_Dec(m->humidity),
                                                    m->tempThreshold, m->humidThreshold);
  const double step = ((now - m->lastTime) / 1000) * rate * m->speed;
  if (std::isfinite(step)) m->sum += step;  // an infinite Speed times the rate 0 adds nothing
  if (m->sum > m->trigThreshold) m->alarm = 1;
  else if (m->sum < m->trigThreshold - m->trigHysteresis) m->alarm = 0;
  m->lastTime = now;
  m->cumulative = m->sum;
}

static void Logics_MoldRisk_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_MoldRisk_Initialize(LogicBlock* block, void** instance) {
  LogicsMoldRisk* m = LogicPort_New<LogicsMoldRisk>();
  if (!m) return -1;
  m->speed = 1.0;
  m->tempThreshold = 20.0;
  m->humidThreshold = 60.0;
  LogicBlock_GetConstant_WLDEC(block, "Speed", &m->speed);
  LogicBlock_GetConstant_WLDEC(block, "TrigThreshold", &m->trigThreshold);
  LogicBlock_GetConstant_WLDEC(block, "TrigHysteresis", &m->trigHysteresis);
  LogicBlock_GetConstant_WLDEC(block, "TempThreshold", &m->tempThreshold);
  LogicBlock_GetConstant_WLDEC(block, "HumidThreshold", &m->humidThreshold);
  block->GetInputPtr = Logics_MoldRisk_GetInputPtr;
  block->GetOutputPtr = Logics_MoldRisk_GetOutputPtr;
  block->Work = Logics_MoldRisk_Work;
  block->Dispose = Logics_MoldRisk_Dispose;
  *instance = m;
  return 0;
}
