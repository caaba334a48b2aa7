// Date-time records, my_strftime/my_strptime/my_timegm and the text helpers,
// checked against glibc's strftime and timegm where they overlap.
#include "DateTimeMS.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "wString.h"

namespace {

constexpr const char* kCET = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";

using ScopedTZ = ovextest::ScopedTimeZone;

int s_Ready = 0;
int ReadyFlag(void) { return s_Ready; }

// Local time in force under the CET rule for every test of this fixture.
class DateTimeMSLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Ready = 1;
    DateTimeMS_SetTimeZoneReadyFunc(ReadyFlag);
  }
  void TearDown() override { DateTimeMS_SetTimeZoneReadyFunc(nullptr); }
  ScopedTZ tz_{kCET};
};

uint64_t UtcMs(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return (uint64_t)timegm(&tm) * 1000;
}

DateTimeMS LocalAt(const char* text) {
  DateTimeMS dt;
  EXPECT_EQ(DateTimeMS_Parse(&dt, text, 0), 0) << text;
  EXPECT_EQ(DateTimeMS_SetEpoch(&dt, dt.epoch), 0);
  return dt;
}

}  // namespace

TEST(DateTimeMSTimeZone, RefusesLocalTimeUntilTheZoneIsInForce) {
  ScopedTZ tz(kCET);
  DateTimeMS_SetTimeZoneReadyFunc(nullptr);
  EXPECT_EQ(DateTimeMS_IsTimeZoneReady(), 0);

  DateTimeMS dt, before;
  memset(&dt, 0x5a, sizeof(dt));
  before = dt;
  EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 1709294405042ULL), -1);
  DateTimeMS_Now(&dt);
  EXPECT_EQ(DateTimeMS_AddSeconds(&dt, 1), -1);
  EXPECT_EQ(memcmp(&dt, &before, sizeof(dt)), 0) << "a refused call changed the record";
  EXPECT_EQ(DateTimeMS_New(&dt, 2024, 3, 1, 12, 0, 0, 1), -1);
  EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "2024-03-01", 0, "%Y-%m-%d"), -2);

  char buffer[32];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_NE(DateTimeMS_FormatLocalDateTime(1709294405042ULL, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");

  // A seam that answers "not yet" refuses too; Parse never asks it.
  s_Ready = 0;
  DateTimeMS_SetTimeZoneReadyFunc(ReadyFlag);
  EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 0), -1);
  EXPECT_EQ(DateTimeMS_Parse(&dt, "2024-03-01 13:00:05", 0), 0);
  EXPECT_EQ(dt.epoch, 1709294405000ULL);
  EXPECT_STREQ(dt.utc.text, "2024-03-01 12:00:05");

  s_Ready = 1;
  EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 0), 0);
  DateTimeMS_SetTimeZoneReadyFunc(nullptr);
}

TEST_F(DateTimeMSLocal, SetEpochFillsBothHalves) {
  DateTimeMS dt;
  ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1709294405042ULL), 0);
  EXPECT_EQ(dt.epoch, 1709294405042ULL);
  EXPECT_STREQ(dt.utc.text, "2024-03-01 12:00:05.042");
  EXPECT_STREQ(dt.utc.date, "2024-03-01");
  EXPECT_STREQ(dt.utc.time, "12:00:05");
  EXPECT_STREQ(dt.local.text, "2024-03-01 13:00:05.042");
  EXPECT_STREQ(dt.local.date, "2024-03-01");
  EXPECT_STREQ(dt.local.time, "13:00:05");
  EXPECT_EQ(dt.local.tm.tm_hour, 13);

  // Beyond 2038 (2100 is no leap year: Feb 29 carries into March 1).
  ASSERT_EQ(DateTimeMS_New(&dt, 2100, 2, 29, 0, 0, 0, 1), 0);
  EXPECT_EQ(dt.epoch, 4107542400000ULL);
  EXPECT_STREQ(dt.utc.text, "2100-03-01 00:00:00.000");
  EXPECT_STREQ(dt.local.text, "2100-03-01 01:00:00.000");

  // Non-positive conversions clamp to the epoch start, UTC and local alike.
  ASSERT_EQ(DateTimeMS_New(&dt, 1969, 12, 31, 0, 0, 0, 1), 0);
  EXPECT_EQ(dt.epoch, 0u);
  ASSERT_EQ(DateTimeMS_New(&dt, 1970, 1, 1, 0, 30, 0, 0), 0);
  EXPECT_EQ(dt.epoch, 0u);
  dt.epoch = 5000;
  EXPECT_EQ(DateTimeMS_AddSeconds(&dt, -10), 0);
  EXPECT_EQ(dt.epoch, 0u);
}

