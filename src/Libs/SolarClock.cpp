// Sun events and the UTC calendar split; SolarClock.h gives the contract.
#include "SolarClock.h"

#include <cmath>

namespace {

constexpr double kRad = M_PI / 180.0;
constexpr double kEpoch2000 = 946728000.0;          // 2000-01-01 12:00:00 UTC
constexpr double kConvergence = 0.0016666666666666668;  // hours (6 s)
constexpr int kIterations = 10;
constexpr int64_t kFirstInstant = -62135596800LL;  // 0001-01-01 00:00:00 UTC
constexpr int64_t kLastInstant = 253402300799LL;   // 9999-12-31 23:59:59 UTC

// Days since 1970-01-01 of a proleptic Gregorian date (400-year cycles of 146097 days).
int64_t s_DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void s_CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  *year = (int)(yoe + era * 400 + (m <= 2));
  *month = (int)m;
  *day = (int)(doy - (153 * mp + 2) / 5 + 1);
}

bool s_IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool s_ValidDate(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && s_IsLeap(year) ? 1 : 0);
}

bool s_ValidPlace(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0;
}

double s_Reduce360(double a) {
  a = std::fmod(a, 360.0);
  if (a < 0.0) a += 360.0;
  return a;
}

}  // namespace

int64_t AbsTime(int year, int month, int day, int hour, int minute) {
  return s_DaysFromCivil(year, month, day) * 86400 + (int64_t)hour * 3600 + (int64_t)minute * 60;
}

int Clock_PrintDate(double instant, int* year, int* month, int* day, int* hour, int* minute, int* second) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int result = -1;
  if (std::isfinite(instant)) {
    const double whole = std::floor(instant);
    if (whole >= (double)kFirstInstant && whole <= (double)kLastInstant) {
      const int64_t t = (int64_t)whole;
      int64_t days = t / 86400;
      int64_t rest = t % 86400;
      if (rest < 0) {
        rest += 86400;
        days -= 1;
      }
      s_CivilFromDays(days, &y, &mo, &d);
      h = (int)(rest / 3600);
      mi = (int)(rest % 3600 / 60);
      s = (int)(rest % 60);
      result = 0;
    }
  }
  if (year) *year = y;
  if (month) *month = mo;
  if (day) *day = d;
  if (hour) *hour = h;
  if (minute) *minute = mi;
  if (second) *second = s;
  return result;
}

double CalcTime(double d, double latitude, double longitude, int sunrise, double start) {
  double previous = start;
  double t = start;
  for (int i = 0; i < kIterations; i++) {
    const double L = s_Reduce360(280.46 + 0.9856474 * d);
    const double g = s_Reduce360(357.528 + 0.9856003 * d) * kRad;
    const double lambda = (L + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * kRad;
    const double epsilon = (23.439 - 0.0000004 * d) * kRad;
    const double y = std::tan(epsilon / 2.0) * std::tan(epsilon / 2.0);
    const double alpha =
        (lambda - y * std::sin(2.0 * lambda) + 0.5 * y * y * std::sin(4.0 * lambda)) / kRad;
    const double E = L - alpha;
    const double delta = std::asin(std::sin(epsilon) * std::sin(lambda));
    const double R = 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2.0 * g);
    const double h0 = -(0.2666 / R + 0.5666666666666667) * kRad;
    const double phi = latitude * kRad;
    const double cosH = std::sin(h0) / (std::cos(delta) * std::cos(phi)) - std::tan(delta) * std::tan(phi);
    if (cosH >= 1.0) return 0.0;
    if (cosH <= -1.0) return 180.0;
    const double H = std::acos(cosH) / kRad;
    if (H == 0.0) return 0.0;
    t = sunrise ? 12.0 - (E + longitude + H) / 15.0 : 12.0 - (E + longitude - H) / 15.0;
    d += (t - previous) / 24.0;
    if (std::fabs(t - previous) < kConvergence) return t;
    previous = t;
  }
  return t;
}

int RiseSet(int year, int month, int day, double latitude, double longitude, double* hours, int sunrise,
            double offset) {
  const double start = 12.0 - longitude / 15.0;
  const double d0 = (double)(AbsTime(year, month, day, (int)start, 0) - (int64_t)kEpoch2000) / 86400.0;
  double t = CalcTime(d0, latitude, longitude, sunrise, start);
  if (t == 0.0) return 2;
  if (t == 180.0 || t == -180.0) {
    // No setting on this date: the previous day's event may fall after midnight into it.
    const double before = CalcTime(d0 - 1.0, latitude, longitude, sunrise, start);
    if (before == 0.0) return 2;
    if (before == 180.0 || before == -180.0) return 1;
    if (offset + before < 24.0) return 1;
    *hours = offset + before - 24.0;
    return 0;
  }
  const double x = offset + t;
  if (x > 24.0) {
    const double before = CalcTime(d0 - 1.0, latitude, longitude, sunrise, start);
    if (before == 0.0) return 2;
    if (before == 180.0 || before == -180.0) return 1;
    if (offset + before < 24.0) return sunrise ? 1 : 2;
    t = before;
  } else if (x < 0.0) {
    const double after = CalcTime(d0 + 1.0, latitude, longitude, sunrise, start);
    if (offset + after > 0.0) return sunrise ? 1 : 2;
    t = after;
  }
  double h = offset + t;
  // t lies within a day or two of the date for every accepted place; fmod keeps this bounded anyway.
  h = std::fmod(h, 24.0);
  if (h < 0.0) h += 24.0;
  if (h >= 24.0) h -= 24.0;
  *hours = h;
  return 0;
}

int sunTime(int year, int month, int day, double latitude, double longitude, int sunrise, int* hour, int* minute,
            int* second) {
  int h = 0, mi = 0, s = 0;
  int result = -1;
  if (s_ValidDate(year, month, day) && s_ValidPlace(latitude, longitude)) {
    double hours = 0.0;
    const int code = RiseSet(year, month, day, latitude, longitude, &hours, sunrise, 0.0);
    if (code == 1) {
      result = 2;
    } else if (code == 2) {
      result = 1;
    } else {
      const int seconds = (int)(hours * 3600.0);  // truncated, never rounded
      h = seconds / 3600;
      if (h == 24) h = 0;
      mi = seconds % 3600 / 60;
      s = seconds % 60;
      result = 0;
    }
  }
  if (hour) *hour = h;
  if (minute) *minute = mi;
  if (second) *second = s;
  return result;
}

int isNightPeriod(double instant, double latitude, double longitude) {
  if (!s_ValidPlace(latitude, longitude)) return 0;
  int year, month, day, hour, minute, second;
  if (Clock_PrintDate(instant, &year, &month, &day, &hour, &minute, &second) != 0) return 0;
  const double now = hour + minute / 60.0 + second / 3600.0;
  double r = 0.0, s = 0.0;
  int code = RiseSet(year, month, day, latitude, longitude, &r, 1, 0.0);
  if (code == 1) return 0;
  if (code == 2) return 1;
  code = RiseSet(year, month, day, latitude, longitude, &s, 0, 0.0);
  if (code == 1) return 0;
  if (code == 2) return 1;
  if (r < s) return (now < r || now >= s) ? 1 : 0;
  // The daylight span crosses 00:00 UTC.
  if (s > now) return 0;
  return r > now ? 1 : 0;
}
