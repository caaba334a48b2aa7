#include "OptimumStart/OptimumStart_WeatherForecast.h"

#include <cmath>

#include "OptimumStart/OptimumStart_Model.h"
#include "OptimumStart/OptimumStart_Plan.h"
#include "Weather/Weather.h"

int OptimumStart_WeatherForecast(void* location, uint64_t wallSeconds, double* out) {
  if (!out) return -1;
  float value;
  const int rc = Weather_GetValueAt(WEATHER_TEMPERATURE, 0, wallSeconds, &value);
  if (rc < 0) return rc;
  out[0] = value;
  out[1] = Weather_GetValueAt(WEATHER_WIND_SPEED, 0, wallSeconds, &value) >= 0 ? value : std::nan("");
  out[2] = std::nan("");
  float cloud;
  if (location && Weather_GetValueAt(WEATHER_CLOUD_COVER, 0, wallSeconds, &cloud) >= 0) {
    const double* where = static_cast<const double*>(location);
    out[2] = OptimumStart_SolarProxy(cloud / 100.0, OptimumStart_SunElevation(where[0], where[1], wallSeconds));
  }
  return rc;
}
