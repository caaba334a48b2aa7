// Calendar colours: a hue from the uuid at chroma 149 (HSV sectors of 60 degrees).
#include "DeviceCalendar/DeviceCalendarColor.h"

#include <cstdio>

#include "uuid.h"

static int s_Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;  // uuid_Validate admits only hexadecimal digits here
}

int DeviceCalendarColor_Hue(const char* uuidText) {
  if (!uuid_Validate(uuidText)) return -1;
  int value = 0;
  for (int i = 0; i < 4; i++) value = value * 16 + s_Hex(uuidText[i]);
  return value % 360;
}

int DeviceCalendarColor_FromUUID(const char* uuidText, char* out) {
  if (!out) return -1;
  out[0] = '\0';
  const int hue = DeviceCalendarColor_Hue(uuidText);
  if (hue < 0) return -1;
  const int c = 149;
  int m = hue % 120 - 60;
  if (m < 0) m = -m;
  const int x = (60 - m) * c / 60;
  static constexpr int kSectors[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  // Per sector: which of (chroma, x, 0) each of red, green, blue takes.
  const int values[3] = {c, x, 0};
  const int* s = kSectors[hue / 60];
  snprintf(out, 8, "#%02x%02x%02x", (unsigned)values[s[0]], (unsigned)values[s[1]], (unsigned)values[s[2]]);
  return 0;
}