TEST_F(DateTimeMSLocal, SetReplacesOnlyGivenFields) {
  DateTimeMS dt = LocalAt("2024-03-01 13:00:05");
  ASSERT_EQ(DateTimeMS_Set(&dt, -1, -1, 32, 8, -1, 0, 0), 0);  // day 32 carries into April
  EXPECT_STREQ(dt.local.text, "2024-04-01 08:00:00.000");
  ASSERT_EQ(DateTimeMS_Set(&dt, 2025, -1, -1, -1, 59, -1, 1), 0);  // UTC half: 06:00Z in CEST
  EXPECT_STREQ(dt.utc.text, "2025-04-01 06:59:00.000");
  EXPECT_EQ(DateTimeMS_AddMinutes(&dt, 61), 0);
  EXPECT_STREQ(dt.utc.time, "08:00:00");
  EXPECT_EQ(DateTimeMS_AddHours(&dt, -8), 0);
  EXPECT_STREQ(dt.utc.text, "2025-04-01 00:00:00.000");
}

TEST_F(DateTimeMSLocal, AddDaysAndMonthsKeepTheLocalTimeOfDay) {
  struct Case {
    const char* start;
    bool months;
    int n;
    const char* local;
    int64_t hours;  // expected epoch difference; 0: not checked
  };
  const Case cases[] = {
      {"2024-03-30 12:00:00", false, 1, "2024-03-31 12:00:00.000", 23},   // spring change
      {"2024-10-26 12:00:00", false, 1, "2024-10-27 12:00:00.000", 25},   // autumn change
      {"2024-03-31 12:00:00", false, -1, "2024-03-30 12:00:00.000", -23},
      {"2024-03-05 06:30:00", false, -10, "2024-02-24 06:30:00.000", -240},
      {"2024-12-31 23:00:00", false, 1, "2025-01-01 23:00:00.000", 24},
      {"2024-01-15 10:00:00", true, 1, "2024-02-15 10:00:00.000", 0},
      {"2024-01-31 10:00:00", true, 1, "2024-03-02 10:00:00.000", 0},  // no February 31st
      {"2024-03-15 10:00:00", true, -3, "2023-12-15 10:00:00.000", 0},
      {"2024-11-30 10:00:00", true, 2, "2025-01-30 10:00:00.000", 0},
  };
  for (const Case& c : cases) {
    DateTimeMS dt = LocalAt(c.start);
    const DateTimeMS start = dt;
    ASSERT_EQ(c.months ? DateTimeMS_AddMonths(&dt, c.n) : DateTimeMS_AddDays(&dt, c.n), 0) << c.start;
    EXPECT_STREQ(dt.local.text, c.local) << c.start << " + " << c.n;
    if (c.hours) {
      EXPECT_EQ(DateTimeMS_Diff(&start, &dt), c.hours * 3600000) << c.start;
    }
  }
}

// Counts near the int limits: no field overflows (UBSan would abort), a result
// before 1970 is clamped to 0 and a far-future one keeps the local time of day.
TEST_F(DateTimeMSLocal, AddDaysAndMonthsOfExtremeCountsDoNotOverflow) {
  struct Case {
    bool months;
    int n;
  };
  const Case cases[] = {{false, INT_MAX}, {false, INT_MIN}, {true, INT_MAX}, {true, INT_MIN},
                        {false, INT_MAX - 1}, {true, INT_MIN + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.months ? "months " : "days ") << c.n);
    DateTimeMS dt = LocalAt("2024-03-31 13:00:05");
    const uint64_t start = dt.epoch;
    ASSERT_EQ(c.months ? DateTimeMS_AddMonths(&dt, c.n) : DateTimeMS_AddDays(&dt, c.n), 0);
    if (c.n < 0) {
      EXPECT_EQ(dt.epoch, 0u);
    } else {
      EXPECT_GT(dt.epoch, start);
      EXPECT_EQ(dt.local.tm.tm_hour * 3600 + dt.local.tm.tm_min * 60 + dt.local.tm.tm_sec, 13 * 3600 + 5);
    }
  }
}

