// ComID: the structured 16-byte device id. It travels packed, as a UUID value.
//
// Packed form: prefix (4, as stored), number (2, big-endian), class (1), sub-type
// (1), reserved 0 (1), flags (1: bits 0-2, bits 3-7 zero), hardware address (6).
// A packed id is valid when class < 10, sub-type <= 17 (0 when class is 0), the
// reserved byte is 0 and the flag byte < 8.
//
// Text results live in g_ComID_StringBuffer until its next user.
#pragma once

#include <cstdint>

#include "uuid.h"
#include "wCom/Communication/ComValue.h"

struct Buffer;

struct ComID {
  uint8_t prefix[4];    // the controller's own id: the build's device-type id prefix
  uint16_t number;      // the controller's own id: the configuration's "index"
  uint8_t deviceClass;  // 0..9
  uint8_t subType;      // 0..17, 0 whenever deviceClass is 0
  uint8_t flag0 : 1;
  uint8_t flag1 : 1;
  uint8_t flag2 : 1;
  uint8_t unusedBits : 5;  // always zero
  uint8_t hardware[6];     // the controller's own id: its Ethernet MAC address
};

#define COMID_STRING_SIZE 37
extern char g_ComID_StringBuffer[COMID_STRING_SIZE];

void ComID_Clear(ComID* id);
void ComID_Set(ComID* dst, const ComID* src);   // field by field; nothing when either is missing
void ComID_Copy(const ComID* src, ComID* dst);  // whole record, source first; nothing when either is missing

void ComID_Pack(const ComID* id, uint8_t bytes16[16]);
int ComID_Unpack(const uint8_t bytes16[16], ComID* id);  // 1 valid (id filled), 0 invalid (id untouched)
// 1 when the text is exactly the 36-character 8-4-4-4-12 hex form and unpacks validly, else 0.
int ComID_Parse(const char* text, ComID* id);

const char* ComID_ToString(const ComID* id);       // packed bytes as lower-case uuid text
const char* ComID_ToShortString(const ComID* id);  // first 4 and last 6 packed bytes: "xxxxxxxx-xxxxxxxxxxxx"
int ComID_ToUUID(const ComID* id, uuid* out);      // 0; -1 a missing argument
int ComID_ToComValue(const ComID* id, ComValue* out);  // "UUID(<text>)" through ComValue_Parse: its result
// 0; -1 a missing argument; -2 the value is not a UUID; -3 its bytes are no valid id.
int ComID_FromComValue(ComID* id, const ComValue* value);
// 1 when the packed forms are EQUAL, 0 when they differ (the opposite sense of
// ComValue_Compare; callers depend on it).
int ComID_Compare(const ComID* a, const ComID* b);
void ComID_Printf(void);  // does nothing

int Buffer_AddComID(Buffer* b, const ComID* id);  // the 16 packed bytes: the append's result
// 0; -1 fewer than 16 bytes left; -2 the read failed; -3 invalid id (16 bytes consumed).
int Buffer_ReadComID(Buffer* b, ComID* id);
