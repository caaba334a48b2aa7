// Peripheral type objects, settings blocks, JSON settings and conversions; see
// PeripheralTypes.h. Older AnalogInput (1 to 3) and AnalogOutput (1) blocks are
// still read; missing trailing parts keep the defaults.
#include "Hardware/PeripheralTypes.h"

#include <cmath>
#include <cstring>

#include "WAllocator.h"

// ---- life cycle, one template for the six records ----

template <typename Record>
static int s_Initialize(Record* object, Peripheral* peripheral) {
  memset(object, 0, sizeof *object);
  object->peripheral = peripheral;
  return 0;
}
template <typename Record>
static int s_InitializePtr(Peripheral* peripheral, Record** out, void (*defaults)(Record*)) {
  Record* object = (Record*)WAllocator_Calloc(sizeof(Record));
  if (!object) return -1;
  s_Initialize(object, peripheral);
  if (defaults) defaults(object);
  *out = object;
  return 0;
}
template <typename Record>
static void s_DisposePtr(Record** object) {
  if (!object || !*object) return;
  memset(*object, 0, sizeof **object);
  WAllocator_Free(*object);
  *object = NULL;
}

static void s_AnalogInputDefaults(Peripheral_AnalogInput* a) {
  strcpy(a->sensor, "None");
  a->inMax = 10;
  a->outMax = 100;
}
static void s_AnalogOutputDefaults(Peripheral_AnalogOutput* a) {
  a->inMax = 100;
  a->outMax = 10;
}

#define LIFECYCLE(Name, Record, Defaults)                                                                          \
  int Peripheral_##Name##_Initialize(Record* object, Peripheral* peripheral) {                                   \
    s_Initialize(object, peripheral);                                                                            \
    void (*d)(Record*) = Defaults;                                                                               \
    if (d) d(object);                                                                                            \
    return 0;                                                                                                    \
  }                                                                                                              \
  int Peripheral_##Name##_InitializePtr(Peripheral* peripheral, Record** out) {                                  \
    return s_InitializePtr<Record>(peripheral, out, Defaults);                                                   \
  }                                                                                                              \
  int Peripheral_##Name##_Work(Record*, uint64_t) { return 0; }                                                  \
  void Peripheral_##Name##_Dispose(Record* object) { memset(object, 0, sizeof *object); }                        \
  void Peripheral_##Name##_DisposePtr(Record** object) { s_DisposePtr(object); }                                 \
  static int Peripheral_##Name##_Function_Init(Peripheral* peripheral, void** out) {                             \
    return Peripheral_##Name##_InitializePtr(peripheral, (Record**)out) == 0 ? 0 : -1;                           \
  }                                                                                                              \
  static int Peripheral_##Name##_Function_Work(void* object, uint64_t now) {                                     \
    return Peripheral_##Name##_Work((Record*)object, now);                                                       \
  }                                                                                                              \
  static void Peripheral_##Name##_Function_Dispose(void** object) { Peripheral_##Name##_DisposePtr((Record**)object); }

static void (*const s_NoDefaults)(Peripheral_Digital*) = NULL;
static void (*const s_NoRGBDefaults)(Peripheral_RGB*) = NULL;
static void (*const s_NoRTCDefaults)(Peripheral_RTC*) = NULL;
LIFECYCLE(DigitalInput, Peripheral_Digital, s_NoDefaults)
LIFECYCLE(DigitalOutput, Peripheral_Digital, s_NoDefaults)
LIFECYCLE(AnalogInput, Peripheral_AnalogInput, s_AnalogInputDefaults)
LIFECYCLE(AnalogOutput, Peripheral_AnalogOutput, s_AnalogOutputDefaults)
LIFECYCLE(RGB, Peripheral_RGB, s_NoRGBDefaults)
LIFECYCLE(RTC, Peripheral_RTC, s_NoRTCDefaults)
#undef LIFECYCLE

// ---- helpers ----