TEST_F(DateTimeMSLocal, ParseByLength) {
  struct Case {
    const char* text;
    int utc;
    int result;
    uint64_t epoch;
    const char* otherText;  // the other half's text
  };
  const Case cases[] = {
      {"2024-03-01 13:00:05", 0, 0, UtcMs(2024, 3, 1, 12, 0, 5), "2024-03-01 12:00:05"},
      {"2024-07-01 12:30", 0, 0, UtcMs(2024, 7, 1, 10, 30, 0), "2024-07-01 10:30:00"},
      {"2024-03-01", 0, 0, UtcMs(2024, 2, 29, 23, 0, 0), "2024-02-29 23:00:00"},
      {"12:30:00", 0, 0, UtcMs(1970, 1, 1, 11, 30, 0), "1970-01-01 11:30:00"},
      {"2024-03-01 12:00:05", 1, 0, UtcMs(2024, 3, 1, 12, 0, 5), "2024-03-01 13:00:05"},
      {"2024-02-30 00:00:00", 1, 0, UtcMs(2024, 3, 1, 0, 0, 0), "2024-03-01 01:00:00"},  // carries over
      {"2024-03-01T12:00", 0, -2, 0, nullptr},
      {"2024-03-01 12:00:xx", 0, -2, 0, nullptr},
      {"2024/03/01", 0, -3, 0, nullptr},
      {"12-30-00", 0, -4, 0, nullptr},
      {"2024-3-01", 0, -1, 0, nullptr},
      {"", 0, -1, 0, nullptr},
      {"9999-12-31 23:30", 1, -6, 0, nullptr},  // local half is in year 10000
  };
  for (const Case& c : cases) {
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_Parse(&dt, c.text, c.utc), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_EQ(dt.epoch, c.epoch) << c.text;
    const DateTimeMSHalf& other = c.utc ? dt.local : dt.utc;
    EXPECT_STREQ(other.text, c.otherText) << c.text;
    EXPECT_EQ(std::string(other.date) + " " + other.time, c.otherText) << c.text;
  }

  DateTimeMS dt;
  ASSERT_EQ(DateTimeMS_Parse(&dt, "2024-03-01 12:30", 0), 0);
  EXPECT_STREQ(dt.local.text, "2024-03-01 12:30");
  EXPECT_STREQ(dt.local.time, "12:30");
  ASSERT_EQ(DateTimeMS_Parse(&dt, "12:30:00", 0), 0);
  EXPECT_STREQ(dt.local.text, "1970-01-01 12:30:00");
  EXPECT_EQ(DateTimeMS_Parse(&dt, nullptr, 0), -1);

  uint64_t ms = 7;
  EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-03-01", &ms), 0);
  EXPECT_EQ(ms, UtcMs(2024, 2, 29, 23, 0, 0));
  EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-03-01T12:00", &ms), -2);
  EXPECT_EQ(ms, UtcMs(2024, 2, 29, 23, 0, 0)) << "a failed parse wrote the out value";
  EXPECT_EQ(DateTimeMS_ParseLocalToEpoch(nullptr, &ms), -1);
  EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-03-01", nullptr), -1);
}

TEST_F(DateTimeMSLocal, ParseCustom) {
  DateTimeMS dt;
  ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "2024-03-01T10:20:30+01:00", 1, "%Y-%m-%dT%H:%M:%S"), 0);
  EXPECT_EQ(dt.epoch, UtcMs(2024, 3, 1, 10, 20, 30));
  ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "01 mar 2024 10:20:30", 0, "%d %b %Y %H:%M:%S"), 0);
  EXPECT_EQ(dt.epoch, UtcMs(2024, 3, 1, 9, 20, 30));
  ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "2024-07-01", 0, "%Y-%m-%d"), 0);  // unset fields enter as -1
  EXPECT_STREQ(dt.local.text, "2024-06-30 22:58:59.000");
  EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "2024/03/01", 0, "%Y-%m-%d"), -1);
  EXPECT_EQ(DateTimeMS_ParseCustom(&dt, nullptr, 0, "%Y"), -1);
}

