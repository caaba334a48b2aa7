// Solar: on ticks, the day and night flags at the place and the UTC instants
// of today's and the next sunrise and sunset (-1 on a day without them). The
// day comes from "Time" (or the wall clock); the next and time-to-next values
// are measured against the wall clock. Inputs replace the constants and stay.
// A tick whose time, place or offsets are refused (not finite, latitude beyond
// 90, longitude beyond 180, a date outside the years 1 to 9999) is skipped and
// every output kept.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"
#include "SolarClock.h"
#include "portability.h"

namespace {

struct LogicsSolar {
  void* timeIn;
  void* latitudeIn;
  void* longitudeIn;
  void* nightOffsetIn;
  void* dayOffsetIn;
  double systemTime;
  double todaysSunset;
  double nextSunset;
  double timeToNextSunset;
  double todaysSunrise;
  double nextSunrise;
  double timeToNextSunrise;
  uint8_t isNight;
  uint8_t isDay;
  double latitude;
  double longitude;
  double nightOffset;
  double dayOffset;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsSolar, timeIn)},
    {LOGIC_PORT_DEC, "Latitude", offsetof(LogicsSolar, latitudeIn)},
    {LOGIC_PORT_DEC, "Longitude", offsetof(LogicsSolar, longitudeIn)},
    {LOGIC_PORT_DEC, "IsNightOffset", offsetof(LogicsSolar, nightOffsetIn)},
    {LOGIC_PORT_DEC, "IsDayOffset", offsetof(LogicsSolar, dayOffsetIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "SystemTime", offsetof(LogicsSolar, systemTime)},
    {LOGIC_PORT_DEC, "TodaysSunset", offsetof(LogicsSolar, todaysSunset)},
    {LOGIC_PORT_DEC, "NextSunset", offsetof(LogicsSolar, nextSunset)},
    {LOGIC_PORT_DEC, "TimeToNextSunset", offsetof(LogicsSolar, timeToNextSunset)},
    {LOGIC_PORT_DEC, "TodaysSunrise", offsetof(LogicsSolar, todaysSunrise)},
    {LOGIC_PORT_DEC, "NextSunrise", offsetof(LogicsSolar, nextSunrise)},
    {LOGIC_PORT_DEC, "TimeToNextSunrise", offsetof(LogicsSolar, timeToNextSunrise)},
    {LOGIC_PORT_BOOL, "IsNight", offsetof(LogicsSolar, isNight)},
    {LOGIC_PORT_BOOL, "IsDay", offsetof(LogicsSolar, isDay)},
};

bool s_Splits(double instant) {
  return Clock_PrintDate(instant, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
}

// Sunrise or sunset of the UTC date of midnight m: 0 and *at its instant, or sunTime's code.
int s_Event(double m, double latitude, double longitude, int sunrise, double* at) {
  int y, mo, d, h, mi, s;
  if (Clock_PrintDate(m, &y, &mo, &d, &h, &mi, &s) != 0) return -1;
  const int code = sunTime(y, mo, d, latitude, longitude, sunrise, &h, &mi, &s);
  if (code == 0) *at = m + h * 3600.0 + mi * 60.0 + s;
  return code;
}

void s_Update(double m, double latitude, double longitude, int sunrise, double wall, double* today, double* next,
              double* timeToNext) {
  double at = 0.0;
  const int code = s_Event(m, latitude, longitude, sunrise, &at);
  if (code == 1 || code == 2) {
    *today = *next = *timeToNext = -1.0;
    return;
  }
  if (code != 0) return;
  *today = at;
  if (at >= wall) {
    *next = at;
  } else {
    double tomorrow = 0.0;
    if (s_Event(m + 86400.0, latitude, longitude, sunrise, &tomorrow) != 0) return;
    *next = tomorrow;
  }
  *timeToNext = *next - wall;
}

}  // namespace

static int Logics_Solar_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Solar_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Solar_Work(void* instance, double, int32_t) {
  LogicsSolar* s = static_cast<LogicsSolar*>(instance);
  const double wall = (double)SystemTime();
  const double t = s->timeIn ? LogicPort_Dec(s->timeIn) : wall;
  if (s->latitudeIn) s->latitude = LogicPort_Dec(s->latitudeIn);
  if (s->longitudeIn) s->longitude = LogicPort_Dec(s->longitudeIn);
  if (s->nightOffsetIn) s->nightOffset = LogicPort_Dec(s->nightOffsetIn);
  if (s->dayOffsetIn) s->dayOffset = LogicPort_Dec(s->dayOffsetIn);

  int y, mo, d, h, mi, sec;
  if (!std::isfinite(s->latitude) || !std::isfinite(s->longitude) || std::fabs(s->latitude) > 90.0 ||
      std::fabs(s->longitude) > 180.0 || Clock_PrintDate(t, &y, &mo, &d, &h, &mi, &sec) != 0 ||
      !s_Splits(t + s->nightOffset) || !s_Splits(t + s->dayOffset)) {
    return;
  }
  s->systemTime = wall;
  s->isNight = isNightPeriod(t + s->nightOffset, s->latitude, s->longitude) >= 1;
  s->isDay = isNightPeriod(t + s->dayOffset, s->latitude, s->longitude) < 1;
  const double m = t - (h * 3600.0 + mi * 60.0 + sec);
  s_Update(m, s->latitude, s->longitude, 0, wall, &s->todaysSunset, &s->nextSunset, &s->timeToNextSunset);
  s_Update(m, s->latitude, s->longitude, 1, wall, &s->todaysSunrise, &s->nextSunrise, &s->timeToNextSunrise);
}

static void Logics_Solar_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Solar_Initialize(LogicBlock* block, void** instance) {
  LogicsSolar* s = LogicPort_New<LogicsSolar>();
  if (!s) return -1;
  LogicBlock_GetConstant_WLDEC(block, "Latitude", &s->latitude);
  LogicBlock_GetConstant_WLDEC(block, "Longitude", &s->longitude);
  LogicBlock_GetConstant_WLDEC(block, "IsNightOffset", &s->nightOffset);
  LogicBlock_GetConstant_WLDEC(block, "IsDayOffset", &s->dayOffset);
  block->interval = 1;
  block->GetOutputPtr = Logics_Solar_GetOutputPtr;
  block->GetInputPtr = Logics_Solar_GetInputPtr;
  block->Work = Logics_Solar_Work;
  block->Dispose = Logics_Solar_Dispose;
  *instance = s;
  return 0;
}
