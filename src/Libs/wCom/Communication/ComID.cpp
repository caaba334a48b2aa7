// ComID: packing, validity, texts and the Buffer codecs of the device id.
#include "wCom/Communication/ComID.h"

#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "Memory.h"

char g_ComID_StringBuffer[COMID_STRING_SIZE];

void ComID_Clear(ComID* id) {
  if (id) memset(id, 0, sizeof *id);
}

void ComID_Set(ComID* dst, const ComID* src) {
  if (!dst || !src) return;
  memcpy(dst->prefix, src->prefix, sizeof dst->prefix);
  dst->number = src->number;
  dst->deviceClass = src->deviceClass;
  dst->subType = src->subType;
  dst->flag0 = src->flag0;
  dst->flag1 = src->flag1;
  dst->flag2 = src->flag2;
  dst->unusedBits = 0;
  memcpy(dst->hardware, src->hardware, sizeof dst->hardware);
}

void ComID_Copy(const ComID* src, ComID* dst) {
  if (!dst || !src) return;
  memmove(dst, src, sizeof *dst);
}

void ComID_Pack(const ComID* id, uint8_t bytes16[16]) {
  memcpy(bytes16, id->prefix, 4);
  Memory_UInt16ToBuffer(&id->number, bytes16 + 4);
  bytes16[6] = id->deviceClass;
  bytes16[7] = id->subType;
  bytes16[8] = 0;
  bytes16[9] = (uint8_t)(id->flag0 | (id->flag1 << 1) | (id->flag2 << 2));
  memcpy(bytes16 + 10, id->hardware, 6);
}

int ComID_Unpack(const uint8_t bytes16[16], ComID* id) {
  if (!bytes16) return 0;
  uint8_t cls = bytes16[6], sub = bytes16[7];
  if (cls >= 10 || sub > 17 || (cls == 0 && sub != 0) || bytes16[8] != 0 || bytes16[9] >= 8) return 0;
  if (!id) return 1;
  memcpy(id->prefix, bytes16, 4);
  Memory_ParseUInt16(bytes16 + 4, &id->number);
  id->deviceClass = cls;
  id->subType = sub;
  id->flag0 = bytes16[9] & 1;
  id->flag1 = (bytes16[9] >> 1) & 1;
  id->flag2 = (bytes16[9] >> 2) & 1;
  id->unusedBits = 0;
  memcpy(id->hardware, bytes16 + 10, 6);
  return 1;
}

int ComID_Parse(const char* text, ComID* id) {
  if (!text || !uuid_Validate(text)) return 0;
  uuid u;
  if (uuid_Parse(&u, text) != 0) return 0;
  return ComID_Unpack(u.bytes, id);
}

const char* ComID_ToString(const ComID* id) {
  uint8_t b[16] = {0};
  if (id) ComID_Pack(id, b);
  uuid_ToString(b, g_ComID_StringBuffer);
  return g_ComID_StringBuffer;
}

const char* ComID_ToShortString(const ComID* id) {
  uint8_t b[16] = {0};
  if (id) ComID_Pack(id, b);
  snprintf(g_ComID_StringBuffer, sizeof g_ComID_StringBuffer, "%02x%02x%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
           b[2], b[3], b[10], b[11], b[12], b[13], b[14], b[15]);
  return g_ComID_StringBuffer;
}

int ComID_ToUUID(const ComID* id, uuid* out) {
  if (!id || !out) return -1;
  ComID_Pack(id, out->bytes);
  uuid_Update(out);
  return 0;
}

int ComID_ToComValue(const ComID* id, ComValue* out) {
  if (!id) return -1;
  char text[6 + 36 + 2];
  uint8_t b[16];
  ComID_Pack(id, b);
  memcpy(text, "UUID(", 5);
  uuid_ToString(b, text + 5);
  memcpy(text + 41, ")", 2);
  return ComValue_Parse(text, out);
}

int ComID_FromComValue(ComID* id, const ComValue* value) {
  if (!id || !value) return -1;
  if (value->type != ComValue_Type_UUID) return -2;
  return ComID_Unpack(value->value, id) ? 0 : -3;
}

int ComID_Compare(const ComID* a, const ComID* b) {
  if (!a || !b) return 0;
  uint8_t pa[16], pb[16];
  ComID_Pack(a, pa);
  ComID_Pack(b, pb);
  return memcmp(pa, pb, 16) == 0 ? 1 : 0;
}

void ComID_Printf(void) {}

int Buffer_AddComID(Buffer* b, const ComID* id) {
  if (!b || !id) return -1;
  uint8_t packed[16];
  ComID_Pack(id, packed);
  return Buffer_AddBuffer(b, packed, 16);
}

int Buffer_ReadComID(Buffer* b, ComID* id) {
  if (!b || b->unread < 16) return -1;
  uint8_t packed[16];
  if (Buffer_ReadBuffer(b, packed, 16) != 16) return -2;
  return ComID_Unpack(packed, id) ? 0 : -3;
}
