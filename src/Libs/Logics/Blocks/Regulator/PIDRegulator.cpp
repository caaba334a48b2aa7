// PIDRegulator: the PID algorithm (PID2) on "Temperature" toward the set point,
// with a dead zone, manual positioning ("Pilot" with "Position"), and a rate
// limit on the output ("Damping": the seconds the output takes to cross the
// whole range). "Output" is the damped output to two decimals, "Undamped" the
// algorithm's output, "Raw" its last computed (limited) output.
//
// A connected parameter or limit that is not finite is ignored: it would stay
// in the algorithm, and a NaN limit clamps the damped output to NaN for good.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Regulator/RegulatorBlocks.h"
#include "Logics/Logic.h"
#include "PID2.h"

namespace {

struct LogicsPIDRegulator {
  void* temperature;
  void* setPointIn;
  void* proportionalIn;
  void* integralIn;
  void* derivativeIn;
  void* lowLimitIn;
  void* highLimitIn;
  void* pilot;
  void* position;
  double output;
  double undamped;
  double raw;
  double error;
  uint8_t integralActive;
  double setPoint, proportional, integral, derivative, lowLimit, highLimit, integrErrLimit, offset, sampleTime,
      deadZone, damping;
  uint32_t direction;
  double measured;
  double pidOutput;
  uint8_t computedOnce;
  PID2 pid;
  double damped;
  double lastStep;  // seconds; 0: none yet
  double rate;      // output units per second
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Temperature", offsetof(LogicsPIDRegulator, temperature)},
    {LOGIC_PORT_DEC, "SetPoint", offsetof(LogicsPIDRegulator, setPointIn)},
    {LOGIC_PORT_DEC, "Proportional", offsetof(LogicsPIDRegulator, proportionalIn)},
    {LOGIC_PORT_DEC, "Integral", offsetof(LogicsPIDRegulator, integralIn)},
    {LOGIC_PORT_DEC, "Derivative", offsetof(LogicsPIDRegulator, derivativeIn)},
    {LOGIC_PORT_DEC, "LowLimit", offsetof(LogicsPIDRegulator, lowLimitIn)},
    {LOGIC_PORT_DEC, "HighLimit", offsetof(LogicsPIDRegulator, highLimitIn)},
    {LOGIC_PORT_BOOL, "Pilot", offsetof(LogicsPIDRegulator, pilot)},
    {LOGIC_PORT_DEC, "Position", offsetof(LogicsPIDRegulator, position)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsPIDRegulator, output)},
    {LOGIC_PORT_DEC, "Undamped", offsetof(LogicsPIDRegulator, undamped)},
    {LOGIC_PORT_DEC, "Raw", offsetof(LogicsPIDRegulator, raw)},
    {LOGIC_PORT_DEC, "Error", offsetof(LogicsPIDRegulator, error)},
    {LOGIC_PORT_BOOL, "IntegralActive", offsetof(LogicsPIDRegulator, integralActive)},
};

// A connected, finite input that differs from the parameter replaces it: 1 changed.
int s_Take(const void* slot, double* parameter, bool positiveOnly = false) {
  if (!slot) return 0;
  const double value = LogicPort_Dec(slot);
  if (!std::isfinite(value) || value == *parameter || (positiveOnly && !(value > 0))) return 0;
  *parameter = value;
  return 1;
}

// Steps 9.1 to 9.4: the damped output moves toward the PID output at the rate.
void s_Damp(LogicsPIDRegulator* r, double now) {
  const double dt = r->lastStep > 0 ? now - r->lastStep : 0.0;
  r->lastStep = now;
  if (r->damped > r->highLimit) r->damped = r->highLimit;
  if (r->damped < r->lowLimit) r->damped = r->lowLimit;
  if (r->pidOutput > r->damped) {
    r->damped += dt * r->rate;
    if (r->damped > r->pidOutput) r->damped = r->pidOutput;
  } else if (r->pidOutput < r->damped) {
    r->damped -= dt * r->rate;
    if (r->damped < r->pidOutput) r->damped = r->pidOutput;
  }
  // Two decimals, truncated toward zero in floating point (no integer range to leave).
  r->output = std::trunc(r->damped * 100.0) / 100.0;
}

}  // namespace

