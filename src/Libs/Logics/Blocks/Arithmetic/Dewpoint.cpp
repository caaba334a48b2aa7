// Dewpoint: the Magnus formula over temperature (degrees Celsius) and relative
// humidity (percent). b is 243.04 as a float widened to double (243.0399932861328),
// which is the value stored outputs were computed with; keep it so.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

constexpr double kA = 17.625;
constexpr double kB = (double)243.04f;

struct LogicsDewpoint {
  void* temperature;
  void* humidity;
  double output;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Temperature", offsetof(LogicsDewpoint, temperature)},
    {LOGIC_PORT_DEC, "Humidity", offsetof(LogicsDewpoint, humidity)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsDewpoint, output)}};

}  // namespace

static int Logics_Dewpoint_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Dewpoint_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Dewpoint_Work(void* instance, double, int32_t) {
  LogicsDewpoint* d = static_cast<LogicsDewpoint*>(instance);
  if (!d->temperature || !d->humidity) return;
  const double t = LogicPort_Dec(d->temperature);
  const double rh = LogicPort_Dec(d->humidity);
  if (rh <= 0.0) {
    d->output = 0.0;
    return;
  }
  const double g = std::log(rh / 100.0) + kA * t / (kB + t);
  d->output = kB * g / (kA - g);
}

static void Logics_Dewpoint_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Dewpoint_Initialize(LogicBlock* block, void** instance) {
  LogicsDewpoint* d = LogicPort_New<LogicsDewpoint>();
  if (!d) return -1;
  block->GetOutputPtr = Logics_Dewpoint_GetOutputPtr;
  block->GetInputPtr = Logics_Dewpoint_GetInputPtr;
  block->Work = Logics_Dewpoint_Work;
  block->Dispose = Logics_Dewpoint_Dispose;
  *instance = d;
  return 0;
}
