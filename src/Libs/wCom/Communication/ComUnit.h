// The unit texts of points and peripheral settings, by index 0..26.
#pragma once

#define COMUNIT_COUNT 27

extern const char* const ComUnit_PRI[COMUNIT_COUNT];

// The text of a unit index; "" above 26.
const char* ComUnit_Text(unsigned index);
