// Sun events against python3-ephem (observer pressure 0, horizon -0:34, the
// sun's upper limb: the same lowered horizon as ours) and the calendar split
// against python3's datetime, over negative instants and leap days.
#include "SolarClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"

namespace {

std::vector<std::string> Python(const std::string& program) {
  ovextest::ProcessResult result = ovextest::RunProcess({"/usr/bin/python3", "-c", program}, true);
  EXPECT_EQ(result.status, 0) << result.out;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Event {
  int code, hour, minute, second;
};

Event Sun(int y, int m, int d, double lat, double lon, int sunrise) {
  Event e{};
  e.code = sunTime(y, m, d, lat, lon, sunrise, &e.hour, &e.minute, &e.second);
  return e;
}

int Seconds(const Event& e) { return e.hour * 3600 + e.minute * 60 + e.second; }

TEST(SolarClockTest, SunTimesOfTheKnownPlaces) {
  struct Row {
    int y, m, d;
    double lat, lon;
    int sunrise, code, near;  // near: expected seconds of the day (±90 s)
  };
  const Row rows[] = {
      {2024, 3, 20, 0, 0, 1, 0, 6 * 3600 + 4 * 60},      {2024, 3, 20, 0, 0, 0, 0, 18 * 3600 + 10 * 60},
      {2024, 6, 21, 59.3, 18.07, 1, 0, 1 * 3600 + 31 * 60}, {2024, 6, 21, 59.3, 18.07, 0, 0, 20 * 3600 + 8 * 60},
      {2024, 3, 20, 0, 170, 1, 0, 18 * 3600 + 44 * 60},  // the next day's sunrise falls on this UTC date
      {2024, 12, 21, 78, 15, 1, 1, 0},                   {2024, 12, 21, 78, 15, 0, 1, 0},
      {2024, 6, 21, 78, 15, 1, 2, 0},                    {2024, 6, 21, 78, 15, 0, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.lat) + "/" + std::to_string(r.lon) + " " + std::to_string(r.m) + "-" +
                 std::to_string(r.d) + " sunrise " + std::to_string(r.sunrise));
    const Event e = Sun(r.y, r.m, r.d, r.lat, r.lon, r.sunrise);
    EXPECT_EQ(e.code, r.code);
    if (r.code == 0) {
      EXPECT_NEAR(Seconds(e), r.near, 90);
    } else {
      EXPECT_EQ(Seconds(e), 0);
    }
  }
}

// Within a minute of ephem wherever both give an event on the date. At 69.6
// and -70 the days next to polar day and night may differ in code only.
TEST(SolarClockTest, SunTimesMatchEphemThroughAYear) {
  const std::vector<std::string> lines = Python(R"(
import ephem, datetime
o = ephem.Observer(); o.pressure = 0; o.horizon = '-0:34'
sun = ephem.Sun()
for lat, lon in [(0,0),(48.2,16.4),(59.3,18.07),(-33.9,151.2),(40.7,-74.0),(35,170),(-45,-170),(69.6,18.9),(-70,0)]:
    o.lat = str(lat); o.lon = str(lon)
    for k in range(0, 366, 5):
        d = datetime.datetime(2024,1,1) + datetime.timedelta(days=k)
        for sel in (1, 0):
            o.date = ephem.Date(d)
            try:
                e = (o.next_rising if sel else o.next_setting)(sun).datetime()
            except (ephem.AlwaysUpError, ephem.NeverUpError):
                continue
            if e.date() == d.date():
                print(lat, lon, d.year, d.month, d.day, sel, round((e - d).total_seconds()))
)");
  ASSERT_GT(lines.size(), 1000u);
  int compared = 0;
  for (const std::string& line : lines) {
    double lat, lon;
    int y, m, d, sel, seconds;
    ASSERT_EQ(sscanf(line.c_str(), "%lf %lf %d %d %d %d %d", &lat, &lon, &y, &m, &d, &sel, &seconds), 7) << line;
    const Event e = Sun(y, m, d, lat, lon, sel);
    if (e.code != 0) {
      EXPECT_GE(std::fabs(lat), 65.0) << line << ": code " << e.code;
      continue;
    }
    int diff = Seconds(e) - seconds;
    if (diff > 43200) diff -= 86400;
    if (diff < -43200) diff += 86400;
    EXPECT_LE(std::abs(diff), 60) << line << ": ours " << Seconds(e);
    compared++;
  }
  EXPECT_GT(compared, 1000);
}

TEST(SolarClockTest, NightPeriod) {
  const double equinox = (double)AbsTime(2024, 3, 20, 0, 0);
  EXPECT_EQ(isNightPeriod(equinox + 12 * 3600, 0, 0), 0);
  EXPECT_EQ(isNightPeriod(equinox, 0, 0), 1);
  EXPECT_EQ(isNightPeriod(equinox + 5 * 3600, 0, 0), 1);
  EXPECT_EQ(isNightPeriod(equinox + 7 * 3600, 0, 0), 0);
  EXPECT_EQ(isNightPeriod(equinox + 19 * 3600, 0, 0), 1);
  // Daylight crossing 00:00 UTC: at 170 east the sun rises near 18:44 and sets near 06:50 UTC.
  EXPECT_EQ(isNightPeriod(equinox + 0 * 3600, 0, 170), 0);
  EXPECT_EQ(isNightPeriod(equinox + 12 * 3600, 0, 170), 1);
  EXPECT_EQ(isNightPeriod(equinox + 20 * 3600, 0, 170), 0);
  const double midwinter = (double)AbsTime(2024, 12, 21, 0, 0);
  const double midsummer = (double)AbsTime(2024, 6, 21, 0, 0);
  for (int h = 0; h < 24; h += 3) {
    EXPECT_EQ(isNightPeriod(midwinter + h * 3600, 78, 15), 1) << h;
    EXPECT_EQ(isNightPeriod(midsummer + h * 3600, 78, 15), 0) << h;
  }
}

TEST(SolarClockTest, PrintDateMatchesPythonDatetime) {
  const std::vector<double> instants = {0,           -1,          -0.5,         86399.999,    951782400,
                                        951868799,   -2208988800, -2203891200,  -62135596800, 253402300799,
                                        4107542400,  68256000,    -2145916801,  1709294405.042, 4294967296,
                                        -4294967296, 1e10,        -1e10,        1078012800,   13569465600};
  std::string list;
  for (double t : instants) {
    char text[40];
    snprintf(text, sizeof text, "%.17g,", t);
    list += text;
  }
  const std::vector<std::string> lines = Python("import datetime, math\nfor t in [" + list + R"(]:
    d = datetime.datetime(1970,1,1) + datetime.timedelta(seconds=math.floor(t))
    print(d.year, d.month, d.day, d.hour, d.minute, d.second)
)");
  ASSERT_EQ(lines.size(), instants.size());
  for (size_t i = 0; i < instants.size(); i++) {
    int y, mo, d, h, mi, s;
    ASSERT_EQ(Clock_PrintDate(instants[i], &y, &mo, &d, &h, &mi, &s), 0) << instants[i];
    char text[64];
    snprintf(text, sizeof text, "%d %d %d %d %d %d", y, mo, d, h, mi, s);
    EXPECT_EQ(lines[i], text) << std::to_string(instants[i]);
    if (h == 0 && mi == 0 && s == 0) {
      EXPECT_EQ((double)AbsTime(y, mo, d, 0, 0), std::floor(instants[i]));
    }
  }
}

// Out-of-range and non-finite inputs are refused before any integer cast; a
// longitude of 1e20 used to make the "add 24 until in range" step endless.
TEST(SolarClockTest, RefusesInputsOutOfRange) {
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e20, -1e20};
  for (double v : bad) {
    EXPECT_EQ(Sun(2024, 3, 20, v, 0, 1).code, -1);
    EXPECT_EQ(Sun(2024, 3, 20, 0, v, 0).code, -1);
    EXPECT_EQ(isNightPeriod(v, 0, 0), 0);
    EXPECT_EQ(isNightPeriod(0, v, 0), 0);
    EXPECT_EQ(isNightPeriod(0, 0, v), 0);
    int y = 7, mo = 7, d = 7, h = 7, mi = 7, s = 7;
    EXPECT_EQ(Clock_PrintDate(v, &y, &mo, &d, &h, &mi, &s), -1);
    EXPECT_EQ(y + mo + d + h + mi + s, 0);
  }
  EXPECT_EQ(Sun(2024, 3, 20, 90.5, 0, 1).code, -1);
  EXPECT_EQ(Sun(2024, 3, 20, 0, -180.5, 1).code, -1);
  EXPECT_NE(Sun(2024, 3, 20, 90, 180, 1).code, -1);
  EXPECT_EQ(Sun(0, 1, 1, 0, 0, 1).code, -1);
  EXPECT_EQ(Sun(10000, 1, 1, 0, 0, 1).code, -1);
  EXPECT_EQ(Sun(2023, 2, 29, 0, 0, 1).code, -1);
  EXPECT_EQ(Sun(2024, 2, 29, 0, 0, 1).code, 0);
  EXPECT_EQ(Sun(2024, 13, 1, 0, 0, 1).code, -1);
  EXPECT_EQ(Clock_PrintDate(-62135596801.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Clock_PrintDate(253402300800.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  const Event e = Sun(2024, 3, 20, 0, 0, 1);
  EXPECT_EQ(Sun(2024, 3, 20, 0, 0, 1).code, e.code);
}

}  // namespace
