// Civil dates and local time: day numbers against python's date.toordinal(),
// offsets, wall-time resolution and local parts against python's zoneinfo
// (fold 0) under TZ set in the test process.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "DeviceCalendar/DeviceCalendarRRule.h"
#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

std::string Reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/DeviceCalendar/civil_reference.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult r = ovextest::RunProcess(argv);
  EXPECT_EQ(r.status, 0) << "civil_reference.py could not run";
  return r.out;
}

int64_t Utc(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi) {
  return DeviceCalendarRRule_UtcInstant(y, m - 1, d, h, mi, 0);
}

}  // namespace

TEST(DeviceCalendarCivil, DayNumbersMatchPythonOrdinalsForYears1To9999) {
  std::istringstream in(Reference({"days"}));
  int64_t y, m, expected;
  int lines = 0;
  while (in >> y >> m >> expected) {
    ASSERT_EQ(DeviceCalendarRRule_DaysFromCivil(y, m, 1), expected) << y << "-" << m;
    lines++;
  }
  EXPECT_EQ(lines, 9999 * 12);
  // Every day in between: consecutive day numbers give consecutive dates.
  int64_t py = 1, pm = 1, pd = 1;
  for (int64_t z = DeviceCalendarRRule_DaysFromCivil(1, 1, 1) + 1; z <= DeviceCalendarRRule_DaysFromCivil(9999, 12, 31);
       z++) {
    int64_t cy, cm, cd;
    DeviceCalendarRRule_CivilFromDays(z, &cy, &cm, &cd);
    const bool nextDay = cy == py && cm == pm && cd == pd + 1;
    const bool nextMonth = cy == py && cm == pm + 1 && cd == 1 && pd == DeviceCalendarRRule_MonthLength(py, pm - 1);
    const bool nextYear = cy == py + 1 && cm == 1 && cd == 1 && pm == 12 && pd == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << z;
    ASSERT_EQ(DeviceCalendarRRule_DaysFromCivil(cy, cm, cd), z);
    py = cy, pm = cm, pd = cd;
  }
}

TEST(DeviceCalendarCivil, RoundTripsBeyondYears1To9999) {
  for (int64_t z = -400000000; z <= 400000000; z += 7919) {
    int64_t y, m, d;
    DeviceCalendarRRule_CivilFromDays(z, &y, &m, &d);
    ASSERT_EQ(DeviceCalendarRRule_DaysFromCivil(y, m, d), z);
    ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
  }
  EXPECT_EQ(DeviceCalendarRRule_DaysFromCivil(0, 3, 1), -719468);
  EXPECT_EQ(DeviceCalendarRRule_DaysFromCivil(-1, 12, 31), DeviceCalendarRRule_DaysFromCivil(0, 1, 1) - 1);
}

TEST(DeviceCalendarCivil, FieldsRollOver) {
  struct Case {
    int64_t y, m, d, h, mi, s;
    int64_t ey, em, ed, eh;
  } cases[] = {
      {2023, 12, 1, 0, 0, 0, 2024, 0, 1, 0},   // month index 12 is January of the next year
      {2024, -1, 1, 0, 0, 0, 2023, 11, 1, 0},  // -1 is December of the year before
      {2024, 2, 0, 0, 0, 0, 2024, 1, 29, 0},   // day 0 of March is the last day of February
      {2023, 2, 0, 0, 0, 0, 2023, 1, 28, 0},
      {2024, 0, 31, 25, 0, 0, 2024, 1, 1, 1},  // hour 25 is 1 o'clock of the next day
      {2024, 1, 30, 0, 0, 0, 2024, 2, 1, 0},   // 30 February is 1 March
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceCalendarRRule_UtcInstant(c.y, c.m, c.d, c.h, c.mi, c.s),
              DeviceCalendarRRule_UtcInstant(c.ey, c.em, c.ed, c.eh, 0, 0))
        << c.y << " " << c.m << " " << c.d << " " << c.h;
  EXPECT_EQ(DeviceCalendarRRule_MonthLength(2024, 1), 29);
  EXPECT_EQ(DeviceCalendarRRule_MonthLength(2100, 1), 28);
  EXPECT_EQ(DeviceCalendarRRule_MonthLength(1999, 13), 29);
}

TEST(DeviceCalendarCivil, LocalPartsAroundTheEpochInUtc) {
  ovextest::ScopedTimeZone tz("UTC0");
  DeviceCalendarRRule_Parts p;
  DeviceCalendarRRule_LocalParts(-1, &p);
  EXPECT_EQ(p.year, 1969);
  EXPECT_EQ(p.month, 11);
  EXPECT_EQ(p.day, 31);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.minute, 59);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.weekday, 3);
  DeviceCalendarRRule_LocalParts(0, &p);
  EXPECT_EQ(p.weekday, 4);
  EXPECT_EQ(p.year, 1970);
}

