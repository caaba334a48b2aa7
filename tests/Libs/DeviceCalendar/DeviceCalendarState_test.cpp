// The control state over committed events: current and next occurrences,
// chains, protection, heat codes, the pick limit, overrides, all-day events over
// a daylight-saving change, the cache and what makes it stale, and the hooks.
#include "DeviceCalendar/DeviceCalendarState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DeviceCalendar/DeviceCalendar.h"
#include "DeviceCalendarTestUtil.h"
#include "File.h"
#include "TestSupport.h"

using namespace caltest;
using ovextest::ScopedTimeZone;
using ovextest::TempDir;

namespace {

constexpr uint64_t kHour = 3600000;
constexpr uint64_t kMarch1 = 1709251200000ull;  // 2024-03-01 00:00 UTC

std::string Ev(const std::string& uid, const std::string& start, const std::string& end, int heat = 0,
               const std::string& extra = "") {
  return Ics(uid, start, "DTEND:" + end + "\r\nX-OVEX-HEAT:" + std::to_string(heat) + "\r\nSUMMARY:" + uid + "\r\n" + extra);
}

struct Fixture {
  TempDir dir;
  ScopedTimeZone tz;
  DeviceCalendar* cal = nullptr;
  int serial = 0;
  explicit Fixture(const char* zone = "UTC") : tz(zone) { EXPECT_EQ(DeviceCalendar_Open(kId, "S", 0, &cal), 0); }
  ~Fixture() { DeviceCalendar_Dispose(cal); }
  void commit(const Tx& tx) { ASSERT_EQ(tx.commit(cal, ("t" + std::to_string(serial++)).c_str()), 0); }
  DeviceCalendarState get(uint64_t now, const char* region = nullptr, int* rc = nullptr) {
    DeviceCalendarState s;
    int r = DeviceCalendar_GetState(cal, now, 1, region, &s);
    if (rc) *rc = r;
    return s;
  }
};

TEST(DeviceCalendarState, EmptyAndClockNotSet) {
  Fixture f;
  DeviceCalendarState s;
  EXPECT_EQ(DeviceCalendar_GetState(f.cal, kMarch1, 0, nullptr, &s), 0);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.protection, 1);
  EXPECT_EQ(s.online, 0);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 0u);
  s = f.get(kMarch1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.protection, 1);
  EXPECT_EQ(s.online, 1);  // no booking connection
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 1u);
  f.get(kMarch1 + kHour - 1);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 1u);
  f.get(kMarch1 + kHour);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 2u);
  EXPECT_EQ(DeviceCalendar_GetState(nullptr, kMarch1, 1, nullptr, &s), -1);
  EXPECT_EQ(s.protection, 1);
  EXPECT_EQ(DeviceCalendar_GetState(f.cal, kMarch1, 1, nullptr, nullptr), -1);
}

