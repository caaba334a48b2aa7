#include "JSON/jansson_extend.h"

#include <cmath>
#include <cstdlib>

#include "Numeric.h"

const char g_jansson_EmptyString[] = "";

// The member, or the value itself for a NULL key. -3 NULL value, -2 not a member.
static int s_Member(const json_t* value, const char* key, json_t** member) {
  if (!value) return -3;
  *member = key ? json_object_get(value, key) : const_cast<json_t*>(value);
  return *member ? 0 : -2;
}


int jansson_extend_getNodeByName(const json_t* value, const char* key, json_t** out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (!json_is_object(member)) return -3;
  *out = member;
  return 0;
}

int jansson_extend_getIntValueByName(const json_t* value, const char* key, int32_t* out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (json_is_integer(member))
    *out = (int32_t)(uint32_t)(uint64_t)json_integer_value(member);
  else if (json_is_real(member))
    *out = (int32_t)(uint32_t)(uint64_t)Numeric_DoubleToInt64(json_real_value(member));
  else
    return -3;
  return 0;
}

int jansson_extend_getLngValueByName(const json_t* value, const char* key, int32_t* out) {
  return jansson_extend_getIntValueByName(value, key, out);
}

int jansson_extend_getUIntValueByName(const json_t* value, const char* key, uint32_t* out) {
  uint64_t wide;
  int result = jansson_extend_getUInt64ValueByName(value, key, &wide);
  if (result == 0) *out = (uint32_t)wide;
  return result;
}

int jansson_extend_getULngValueByName(const json_t* value, const char* key, uint32_t* out) {
  return jansson_extend_getUIntValueByName(value, key, out);
}

int jansson_extend_getUInt64ValueByName(const json_t* value, const char* key, uint64_t* out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (json_is_integer(member))
    *out = (uint64_t)json_integer_value(member);
  else if (json_is_real(member))
    *out = Numeric_DoubleToUInt64(json_real_value(member));
  else
    return -3;
  return 0;
}

int jansson_extend_getFloatValueByName(const json_t* value, const char* key, float* out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (!json_is_number(member)) return -3;
  *out = (float)json_number_value(member);
  return 0;
}

int jansson_extend_getDblValueByName(const json_t* value, const char* key, double* out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (json_is_number(member)) {
    *out = json_number_value(member);
    return 0;
  }
  if (!json_is_string(member)) return -3;
  const char* text = json_string_value(member);
  char* end = nullptr;
  double parsed = strtod(text, &end);
  if (end == text) return -3;  // no number at all
  if (*end) return -4;         // characters after the number
  *out = parsed;
  return 0;
}

int jansson_extend_getBoolValueByName(const json_t* value, const char* key, uint8_t* out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result) return result;
  if (json_is_boolean(member))
    *out = json_is_true(member) ? 1 : 0;
  else if (json_is_integer(member))
    *out = json_integer_value(member) > 0 ? 1 : 0;
  else if (json_is_real(member))
    *out = json_real_value(member) > 0.0 ? 1 : 0;
  else
    return -3;
  return 0;
}

int jansson_extend_getStringValueByName(const json_t* value, const char* key, const char** out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result == -3) return -1;
  if (result) return result;
  if (!json_is_string(member)) return -1;
  *out = json_string_value(member);
  return 0;
}

int jansson_extend_getArrayByName(const json_t* value, const char* key, json_t** out) {
  json_t* member;
  int result = s_Member(value, key, &member);
  if (result == -3) return 0;  // callers rely on 0 here: the out value stays as it was
  if (result) return result;
  if (json_is_array(member)) *out = member;
  return 0;
}

// The list forms: the first value that gives 0 wins.
template <typename Out, int (*Get)(const json_t*, const char*, Out*)>
static int s_FirstOf(json_t* const* values, int count, const char* key, Out* out) {
  int result = -1;
  for (int i = 0; values && i < count; i++) {
    if (!values[i]) continue;
    result = Get(values[i], key, out);
    if (result == 0) return 0;
  }
  return result;
}

int jansson_extend_getNodeByName_(json_t* const* v, int n, const char* key, json_t** out) {
  return s_FirstOf<json_t*, jansson_extend_getNodeByName>(v, n, key, out);
}
int jansson_extend_getIntValueByName_(json_t* const* v, int n, const char* key, int32_t* out) {
  return s_FirstOf<int32_t, jansson_extend_getIntValueByName>(v, n, key, out);
}
int jansson_extend_getLngValueByName_(json_t* const* v, int n, const char* key, int32_t* out) {
  return s_FirstOf<int32_t, jansson_extend_getLngValueByName>(v, n, key, out);
}
int jansson_extend_getUIntValueByName_(json_t* const* v, int n, const char* key, uint32_t* out) {
  return s_FirstOf<uint32_t, jansson_extend_getUIntValueByName>(v, n, key, out);
}
int jansson_extend_getULngValueByName_(json_t* const* v, int n, const char* key, uint32_t* out) {
  return s_FirstOf<uint32_t, jansson_extend_getULngValueByName>(v, n, key, out);
}
int jansson_extend_getUInt64ValueByName_(json_t* const* v, int n, const char* key, uint64_t* out) {
  return s_FirstOf<uint64_t, jansson_extend_getUInt64ValueByName>(v, n, key, out);
}
int jansson_extend_getFloatValueByName_(json_t* const* v, int n, const char* key, float* out) {
  return s_FirstOf<float, jansson_extend_getFloatValueByName>(v, n, key, out);
}
int jansson_extend_getDblValueByName_(json_t* const* v, int n, const char* key, double* out) {
  return s_FirstOf<double, jansson_extend_getDblValueByName>(v, n, key, out);
}
int jansson_extend_getBoolValueByName_(json_t* const* v, int n, const char* key, uint8_t* out) {
  return s_FirstOf<uint8_t, jansson_extend_getBoolValueByName>(v, n, key, out);
}
int jansson_extend_getStringValueByName_(json_t* const* v, int n, const char* key, const char** out) {
  return s_FirstOf<const char*, jansson_extend_getStringValueByName>(v, n, key, out);
}
int jansson_extend_getArrayByName_(json_t* const* v, int n, const char* key, json_t** out) {
  return s_FirstOf<json_t*, jansson_extend_getArrayByName>(v, n, key, out);
}

int jansson_extend_check(const json_t* value, const char* key, json_type type) {
  json_t* member = (value && key) ? json_object_get(value, key) : nullptr;
  if (!member) return -1;
  return json_typeof(member) == type ? 0 : -2;
}

json_t* jansson_parse(const char* text) {
  if (!text) return nullptr;
  return json_loads(text, 0, nullptr);
}

void jansson_free(json_t* value) {
  if (value) json_decref(value);
}

const char* jansson_readString(const json_t* value, const char* key) {
  const char* text = js_getString(value, key);
  return text ? text : g_jansson_EmptyString;
}

const char* js_getString(const json_t* value, const char* key) {
  if (!value || !key) return nullptr;
  return json_string_value(json_object_get(value, key));
}
