// Calendar intervals: parsing, alignment and boundaries in local time across
// both daylight-saving changes, and the labels.
#include "CalendarInterval/CalendarInterval.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char* kCET = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";

// Sets TZ for the fixture's tests and restores the previous value afterwards.
class CalendarIntervalCET : public ::testing::Test {
 private:
  ovextest::ScopedTimeZone tz_{kCET};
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

struct tm Local(uint64_t ms) {
  const time_t t = (time_t)(ms / 1000);
  struct tm tm;
  localtime_r(&t, &tm);
  return tm;
}

bool IsLocalMidnight(uint64_t ms) {
  const struct tm tm = Local(ms);
  return ms % 1000 == 0 && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
}

}  // namespace

TEST(CalendarInterval, Parse) {
  struct Case {
    const char* json;  // NULL: no value
    int result;
    uint32_t kind;
    uint64_t fixed;
  };
  const Case cases[] = {
      {nullptr, 0, 0, 0},      {"900000", 0, 0, 900000}, {"0", 0, 0, 0},
      {"\"daily\"", 0, 1, 0},  {"\"weekly\"", 0, 2, 0},  {"\"monthly\"", 0, 3, 0},
      {"\"yearly\"", 0, 4, 0}, {"\"hourly\"", -3, 0, 0}, {"\"Daily\"", -3, 0, 0},
      {"1.5", -4, 0, 0},       {"true", -4, 0, 0},       {"[1]", -4, 0, 0},
      {"{}", -4, 0, 0},        {"-900000", -4, 0, 0},
  };
  for (const Case& c : cases) {
    json_t* value = c.json ? json_loads(c.json, JSON_DECODE_ANY, nullptr) : nullptr;
    ASSERT_TRUE(!c.json || value) << c.json;
    uint32_t kind = 77;
    uint64_t fixed = 77;
    EXPECT_EQ(CalendarInterval_Parse(value, &kind, &fixed), c.result) << (c.json ? c.json : "NULL");
    EXPECT_EQ(kind, c.kind) << (c.json ? c.json : "NULL");
    EXPECT_EQ(fixed, c.fixed) << (c.json ? c.json : "NULL");
    json_decref(value);
  }
  uint32_t kind;
  uint64_t fixed;
  EXPECT_EQ(CalendarInterval_Parse(nullptr, nullptr, &fixed), -1);
  EXPECT_EQ(CalendarInterval_Parse(nullptr, &kind, nullptr), -1);

  const char* names[] = {"fixed", "daily", "weekly", "monthly", "yearly", "unknown"};
  for (uint32_t k = 0; k < 6; k++) EXPECT_STREQ(CalendarInterval_TypeName(k), names[k]);
  EXPECT_STREQ(CalendarInterval_TypeName(0xffffffffu), "unknown");
}

TEST_F(CalendarIntervalCET, AlignStartExamples) {
  struct Case {
    uint32_t kind;
    uint64_t fixed;
    uint64_t ms;
    uint64_t start;
  };
  const uint64_t t = UtcMs(2024, 3, 1, 12, 7, 5) + 42;
  const Case cases[] = {
      {0, 900000, t, UtcMs(2024, 3, 1, 12, 0, 0)},
      {0, 0, t, t},
      {9, 900000, t, t},  // unknown kind
      {1, 0, t, UtcMs(2024, 2, 29, 23, 0, 0)},
      // Sunday 18:00 local gives the Monday 00:00 six days before; that Monday aligns to itself.
      {2, 0, UtcMs(2024, 3, 10, 17, 0, 0), UtcMs(2024, 3, 3, 23, 0, 0)},
      {2, 0, UtcMs(2024, 3, 3, 23, 0, 0), UtcMs(2024, 3, 3, 23, 0, 0)},
      // The Sunday of the spring change (18:00 CEST) goes back to a Monday in CET.
      {2, 0, UtcMs(2024, 3, 31, 16, 0, 0), UtcMs(2024, 3, 24, 23, 0, 0)},
      {3, 0, UtcMs(2024, 7, 31, 21, 59, 59), UtcMs(2024, 6, 30, 22, 0, 0)},
      {3, 0, UtcMs(2024, 7, 31, 22, 0, 0), UtcMs(2024, 7, 31, 22, 0, 0)},  // already August locally
      {4, 0, UtcMs(2024, 12, 31, 23, 30, 0), UtcMs(2024, 12, 31, 23, 0, 0)},
      {1, 0, UtcMs(1970, 1, 1, 0, 30, 0), 0},  // local midnight before 1970 clamps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalendarInterval_AlignStart(c.kind, c.fixed, c.ms), c.start) << "kind " << c.kind << " ms " << c.ms;
  }
}