static int Logics_PIDRegulator_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_PIDRegulator_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_PIDRegulator_Work(void* instance, double now, int32_t) {
  LogicsPIDRegulator* r = static_cast<LogicsPIDRegulator*>(instance);
  if (!r->temperature) {
    r->output = 0.0;
    r->error = 0.0;
  } else {
    r->measured = LogicPort_Dec(r->temperature);
    if (r->setPointIn) r->setPoint = LogicPort_Dec(r->setPointIn);
    int tune = s_Take(r->proportionalIn, &r->proportional);
    tune |= s_Take(r->integralIn, &r->integral);
    tune |= s_Take(r->derivativeIn, &r->derivative, true);
    int limits = s_Take(r->lowLimitIn, &r->lowLimit);
    limits |= s_Take(r->highLimitIn, &r->highLimit);
    if (limits) {
      PID2_limits(&r->pid, r->lowLimit, r->highLimit);
      tune = 1;
    }
    if (tune) PID2_tune(&r->pid, r->proportional, r->integral, r->derivative);
    const bool pilot = r->pilot && r->position && LogicPort_Bool(r->pilot) == 1;
    if (pilot) PID2_setOutput(&r->pid, LogicPort_Dec(r->position));
    if (!r->computedOnce) {
      PID2_compute(&r->pid, now);
      r->computedOnce = 1;
    } else if (std::fabs(r->measured - r->setPoint) > r->deadZone && PID2_need_compute(&r->pid, now) == 1) {
      PID2_compute(&r->pid, now);
    }
    r->integralActive = r->pid.integralActive;
    r->undamped = r->pidOutput;
    if (pilot) {
      r->output = r->pidOutput;
      r->damped = r->pidOutput;
    } else if (r->damping <= 0) {
      r->output = r->pidOutput;
    } else {
      s_Damp(r, now);
    }
    r->error = r->measured - r->setPoint;
  }
  if (std::isnan(r->output)) r->output = 0.0;
  if (std::isnan(r->undamped)) r->undamped = 0.0;
  r->raw = r->pid.lastOutput;
}

static void Logics_PIDRegulator_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_PIDRegulator_Initialize(LogicBlock* block, void** instance) {
  LogicsPIDRegulator* r = LogicPort_New<LogicsPIDRegulator>();
  if (!r) return -1;
  r->setPoint = 20.0;
  r->proportional = 1.0;
  r->integral = 1200.0;
  r->derivative = 1.0;
  r->lowLimit = 0.0;
  r->highLimit = 100.0;
  r->sampleTime = 1.0;
  r->damping = 100.0;
  LogicBlock_GetConstant_WLDEC(block, "SetPoint", &r->setPoint);
  LogicBlock_GetConstant_WLDEC(block, "Proportional", &r->proportional);
  LogicBlock_GetConstant_WLDEC(block, "Integral", &r->integral);
  LogicBlock_GetConstant_WLDEC(block, "Derivative", &r->derivative);
  if (r->derivative <= 0) r->derivative = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "LowLimit", &r->lowLimit);
  LogicBlock_GetConstant_WLDEC(block, "HighLimit", &r->highLimit);
  LogicBlock_GetConstant_WLDEC(block, "IntegrErrLimit", &r->integrErrLimit);
  LogicBlock_GetConstant_WLDEC(block, "Offset", &r->offset);
  LogicBlock_GetConstant_WLDEC(block, "SampleTime", &r->sampleTime);
  LogicBlock_GetConstant_WLDEC(block, "DeadZone", &r->deadZone);
  LogicBlock_GetConstant_WLDEC(block, "Damping", &r->damping);
  LogicBlock_GetConstant_ENUM(block, "Direction", &r->direction);
  PID2_init(&r->pid, &r->measured, &r->pidOutput, &r->setPoint, r->proportional, r->integral, r->derivative,
            r->integrErrLimit, r->offset);
  PID2_direction(&r->pid, r->direction == 1 ? 1 : 0);
  PID2_limits(&r->pid, r->lowLimit, r->highLimit);
  PID2_setsampletime(&r->pid, r->sampleTime);
  r->rate = r->damping > 0 && r->highLimit != r->lowLimit ? std::fabs(r->highLimit - r->lowLimit) / r->damping : 1.0;
  block->GetInputPtr = Logics_PIDRegulator_GetInputPtr;
  block->GetOutputPtr = Logics_PIDRegulator_GetOutputPtr;
  block->Work = Logics_PIDRegulator_Work;
  block->Dispose = Logics_PIDRegulator_Dispose;
  *instance = r;
  return 0;
}
