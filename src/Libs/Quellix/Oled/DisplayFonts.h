// The panel's two built-in fonts in the display's font format (Display.h); drawn
// by tools/fonts/make_fonts.py from Debian's public-domain fixed font and DejaVu Sans.
#pragma once

#include <cstdint>

extern const uint8_t Monospaced_plain_8[2715];  // max width 5, height 10, codes 32..255
extern const uint8_t ArialMT_Plain_16[5049];    // max width 16, height 19, codes 32..255
