// The display colour of a calendar, derived from its uuid.
#pragma once

// The first four hexadecimal digits modulo 360; -1 when the text is no uuid.
int DeviceCalendarColor_Hue(const char* uuidText);
// '#' and six lower-case hexadecimal digits into out (at least 8 bytes): 0;
// -1 with out empty when the text is no uuid or out is NULL.
int DeviceCalendarColor_FromUUID(const char* uuidText, char* out);
