// ComValue: the typed value that crosses components (addresses, functions,
// channels and methods of messages, point values, time-series samples). A small
// fixed-size record, copied by value, that owns no heap memory.
//
// Three external forms, all fixed by peers and stored files:
// - text form "UI8(0)", "STRING(Core)", "BOOL(True)" (JSON bodies, configuration,
//   device files); "NULL()" stands for no value and does not parse;
// - byte form: a type byte, then the value big-endian (message headers, bodies);
// - flat form: fixed width per type (time-series files).
//
// The value area holds numbers in the processor's own representation; the forms
// convert. Text results live in the shared g_StringBuffer until its next user.
// Nothing here logs or allocates.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "uuid.h"

struct Buffer;

#define COMVALUE_VALUE_SIZE 129  // bytes of the value area
#define COMVALUE_STRING_MAX 128  // characters a STRING holds (a NUL follows)
#define COMVALUE_WIRE_STRING_MAX 127  // characters the byte form writes

// Type codes: the type byte of every form.
enum ComValue_TypeCode : uint8_t {
  ComValue_Type_NONE = 0,
  ComValue_Type_UI8 = 1,
  ComValue_Type_UI16 = 2,
  ComValue_Type_UI32 = 3,
  ComValue_Type_UI64 = 4,
  ComValue_Type_I8 = 5,
  ComValue_Type_I16 = 6,
  ComValue_Type_I32 = 7,
  ComValue_Type_I64 = 8,
  ComValue_Type_BOOL = 9,
  ComValue_Type_FLOAT = 10,
  ComValue_Type_DOUBLE = 11,
  ComValue_Type_STRING = 12,
  ComValue_Type_BUFFER = 13,
  ComValue_Type_UUID = 14,
  ComValue_Type_E48ID = 15,
  ComValue_Type_MAC = 16,
  ComValue_Type_IP = 17,
  ComValue_Type_COUNT = 18
};

struct ComValue {
  uint8_t type;  // ComValue_TypeCode; codes above 17 are kept but carry no value
  // Byte count of the value. Only BUFFER values rely on it (0 to 129); a STRING
  // from ComValue_SetString or the byte form carries its length + 1.
  uint8_t size;
  // Number (own representation), BOOL byte (1/0), STRING text with its NUL,
  // BUFFER bytes, UUID 16 / E48ID and MAC 6 bytes, IP 4 bytes first octet first.
  alignas(8) uint8_t value[COMVALUE_VALUE_SIZE];
};

extern const char* const ComValue_Type_PRI[ComValue_Type_COUNT];      // type names
extern const uint16_t ComValue_Type_BitSize[ComValue_Type_COUNT];     // bits per type

const char* ComValue_Type_ToString(uint8_t code);  // the name; "UNKNOWN" above 17
uint8_t ComValue_Type_Parse(const char* name);     // code of the exactly matching name; 0 none
uint16_t ComValue_GetBitSize(uint8_t code);        // bits column (0 above 17)
int ComValue_HexNibble(char ch);                   // 0..15 for a hex digit, else -1

// Setters. Each clears the value first and sets type and size.
void ComValue_Clear(ComValue* v);  // NONE, size 0, area zero
void ComValue_SetUInt8(ComValue* v, uint8_t x);
void ComValue_SetUInt16(ComValue* v, uint16_t x);
void ComValue_SetUInt32(ComValue* v, uint32_t x);
void ComValue_SetUInt64(ComValue* v, uint64_t x);
void ComValue_SetInt8(ComValue* v, int8_t x);
void ComValue_SetInt16(ComValue* v, int16_t x);
void ComValue_SetInt32(ComValue* v, int32_t x);
void ComValue_SetInt64(ComValue* v, int64_t x);
void ComValue_SetBool(ComValue* v, bool x);
// 0; -1 no value or text, or a text above 128 characters without cut (value unchanged).
int ComValue_SetString(ComValue* v, const char* text, bool cut);
int ComValue_SetBuffer(ComValue* v, const void* bytes, uint32_t n);  // 0; -1 n above 129 (unchanged)
void ComValue_SetUUID(ComValue* v, const void* bytes16);
void ComValue_SetE48ID(ComValue* v, const void* bytes6);
void ComValue_SetMAC(ComValue* v, const void* bytes6);
void ComValue_SetIP(ComValue* v, const void* bytes4);  // first octet first

// Store a number. force: the value becomes FLOAT (DOUBLE) holding it. Otherwise it
// is converted into the current type: integers cut toward zero and wrapped to the
// type's width, BOOL 1 from 1.0 up, STRING the text "%2.2f" ("%2.4lf").
// 0; 1 the type takes no number (unchanged); -1 no value.
int ComValue_SetFloat(ComValue* v, float f, bool force);
int ComValue_SetDouble(ComValue* v, double d, bool force);
// The source converted into the target's current type: 0; -1 no target or a
// target type that takes no conversion (NONE, BUFFER, UUID, E48ID, MAC, IP).
int ComValue_SetSmart(ComValue* target, const ComValue* source);

