// libFuzzer target of the typed values' outside forms. The input is read as the
// text form (ComValue_Parse, ComID_Parse), as a run of byte-form values
// (Buffer_ReadComValue until it fails), as one byte-form device id, and as a flat
// value of the type its first byte names. A refused text leaves the value
// untouched and a failed read keeps its size within the area. A parsed or read
// value must survive the byte form unchanged where that form is exact (all but
// FLOAT, DOUBLE, STRING and IP, whose byte form carries no address) and the text
// form for all but NONE, FLOAT and DOUBLE (a STRING only without ")" in it);
// every text form stays inside the shared text buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer.h"
#include "wCom/Communication/ComID.h"
#include "wCom/Communication/ComValue.h"

namespace {

bool Exact(uint8_t type) {
  return type != ComValue_Type_FLOAT && type != ComValue_Type_DOUBLE && type != ComValue_Type_STRING &&
         type != ComValue_Type_IP;
}

// Text forms, size and the byte-form round trip of one value.
void Exercise(ComValue* v) {
  if (strlen(ComValue_ToString(v)) >= 4096 || strlen(ComValue_ToString_ex(v)) >= 4096) abort();
  int size = ComValue_GetSize(v);
  if (size < 0 || size > COMVALUE_VALUE_SIZE) abort();
  Buffer b;
  if (Buffer_Allocate(&b, 8, 1) != 0) abort();
  if (Buffer_AddComValue(&b, v) != 0) abort();
  ComValue back;
  int rc = Buffer_ReadComValue(&b, &back);
  if (rc != 0 && v->type < ComValue_Type_COUNT) abort();
  if (rc == 0 && Exact(v->type) && ComValue_Compare(v, &back) != 0) abort();
  if (rc == 0 && b.unread != 0) abort();
  Buffer_Free(&b);
  bool text = v->type != ComValue_Type_NONE && v->type != ComValue_Type_FLOAT && v->type != ComValue_Type_DOUBLE &&
              v->type < ComValue_Type_COUNT;
  if (v->type == ComValue_Type_STRING) {
    const char* chars = reinterpret_cast<const char*>(v->value);
    text = !memchr(chars, ')', strnlen(chars, COMVALUE_STRING_MAX));
  }
  if (text) {
    std::string form = ComValue_ToString(v);
    ComValue again;
    if (ComValue_Parse(form.c_str(), &again) != (int)form.size() || ComValue_Compare(v, &again) != 0) abort();
  }
  uint8_t flat[COMVALUE_VALUE_SIZE + 8];
  int written = ComValue_WriteToBuffer(v, flat, sizeof flat);
  if (written > (int)sizeof flat) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();

  // A refused text leaves the value untouched.
  ComValue v, untouched;
  memset(&v, 0x5a, sizeof v);
  untouched = v;
  int consumed = ComValue_Parse(c, &v);
  if (consumed <= 0 && memcmp(&v, &untouched, sizeof v) != 0) abort();
  if (consumed > 0) {
    if ((size_t)consumed > strlen(c)) abort();
    Exercise(&v);
  }
  ComID id;
  if (ComID_Parse(c, &id) == 1) ComID_ToString(&id);

  // A run of byte-form values over exactly the input's bytes.
  std::vector<uint8_t> bytes(data, data + size);
  Buffer in;
  if (Buffer_Set(&in, bytes.data() ? bytes.data() : reinterpret_cast<uint8_t*>(&v), (uint32_t)size) != 0 ||
      Buffer_ForwardWrite(&in, (uint32_t)size) != 0)
    abort();
  for (;;) {
    uint32_t before = in.unread;
    if (Buffer_ReadComValue(&in, &v) != 0) {
      if (v.size > COMVALUE_VALUE_SIZE) abort();  // a failed read stays within the area
      break;
    }
    if (in.unread >= before) abort();
    Exercise(&v);
  }
  Buffer_ResetRead(&in);
  if (Buffer_ReadComID(&in, &id) == 0) {
    ComValue packed;
    if (ComID_ToComValue(&id, &packed) <= 0) abort();
    ComID again;
    if (ComID_FromComValue(&again, &packed) != 0 || ComID_Compare(&id, &again) != 1) abort();
  }

  // The flat form of the type the first byte names.
  if (size > 0) {
    ComValue flat;
    ComValue_Clear(&flat);
    flat.type = data[0] % (ComValue_Type_COUNT + 1);
    if (ComValue_ReadFromBuffer(&flat, bytes.data() + 1, (uint32_t)size - 1) > 0) Exercise(&flat);
  }
  return 0;
}