// Walks every boundary of 2024 for each calendar kind: each one is local
// midnight on the right weekday or day, follows from NextBoundary, and every
// hour of the period aligns back to its start. The day lengths show both changes.
TEST_F(CalendarIntervalCET, BoundariesAcrossTheYearFollowLocalMidnight) {
  struct Walk {
    uint32_t kind;
    int periods;  // boundaries from 2024-01-01 to 2025-01-01 local
  };
  const Walk walks[] = {{1, 366}, {3, 12}, {4, 1}};
  const uint64_t yearStart = UtcMs(2023, 12, 31, 23, 0, 0);
  const uint64_t yearEnd = UtcMs(2024, 12, 31, 23, 0, 0);
  for (const Walk& w : walks) {
    ASSERT_EQ(CalendarInterval_AlignStart(w.kind, 0, yearStart + 3600000 * 5), yearStart);
    uint64_t start = yearStart;
    int periods = 0;
    int shortDays = 0, longDays = 0;
    while (start < yearEnd) {
      const uint64_t next = CalendarInterval_NextBoundary(w.kind, 0, start);
      ASSERT_GT(next, start);
      ASSERT_TRUE(IsLocalMidnight(next)) << "kind " << w.kind << " after " << start;
      const struct tm tm = Local(next);
      if (w.kind >= 3) {
        ASSERT_EQ(tm.tm_mday, 1);
      }
      if (w.kind == 4) {
        ASSERT_EQ(tm.tm_mon, 0);
      }
      for (uint64_t ms = start; ms < next; ms += 3600000) {
        ASSERT_EQ(CalendarInterval_AlignStart(w.kind, 0, ms + 1234), start) << "kind " << w.kind << " ms " << ms;
      }
      if (w.kind == 1) {
        shortDays += next - start == 23 * 3600000ULL;
        longDays += next - start == 25 * 3600000ULL;
      }
      start = next;
      periods++;
    }
    EXPECT_EQ(start, yearEnd) << "kind " << w.kind;
    EXPECT_EQ(periods, w.periods) << "kind " << w.kind;
    if (w.kind == 1) {
      EXPECT_EQ(shortDays, 1);
      EXPECT_EQ(longDays, 1);
    }
  }

  // Weeks: Monday 2024-01-01 to Monday 2024-12-30, two of them an hour short or long.
  uint64_t start = yearStart;
  int weeks = 0, off = 0;
  while (start < UtcMs(2024, 12, 29, 23, 0, 0)) {
    const uint64_t next = CalendarInterval_NextBoundary(2, 0, start);
    ASSERT_TRUE(IsLocalMidnight(next));
    ASSERT_EQ(Local(next).tm_wday, 1);
    ASSERT_EQ(CalendarInterval_AlignStart(2, 0, next - 1000), start);
    off += next - start != 7 * 24 * 3600000ULL;
    start = next;
    weeks++;
  }
  EXPECT_EQ(start, UtcMs(2024, 12, 29, 23, 0, 0));
  EXPECT_EQ(weeks, 52);
  EXPECT_EQ(off, 2);

  // December rolls into January; fixed and unknown kinds add the length.
  EXPECT_EQ(CalendarInterval_NextBoundary(3, 0, UtcMs(2024, 11, 30, 23, 0, 0)), yearEnd);
  EXPECT_EQ(CalendarInterval_NextBoundary(0, 900000, 1000), 901000u);
  EXPECT_EQ(CalendarInterval_NextBoundary(7, 5, 1000), 1005u);
}

TEST_F(CalendarIntervalCET, Labels) {
  struct Case {
    uint32_t kind;
    uint64_t start;
    int size;
    const char* label;
  };
  const Case cases[] = {
      {1, UtcMs(2024, 3, 4, 23, 0, 0), 48, "5 March 2024"},  // leading blank dropped
      {1, UtcMs(2024, 3, 14, 23, 0, 0), 48, "15 March 2024"},
      {2, UtcMs(2024, 12, 29, 23, 0, 0), 48, "Week 01 2025"},
      {2, UtcMs(2021, 1, 3, 23, 0, 0), 48, "Week 01 2021"},
      {3, UtcMs(2024, 2, 29, 23, 0, 0), 48, "March 2024"},
      {4, UtcMs(2023, 12, 31, 23, 0, 0), 48, "2024"},
      {0, UtcMs(2024, 3, 5, 11, 15, 0), 48, "2024-03-05 12:15"},
      {8, UtcMs(2024, 3, 5, 11, 15, 0), 48, "2024-03-05 12:15"},
      {4, UtcMs(2023, 12, 31, 23, 0, 0), 5, "2024"},
      {4, UtcMs(2023, 12, 31, 23, 0, 0), 4, ""},  // does not fit
  };
  for (const Case& c : cases) {
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    CalendarInterval_Label(c.kind, 0, c.start, buffer, c.size);
    EXPECT_STREQ(buffer, c.label) << "kind " << c.kind;
  }
  char untouched[4] = "abc";
  CalendarInterval_Label(1, 0, 0, untouched, 0);
  EXPECT_STREQ(untouched, "abc");
  CalendarInterval_Label(1, 0, 0, nullptr, 10);
}
