// Sunrise and sunset for a place, night or day at an instant, and the split
// of an instant into its UTC date. A low-precision solar position (mean
// longitude and anomaly, ecliptic longitude, obliquity, a right-ascension
// series, distance) is iterated on the event time against a horizon lowered by
// refraction and the sun's semi-diameter. Angles are degrees (north and east
// positive), event times hours of UTC, instants seconds since 1970 UTC.
//
// Accepted inputs: latitude within ±90, longitude within ±180, finite values,
// dates and instants of the years 1 to 9999. Anything else is refused, so no
// value is ever cast to an integer out of range.
#pragma once

#include <cstdint>

// Sunrise (sunrise non-zero) or sunset (0) of that UTC date. 0 with the time
// of day (hour 0 to 23, truncated to whole seconds); 1 no event, the sun stays
// below the horizon (polar night); 2 the sun stays above it (polar day) - 1
// and 2 also report an event that falls on the neighbouring UTC date; -1
// refused input. The three outputs are 0 unless the result is 0.
int sunTime(int year, int month, int day, double latitude, double longitude, int sunrise, int* hour, int* minute,
            int* second);

// 1 when the instant lies between sunset and sunrise at the place, 0 in
// daytime or for refused input.
int isNightPeriod(double instant, double latitude, double longitude);

// The UTC date and time of the instant (proleptic Gregorian calendar; the
// fraction of a second is dropped toward the past). 0; -1 the instant is not
// finite or outside the years 1 to 9999 (all outputs 0).
int Clock_PrintDate(double instant, int* year, int* month, int* day, int* hour, int* minute, int* second);

// The event time in hours of UTC plus offset on that date: 0 with hours in
// [0, 24); 2 the sun stays below the horizon; 1 it stays above; 1 or 2 also
// when the event falls on a neighbouring date. Inputs as sunTime, unchecked.
int RiseSet(int year, int month, int day, double latitude, double longitude, double* hours, int sunrise,
            double offset);

// The iterated event time in UTC hours from day number d (days since
// 2000-01-01 12:00 UTC) and a first guess: 0 when the sun does not reach the
// horizon, 180 when it does not go below it.
double CalcTime(double d, double latitude, double longitude, int sunrise, double start);

// Seconds since 1970 of that UTC date and time (seconds 0).
int64_t AbsTime(int year, int month, int day, int hour, int minute);