// Arithmetic in the value's own type through double (integers wrap to their
// width). 0; 1 BOOL or a non-numeric type (unchanged); -1 no value.
int ComValue_Increment(ComValue* v, double d);
int ComValue_Multiply(ComValue* v, double d);
int ComValue_Decrement(ComValue* v, int32_t n);

// Conversions (C rules; floating values are cut toward zero through 64 bits and
// NaN gives 0; the low word is the least significant 32 bits). No value: 0/false.
int32_t ComValue_ToInt32(const ComValue* v);
uint32_t ComValue_ToUInt32(const ComValue* v);
int64_t ComValue_ToInt64(const ComValue* v);
uint64_t ComValue_ToUInt64(const ComValue* v);
float ComValue_ToFloat(const ComValue* v);  // BOOL gives 1.0 or 0.0, like ComValue_ToDouble
double ComValue_ToDouble(const ComValue* v);
bool ComValue_ToBool(const ComValue* v);
int ComValue_ToUUID(const ComValue* v, uuid* out);  // 0; -1 no destination; -2 not a UUID
bool ComValue_IsNumber(const ComValue* v);         // codes 1-8, 10, 11

// NONE and codes above 17: 0; BOOL 1; STRING text length + 1 (a NUL is forced
// after the 128th character); BUFFER the size byte (at most 129); other types
// their byte width, also written to the size byte.
int ComValue_GetSize(ComValue* v);

// 0 equal, 1 different. Same type: exact, except FLOAT (differ from 0.01) and
// DOUBLE (from 0.0001); a NaN differs from every number. FLOAT against DOUBLE and
// the reverse compare in the first one's precision; other mixed types differ.
int ComValue_Compare(const ComValue* a, const ComValue* b);
// out's value area receives a - b in their type (BOOL: 1 when they differ); out's
// type is left as it is. 1 types differ; 0 (nothing written for NONE and codes
// 12 and above); -1 a missing argument.
int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out);

// Text form in g_StringBuffer: "TYPE(value)", "NULL()" without a value,
// "UNKNOWN()" above 17.
const char* ComValue_ToString(const ComValue* v);
// The text form for a log line of peer data, written into out (n bytes, cut to
// fit, NUL-terminated): control characters become '?'. out.
const char* ComValue_ToPrintable(const ComValue* v, char* out, size_t n);
// The value text alone (BOOL "true"/"false"; empty for NONE and above 17).
const char* ComValue_ToString_ex(const ComValue* v);

// Parse the text form: the characters consumed through the closing ")" or a
// negative code; out (optional) is written only on success.
//  -1 no text, -2 no "(", -3 name empty or above 15 characters, -4 unknown name,
//  -5 no ")"; scan failed / characters left over: -6/-7 UI8, -8/-9 UI16,
//  -10/-11 UI32, -12/-13 UI64, -14/-15 I8, -16/-17 I16, -18/-19 I32, -20/-21 I64,
//  -25/-26 FLOAT, -27/-28 DOUBLE, -31/-32 E48ID, -33/-34 MAC, -35/-36 IP;
//  BOOL -22 (four characters), -23 (five), -24 (other length); -29 BUFFER digits;
//  -30 UUID text.
int ComValue_Parse(const char* text, ComValue* out);
// out cleared, then the string member key parsed: -1 missing or not a string,
// else ComValue_Parse's result.
int ComValue_ParseJSON(const json_t* object, const char* key, ComValue* out);

// Flat form (time-series files), the value's type already set for reading: the
// bytes written / read; -1 code above 17; -2 room or available bytes too few.
// STRING and BUFFER take the whole 129-byte area (a BUFFER's size is not stored).
int ComValue_WriteToBuffer(const ComValue* v, uint8_t* dst, uint32_t room);
int ComValue_ReadFromBuffer(ComValue* v, const uint8_t* src, uint32_t available);
uint32_t ComValue_FlatSize(uint8_t code);  // bytes of the flat form (0 above 17)

// Random value of a type from a fresh random uuid (test data, never secrets):
// 0; -1 no value or a code above 17. NONE, STRING and BUFFER keep their area.
int ComValue_Randomize(ComValue* v, uint8_t code);
const char* ComValue_RandomizeToString(uint8_t code);  // text form in g_StringBuffer

// Byte form. Append: 0; -1 the type byte cannot be added (or no value), else the
// result of appending the value.
int Buffer_AddComValue(Buffer* b, const ComValue* v);
// Bytes Buffer_AddComValue writes for the value, its type byte included.
uint32_t ComValue_GetWireSize(const ComValue* v);
// -2 no byte left; else the value is cleared, takes the type byte and continues
// as Buffer_LoadFromBuffer.
int Buffer_ReadComValue(Buffer* b, ComValue* v);
// Reads the value of the type already set: 0; 1 too few bytes for a number or a
// BUFFER count above 129; -1 too few bytes otherwise; -3 code above 17. Any result
// but 0 is a failure: the value is partly filled, its size always within the area.
int Buffer_LoadFromBuffer(Buffer* b, ComValue* v);
