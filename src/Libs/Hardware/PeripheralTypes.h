// The per-type part of a peripheral: type objects, their settings blocks (at the
// end of the peripheral record), their JSON settings and the input conversions,
// served through seven tables indexed by the peripheral type (an empty entry:
// the type does not support the operation). Settings blocks are big-endian and
// begin with their version.
#pragma once

#include <cstdint>

#include <jansson.h>

#include "Buffer.h"
#include "Hardware/SensorCurve.h"

struct Peripheral;

#define PERIPHERAL_TYPE_COUNT 11

enum Peripheral_Type : uint8_t {
  Peripheral_Type_None = 0,
  Peripheral_Type_Data = 1,
  Peripheral_Type_DigitalInput = 2,
  Peripheral_Type_DigitalOutput = 3,
  Peripheral_Type_DigitalInternal = 4,
  Peripheral_Type_AnalogInput = 5,
  Peripheral_Type_AnalogOutput = 6,
  Peripheral_Type_AnalogInternal = 7,
  Peripheral_Type_Serial = 8,
  Peripheral_Type_RGB = 9,
  Peripheral_Type_RTC = 10,
};

// Types 2 and 3. Times in ms, 0 = no limit; the filter state is the input's.
struct Peripheral_Digital {
  Peripheral* peripheral;
  uint8_t mode;  // bit 0: inverted
  uint64_t minOnTime, maxOnTime, minOffTime, maxOffTime;
  uint8_t initialised;
  uint8_t state;
  uint64_t changeTime;  // monotonic ms
};
typedef Peripheral_Digital Peripheral_DigitalInput;
typedef Peripheral_Digital Peripheral_DigitalOutput;

struct Peripheral_AnalogInput {
  Peripheral* peripheral;
  uint8_t measurement;  // 0 voltage, 1 resistance "Ohm", 2 current "mA"
  char sensor[SENSORCURVE_NAME_MAX + 1];  // "None", "Linear" or a curve name
  uint8_t unit;                           // ComUnit_PRI index
  float inMin, inMax, outMin, outMax;
  uint32_t filterValue, filterThreshold, filterAggression;
};

struct Peripheral_AnalogOutput {
  Peripheral* peripheral;
  uint8_t conversion;  // 1 linear, 0 none
  uint8_t unit;
  float inMin, inMax, outMin, outMax;
  uint32_t filterValue, filterThreshold, filterAggression;
};

struct Peripheral_RGB {
  Peripheral* peripheral;
};

struct Peripheral_RTC {
  Peripheral* peripheral;
  uint16_t interval;
};

typedef int (*Peripheral_Function_Init)(Peripheral* peripheral, void** out);
typedef int (*Peripheral_Function_Read)(void* object, Buffer* block);   // 0, negative refuses
typedef int (*Peripheral_Function_Write)(void* object, Buffer* block);  // appends; 0
typedef int (*Peripheral_Function_Work)(void* object, uint64_t now);
typedef void (*Peripheral_Function_Dispose)(void** object);
typedef json_t* (*Peripheral_Function_ToJSON)(void* object);
typedef int (*Peripheral_Function_FromJSON)(const json_t* settings, Buffer* block);  // appends; 0

extern const Peripheral_Function_Init Peripheral_Functions_Init[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_Read Peripheral_Functions_Read[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_Write Peripheral_Functions_Write[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_Work Peripheral_Functions_Work[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_Dispose Peripheral_Functions_Dispose[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_ToJSON Peripheral_Functions_ToJSON[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_Function_FromJSON Peripheral_Functions_FromJSON[PERIPHERAL_TYPE_COUNT];
extern const uint32_t Peripheral_Function_FileSize[PERIPHERAL_TYPE_COUNT];

// The raw value through the sensor setting ("None", "Linear" or a curve), in floats.
float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput* object, double raw);
// A linear output value scaled into the board's range (conversion 1), else as it is.
float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput* object, double value);
// The filtered state of a digital input (inversion before the timing).
uint8_t Peripheral_DigitalInput_Apply(Peripheral_Digital* object, uint8_t raw, uint64_t now);
// The same filter for an output, with the inversion applied after the timing.
uint8_t Peripheral_DigitalOutput_Apply(Peripheral_Digital* object, uint8_t raw, uint64_t now);
uint8_t Peripheral_AnalogInput_MeasurementFromName(const char* text);  // 1 "Ohm", 2 "mA", else 0

// The record convention per type: Initialize fills caller storage, InitializePtr
// allocates (0, -1 no memory), Dispose clears, DisposePtr frees and clears.
#define PERIPHERAL_TYPE_LIFECYCLE(Name, Record)                                  \
  int Peripheral_##Name##_Initialize(Record* object, Peripheral* peripheral);    \
  int Peripheral_##Name##_InitializePtr(Peripheral* peripheral, Record** out);   \
  int Peripheral_##Name##_Work(Record* object, uint64_t now);                    \
  void Peripheral_##Name##_Dispose(Record* object);                              \
  void Peripheral_##Name##_DisposePtr(Record** object);
PERIPHERAL_TYPE_LIFECYCLE(DigitalInput, Peripheral_Digital)
PERIPHERAL_TYPE_LIFECYCLE(DigitalOutput, Peripheral_Digital)
PERIPHERAL_TYPE_LIFECYCLE(AnalogInput, Peripheral_AnalogInput)
PERIPHERAL_TYPE_LIFECYCLE(AnalogOutput, Peripheral_AnalogOutput)
PERIPHERAL_TYPE_LIFECYCLE(RGB, Peripheral_RGB)
PERIPHERAL_TYPE_LIFECYCLE(RTC, Peripheral_RTC)
#undef PERIPHERAL_TYPE_LIFECYCLE
