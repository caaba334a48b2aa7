// Typed getters over jansson values with a default and an error out-value
// (0 found, -1 missing, -2 present with another type), '/'-separated paths,
// and the recursive merge. Every returned value or text is lent: it belongs to
// the JSON value it came from.
#pragma once

#include <jansson.h>

#include <cstdint>

// Points jansson's allocation at WAllocator. Call once before the first JSON value.
void JSON_InitializeAllocator(void);
// Frees a text that jansson allocated (json_dumps), with jansson's free function; NULL ignored.
void JSON_FreeText(char* text);
// Whether jansson refused a text (error from its reader, the text's length bytes
// at data) for want of memory rather than for damage: its error is one that a
// failed allocation gives and the text is one well-formed JSON object or array.
bool JSON_ParseRanOutOfMemory(const json_error_t* error, const void* data, size_t length);

// The member at a key or a '/'-separated path, NULL when absent. A member whose
// name itself holds '/' is found first. Path segments pass through g_StringBuffer.
json_t* JSON_getObject(const json_t* object, const char* path);

const char* JSON_getString(const json_t* object, const char* path, const char* def, int* error);
int32_t JSON_getInt(const json_t* object, const char* path, int32_t def, int* error);  // integer, real or string
uint8_t JSON_getUInt8(const json_t* object, const char* path, uint8_t def, int* error);   // integer only
uint32_t JSON_getUInt32(const json_t* object, const char* path, uint32_t def, int* error);
uint64_t JSON_getUInt64(const json_t* object, const char* path, uint64_t def, int* error);
double JSON_getDouble(const json_t* object, const char* path, double def, int* error);  // real, integer or string
int JSON_getBool(const json_t* object, const char* path, int def, int* error);          // true or false only
json_t* JSON_getArray(const json_t* object, const char* path, json_t* def, int* error);

// The same without the error out-value.
const char* jansson_loadString(const json_t* object, const char* path, const char* def);
int32_t jansson_loadInt(const json_t* object, const char* path, int32_t def);
uint32_t jansson_loadUInt(const json_t* object, const char* path, uint32_t def);
int jansson_loadBool(const json_t* object, const char* path, int def);
json_t* jansson_loadArray(const json_t* object, const char* path, json_t* def);
json_t* jansson_loadObject(const json_t* object, const char* path, json_t* def);
float jansson_loadFloat(const json_t* object, const char* path, float def);

// Merges source into destination: object members recursively, everything else
// set (shared, reference raised). -1 unless both are objects, else 0.
int JSON_update(json_t* source, json_t* destination);
int jansson_update(json_t* source, json_t* destination);

// Walks '.'-separated segments: member names at objects, decimal indexes at arrays.
json_t* jansson_getPath(const json_t* value, const char* path);

// Renders with an indentation of 1 and discards the text (debug output that shows nothing).
void JSON_Printf(const json_t* value);
void jansson_printf(void* ignored, const json_t* value);