TEST(DeviceCalendarState, CurrentNextAndChains) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> spans;  // UTC times on 2024-03-01
    uint64_t now;
    int kind;
    int count;
    uint64_t start, end, msToStart, msToEnd;
  };
  const uint64_t h10 = kMarch1 + 10 * kHour;
  const Case cases[] = {
      {"adjoining joins the chain", {{"100000", "110000"}, {"110000", "120000"}}, h10 + kHour / 2, 1, 1, h10,
       h10 + 2 * kHour, 0, 90 * 60000},
      {"a gap ends it", {{"100000", "110000"}, {"110100", "120000"}}, h10 + kHour / 2, 1, 1, h10, h10 + kHour, 0,
       30 * 60000},
      {"next: two at ten, one later", {{"100000", "110000"}, {"100000", "103000"}, {"103000", "113000"}}, h10 - kHour,
       2, 2, h10, h10 + 90 * 60000, kHour, 150 * 60000},
      {"overlapping current ones", {{"090000", "110000"}, {"100000", "120000"}, {"115959", "130000"}}, h10 + 1, 1, 2,
       h10 - kHour, h10 + 3 * kHour, 0, 3 * kHour - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Tx tx;
    for (size_t i = 0; i < c.spans.size(); i++) {
      std::string k = "e" + std::to_string(i);
      tx.put(k + ".ics", Ev(k, "20240301T" + c.spans[i].first + "Z", "20240301T" + c.spans[i].second + "Z", 21));
    }
    f.commit(tx);
    DeviceCalendarState s = f.get(c.now);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.isCurrent, c.kind == 1);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.start, c.start);
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(s.msToStart, c.msToStart);
    EXPECT_EQ(s.msToEnd, c.msToEnd);
    EXPECT_EQ(s.protection, 1);
    EXPECT_EQ(s.occurrences[0].heat, 21);
    EXPECT_STREQ(s.occurrences[0].title, "e0");
  }
  // The next state is valid until the start: a call just before it is cached.
  Fixture f;
  f.commit(Tx().put("a.ics", Ev("a", "20240301T100000Z", "20240301T110000Z")));
  f.get(h10 - kHour);
  f.get(h10 - 1);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 1u);
  DeviceCalendarState s = f.get(h10);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 2u);
  EXPECT_EQ(s.kind, 1);
}

// Daily 25-hour occurrences overlap their successors through the whole window:
// the chain list of 64 overflows and is followed over further passes.
TEST(DeviceCalendarState, AChainBeyondItsListIsFollowedOverPasses) {
  Fixture f;
  f.commit(Tx().put("long.ics", Ev("long", "20240301T000000Z", "20240302T010000Z", 21, "RRULE:FREQ=DAILY\r\n")));
  DeviceCalendarState s = f.get(kMarch1 + 12 * kHour);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.count, 1);
  // The last occurrence starting inside the 400-day window begins on day 400.
  EXPECT_EQ(s.end, kMarch1 + 400 * 24 * kHour + 25 * kHour);
}

TEST(DeviceCalendarState, HeatCodes) {
  Fixture f;
  f.commit(Tx()
               .put("unbooked.ics", Ev("unbooked", "20240301T090000Z", "20240301T110000Z", -1))
               .put("later.ics", Ev("later", "20240301T120000Z", "20240301T130000Z", -1))
               .put("ignored.ics", Ev("ignored", "20240301T105900Z", "20240301T150000Z", -2))
               .put("odd.ics", Ev("odd", "20240301T093000Z", "20240301T100000Z", -5)));
  DeviceCalendarState s = f.get(kMarch1 + 9 * kHour + 45 * 60000);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.protection, 0);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.occurrences[0].heat, -1);
  EXPECT_EQ(s.occurrences[1].heat, -5);
  EXPECT_EQ(s.occurrences[1].controlHeat, 0);
  EXPECT_EQ(s.end, kMarch1 + 11 * kHour);  // the ignored one does not extend the chain
  s = f.get(kMarch1 + 11 * kHour + 30 * 60000);
  EXPECT_EQ(s.kind, 2);  // the ignored one is invisible: the next is "later"
  EXPECT_EQ(s.protection, 1);
  EXPECT_STREQ(s.occurrences[0].title, "later");
  EXPECT_EQ(DeviceCalendarState_ControlHeat(-3), -3);
  EXPECT_EQ(DeviceCalendarState_ControlHeat(-4), 0);
}

TEST(DeviceCalendarState, SeventeenRunningListSixteen) {
  Fixture f;
  Tx tx;
  for (int i = 0; i < 17; i++) {
    char start[32];
    snprintf(start, sizeof start, "20240301T0900%02dZ", i < 16 ? i : 15);  // the last two start together
    std::string k = "e" + std::to_string(100 + i);
    tx.put(k + ".ics", Ev(k, start, "20240301T120000Z"));
  }
  f.commit(tx);
  DeviceCalendarState s = f.get(kMarch1 + 10 * kHour);
  EXPECT_EQ(s.count, 16);
  EXPECT_EQ(s.more, 1);
  EXPECT_EQ(s.start, kMarch1 + 9 * kHour);
  // Of the two at 09:00:15 the higher file index is the one left out.
  EXPECT_STREQ(s.occurrences[15].title, "e115");
  EXPECT_EQ(s.occurrences[15].start, kMarch1 + 9 * kHour + 15000);
  EXPECT_STREQ(s.occurrences[14].title, "e114");
}