TEST_F(DateTimeMSLocal, FormatLocalHelpers) {
  const uint64_t midnight = UtcMs(2024, 2, 29, 23, 0, 0);
  const uint64_t noon = UtcMs(2024, 7, 1, 10, 0, 0);
  struct Case {
    int (*format)(uint64_t, char*, int);
    uint64_t ms;
    int size;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {DateTimeMS_FormatLocalDate, noon, 11, 0, "2024-07-01"},
      {DateTimeMS_FormatLocalDate, noon, 10, -1, ""},
      {DateTimeMS_FormatLocalDateTime, noon, 20, 0, "2024-07-01 12:00:00"},
      {DateTimeMS_FormatLocalDateTime, noon, 19, -1, ""},
      {DateTimeMS_FormatLocalDateTime, midnight, 20, 0, "2024-03-01 00:00:00"},
      {DateTimeMS_FormatLocalDateOrDateTime, midnight, 20, 0, "2024-03-01"},
      {DateTimeMS_FormatLocalDateOrDateTime, midnight + 1000, 20, 0, "2024-03-01 00:00:01"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    strcpy(buffer, "old");
    EXPECT_EQ(c.format(c.ms, buffer, c.size), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(buffer, c.text);
    }
  }
  EXPECT_EQ(DateTimeMS_FormatLocalDate(noon, nullptr, 32), -1);
}

// Every conversion of my_strftime that glibc's C locale defines the same way.
static const char* const kComparable[] = {"%%", "%a", "%A", "%b", "%h", "%B", "%c", "%C", "%d", "%e", "%D", "%x",
                                          "%F", "%G", "%g", "%H", "%I", "%j", "%m", "%M", "%n", "%t", "%p", "%r",
                                          "%R", "%S", "%T", "%X", "%u", "%U", "%V", "%w", "%W", "%y", "%Y", "%Ey",
                                          "%OH", "[%Y-%m-%d %H:%M:%S] week %V/%G %j %a"};

static void ExpectSameAsStrftime(const struct tm& tm, const char* what) {
  for (const char* format : kComparable) {
    char mine[128], theirs[128];
    const size_t n = my_strftime(mine, sizeof(mine), format, &tm);
    const size_t m = strftime(theirs, sizeof(theirs), format, &tm);
    ASSERT_EQ(std::string(mine, n), std::string(theirs, m)) << format << " at " << what;
    ASSERT_EQ(mine[n], '\0');
  }
}

TEST(DateTimeMSStrftime, MatchesGlibcEveryHourOfALeapYearWithBothChanges) {
  ScopedTZ tz(kCET);
  const time_t start = (time_t)(UtcMs(2024, 1, 1, 0, 0, 0) / 1000);
  const time_t end = (time_t)(UtcMs(2025, 1, 1, 0, 0, 0) / 1000);
  int dstHours = 0;
  for (time_t t = start; t < end; t += 3600) {
    struct tm local, utc;
    ASSERT_TRUE(localtime_r(&t, &local));
    ASSERT_TRUE(gmtime_r(&t, &utc));
    dstHours += local.tm_isdst > 0;
    const std::string what = std::to_string((long long)t);
    ExpectSameAsStrftime(local, what.c_str());
    ExpectSameAsStrftime(utc, what.c_str());
  }
  EXPECT_EQ(dstHours, 5040) << "the year did not cross both daylight-saving changes";
}

TEST(DateTimeMSStrftime, IsoWeeksAtYearBoundaries) {
  for (int year = 1900; year <= 2100; year++) {
    for (int day = -10; day <= 10; day++) {  // December 21 to January 10
      struct tm tm {};
      tm.tm_year = year - 1900;
      tm.tm_mday = 1 + day;
      const time_t t = timegm(&tm);
      ASSERT_TRUE(gmtime_r(&t, &tm));
      char mine[64], theirs[64];
      my_strftime(mine, sizeof(mine), "%G %g %V %U %W %j %u", &tm);
      strftime(theirs, sizeof(theirs), "%G %g %V %U %W %j %u", &tm);
      ASSERT_STREQ(mine, theirs) << year << " day " << day;
    }
  }
  struct Case {
    int y, m, d;
    const char* text;
  };
  const Case cases[] = {
      {2021, 1, 1, "53 2020"},  // a Friday
      {2020, 12, 31, "53 2020"},
      {2024, 12, 30, "01 2025"},
      {2027, 1, 3, "53 2026"},
      {2100, 1, 1, "53 2099"},
  };
  for (const Case& c : cases) {
    // The fields gmtime_r gives, without a time_t (32 bits on i386 and the device).
    struct tm tm {};
    tm.tm_year = c.y - 1900;
    tm.tm_mon = c.m - 1;
    tm.tm_mday = c.d;
    tm.tm_hour = 12;
    struct tm jan1 {};
    jan1.tm_year = tm.tm_year;
    jan1.tm_mday = 1;
    const int64_t days = my_timegm(&tm) / 86400;
    tm.tm_wday = (int)((days + 4) % 7);
    tm.tm_yday = (int)(days - my_timegm(&jan1) / 86400);
    char buffer[16];
    my_strftime(buffer, sizeof(buffer), "%V %G", &tm);
    EXPECT_STREQ(buffer, c.text) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DateTimeMSStrftime, BufferLimitsAndOwnConversions) {
  const time_t t = (time_t)(UtcMs(2024, 3, 5, 7, 8, 9) / 1000);
  struct tm tm;
  gmtime_r(&t, &tm);
  struct Case {
    const char* format;
    size_t size;
    size_t result;
    const char* text;
  };
  const Case cases[] = {
      {"%Y-%m", 5, 0, ""},    // the example: does not fit
      {"%Y-%m", 7, 0, ""},    // one short of the NUL
      {"%Y-%m", 8, 7, "2024-03"},
      {"%Y", 5, 4, "2024"},
      {"%e|%Z%z|", 16, 4, " 5||"},
      {"%Q %k", 16, 5, "%Q %k"},  // unknown conversions are echoed
      {"%Ey %Od", 16, 5, "24 05"},
      {"", 4, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(my_strftime(buffer, c.size, c.format, &tm), c.result) << c.format << " size " << c.size;
    EXPECT_STREQ(buffer, c.text) << c.format << " size " << c.size;
  }
  char untouched[4] = {'x', 'x', 'x', 0};
  EXPECT_EQ(my_strftime(untouched, 0, "%Y", &tm), 0u);
  EXPECT_STREQ(untouched, "xxx");
}

TEST(DateTimeMSStrptime, Conversions) {
  struct Case {
    const char* text;
    const char* format;
    int consumed;  // -1: NULL
    int year, mon, mday, hour, min, sec, wday;
  };
  const int u = -1;  // field not set
  const Case cases[] = {
      {"2024-03-01T10:20:30+01:00", "%Y-%m-%dT%H:%M:%S", 19, 124, 2, 1, 10, 20, 30, u},
      {"68", "%y", 2, 168, u, u, u, u, u, u},
      {"69", "%y", 2, 69, u, u, u, u, u, u},
      {"00", "%y", 2, 100, u, u, u, u, u, u},
      {"5 mAR 99", "%e %b %y", 8, 99, 2, 5, u, u, u, u},
      {"March", "%B", 3, u, 2, u, u, u, u, u},  // three letters only
      {"Xyz", "%b", 0, u, u, u, u, u, u, u},    // no match consumes nothing
      {"Tuesday", "%A", 3, u, u, u, u, u, u, 2},
      {"sun", "%a", 3, u, u, u, u, u, u, 0},
      {"100%", "%d%%", 4, u, u, 100, u, u, u, u},
      {"x2024", "%Y", -1, u, u, u, u, u, u, u},
      {"2024/03", "%Y-%m", -1, u, u, u, u, u, u, u},
      {"100", "%d%%", -1, u, u, u, u, u, u, u},
      {"10", "%j", -1, u, u, u, u, u, u, u},
      {"", "%H", -1, u, u, u, u, u, u, u},
      {"12", "%H%", -1, u, u, u, u, u, u, u},
  };
  for (const Case& c : cases) {
    struct tm tm;
    memset(&tm, 0xff, sizeof(tm));  // every field -1
    const char* end = my_strptime(c.text, c.format, &tm);
    if (c.consumed < 0) {
      EXPECT_EQ(end, nullptr) << c.text << " / " << c.format;
      continue;
    }
    ASSERT_NE(end, nullptr) << c.text << " / " << c.format;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
    EXPECT_EQ(tm.tm_year, c.year) << c.text;
    EXPECT_EQ(tm.tm_mon, c.mon) << c.text;
    EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
    EXPECT_EQ(tm.tm_min, c.min) << c.text;
    EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
    EXPECT_EQ(tm.tm_wday, c.wday) << c.text;
  }
}

TEST(DateTimeMSTimegm, MatchesGlibcTimegmUpTo2100WithFieldsOutOfRange) {
  const int days[] = {1, 28, 29, 30, 31, 0, -1, 32, 60, 366, -400};
  const int times[][3] = {{0, 0, 0}, {23, 59, 59}, {24, 0, 0}, {-1, 0, 0}, {49, -61, 3600}, {0, 0, -86401}};
  const int months[] = {0, 1, 2, 11, -1, 12, 13, -13, 25};
  for (int year = 1900; year <= 2100; year++) {
    for (int mon : months) {
      for (int mday : days) {
        for (const auto& hms : times) {
          struct tm tm {};
          tm.tm_year = year - 1900;
          tm.tm_mon = mon;
          tm.tm_mday = mday;
          tm.tm_hour = hms[0];
          tm.tm_min = hms[1];
          tm.tm_sec = hms[2];
          struct tm copy = tm;
          const int64_t ours = my_timegm(&tm);
          // A 32-bit time_t has no reference outside its range (timegm gives -1).
          if ((int64_t)(time_t)ours != ours) continue;
          ASSERT_EQ(ours, (int64_t)timegm(&copy))
              << year << "/" << mon << "/" << mday << " " << hms[0] << ":" << hms[1] << ":" << hms[2];
        }
      }
    }
  }
  struct tm tm {};
  tm.tm_year = 138;  // 2038-01-19 03:14:08, one past the signed 32-bit range
  tm.tm_mday = 19;
  tm.tm_hour = 3;
  tm.tm_min = 14;
  tm.tm_sec = 8;
  EXPECT_EQ(my_timegm(&tm), 2147483648LL);
}

TEST(DateTimeMSText, DurationsAndMsTimeToString) {
  struct Case {
    uint32_t seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0s"},           {59, "59s"},          {60, "1m 0s"},          {3725, "1h 2m 5s"},
                        {3600, "1h 0m 0s"},  {86400, "1d 0h 0m 0s"}, {90061, "1d 1h 1m 1s"},
                        {4294967295u, "49710d 6h 28m 15s"}};
  for (const Case& c : cases) EXPECT_STREQ(seconds_to_string(c.seconds), c.text);

  wString s;
  ASSERT_EQ(wString_Initialize(&s, 4), 0);
  ASSERT_EQ(wString_Put(&s, "up "), 0);
  EXPECT_EQ(time_PrintFromSeconds(&s, 3725), 0);
  EXPECT_STREQ(s.data, "up 1h 2m 5s");
  wString_Dispose(&s);

  ScopedTZ tz(kCET);
  EXPECT_STREQ(ms_time_to_string(nullptr, 1709294405042ULL, 1, nullptr, 0), "2024-03-01 12:00:05");
  EXPECT_STREQ(ms_time_to_string(nullptr, 1709294405042ULL, 0, nullptr, 0), "2024-03-01 13:00:05");
  char buffer[8];
  EXPECT_EQ(ms_time_to_string("%H:%M", 1709294405042ULL, 1, buffer, sizeof(buffer)), buffer);
  EXPECT_STREQ(buffer, "12:00");
  EXPECT_STREQ(ms_time_to_string("%Y-%m-%d", 1709294405042ULL, 1, buffer, sizeof(buffer)), "");
}