static uint64_t s_JsonUInt64(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_integer(v) && json_integer_value(v) > 0 ? (uint64_t)json_integer_value(v) : 0;
}
static uint32_t s_JsonUInt32(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  if (!json_is_integer(v)) return 0;
  json_int_t x = json_integer_value(v);
  return x < 0 ? 0 : x > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)x;
}
static float s_JsonFloat(const json_t* object, const char* key, float def) {
  const json_t* v = json_object_get(object, key);
  return json_is_number(v) ? (float)json_number_value(v) : def;
}
static uint8_t s_JsonUnit(const json_t* object) {
  const json_t* v = json_object_get(object, "unit");
  return json_is_integer(v) && json_integer_value(v) >= 0 && json_integer_value(v) <= 26 ? (uint8_t)json_integer_value(v)
                                                                                         : 0;
}
static json_t* s_Linear(float inMin, float inMax, float outMin, float outMax) {
  return json_pack("{s:f, s:f, s:f, s:f}", "inMin", (double)inMin, "inMax", (double)inMax, "outMin", (double)outMin,
                   "outMax", (double)outMax);
}
static json_t* s_Filter(uint32_t value, uint32_t threshold, uint32_t aggression) {
  return json_pack("{s:I, s:I, s:I}", "value", (json_int_t)value, "threshold", (json_int_t)threshold, "aggression",
                   (json_int_t)aggression);
}
static int s_AddFloats(Buffer* b, float a, float c, float d, float e) {
  return Buffer_AddFloat(b, a) | Buffer_AddFloat(b, c) | Buffer_AddFloat(b, d) | Buffer_AddFloat(b, e);
}
static int s_AddFilter(Buffer* b, uint32_t v, uint32_t t, uint32_t a) {
  return Buffer_AddUInt32(b, v) | Buffer_AddUInt32(b, t) | Buffer_AddUInt32(b, a);
}
// Each read stops at the first missing part; what was not read keeps its value.
static bool s_ReadFloats(Buffer* b, float* a, float* c, float* d, float* e) {
  return Buffer_ReadFloat(b, a) == 0 && Buffer_ReadFloat(b, c) == 0 && Buffer_ReadFloat(b, d) == 0 &&
         Buffer_ReadFloat(b, e) == 0;
}
static bool s_ReadFilter(Buffer* b, uint32_t* v, uint32_t* t, uint32_t* a) {
  return Buffer_ReadUInt32(b, v) == 0 && Buffer_ReadUInt32(b, t) == 0 && Buffer_ReadUInt32(b, a) == 0;
}

// ---- digital (types 2 and 3) ----

static int s_DigitalRead(void* object, Buffer* b) {
  Peripheral_Digital* d = (Peripheral_Digital*)object;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(b, &version) != 0 || version != 1) return -1;
  Peripheral_Digital n = *d;
  n.mode = 0;
  n.minOnTime = n.maxOnTime = n.minOffTime = n.maxOffTime = 0;
  (void)(Buffer_ReadUInt8(b, &n.mode) == 0 && Buffer_ReadUInt64(b, &n.minOnTime) == 0 &&
         Buffer_ReadUInt64(b, &n.maxOnTime) == 0 && Buffer_ReadUInt64(b, &n.minOffTime) == 0 &&
         Buffer_ReadUInt64(b, &n.maxOffTime) == 0);
  *d = n;
  return 0;
}
static int s_DigitalWrite(void* object, Buffer* b) {
  const Peripheral_Digital* d = (const Peripheral_Digital*)object;
  int rc = Buffer_AddUInt8(b, 1) | Buffer_AddUInt8(b, d->mode) | Buffer_AddUInt64(b, d->minOnTime) |
           Buffer_AddUInt64(b, d->maxOnTime) | Buffer_AddUInt64(b, d->minOffTime) | Buffer_AddUInt64(b, d->maxOffTime);
  return rc == 0 ? 0 : -1;
}
static json_t* s_DigitalToJSON(void* object) {
  const Peripheral_Digital* d = (const Peripheral_Digital*)object;
  return json_pack("{s:b, s:I, s:I, s:I, s:I}", "inverted", d->mode & 1, "minOnTime", (json_int_t)d->minOnTime,
                   "maxOnTime", (json_int_t)d->maxOnTime, "minOffTime", (json_int_t)d->minOffTime, "maxOffTime",
                   (json_int_t)d->maxOffTime);
}
static int s_DigitalFromJSON(const json_t* s, Buffer* b) {
  const json_t* inv = json_object_get(s, "inverted");
  uint8_t inverted = json_is_true(inv) || (json_is_integer(inv) && json_integer_value(inv) != 0);
  int rc = Buffer_AddUInt8(b, 1) | Buffer_AddUInt8(b, inverted) | Buffer_AddUInt64(b, s_JsonUInt64(s, "minOnTime")) |
           Buffer_AddUInt64(b, s_JsonUInt64(s, "maxOnTime")) | Buffer_AddUInt64(b, s_JsonUInt64(s, "minOffTime")) |
           Buffer_AddUInt64(b, s_JsonUInt64(s, "maxOffTime"));
  return rc == 0 ? 0 : -1;
}

