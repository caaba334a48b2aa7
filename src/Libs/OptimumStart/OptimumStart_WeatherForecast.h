// The forecast callback of the optimum start planner, read from the weather
// store: kept apart so that the planner needs no HTTP client.
#pragma once

#include <cstdint>

// location: two doubles, latitude and longitude, or NULL. out[3]: outdoor
// temperature, wind speed, solar proxy (NaN where none). The answer of the
// store's temperature query: 0 fresh, 1 not fresh, negative none (out untouched).
int OptimumStart_WeatherForecast(void* location, uint64_t wallSeconds, double* out);
