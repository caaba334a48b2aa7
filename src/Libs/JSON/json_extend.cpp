#include "JSON/json_extend.h"

#include <cmath>
#include <cstdlib>

#include "Numeric.h"
#include <cstring>

// The member of an object: 0, -3 NULL value, -1 not an object, -2 absent.
static int s_Member(const json_value* value, const char* name, json_value** member) {
  if (!value) return -3;
  if (value->type != json_object) return -1;
  if (!name) return -2;
  for (unsigned i = 0; i < value->u.object.length; i++) {
    const json_object_entry& entry = value->u.object.values[i];
    if (entry.name && strcmp(entry.name, name) == 0) {
      *member = entry.value;
      return entry.value ? 0 : -3;
    }
  }
  return -2;
}


// A string that must read completely: 0 read, -4 not.
static int s_ReadLong(const char* text, long* out) {
  char* end = nullptr;
  long parsed = strtol(text, &end, 10);
  if (end == text || *end) return -4;
  *out = parsed;
  return 0;
}
static int s_ReadULong(const char* text, unsigned long* out) {
  char* end = nullptr;
  unsigned long parsed = strtoul(text, &end, 10);
  if (end == text || *end) return -4;
  *out = parsed;
  return 0;
}
static int s_ReadDouble(const char* text, double* out) {
  char* end = nullptr;
  double parsed = strtod(text, &end);
  if (end == text || *end) return -4;
  *out = parsed;
  return 0;
}

int json_extend_getNodeByName(const json_value* value, const char* name, json_value** out) {
  if (out) *out = nullptr;
  json_value* member;
  int result = s_Member(value, name, &member);
  if (result) return result;
  *out = member;
  return 0;
}

// A numeric member in any of its three forms, converted by the policy: integer,
// double, or a string that must read completely (-4 otherwise).
template <typename Policy, typename Out>
static int s_GetNumber(const json_value* value, const char* name, Out* out) {
  json_value* m;
  int result = s_Member(value, name, &m);
  if (result) return result;
  switch (m->type) {
    case json_integer:
      *out = Policy::FromInteger(m->u.integer);
      return 0;
    case json_double:
      *out = Policy::FromDouble(m->u.dbl);
      return 0;
    case json_string:
      return Policy::FromText(m->u.string.ptr, out);
    default:
      return -3;
  }
}

// Signed 32-bit: the low 32 bits of an integer, a double truncated, strtol.
struct s_Int32 {
  static int32_t FromInteger(json_int_t i) { return (int32_t)(uint32_t)(uint64_t)i; }
  static int32_t FromDouble(double d) { return (int32_t)(uint32_t)(uint64_t)Numeric_DoubleToInt64(d); }
  static int FromText(const char* text, int32_t* out) {
    long parsed;
    if (s_ReadLong(text, &parsed)) return -4;
    *out = (int32_t)(uint32_t)(unsigned long)parsed;
    return 0;
  }
};

// Unsigned 32-bit: the low 32 bits of an integer, a double converted, strtoul.
struct s_UInt32 {
  static uint32_t FromInteger(json_int_t i) { return (uint32_t)(uint64_t)i; }
  static uint32_t FromDouble(double d) { return (uint32_t)Numeric_DoubleToUInt64(d); }
  static int FromText(const char* text, uint32_t* out) {
    unsigned long parsed;
    if (s_ReadULong(text, &parsed)) return -4;
    *out = (uint32_t)parsed;
    return 0;
  }
};

// Unsigned 64-bit; its strings are read as the device's 32-bit strtoul reads
// them: larger values saturate as they do there.
struct s_UInt64 {
  static uint64_t FromInteger(json_int_t i) { return (uint64_t)i; }
  static uint64_t FromDouble(double d) { return Numeric_DoubleToUInt64(d); }
  static int FromText(const char* text, uint64_t* out) {
    unsigned long parsed;
    if (s_ReadULong(text, &parsed)) return -4;
    *out = parsed > UINT32_MAX ? UINT32_MAX : (uint32_t)parsed;
    return 0;
  }
};

struct s_Double {
  static double FromInteger(json_int_t i) { return (double)i; }
  static double FromDouble(double d) { return d; }
  static int FromText(const char* text, double* out) { return s_ReadDouble(text, out); }
};

int json_extend_getIntValueByName(const json_value* value, const char* name, int32_t* out) {
  return s_GetNumber<s_Int32>(value, name, out);
}

int json_extend_getLngValueByName(const json_value* value, const char* name, int32_t* out) {
  return json_extend_getIntValueByName(value, name, out);
}

