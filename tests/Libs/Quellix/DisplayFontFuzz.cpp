// Font bytes through the check and, when accepted, drawing and measuring.
#include <cstdint>
#include <cstring>

#include "Quellix/Oled/Display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Display* d = nullptr;
  if (!d && Display_Initialize(128, 64, nullptr, nullptr, &d) != 0) return 0;
  if (Display_FontCheck(data, size) != 0) return 0;
  uint8_t* font = new uint8_t[size];  // exact length, so the sanitizer sees any overread
  memcpy(font, data, size);
  char text[256];
  for (int i = 0; i < 255; i++) text[i] = (char)(i + 1);
  text[255] = 0;
  Display_DrawString(d, -7, -9, text, font, 3, 2);
  Display_DrawString(d, 100, 50, "Ab\n\xC3\xA9", font, 1, 0);
  Display_DrawStringMaxWidth(d, 0, 0, 60, text, font, 0, 0);
  Display_GetStringWidth(d, text, font);
  delete[] font;
  return 0;
}
