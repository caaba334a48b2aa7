// AnalogInput (102): the board's numeric report of an AnalogInput channel
// (direction MRSW) as Raw, and Output converted by the sensor type; the sensor
// type's measurement is set on the peripheral (and synced) when it differs.
#include <cstddef>

#include "Hardware/SensorCurve.h"
#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "portability.h"

namespace {

struct LogicsAnalogInput {
  double output, raw;
  uint8_t overriden, error;
  wString description;
  uint32_t channel;
  uint32_t sensorType;  // 0..21
  uint8_t measurement;
  HardwareBlockHold hold;
};

constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsAnalogInput, output)},
                                  {LOGIC_PORT_DEC, "Raw", offsetof(LogicsAnalogInput, raw)},
                                  {LOGIC_PORT_BOOL, "Overriden", offsetof(LogicsAnalogInput, overriden)},
                                  {LOGIC_PORT_BOOL, "Error", offsetof(LogicsAnalogInput, error)}};

}  // namespace

static int Logics_AnalogInput_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static int Logics_AnalogInput_GetInputPtr(void*, const char*, const char*, void**) { return 0; }

static double Logics_AnalogInput_Convert(uint32_t sensorType, double rawValue) {
  float raw = (float)rawValue;
  switch (sensorType) {
    case 3:
      return SensorCurve_Lookup(SensorCurve_GetByName("PT1000"), raw);
    case 5:
      return (double)(raw * 50.0f / 10.0f);
    case 6:
      return (double)(raw * 100.0f / 10.0f);
    case 7:
      return SensorCurve_Lookup(SensorCurve_GetByName("NI1000LG"), raw);
    default:
      return rawValue;
  }
}

static void Logics_AnalogInput_Work(void* instance, double, int32_t) {
  LogicsAnalogInput* b = static_cast<LogicsAnalogInput*>(instance);
  int state = HardwareBlock_Reserve(&b->hold, b, Peripheral_Type_AnalogInput, (uint8_t)b->channel,
                                    Peripheral_Direction_MRSW, nullptr);
  b->error = 1;
  if (state == HardwareBlock_Refused) return;  // the outputs are kept
  Peripheral* p = state == HardwareBlock_Held ? b->hold.peripheral : nullptr;
  Peripheral_AnalogInput* settings = p ? static_cast<Peripheral_AnalogInput*>(b->hold.typeObject) : nullptr;
  if (settings && settings->measurement != b->measurement) {
    settings->measurement = b->measurement;
    p->settings.saveTime = SystemTimeMS(nullptr);
    Peripheral_Save(p);
    p->syncState = Peripheral_Sync_Pending;
  }
  if (p && ComValue_IsNumber(&p->valueReceived)) {
    b->raw = ComValue_ToDouble(&p->valueReceived);
    b->output = Logics_AnalogInput_Convert(b->sensorType, b->raw);
    b->error = 0;
  } else {
    b->raw = 0;
    b->output = 0;
  }
}

static void Logics_AnalogInput_Dispose(void* instance) {
  LogicsAnalogInput* b = static_cast<LogicsAnalogInput*>(instance);
  HardwareBlock_Free(&b->hold, &b->description, b);
}

int Logics_AnalogInput_Initialize(LogicBlock* block, void** instance) {
  LogicsAnalogInput* b = LogicPort_New<LogicsAnalogInput>();
  if (!b) return -1;
  if (HardwareBlock_ReadDescription(block, &b->description) != 0) {
    WAllocator_Free(b);
    return -1;
  }
  LogicBlock_GetConstant_ENUM(block, "Channel", &b->channel);
  LogicBlock_GetConstant_ENUM(block, "SensorType", &b->sensorType);
  if (b->sensorType >= 22) b->sensorType = 0;
  b->measurement = Logics_AIN_STYPE_TO_MTYPE[b->sensorType];
  block->GetOutputPtr = Logics_AnalogInput_GetOutputPtr;
  block->GetInputPtr = Logics_AnalogInput_GetInputPtr;
  block->Work = Logics_AnalogInput_Work;
  block->Dispose = Logics_AnalogInput_Dispose;
  *instance = b;
  return 0;
}