static uint8_t s_DigitalFilter(Peripheral_Digital* d, uint8_t raw, uint64_t now) {
  if (!d->initialised) {
    d->initialised = 1;
    d->state = raw;
    d->changeTime = now;
    return d->state;
  }
  uint64_t elapsed = now >= d->changeTime ? now - d->changeTime : 0;
  if (d->state) {
    if ((d->maxOnTime != 0 && elapsed >= d->maxOnTime) || (!raw && elapsed >= d->minOnTime)) {
      d->state = 0;
      d->changeTime = now;
    }
  } else if ((d->maxOffTime != 0 && elapsed >= d->maxOffTime) || (raw && elapsed >= d->minOffTime)) {
    d->state = 1;
    d->changeTime = now;
  }
  return d->state;
}

uint8_t Peripheral_DigitalInput_Apply(Peripheral_Digital* d, uint8_t raw, uint64_t now) {
  if (!d) return raw;
  raw = raw ? 1 : 0;
  if (d->mode & 1) raw = !raw;
  return s_DigitalFilter(d, raw, now);
}

uint8_t Peripheral_DigitalOutput_Apply(Peripheral_Digital* d, uint8_t raw, uint64_t now) {
  if (!d) return raw;
  uint8_t state = s_DigitalFilter(d, raw ? 1 : 0, now);
  return (d->mode & 1) ? !state : state;
}

// ---- analog input (type 5) ----

uint8_t Peripheral_AnalogInput_MeasurementFromName(const char* text) {
  if (!text) return 0;
  if (!strcmp(text, "Ohm")) return 1;
  if (!strcmp(text, "mA")) return 2;
  return 0;
}

static const char* const s_SensorCodes[] = {"None", "Linear", "PT1000", "PT100", "NTC15k", "NI1000LG"};

