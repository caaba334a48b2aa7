// RGB (105): one of the board's two RGB lights ("INT/Logo" for channel 0,
// "INT/Knob" for 1) as a 16-byte BUFFER: [effect][speed x 1000, 16 bits]
// [brightness / 100 x 255][red, green, blue of LED1 to LED4], or 16 zero bytes
// while not active. Non-finite inputs are ignored.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "hex.h"

namespace {

struct LogicsRGB {
  void* activate;
  void* effectIn;
  void* speedIn;
  void* brightnessIn;
  void* colorIn[4];
  uint32_t channel;
  uint32_t effect;
  double speed, brightness;
  wString color[4];
  HardwareBlockHold hold;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Activate", offsetof(LogicsRGB, activate)},
    {LOGIC_PORT_DEC, "Effect", offsetof(LogicsRGB, effectIn)},
    {LOGIC_PORT_DEC, "Speed", offsetof(LogicsRGB, speedIn)},
    {LOGIC_PORT_DEC, "Brightness", offsetof(LogicsRGB, brightnessIn)},
    {LOGIC_PORT_STRING, "Color_LED1", offsetof(LogicsRGB, colorIn) + 0 * sizeof(void*)},
    {LOGIC_PORT_STRING, "Color_LED2", offsetof(LogicsRGB, colorIn) + 1 * sizeof(void*)},
    {LOGIC_PORT_STRING, "Color_LED3", offsetof(LogicsRGB, colorIn) + 2 * sizeof(void*)},
    {LOGIC_PORT_STRING, "Color_LED4", offsetof(LogicsRGB, colorIn) + 3 * sizeof(void*)},
};

}  // namespace

static int Logics_RGB_GetOutputPtr(void*, const char*, const char*, void**) { return 0; }

static int Logics_RGB_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

// "#rrggbb..." gives its three bytes; any other text 0, 0, 0.
static void Logics_RGB_Color(const char* text, uint8_t out[3]) {
  memset(out, 0, 3);
  if (!text || strlen(text) < 7 || text[0] != '#') return;
  uint8_t bytes[3];
  int consumed = 0;
  char digits[7];
  memcpy(digits, text + 1, 6);
  digits[6] = 0;
  if (hex_parse_string(digits, bytes, 3, &consumed) == 3) memcpy(out, bytes, 3);
}

static void Logics_RGB_Work(void* instance, double, int32_t) {
  LogicsRGB* b = static_cast<LogicsRGB*>(instance);
  const char* name = (b->channel & 0xFF) == 0 ? "INT/Logo" : (b->channel & 0xFF) == 1 ? "INT/Knob" : nullptr;
  if (!name) return;
  if (HardwareBlock_Reserve(&b->hold, b, 0, 0, 0, name) != HardwareBlock_Held) return;
  bool active = b->activate ? LogicPort_IsTrue(b->activate) : true;
  if (b->effectIn && std::isfinite(LogicPort_Dec(b->effectIn)))
    b->effect = (uint32_t)Numeric_DoubleToUInt64(LogicPort_Dec(b->effectIn));
  if (b->speedIn && std::isfinite(LogicPort_Dec(b->speedIn))) b->speed = LogicPort_Dec(b->speedIn);
  if (b->brightnessIn && std::isfinite(LogicPort_Dec(b->brightnessIn))) b->brightness = LogicPort_Dec(b->brightnessIn);
  b->speed = b->speed < 0 ? 0 : b->speed > 60 ? 60 : b->speed;
  b->brightness = b->brightness < 0 ? 0 : b->brightness > 100 ? 100 : b->brightness;
  uint8_t bytes[16] = {0};
  if (active) {
    uint16_t speed = (uint16_t)Numeric_DoubleToUInt64(b->speed * 1000.0);
    bytes[0] = (uint8_t)b->effect;
    bytes[1] = (uint8_t)(speed >> 8);
    bytes[2] = (uint8_t)speed;
    bytes[3] = (uint8_t)Numeric_DoubleToUInt64(b->brightness / 100.0 * 255.0);
    for (int i = 0; i < 4; i++)
      Logics_RGB_Color(b->colorIn[i] ? LogicPort_Text(b->colorIn[i]) : b->color[i].data, bytes + 4 + 3 * i);
  }
  ComValue v;
  ComValue_SetBuffer(&v, bytes, sizeof bytes);
  Peripheral_SetValue(b->hold.peripheral, &v);
}

static void Logics_RGB_Dispose(void* instance) {
  LogicsRGB* b = static_cast<LogicsRGB*>(instance);
  for (wString& c : b->color) wString_Dispose(&c);
  HardwareBlock_Free(&b->hold, nullptr, b);
}

int Logics_RGB_Initialize(LogicBlock* block, void** instance) {
  LogicsRGB* b = LogicPort_New<LogicsRGB>();
  if (!b) return -1;
  b->effect = 1;
  b->speed = 1.0;
  b->brightness = 100.0;
  LogicBlock_GetConstant_ENUM(block, "Channel", &b->channel);
  LogicBlock_GetConstant_ENUM(block, "Effect", &b->effect);
  LogicBlock_GetConstant_WLDEC(block, "Speed", &b->speed);
  LogicBlock_GetConstant_WLDEC(block, "Brightness", &b->brightness);
  static const char* const kNames[4] = {"Color_LED1", "Color_LED2", "Color_LED3", "Color_LED4"};
  for (int i = 0; i < 4; i++) {
    const char* text = "";
    LogicBlock_GetConstant_STRING(block, kNames[i], &text);
    if (wString_Initialize(&b->color[i], 8) != 0 || wString_Set(&b->color[i], text) != 0) {
      for (wString& c : b->color) wString_Dispose(&c);
      WAllocator_Free(b);
      return -1;
    }
  }
  block->GetOutputPtr = Logics_RGB_GetOutputPtr;
  block->GetInputPtr = Logics_RGB_GetInputPtr;
  block->Work = Logics_RGB_Work;
  block->Dispose = Logics_RGB_Dispose;
  *instance = b;
  return 0;
}