TEST(DeviceCalendarState, OverridesAndExdatesOfARecurringEvent) {
  Fixture f;
  const std::string master =
      Ev("d", "20240201T100000Z", "20240201T110000Z", 20, "RRULE:FREQ=DAILY\r\nEXDATE:20240302T100000Z\r\n");
  // The 1 March instance moves two years ahead (outside the window).
  const std::string moved =
      Ev("d", "20260301T100000Z", "20260301T110000Z", 5, "RECURRENCE-ID:20240301T100000Z\r\n");
  // The 3 March instance moves to the afternoon with another heat.
  const std::string afternoon =
      Ev("d", "20240303T150000Z", "20240303T160000Z", 7, "RECURRENCE-ID:20240303T100000Z\r\n");
  f.commit(Tx().put("d.ics", master).put("d~20240301T100000Z.ics", moved).put("d~20240303T100000Z.ics", afternoon));
  DeviceCalendarState s = f.get(kMarch1 + 10 * kHour + 30 * 60000);
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.start, kMarch1 + 2 * 24 * kHour + 15 * kHour);  // 2 March excluded, 3 March moved
  EXPECT_EQ(s.occurrences[0].heat, 7);
  s = f.get(kMarch1 + 3 * 24 * kHour + 10 * kHour + 1);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.occurrences[0].heat, 20);
}

TEST(DeviceCalendarState, AllDayOverTheSpringChangeEndsAtLocalMidnight) {
  Fixture f("CET-1CEST,M3.5.0,M10.5.0/3");
  // No DTEND: one day; the control state ends it at the next local midnight.
  f.commit(Tx().put("day.ics",
                    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:day\r\nDTSTART;VALUE=DATE:20240331\r\n"
                    "X-OVEX-HEAT:18\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  DeviceCalendarState s = f.get(1711886400000ull);  // 2024-03-31 12:00 UTC
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.start, 1711839600000ull);  // 2024-03-30 23:00 UTC, local midnight in CET
  EXPECT_EQ(s.end, 1711922400000ull);    // 2024-03-31 22:00 UTC, local midnight in CEST: 23 hours
}

int g_opens = 0;
FILE* CountingOpen(const char* path, const char* mode) {
  g_opens++;
  return fopen(path, mode);
}

TEST(DeviceCalendarState, CacheAndWhatMakesItStale) {
  Fixture f;
  f.commit(Tx().put("a.ics", Ev("a", "20240301T100000Z", "20240301T110000Z")));
  const uint64_t now = kMarch1 + 8 * kHour;
  struct HookGuard {
    ~HookGuard() { File_SetHooks(nullptr); }
  } guard;
  FileHooks hooks{};
  hooks.open = CountingOpen;
  File_SetHooks(&hooks);
  f.get(now);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 1u);
  g_opens = 0;
  for (int i = 0; i < 100; i++) f.get(now + (uint64_t)i * 1000);
  EXPECT_EQ(g_opens, 0);  // cached calls read no file
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 1u);

  uint64_t expected = 1;
  auto recomputed = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(DeviceCalendarState_Computations(f.cal), ++expected);
  };
  f.commit(Tx().remove("none.ics"));  // a new revision
  f.get(now);
  recomputed("revision");
  // A rescan: a foreign journal makes the record reload.
  ovextest::WriteFile(kFolder + "/.journal", "{\"txid\":null,\"revision\":9,\"renames\":[],\"removes\":[]}");
  EXPECT_EQ(DeviceCalendar_FinishJournal(f.cal), 0);
  f.get(now);
  recomputed("rescan");
  f.get(now, "Europe/Oslo");
  recomputed("region");
  f.get(now, "Europe/Oslo");
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), expected);
  {
    ScopedTimeZone other("EST5EDT");
    f.get(now, "Europe/Oslo");
    recomputed("TZ");
  }
  f.get(now - 1, "Europe/Oslo");
  recomputed("clock back");
  f.get(now + kHour - 2, "Europe/Oslo");
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), expected);
  f.get(now + kHour - 1, "Europe/Oslo");  // validUntil: one hour after the computation
  recomputed("validUntil");
  DeviceCalendarState_Invalidate(f.cal);
  f.get(now + kHour - 1, "Europe/Oslo");
  recomputed("invalidated");
  DeviceCalendarState_FreeCache(f.cal);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 0u);
}