static int s_AnalogInputRead(void* object, Buffer* b) {
  Peripheral_AnalogInput* a = (Peripheral_AnalogInput*)object;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(b, &version) != 0 || version < 1 || version > 4) return -1;
  Peripheral_AnalogInput n;
  Peripheral_AnalogInput_Initialize(&n, a->peripheral);
  if (Buffer_ReadUInt8(b, &n.measurement) == 0) {
    if (version == 1) {
      s_ReadFilter(b, &n.filterValue, &n.filterThreshold, &n.filterAggression);
    } else {
      bool ok = true;
      if (version == 4) {
        char* text = NULL;
        ok = Buffer_ReadString(b, &text) == 0 && text;
        if (ok) snprintf(n.sensor, sizeof n.sensor, "%s", *text ? text : "None");
      } else {
        uint8_t code = 0;
        ok = Buffer_ReadUInt8(b, &code) == 0;
        if (ok) strcpy(n.sensor, code >= 1 && code <= 5 ? s_SensorCodes[code] : "None");
      }
      if (ok && version >= 3) ok = Buffer_ReadUInt8(b, &n.unit) == 0;
      if (n.unit > 26) n.unit = 0;
      if (ok) ok = s_ReadFloats(b, &n.inMin, &n.inMax, &n.outMin, &n.outMax);
      if (ok) s_ReadFilter(b, &n.filterValue, &n.filterThreshold, &n.filterAggression);
    }
  }
  *a = n;
  return 0;
}
static int s_AnalogInputWrite(void* object, Buffer* b) {
  const Peripheral_AnalogInput* a = (const Peripheral_AnalogInput*)object;
  int rc = Buffer_AddUInt8(b, 4) | Buffer_AddUInt8(b, a->measurement) | Buffer_AddString(b, a->sensor) |
           Buffer_AddUInt8(b, a->unit) | s_AddFloats(b, a->inMin, a->inMax, a->outMin, a->outMax) |
           s_AddFilter(b, a->filterValue, a->filterThreshold, a->filterAggression);
  return rc == 0 ? 0 : -1;
}
static const char* s_MeasurementName(uint8_t m) { return m == 1 ? "Ohm" : m == 2 ? "mA" : "Voltage"; }
static json_t* s_AnalogInputToJSON(void* object) {
  const Peripheral_AnalogInput* a = (const Peripheral_AnalogInput*)object;
  return json_pack("{s:s, s:s, s:i, s:o, s:o}", "measurement", s_MeasurementName(a->measurement), "sensor", a->sensor,
                   "unit", (int)a->unit, "linear", s_Linear(a->inMin, a->inMax, a->outMin, a->outMax), "filter",
                   s_Filter(a->filterValue, a->filterThreshold, a->filterAggression));
}
static int s_AnalogInputFromJSON(const json_t* s, Buffer* b) {
  char sensor[SENSORCURVE_NAME_MAX + 1] = "None";
  const char* text = json_string_value(json_object_get(s, "sensor"));
  if (text && *text) snprintf(sensor, sizeof sensor, "%s", text);
  uint8_t measurement;
  if (!strcmp(sensor, "None") || !strcmp(sensor, "Linear")) {
    measurement = Peripheral_AnalogInput_MeasurementFromName(json_string_value(json_object_get(s, "measurement")));
  } else {
    const SensorCurve* curve = SensorCurve_GetByName(sensor);
    measurement = curve ? Peripheral_AnalogInput_MeasurementFromName(curve->measurement) : 1;
  }
  const json_t* linear = json_object_get(s, "linear");
  const json_t* filter = json_object_get(s, "filter");
  int rc = Buffer_AddUInt8(b, 4) | Buffer_AddUInt8(b, measurement) | Buffer_AddString(b, sensor) |
           Buffer_AddUInt8(b, s_JsonUnit(s)) |
           s_AddFloats(b, s_JsonFloat(linear, "inMin", 0), s_JsonFloat(linear, "inMax", 10),
                       s_JsonFloat(linear, "outMin", 0), s_JsonFloat(linear, "outMax", 100)) |
           s_AddFilter(b, s_JsonUInt32(filter, "value"), s_JsonUInt32(filter, "threshold"),
                       s_JsonUInt32(filter, "aggression"));
  return rc == 0 ? 0 : -1;
}

float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput* a, double rawValue) {
  float raw = (float)rawValue;
  if (!a || !a->sensor[0] || !strcmp(a->sensor, "None")) return raw;
  if (!strcmp(a->sensor, "Linear")) {
    if (a->inMax == a->inMin) return a->outMin;
    return a->outMin + (a->outMax - a->outMin) * (raw - a->inMin) / (a->inMax - a->inMin);
  }
  const SensorCurve* curve = SensorCurve_GetByName(a->sensor);
  return curve ? SensorCurve_Lookup(curve, raw) : raw;
}

