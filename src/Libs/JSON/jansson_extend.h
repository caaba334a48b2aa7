// Member getters over jansson values. Each takes a value, a key (NULL: the value
// itself) and an out pointer, written only when the result is 0: -2 the key is
// not a member, -3 a NULL value or a member that cannot give the wanted value.
// The list forms (trailing '_') try an array of values in order, skipping NULL
// entries, until one gives 0; they return the last result, -1 when none was tried.
#pragma once

#include <jansson.h>

#include <cstdint>

extern const char g_jansson_EmptyString[];

int jansson_extend_getNodeByName(const json_t* value, const char* key, json_t** out);  // object members only
int jansson_extend_getIntValueByName(const json_t* value, const char* key, int32_t* out);
int jansson_extend_getLngValueByName(const json_t* value, const char* key, int32_t* out);
int jansson_extend_getUIntValueByName(const json_t* value, const char* key, uint32_t* out);
int jansson_extend_getULngValueByName(const json_t* value, const char* key, uint32_t* out);
int jansson_extend_getUInt64ValueByName(const json_t* value, const char* key, uint64_t* out);
int jansson_extend_getFloatValueByName(const json_t* value, const char* key, float* out);
int jansson_extend_getDblValueByName(const json_t* value, const char* key, double* out);  // -4 trailing characters
int jansson_extend_getBoolValueByName(const json_t* value, const char* key, uint8_t* out);
int jansson_extend_getStringValueByName(const json_t* value, const char* key, const char** out);  // -1 not a string
int jansson_extend_getArrayByName(const json_t* value, const char* key, json_t** out);  // 0 unwritten when not an array

int jansson_extend_getNodeByName_(json_t* const* values, int count, const char* key, json_t** out);
int jansson_extend_getIntValueByName_(json_t* const* values, int count, const char* key, int32_t* out);
int jansson_extend_getLngValueByName_(json_t* const* values, int count, const char* key, int32_t* out);
int jansson_extend_getUIntValueByName_(json_t* const* values, int count, const char* key, uint32_t* out);
int jansson_extend_getULngValueByName_(json_t* const* values, int count, const char* key, uint32_t* out);
int jansson_extend_getUInt64ValueByName_(json_t* const* values, int count, const char* key, uint64_t* out);
int jansson_extend_getFloatValueByName_(json_t* const* values, int count, const char* key, float* out);
int jansson_extend_getDblValueByName_(json_t* const* values, int count, const char* key, double* out);
int jansson_extend_getBoolValueByName_(json_t* const* values, int count, const char* key, uint8_t* out);
int jansson_extend_getStringValueByName_(json_t* const* values, int count, const char* key, const char** out);
int jansson_extend_getArrayByName_(json_t* const* values, int count, const char* key, json_t** out);

int jansson_extend_check(const json_t* value, const char* key, json_type type);  // -1 absent, 0 that type, -2 other
json_t* jansson_parse(const char* text);  // new value or NULL
void jansson_free(json_t* value);         // releases one reference; NULL allowed
const char* jansson_readString(const json_t* value, const char* key);  // the text or g_jansson_EmptyString
const char* js_getString(const json_t* value, const char* key);        // the text or NULL
