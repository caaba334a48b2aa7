// Member getters over json-parser's tree: value, member name, out pointer. The
// member is the first object entry whose name equals (strcmp). Results: 0; -1 the
// value is not an object; -2 no such member; -3 a NULL value or a member that
// cannot give the wanted value; -4 a string member that does not read completely.
// The list forms (trailing '_') behave like the jansson ones.
#pragma once

#include <json-parser/json.h>

#include <cstdint>

int json_extend_getNodeByName(const json_value* value, const char* name, json_value** out);  // any type
int json_extend_getIntValueByName(const json_value* value, const char* name, int32_t* out);
int json_extend_getLngValueByName(const json_value* value, const char* name, int32_t* out);
int json_extend_getUIntValueByName(const json_value* value, const char* name, uint32_t* out);
int json_extend_getULngValueByName(const json_value* value, const char* name, uint32_t* out);
int json_extend_getUInt64ValueByName(const json_value* value, const char* name, uint64_t* out);
int json_extend_getFloatValueByName(const json_value* value, const char* name, float* out);
int json_extend_getDblValueByName(const json_value* value, const char* name, double* out);
int json_extend_getBoolValueByName(const json_value* value, const char* name, uint8_t* out);
int json_extend_getStringValueByName(const json_value* value, const char* name, const char** out);
int json_extend_getArrayByName(const json_value* value, const char* name, json_value** out);

int json_extend_getNodeByName_(json_value* const* values, int count, const char* name, json_value** out);
int json_extend_getIntValueByName_(json_value* const* values, int count, const char* name, int32_t* out);
int json_extend_getUIntValueByName_(json_value* const* values, int count, const char* name, uint32_t* out);
int json_extend_getDblValueByName_(json_value* const* values, int count, const char* name, double* out);
int json_extend_getFloatValueByName_(json_value* const* values, int count, const char* name, float* out);
int json_extend_getLngValueByName_(json_value* const* values, int count, const char* name, int32_t* out);
int json_extend_getULngValueByName_(json_value* const* values, int count, const char* name, uint32_t* out);
int json_extend_getBoolValueByName_(json_value* const* values, int count, const char* name, uint8_t* out);
int json_extend_getStringValueByName_(json_value* const* values, int count, const char* name, const char** out);
int json_extend_getArrayByName_(json_value* const* values, int count, const char* name, json_value** out);