// ---- analog output (type 6) ----

static int s_AnalogOutputRead(void* object, Buffer* b) {
  Peripheral_AnalogOutput* a = (Peripheral_AnalogOutput*)object;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(b, &version) != 0 || version < 1 || version > 2) return -1;
  Peripheral_AnalogOutput n;
  Peripheral_AnalogOutput_Initialize(&n, a->peripheral);
  if (version == 1) {
    s_ReadFilter(b, &n.filterValue, &n.filterThreshold, &n.filterAggression);
  } else if (Buffer_ReadUInt8(b, &n.conversion) == 0 && Buffer_ReadUInt8(b, &n.unit) == 0 &&
             s_ReadFloats(b, &n.inMin, &n.inMax, &n.outMin, &n.outMax)) {
    s_ReadFilter(b, &n.filterValue, &n.filterThreshold, &n.filterAggression);
  }
  if (n.unit > 26) n.unit = 0;
  *a = n;
  return 0;
}
static int s_AnalogOutputWrite(void* object, Buffer* b) {
  const Peripheral_AnalogOutput* a = (const Peripheral_AnalogOutput*)object;
  int rc = Buffer_AddUInt8(b, 2) | Buffer_AddUInt8(b, a->conversion) | Buffer_AddUInt8(b, a->unit) |
           s_AddFloats(b, a->inMin, a->inMax, a->outMin, a->outMax) |
           s_AddFilter(b, a->filterValue, a->filterThreshold, a->filterAggression);
  return rc == 0 ? 0 : -1;
}
static json_t* s_AnalogOutputToJSON(void* object) {
  const Peripheral_AnalogOutput* a = (const Peripheral_AnalogOutput*)object;
  return json_pack("{s:s, s:i, s:o, s:o}", "conversion", a->conversion == 1 ? "Linear" : "None", "unit", (int)a->unit,
                   "linear", s_Linear(a->inMin, a->inMax, a->outMin, a->outMax), "filter",
                   s_Filter(a->filterValue, a->filterThreshold, a->filterAggression));
}
static int s_AnalogOutputFromJSON(const json_t* s, Buffer* b) {
  const char* conversion = json_string_value(json_object_get(s, "conversion"));
  const json_t* linear = json_object_get(s, "linear");
  const json_t* filter = json_object_get(s, "filter");
  int rc = Buffer_AddUInt8(b, 2) | Buffer_AddUInt8(b, conversion && !strcmp(conversion, "Linear") ? 1 : 0) |
           Buffer_AddUInt8(b, s_JsonUnit(s)) |
           s_AddFloats(b, s_JsonFloat(linear, "inMin", 0), s_JsonFloat(linear, "inMax", 100),
                       s_JsonFloat(linear, "outMin", 0), s_JsonFloat(linear, "outMax", 10)) |
           s_AddFilter(b, s_JsonUInt32(filter, "value"), s_JsonUInt32(filter, "threshold"),
                       s_JsonUInt32(filter, "aggression"));
  return rc == 0 ? 0 : -1;
}

float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput* a, double valueIn) {
  float value = (float)valueIn;
  if (!a || a->conversion != 1) return value;
  if (a->inMax == a->inMin) return a->outMin;
  return a->outMin + (a->outMax - a->outMin) * (value - a->inMin) / (a->inMax - a->inMin);
}

// ---- RGB (type 9) and RTC (type 10) ----

static int s_RGBRead(void*, Buffer* b) {
  uint8_t version = 0;
  return Buffer_ReadUInt8(b, &version) == 0 && version == 1 ? 0 : -1;
}
static int s_RGBWrite(void*, Buffer* b) { return Buffer_AddUInt8(b, 1) == 0 ? 0 : -1; }
static json_t* s_RGBToJSON(void*) { return json_object(); }
static int s_RGBFromJSON(const json_t*, Buffer* b) { return Buffer_AddUInt8(b, 1) == 0 ? 0 : -1; }

