// The setup code on a frame of the panel simulator ("frame" on its control
// socket), read back by drawing: the overlay shows "SETUP CODE" and the code's
// two halves around its middle '-' in the 16-pixel font; each symbol is found
// by drawing the candidates where the frame shows one, and the whole frame is
// then compared with the overlay drawn for the code read.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/DisplayFonts.h"

namespace paneltest {

constexpr int kWidth = 128, kHeight = 64;
using Bitmap = std::vector<uint8_t>;  // kWidth * kHeight, 1 lit

// The panel's "ok <hex>" answer (rows of 16 bytes, leftmost pixel in bit 7).
inline bool FromFrame(const std::string& answer, Bitmap* out) {
  if (answer.size() != 3 + kWidth * kHeight / 4 || answer.compare(0, 3, "ok ") != 0) return false;
  out->assign(kWidth * kHeight, 0);
  for (int i = 0; i < kWidth * kHeight / 8; i++) {
    unsigned byte = 0;
    if (sscanf(answer.c_str() + 3 + 2 * i, "%2x", &byte) != 1) return false;
    for (int b = 0; b < 8; b++) (*out)[i * 8 + b] = (byte >> (7 - b)) & 1;
  }
  return true;
}

// What draw puts into a cleared frame buffer.
inline Bitmap Draw(const std::function<void(Display*)>& draw) {
  Display* d = nullptr;
  Bitmap out(kWidth * kHeight, 0);
  if (Display_Initialize(kWidth, kHeight, nullptr, nullptr, &d) != 0) return out;
  Display_Clear(d);
  draw(d);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) out[y * kWidth + x] = (d->buffer[x + kWidth * (y / 8)] >> (y % 8)) & 1;
  Display_Dispose(d);
  return out;
}

inline int Width(const std::string& text, const uint8_t* font) {
  int width = 0;
  Draw([&](Display* d) { width = Display_GetStringWidth(d, text.c_str(), font); });
  return width;
}

// The overlay of a code of four groups of four, its halves at rows 21 and 41.
inline Bitmap CodeOverlay(const std::string& code) {
  return Draw([&](Display* d) {
    Display_DrawString(d, 64, 5, "SETUP CODE", Monospaced_plain_8, 2, 0);
    Display_DrawString(d, 64, 21, code.substr(0, 9).c_str(), ArialMT_Plain_16, 2, 0);
    Display_DrawString(d, 64, 41, code.substr(10).c_str(), ArialMT_Plain_16, 2, 0);
  });
}

// Pixels of the band rows y.. in columns [from, to) equal.
inline bool Same(const Bitmap& a, const Bitmap& b, int y, int from, int to) {
  int height = ArialMT_Plain_16[1];
  for (int row = y; row < y + height && row < kHeight; row++)
    for (int x = from < 0 ? 0 : from; x < to && x < kWidth; x++)
      if (a[row * kWidth + x] != b[row * kWidth + x]) return false;
  return true;
}

// Depth first over the symbols of one half ("XXXX-XXXX") drawn from column x0.
inline bool ReadHalfFrom(const Bitmap& frame, int y, int x0, std::string* half) {
  if (half->size() == 9) return x0 == 64 - Width(*half, ArialMT_Plain_16) / 2;
  std::string candidates = half->size() == 4 ? "-" : OWNERTRUST_PASSCODE_ALPHABET;
  int pen = x0 + Width(*half, ArialMT_Plain_16);
  for (char c : candidates) {
    std::string next = *half + c;
    Bitmap drawn = Draw([&](Display* d) { Display_DrawString(d, x0, y, next.c_str(), ArialMT_Plain_16, 0, 0); });
    if (!Same(frame, drawn, y, pen, x0 + Width(next, ArialMT_Plain_16))) continue;
    *half = next;
    if (ReadHalfFrom(frame, y, x0, half)) return true;
    half->pop_back();
  }
  return false;
}

inline std::string ReadHalf(const Bitmap& frame, int y) {
  Bitmap blank(kWidth * kHeight, 0);
  for (int x0 = 0; x0 <= 64; x0++) {
    if (!Same(frame, blank, y, 0, x0)) break;
    std::string half;
    if (ReadHalfFrom(frame, y, x0, &half)) return half;
  }
  return "";
}

// The code the frame shows ("XXXX-XXXX-XXXX-XXXX"), or "" for any other frame.
inline std::string ReadSetupCode(const std::string& answer) {
  Bitmap frame;
  if (!FromFrame(answer, &frame)) return "";
  std::string first = ReadHalf(frame, 21), second = ReadHalf(frame, 41);
  if (first.empty() || second.empty()) return "";
  std::string code = first + "-" + second;
  return CodeOverlay(code) == frame ? code : "";
}

}  // namespace paneltest
