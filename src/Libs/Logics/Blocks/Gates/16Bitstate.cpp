// 16Bitstate: sixteen boolean inputs "Bit1" to "Bit16" shown as one text of
// sixteen digits, "Bit1" first, joined by ','. Unconnected inputs count as 0.
#include <cstddef>
#include <cstring>

#include "BitHelper.h"
#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

constexpr int kBits = 16;
constexpr const char* kAllZero = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";

struct Logics16Bitstate {
  void* bits[kBits];
  uint16_t last;
  wString output;
};

constexpr LogicPort kOutputs[] = {{LOGIC_PORT_STRING, "Output", offsetof(Logics16Bitstate, output)}};

}  // namespace

// "Bit" and a decimal number 1 to 16 with nothing after it: the bit index, else -1.
// The number is bounded while it is read, so "Bit4294967297" is no Bit1.
static int Logics_16Bitstate_BitIndex(const char* name) {
  if (strncmp(name, "Bit", 3) != 0) return -1;
  const char* digits = name + 3;
  if (*digits == '\0') return -1;
  unsigned number = 0;
  for (const char* c = digits; *c; c++) {
    if (*c < '0' || *c > '9') return -1;
    number = number * 10u + (unsigned)(*c - '0');
    if (number > (unsigned)kBits) return -1;
  }
  return number >= 1 ? (int)number - 1 : -1;
}

static int Logics_16Bitstate_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  if (!instance || !type || !name || !out || strcmp(type, LOGIC_PORT_BOOL) != 0) return 0;
  int index = Logics_16Bitstate_BitIndex(name);
  if (index < 0) return 0;
  *out = &static_cast<Logics16Bitstate*>(instance)->bits[index];
  return 1;
}

static int Logics_16Bitstate_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_16Bitstate_Work(void* instance, double, int32_t) {
  Logics16Bitstate* b = static_cast<Logics16Bitstate*>(instance);
  uint16_t value = 0;
  for (int i = 0; i < kBits; i++) {
    if (b->bits[i]) BitHelper_SetBit16(&value, (uint8_t)i, LogicPort_IsTrue(b->bits[i]));
  }
  if (value == b->last) return;
  b->last = value;
  char text[2 * kBits];
  for (int i = 0; i < kBits; i++) {
    text[2 * i] = BitHelper_GetBit16(value, (uint8_t)i) ? '1' : '0';
    text[2 * i + 1] = i + 1 < kBits ? ',' : '\0';
  }
  wString_Set(&b->output, text);
}

static void Logics_16Bitstate_Dispose(void* instance) {
  Logics16Bitstate* b = static_cast<Logics16Bitstate*>(instance);
  wString_Dispose(&b->output);
  WAllocator_Free(b);
}

int Logics_16Bitstate_Initialize(LogicBlock* block, void** instance) {
  Logics16Bitstate* b = LogicPort_New<Logics16Bitstate>();
  if (!b) return -1;
  if (wString_Initialize(&b->output, 2 * kBits) != 0 || wString_Set(&b->output, kAllZero) != 0) {
    Logics_16Bitstate_Dispose(b);
    return -1;
  }
  block->GetOutputPtr = Logics_16Bitstate_GetOutputPtr;
  block->GetInputPtr = Logics_16Bitstate_GetInputPtr;
  block->Work = Logics_16Bitstate_Work;
  block->Dispose = Logics_16Bitstate_Dispose;
  *instance = b;
  return 0;
}
