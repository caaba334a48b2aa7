// A bundle's font bytes and page JSON through the panel service: registration
// (the font check), the navigator's geometry over the page, knob steps and
// presses, render ticks drawing with the font, and withdrawal.
// Input: font bytes, a zero byte, the page's JSON text.
#include <cstdint>
#include <cstring>
#include <string>

#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/OledService.h"
#include "Services/Services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Display* d = nullptr;
  if (!d) {
    if (Services_InitializeGlobal() < 0 || OledService_Initialize() != 0) return 0;
    if (Display_Initialize(128, 64, nullptr, nullptr, &d) != 0) return 0;
  }
  const uint8_t* zero = (const uint8_t*)memchr(data, 0, size);
  size_t fontLength = zero ? (size_t)(zero - data) : size;
  if (fontLength) {
    uint8_t* font = new uint8_t[fontLength];  // exact length: the sanitizer sees an overread
    memcpy(font, data, fontLength);
    OledService_RegisterFont("fuzz", "f", font, fontLength);
    delete[] font;
  }
  std::string text = zero ? std::string((const char*)zero + 1, size - fontLength - 1) : "{}";
  json_error_t error;
  json_t* page = json_loadb(text.data(), text.size(), 0, &error);
  if (page) {
    OledService_RegisterPage("fuzz", page);
    json_decref(page);
  }
  OledService* s = g_OledService;
  uint64_t now = 1000;
  const char* id = json_string_value(json_object_get(page, "id"));
  OledService_OnRotary(+1);
  for (int round = 0; round < 2; round++) {
    if (id) OledNav_Push(&s->nav, id);
    for (int steps : {+1, +4, -1, +4, -4}) {
      OledService_OnRotary(steps);
      s->activity = 1;
      OledService_RenderTick(d, now += 250);
    }
    OledService_OnButtonDown(now);
    OledService_RenderTick(d, now += 10);
    OledService_OnButtonUp(now += 10);
    OledService_RenderTick(d, now += 250);
  }
  OledService_UnregisterBundle("fuzz");
  OledService_RenderTick(d, now += 250);
  return 0;
}