static int s_RTCRead(void* object, Buffer* b) {
  Peripheral_RTC* r = (Peripheral_RTC*)object;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(b, &version) != 0 || version != 1) return -1;
  uint16_t interval = 0;
  (void)Buffer_ReadUInt16(b, &interval);
  r->interval = interval;
  return 0;
}
static int s_RTCWrite(void* object, Buffer* b) {
  return (Buffer_AddUInt8(b, 1) | Buffer_AddUInt16(b, ((Peripheral_RTC*)object)->interval)) == 0 ? 0 : -1;
}
static json_t* s_RTCToJSON(void* object) { return json_pack("{s:i}", "interval", (int)((Peripheral_RTC*)object)->interval); }
static int s_RTCFromJSON(const json_t* s, Buffer* b) {
  uint32_t interval = s_JsonUInt32(s, "interval");
  return (Buffer_AddUInt8(b, 1) | Buffer_AddUInt16(b, (uint16_t)(interval > 0xFFFF ? 0xFFFF : interval))) == 0 ? 0 : -1;
}

// ---- the tables ----

#define ROW(di, do_, ai, ao, rgb, rtc) {NULL, NULL, di, do_, NULL, ai, ao, NULL, NULL, rgb, rtc}
const Peripheral_Function_Init Peripheral_Functions_Init[PERIPHERAL_TYPE_COUNT] =
    ROW(Peripheral_DigitalInput_Function_Init, Peripheral_DigitalOutput_Function_Init, Peripheral_AnalogInput_Function_Init,
        Peripheral_AnalogOutput_Function_Init, Peripheral_RGB_Function_Init, Peripheral_RTC_Function_Init);
const Peripheral_Function_Read Peripheral_Functions_Read[PERIPHERAL_TYPE_COUNT] =
    ROW(s_DigitalRead, s_DigitalRead, s_AnalogInputRead, s_AnalogOutputRead, s_RGBRead, s_RTCRead);
const Peripheral_Function_Write Peripheral_Functions_Write[PERIPHERAL_TYPE_COUNT] =
    ROW(s_DigitalWrite, s_DigitalWrite, s_AnalogInputWrite, s_AnalogOutputWrite, s_RGBWrite, s_RTCWrite);
const Peripheral_Function_Work Peripheral_Functions_Work[PERIPHERAL_TYPE_COUNT] =
    ROW(Peripheral_DigitalInput_Function_Work, Peripheral_DigitalOutput_Function_Work, Peripheral_AnalogInput_Function_Work,
        Peripheral_AnalogOutput_Function_Work, Peripheral_RGB_Function_Work, Peripheral_RTC_Function_Work);
const Peripheral_Function_Dispose Peripheral_Functions_Dispose[PERIPHERAL_TYPE_COUNT] =
    ROW(Peripheral_DigitalInput_Function_Dispose, Peripheral_DigitalOutput_Function_Dispose,
        Peripheral_AnalogInput_Function_Dispose, Peripheral_AnalogOutput_Function_Dispose,
        Peripheral_RGB_Function_Dispose, Peripheral_RTC_Function_Dispose);
const Peripheral_Function_ToJSON Peripheral_Functions_ToJSON[PERIPHERAL_TYPE_COUNT] =
    ROW(s_DigitalToJSON, s_DigitalToJSON, s_AnalogInputToJSON, s_AnalogOutputToJSON, s_RGBToJSON, s_RTCToJSON);
const Peripheral_Function_FromJSON Peripheral_Functions_FromJSON[PERIPHERAL_TYPE_COUNT] =
    ROW(s_DigitalFromJSON, s_DigitalFromJSON, s_AnalogInputFromJSON, s_AnalogOutputFromJSON, s_RGBFromJSON, s_RTCFromJSON);
#undef ROW
const uint32_t Peripheral_Function_FileSize[PERIPHERAL_TYPE_COUNT] = {0, 0, 34, 34, 0, 64, 31, 0, 0, 1, 3};