int json_extend_getUIntValueByName(const json_value* value, const char* name, uint32_t* out) {
  return s_GetNumber<s_UInt32>(value, name, out);
}

int json_extend_getULngValueByName(const json_value* value, const char* name, uint32_t* out) {
  return json_extend_getUIntValueByName(value, name, out);
}

int json_extend_getUInt64ValueByName(const json_value* value, const char* name, uint64_t* out) {
  return s_GetNumber<s_UInt64>(value, name, out);
}

int json_extend_getDblValueByName(const json_value* value, const char* name, double* out) {
  return s_GetNumber<s_Double>(value, name, out);
}

int json_extend_getFloatValueByName(const json_value* value, const char* name, float* out) {
  double wide;
  int result = json_extend_getDblValueByName(value, name, &wide);
  if (result == 0) *out = (float)wide;
  return result;
}

int json_extend_getBoolValueByName(const json_value* value, const char* name, uint8_t* out) {
  json_value* m;
  int result = s_Member(value, name, &m);
  if (result) return result;
  switch (m->type) {
    case json_boolean:
      *out = m->u.boolean ? 1 : 0;
      return 0;
    case json_integer:
      *out = m->u.integer > 0 ? 1 : 0;
      return 0;
    case json_double:
      *out = m->u.dbl > 0.0 ? 1 : 0;
      return 0;
    case json_string: {
      const char* text = m->u.string.ptr;
      if (!strcmp(text, "true") || !strcmp(text, "True")) {
        *out = 1;
        return 0;
      }
      if (!strcmp(text, "false") || !strcmp(text, "False")) {
        *out = 0;
        return 0;
      }
      return -4;
    }
    default:
      return -3;
  }
}

int json_extend_getStringValueByName(const json_value* value, const char* name, const char** out) {
  if (out) *out = nullptr;
  json_value* m;
  int result = s_Member(value, name, &m);
  if (result) return result;
  if (m->type != json_string) return -3;
  *out = m->u.string.ptr;
  return 0;
}

int json_extend_getArrayByName(const json_value* value, const char* name, json_value** out) {
  json_value* m;
  int result = s_Member(value, name, &m);
  if (result) return result;
  if (m->type != json_array) return -3;
  *out = m;
  return 0;
}

template <typename Out, int (*Get)(const json_value*, const char*, Out*)>
static int s_FirstOf(json_value* const* values, int count, const char* name, Out* out) {
  int result = -1;
  for (int i = 0; values && i < count; i++) {
    if (!values[i]) continue;
    result = Get(values[i], name, out);
    if (result == 0) return 0;
  }
  return result;
}

int json_extend_getNodeByName_(json_value* const* v, int n, const char* name, json_value** out) {
  return s_FirstOf<json_value*, json_extend_getNodeByName>(v, n, name, out);
}
int json_extend_getIntValueByName_(json_value* const* v, int n, const char* name, int32_t* out) {
  return s_FirstOf<int32_t, json_extend_getIntValueByName>(v, n, name, out);
}
int json_extend_getUIntValueByName_(json_value* const* v, int n, const char* name, uint32_t* out) {
  return s_FirstOf<uint32_t, json_extend_getUIntValueByName>(v, n, name, out);
}
int json_extend_getDblValueByName_(json_value* const* v, int n, const char* name, double* out) {
  return s_FirstOf<double, json_extend_getDblValueByName>(v, n, name, out);
}
int json_extend_getFloatValueByName_(json_value* const* v, int n, const char* name, float* out) {
  return s_FirstOf<float, json_extend_getFloatValueByName>(v, n, name, out);
}
int json_extend_getLngValueByName_(json_value* const* v, int n, const char* name, int32_t* out) {
  return s_FirstOf<int32_t, json_extend_getLngValueByName>(v, n, name, out);
}
int json_extend_getULngValueByName_(json_value* const* v, int n, const char* name, uint32_t* out) {
  return s_FirstOf<uint32_t, json_extend_getULngValueByName>(v, n, name, out);
}
int json_extend_getBoolValueByName_(json_value* const* v, int n, const char* name, uint8_t* out) {
  return s_FirstOf<uint8_t, json_extend_getBoolValueByName>(v, n, name, out);
}
int json_extend_getStringValueByName_(json_value* const* v, int n, const char* name, const char** out) {
  return s_FirstOf<const char*, json_extend_getStringValueByName>(v, n, name, out);
}
int json_extend_getArrayByName_(json_value* const* v, int n, const char* name, json_value** out) {
  return s_FirstOf<json_value*, json_extend_getArrayByName>(v, n, name, out);
}
