#include "wCom/Communication/ComUnit.h"

const char* const ComUnit_PRI[COMUNIT_COUNT] = {"",    "V",  "Ω",  "mA", "A",  "°C", "F",   "%",  "lux",
                                                "W",   "kW", "MW", "Wh", "kWh", "MWh", "Hz", "ppm", "Pa",
                                                "kPa", "ms", "s",  "m",  "h",   "d",   "w",  "M",   "y"};

const char* ComUnit_Text(unsigned index) { return index < COMUNIT_COUNT ? ComUnit_PRI[index] : ""; }