// The offset comes from the C library only inside the signed 32-bit range of
// seconds, so an instant after 2038-01-19 gets 0 on every platform.
TEST(DeviceCalendarCivil, OffsetIsZeroOutsideThe32BitRange) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  EXPECT_EQ(DeviceCalendarRRule_LocalOffset(Utc(2024, 7, 1, 12, 0)), 7200000);
  EXPECT_EQ(DeviceCalendarRRule_LocalOffset(Utc(2040, 7, 1, 12, 0)), 0);
  EXPECT_EQ(DeviceCalendarRRule_LocalOffset(Utc(1900, 7, 1, 12, 0)), 0);
  EXPECT_EQ(DeviceCalendarRRule_LocalOffset((int64_t)INT32_MAX * 1000), 3600000);
  EXPECT_EQ(DeviceCalendarRRule_LocalOffset(((int64_t)INT32_MAX + 1) * 1000), 0);
  EXPECT_EQ(DeviceCalendarRRule_LocalInstant(2040, 6, 1, 12, 0, 0), Utc(2040, 7, 1, 12, 0));
}

class DeviceCalendarCivilZone : public ::testing::TestWithParam<const char*> {};

// Every 15 minutes through each 2024 change: offset and local parts of each
// instant, and the instant of each wall time (an overlap gives its first
// instant, a gap is shifted forward), against zoneinfo with fold 0.
TEST_P(DeviceCalendarCivilZone, MatchesZoneinfoThroughThe2024Changes) {
  const std::string out = Reference({"zone", GetParam()});
  ovextest::ScopedTimeZone tz(GetParam());
  std::istringstream in(out);
  std::string kind;
  int instants = 0, walls = 0;
  while (in >> kind) {
    if (kind == "I") {
      int64_t t, off, y, mo, d, h, mi, s, wd;
      in >> t >> off >> y >> mo >> d >> h >> mi >> s >> wd;
      EXPECT_EQ(DeviceCalendarRRule_LocalOffset(t * 1000 + 999), off * 1000) << t;
      DeviceCalendarRRule_Parts p;
      DeviceCalendarRRule_LocalParts(t * 1000 + 999, &p);
      EXPECT_TRUE(p.year == y && p.month == mo - 1 && p.day == d && p.hour == h && p.minute == mi && p.second == s &&
                  p.weekday == wd)
          << t << ": " << p.year << "-" << p.month + 1 << "-" << p.day << " " << p.hour << ":" << p.minute;
      instants++;
    } else {
      int64_t y, mo, d, h, mi, t;
      in >> y >> mo >> d >> h >> mi >> t;
      EXPECT_EQ(DeviceCalendarRRule_LocalInstant(y, mo - 1, d, h, mi, 0), t * 1000)
          << y << "-" << mo << "-" << d << " " << h << ":" << mi;
      walls++;
    }
  }
  EXPECT_GT(instants, 1000);
  EXPECT_GT(walls, 700);
}

INSTANTIATE_TEST_SUITE_P(Zones, DeviceCalendarCivilZone,
                         ::testing::Values("Europe/Stockholm", "America/New_York", "Australia/Lord_Howe"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

// A TZID equal to the region resolves like local wall time: an overlap gives
// its earlier instant, a gap moves forward, on both sides of UTC.
TEST(DeviceCalendarCivil, ZonedInstantFollowsTheWallTimeRule) {
  struct Case {
    const char* tz;
    int64_t y, m, d, h, mi;
    int64_t utcH, utcD, utcMi;
  } cases[] = {
      {"Europe/Stockholm", 2024, 10, 27, 2, 30, 0, 27, 30},  // overlap: 02:30 CEST, not CET
      {"Europe/Stockholm", 2024, 3, 31, 2, 30, 1, 31, 30},   // gap: 03:30 CEST
      {"America/New_York", 2024, 3, 10, 2, 30, 7, 10, 30},   // gap: 03:30 EDT, not 01:30 EST
      {"America/New_York", 2024, 11, 3, 1, 30, 5, 3, 30},    // overlap: 01:30 EDT
  };
  for (const Case& c : cases) {
    ovextest::ScopedTimeZone tz(c.tz);
    const int64_t expected = Utc(c.y, c.m, c.utcD, c.utcH, c.utcMi);
    EXPECT_EQ(DeviceCalendarRRule_ZonedInstant(c.y, c.m - 1, c.d, c.h, c.mi, 0), expected) << c.tz << " " << c.h;
    EXPECT_EQ(DeviceCalendarRRule_LocalInstant(c.y, c.m - 1, c.d, c.h, c.mi, 0), expected) << c.tz << " " << c.h;
  }
}