// A computation that fails keeps the previous state, logs once and retries after 10 s.
TEST(DeviceCalendarState, AFailedComputationKeepsThePreviousState) {
  Fixture f;
  LogCapture log;
  f.commit(Tx().put("a.ics", Ev("a", "20240301T100000Z", "20240301T110000Z", 21)));
  const uint64_t now = kMarch1 + 10 * kHour;
  EXPECT_EQ(f.get(now).kind, 1);
  struct HookGuard {
    ~HookGuard() { File_SetHooks(nullptr); }
  } guard;
  FileHooks hooks{};
  hooks.open = [](const char* path, const char* mode) -> FILE* {
    if (strstr(path, ".journal")) {
      errno = EACCES;
      return nullptr;
    }
    return fopen(path, mode);
  };
  File_SetHooks(&hooks);
  ovextest::WriteFile(kFolder + "/.journal", "{\"txid\":null,\"revision\":9,\"renames\":[],\"removes\":[]}");
  DeviceCalendarState_Invalidate(f.cal);
  int rc = 0;
  DeviceCalendarState s = f.get(now + 1000, nullptr, &rc);
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.occurrences[0].heat, 21);
  EXPECT_TRUE(log.has(std::string(kId) + ": the control state could not be computed (-7), the previous state kept, retried in 10 s"));
  size_t lines = log.lines.size();
  EXPECT_EQ(f.get(now + 10999, nullptr, &rc).kind, 1);  // cached until the retry
  EXPECT_EQ(rc, 0);
  f.get(now + 11000, nullptr, &rc);
  EXPECT_EQ(rc, -4);
  size_t errors = 0;
  for (size_t i = lines; i < log.lines.size(); i++) errors += log.lines[i].find("could not be computed") != std::string::npos;
  EXPECT_EQ(errors, 0u);  // logged once until a success
  File_SetHooks(nullptr);
  f.get(now + 21000, nullptr, &rc);
  EXPECT_EQ(rc, 0);
}

int g_syncCalls = 0;
int SyncHook(DeviceCalendar*, uint64_t) { return ++g_syncCalls; }
int MigrateHook(DeviceCalendar*, const char*, const char*, int32_t days) { return days == 7 ? 0 : -5; }

TEST(DeviceCalendarState, OnlineAndTheBookingHooks) {
  Fixture f;
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 1000, 0), 0);
  EXPECT_EQ(DeviceCalendar_IsOnline(nullptr, 1000, 1), 0);
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 1000, 1), 1);
  EXPECT_EQ(DeviceCalendar_RequestSync(f.cal, 0), -2);
  EXPECT_EQ(DeviceCalendar_RequestSync(nullptr, 0), -1);
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "c", "r", 7), -3);
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "", "r", 7), 0);
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(nullptr, "c", "r", 7), -1);
  g_DeviceCalendar_MigrateHook = MigrateHook;
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "c", "r", 7), 0);
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "c", "r", 9), -5);
  f.cal->migrated = 1;
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "c", "r", 9), 0);
  g_DeviceCalendar_MigrateHook = nullptr;

  f.cal->bas = json_object();
  EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(f.cal, "c", "r", 9), 0);
  EXPECT_EQ(DeviceCalendar_RequestSync(f.cal, 0), -3);
  g_DeviceCalendar_SyncHook = SyncHook;
  EXPECT_EQ(DeviceCalendar_RequestSync(f.cal, 0), 1);
  g_DeviceCalendar_SyncHook = nullptr;
  // Online only with a sync time not after now and younger than the time-out.
  f.cal->onlineTimeout = 900000;
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 5000000, 1), 0);
  f.cal->synced = 4500000;
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 5000000, 1), 1);
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 5400000, 1), 0);
  EXPECT_EQ(DeviceCalendar_IsOnline(f.cal, 4400000, 1), 0);
  DeviceCalendarState s = f.get(5000000);
  EXPECT_EQ(s.online, 1);
  s = f.get(5400000);
  EXPECT_EQ(s.online, 0);  // recomputed on every call
}

}  // namespace

namespace {

std::string AllDay(const std::string& uid, const std::string& date, const std::string& next, int heat,
                   const std::string& extra) {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART;VALUE=DATE:" + date +
             "\r\nDTEND;VALUE=DATE:" + next + "\r\nX-OVEX-HEAT:" + std::to_string(heat) + "\r\nSUMMARY:" + uid +
             "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The state as text (titles point into the cache and last only until the next
// computation).
std::string Snapshot(const DeviceCalendarState& s) {
  std::string text = std::to_string(s.kind) + " " + std::to_string(s.start) + " " + std::to_string(s.end) + " " +
                     std::to_string(s.count) + " " + std::to_string(s.more) + " " + std::to_string(s.protection);
  for (int i = 0; i < s.count; i++) {
    const DeviceCalendarState_Occurrence& o = s.occurrences[i];
    text += " | " + std::to_string(o.heat) + " " + std::to_string(o.start) + " " + std::to_string(o.end) + " " +
            o.title;
  }
  return text;
}

}  // namespace

// All-day daily events that adjoin through the whole window: every pass takes
// one day's 64 first occurrences, and the 64th pass still overflows, so the
// chain ends 64 days on with the warning. The chain passes reuse the spans of
// the first pass; a record too small for them makes the passes read the files
// again, with the same result.
TEST(DeviceCalendarState, ChainPassesStopAtSixtyFourAndReplayWhatTheFilesGive) {
  Fixture f;
  Tx tx;
  for (int i = 0; i < 128; i++) {
    char uid[16];
    snprintf(uid, sizeof uid, "d%03d", i);
    tx.put(std::string(uid) + ".ics", AllDay(uid, "20060301", "20060302", 21, "RRULE:FREQ=DAILY\r\n"));
  }
  f.commit(tx);
  LogCapture log;
  const uint64_t now = kMarch1 + 12 * kHour;
  std::string reference;
  for (uint32_t limit : {0u, 65u, 200u, 1u}) {
    SCOPED_TRACE(limit);
    DeviceCalendarState_SetRecordLimit(limit);
    log.lines.clear();
    DeviceCalendarState_Invalidate(f.cal);
    DeviceCalendarState s = f.get(now);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.count, 16);
    EXPECT_EQ(s.more, 1);
    EXPECT_EQ(s.end, kMarch1 + 64 * 24 * kHour);
    EXPECT_TRUE(log.has("the chain runs through more than 4096 occurrences; it ends here"));
    if (limit == 0) reference = Snapshot(s);
    EXPECT_EQ(Snapshot(s), reference);
  }
  DeviceCalendarState_SetRecordLimit(0);
}

// Calendars whose chains cross gaps, overrides and exdates: the state does not
// depend on how much of the first pass the chain passes may reuse.
TEST(DeviceCalendarState, ReplayedChainPassesEqualRealOnes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"25-hour days", {{"long.ics", Ev("long", "20240301T000000Z", "20240302T010000Z", 21, "RRULE:FREQ=DAILY\r\n")}}},
      {"weekly all-day runs with a gap",
       {{"w.ics", AllDay("w", "20240226", "20240227", 5, "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\n")},
        {"x.ics", Ev("x", "20240301T000000Z", "20240301T020000Z", 3, "RRULE:FREQ=DAILY;COUNT=300\r\n")}}},
      {"overrides and exdates in the chain",
       {{"d.ics", Ev("d", "20240201T000000Z", "20240202T000000Z", 20,
                     "RRULE:FREQ=DAILY\r\nEXDATE:20240501T000000Z\r\n")},
        {"d~20240401T000000Z.ics", Ev("d", "20240401T000000Z", "20240403T000000Z", 6,
                                      "RECURRENCE-ID:20240401T000000Z\r\n")},
        {"e.ics", Ev("e", "20240215T120000Z", "20240216T130000Z", 1, "RRULE:FREQ=DAILY;INTERVAL=2\r\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Tx tx;
    for (const auto& [name, text] : c.files) tx.put(name, text);
    f.commit(tx);
    std::string reference;
    for (uint32_t limit : {0u, 1u, 64u, 65u, 100u, 333u}) {
      SCOPED_TRACE(limit);
      DeviceCalendarState_SetRecordLimit(limit);
      DeviceCalendarState_Invalidate(f.cal);
      DeviceCalendarState s = f.get(kMarch1 + 12 * kHour);
      EXPECT_NE(s.kind, 0);
      if (limit == 0) reference = Snapshot(s);
      EXPECT_EQ(Snapshot(s), reference);
    }
    DeviceCalendarState_SetRecordLimit(0);
  }
}

// Files that control cannot use are warned about once per revision: an
// unparsable file, an override whose master is missing, and a foreign TZID.
TEST(DeviceCalendarState, PerFileWarningsOncePerRevision) {
  Fixture f;
  f.commit(Tx().put("a.ics", Ev("a", "20240301T100000Z", "20240301T110000Z", 21)));
  // Files that reached the folder without a commit; the reopened calendar indexes them.
  ovextest::WriteFile(kFolder + "/bad.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:bad\r\nEND:VEVENT\r\n");
  ovextest::WriteFile(kFolder + "/lone.ics", Ev("lone", "20240301T120000Z", "20240301T130000Z", 4,
                                                "RECURRENCE-ID:20240301T120000Z\r\n"));
  ovextest::WriteFile(kFolder + "/tz.ics",
                      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:tz\r\nDTSTART;TZID=Mars/Olympus:20240301T140000\r\n"
                      "DTEND;TZID=Mars/Olympus:20240301T150000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  DeviceCalendar_Dispose(f.cal);
  f.cal = nullptr;
  ASSERT_EQ(DeviceCalendar_Open(kId, "S", 0, &f.cal), 0);
  LogCapture log;
  DeviceCalendarState s = f.get(kMarch1 + 9 * kHour);
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.start, kMarch1 + 10 * kHour) << "the usable file still controls";
  const char* const warnings[] = {"bad.ics skipped for control (-5)", "lone.ics skipped for control (-1)",
                                  "tz.ics: TZID \"Mars/Olympus\" is not the device's zone"};
  for (const char* w : warnings) EXPECT_TRUE(log.has(w)) << w;
  log.lines.clear();
  DeviceCalendarState_Invalidate(f.cal);
  f.get(kMarch1 + 9 * kHour);
  EXPECT_EQ(DeviceCalendarState_Computations(f.cal), 2u);
  for (const char* w : warnings) EXPECT_FALSE(log.has(w)) << "same revision: " << w;
  f.commit(Tx().put("b.ics", Ev("b", "20240302T100000Z", "20240302T110000Z")));
  f.get(kMarch1 + 9 * kHour);
  for (const char* w : warnings) EXPECT_TRUE(log.has(w)) << "new revision: " << w;
}
