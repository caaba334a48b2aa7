// iCalendar events: the reader's tolerance and limits, the writer's escaping
// and folding, both against python3-icalendar, and the calendar colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceCalendar/DeviceCalendarColor.h"
#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

const std::string kScript = "/tests/Libs/DeviceCalendar/ics_reference.py";

std::string Wrap(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + body + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

int Parse(DeviceCalendarIcs_Event* e, const std::string& text, const char* region = nullptr) {
  return DeviceCalendarIcs_Parse(e, text.data(), text.size(), "fallback", region);
}

DeviceCalendarIcs_Event Parsed(const std::string& body, const char* region = nullptr) {
  DeviceCalendarIcs_Event e;
  EXPECT_EQ(Parse(&e, Wrap(body), region), 0) << body;
  return e;
}

int64_t Local(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t mi = 0) {
  return DeviceCalendarRRule_LocalInstant(y, m - 1, d, h, mi, 0);
}
int64_t Utc(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t mi = 0) {
  return DeviceCalendarRRule_UtcInstant(y, m - 1, d, h, mi, 0);
}

std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::vector<uint8_t> b = ovextest::Unhex(hex);
  return std::string(b.begin(), b.end());
}

bool IsZero(const DeviceCalendarIcs_Event& e) {
  DeviceCalendarIcs_Event zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&e, &zero, sizeof e) == 0;
}

}  // namespace

TEST(DeviceCalendarIcsParse, IsTolerantInForm) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  const std::string crlfFolded =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240105T100000Z\r\nSUMMARY:one two\r\n  three\r\n\tfour\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string lfOneLine =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART:20240105T100000Z\nSUMMARY:one two threefour\nEND:VEVENT\n";
  const std::string loneCr = "BEGIN:VEVENT\rUID:a\rDTSTART:20240105T100000Z\rSUMMARY:one two three\r fou\r\n r\rEND:VEVENT";
  DeviceCalendarIcs_Event a, b, c;
  ASSERT_EQ(Parse(&a, crlfFolded), 0);
  ASSERT_EQ(Parse(&b, lfOneLine), 0);
  ASSERT_EQ(Parse(&c, loneCr), 0);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  EXPECT_STREQ(a.summary, "one two threefour");
  EXPECT_STREQ(c.summary, "one two threefour");

  // Lower-case keywords, a long s for an 's', padding and a BOM.
  DeviceCalendarIcs_Event d;
  ASSERT_EQ(Parse(&d, "\xEF\xBB\xBF  begin:vevent \nuid:b\ndtstart;value=date:20240105\n"
                      "\xC5\xBFummary:lower\nrrule:freq=daily;count=2\nend:vevent"),
            0);
  EXPECT_STREQ(d.uid, "b");
  EXPECT_STREQ(d.summary, "lower");
  EXPECT_TRUE(d.allDay);
  EXPECT_EQ(d.startKind, DEVICECALENDARICS_START_DATE);
  EXPECT_TRUE(d.rruleValid);

  // VALUE=DATE-TIME is not a date; a VALARM's DTSTART is ignored; only the first VEVENT counts.
  DeviceCalendarIcs_Event e = Parsed(
      "UID:c\nDTSTART;VALUE=DATE-TIME:20240105T100000\nBEGIN:VALARM\nDTSTART:20990101T000000\nBEGIN:X\nEND:X\n"
      "SUMMARY:alarm\nEND:VALARM\nSUMMARY:event\nEND:VEVENT\nBEGIN:VEVENT\nUID:second\n");
  EXPECT_FALSE(e.allDay);
  EXPECT_EQ(e.start, Local(2024, 1, 5, 10));
  EXPECT_STREQ(e.summary, "event");
  EXPECT_STREQ(e.uid, "c");
}

TEST(DeviceCalendarIcsParse, ReadsStartsAndEnds) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  const int64_t h = 3600000, day = 24 * h;
  struct Case {
    const char* name;
    const char* body;
    int64_t start, end;
    int32_t kind;
    uint32_t flags;
  } cases[] = {
      {"year 0024 is 1924", "DTSTART:00240105T100000Z\n", Utc(1924, 1, 5, 10), Utc(1924, 1, 5, 11),
       DEVICECALENDARICS_START_UTC, 0},
      {"30 February is 1 March", "DTSTART:20240230T100000Z\n", Utc(2024, 3, 1, 10), Utc(2024, 3, 1, 11),
       DEVICECALENDARICS_START_UTC, 0},
      {"DTEND before DTSTART: one hour", "DTSTART:20240105T100000\nDTEND:20240105T090000\n", Local(2024, 1, 5, 10),
       Local(2024, 1, 5, 11), DEVICECALENDARICS_START_FLOATING, 0},
      {"all-day without end: one day", "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240101\n", Local(2024, 1, 5),
       Local(2024, 1, 6), DEVICECALENDARICS_START_DATE, 0},
      {"DTEND equal to DTSTART stays", "DTSTART:20240105T100000\nDTEND:20240105T100000\n", Local(2024, 1, 5, 10),
       Local(2024, 1, 5, 10), DEVICECALENDARICS_START_FLOATING, 0},
      {"plain date without VALUE=DATE: midnight, not all-day", "DTSTART:20240105\n", Local(2024, 1, 5),
       Local(2024, 1, 5, 1), DEVICECALENDARICS_START_FLOATING, 0},
      {"all-day P1D across the autumn change ends at midnight", "DTSTART;VALUE=DATE:20241027\nDURATION:P1D\n",
       Local(2024, 10, 27), Local(2024, 10, 28), DEVICECALENDARICS_START_DATE, 0},
      {"timed P1D is 24 hours", "DTSTART:20241027T000000\nDURATION:P1D\n", Local(2024, 10, 27),
       Local(2024, 10, 27) + day, DEVICECALENDARICS_START_FLOATING, 0},
      {"DURATION with every pair", "DTSTART:20240105T100000Z\nDURATION:p1w2dt3h4m5s\n", Utc(2024, 1, 5, 10),
       Utc(2024, 1, 5, 10) + 9 * day + 3 * h + 4 * 60000 + 5000, DEVICECALENDARICS_START_UTC, 0},
      {"negative DURATION: default", "DTSTART:20240105T100000Z\nDURATION:-PT1H\n", Utc(2024, 1, 5, 10),
       Utc(2024, 1, 5, 11), DEVICECALENDARICS_START_UTC, 0},
      {"P and T without a pair: default", "DTSTART:20240105T100000Z\nDURATION:PT\n", Utc(2024, 1, 5, 10),
       Utc(2024, 1, 5, 11), DEVICECALENDARICS_START_UTC, 0},
      {"an hour without T: default", "DTSTART:20240105T100000Z\nDURATION:P2H\n", Utc(2024, 1, 5, 10),
       Utc(2024, 1, 5, 11), DEVICECALENDARICS_START_UTC, 0},
      {"a huge DURATION saturates at the end bound",
       "DTSTART:20240105T100000Z\nDURATION:P99999999999999999999999999999999999999W\n", Utc(2024, 1, 5, 10),
       8640000000000000LL, DEVICECALENDARICS_START_UTC, 0},
      {"TZID of the region", "DTSTART;TZID=europe/stockholm:20241027T023000\n", Utc(2024, 10, 27, 0, 30),
       Utc(2024, 10, 27, 1, 30), DEVICECALENDARICS_START_ZONE, 0},
      {"another TZID: local wall time, flagged", "DTSTART;TZID=\"America/New_York\":20240105T100000\n",
       Local(2024, 1, 5, 10), Local(2024, 1, 5, 11), DEVICECALENDARICS_START_OTHER, DEVICECALENDARICS_FLAG_FOREIGN_TZID},
  };
  for (const Case& c : cases) {
    const DeviceCalendarIcs_Event e = Parsed(std::string("UID:x\n") + c.body, "Europe/Stockholm");
    EXPECT_EQ(e.start, c.start) << c.name;
    EXPECT_EQ(e.end, c.end) << c.name;
    EXPECT_EQ(e.startKind, c.kind) << c.name;
    EXPECT_EQ(e.flags, c.flags) << c.name;
  }
  EXPECT_STREQ(Parsed("UID:x\nDTSTART;TZID=\"America/New_York\":20240105T100000\n").tzid, "America/New_York");
}

TEST(DeviceCalendarIcsParse, ReadsHeatSummaryUidAndExdates) {
  ovextest::ScopedTimeZone tz("UTC0");
  struct Heat {
    const char* value;
    int heat;
    uint32_t flags;
  } heats[] = {{"21.5", 22, 0},      {"-2.5", -3, 0},      {" 7 ", 7, 0},        {"1e3", 0, 0x20},
               {"-5000", -1000, 0x40}, {"5.", 0, 0x20},      {"+", 0, 0x20},       {"99999999999999999999", 1000, 0x40},
               {"-2.49", -2, 0}};
  for (const Heat& c : heats) {
    const DeviceCalendarIcs_Event e = Parsed(std::string("UID:x\nDTSTART:20240105T100000Z\nX-OVEX-HEAT:") + c.value + "\n");
    EXPECT_EQ(e.heat, c.heat) << c.value;
    EXPECT_EQ(e.flags, c.flags) << c.value;
  }
  // SUMMARY: escapes, and a cut at a character boundary.
  DeviceCalendarIcs_Event e = Parsed("UID:x\nDTSTART:20240105T100000Z\nSUMMARY:a\\, b\\; c\\\\ d\\Ne\\nf\\q\nX-OVEX-SOURCE: bas \n");
  EXPECT_STREQ(e.summary, "a, b; c\\ d\ne\nfq");
  EXPECT_EQ(e.booking, 1);
  std::string longSummary(126, 'a');
  for (int i = 0; i < 25; i++) longSummary += "\xE2\x82\xAC";  // 200 bytes ending in 3-byte characters
  e = Parsed("UID:x\nDTSTART:20240105T100000Z\nSUMMARY:" + longSummary + "\n");
  EXPECT_EQ(strlen(e.summary), 126u);
  EXPECT_EQ(e.flags, (uint32_t)DEVICECALENDARICS_FLAG_SUMMARY_CUT);
  // UID: raw, fallback, too long.
  e = Parsed("UID:  raw\\,uid\nDTSTART:20240105T100000Z\n");
  EXPECT_STREQ(e.uid, "  raw\\,uid");
  e = Parsed("DTSTART:20240105T100000Z\n");
  EXPECT_STREQ(e.uid, "fallback");
  EXPECT_EQ(e.flags, (uint32_t)DEVICECALENDARICS_FLAG_UID_FALLBACK);
  DeviceCalendarIcs_Event bad;
  EXPECT_EQ(Parse(&bad, Wrap("UID:" + std::string(256, 'u') + "\nDTSTART:20240105T100000Z\n")), -6);
  EXPECT_TRUE(IsZero(bad));
  // 70 EXDATEs keep the 64 latest; without RRULE none are kept and the flag is clear.
  std::string exdates = "EXDATE:";
  for (int i = 70; i >= 1; i--) {
    char stamp[17];
    DeviceCalendarIcs_FormatUtc(Utc(2024, 1, 1, 10) + i * 86400000LL, stamp);
    exdates += std::string(stamp) + (i > 1 ? "," : "\n");
  }
  e = Parsed("UID:x\nDTSTART:20240101T100000Z\nRRULE:FREQ=DAILY\n" + exdates + "EXDATE:bad,20240101T000000Z\n");
  EXPECT_EQ(e.exdateCount, 64);
  EXPECT_EQ(e.flags, (uint32_t)DEVICECALENDARICS_FLAG_EXDATES_DROPPED);
  for (int i = 1; i < 64; i++) EXPECT_LT(e.exdates[i - 1], e.exdates[i]);
  EXPECT_EQ(e.exdates[0], Utc(2024, 1, 1, 10) + 7 * 86400000LL);
  e = Parsed("UID:x\nDTSTART:20240101T100000Z\n" + exdates);
  EXPECT_EQ(e.exdateCount, 0);
  EXPECT_EQ(e.flags, 0u);
  // RRULE outside the subset, and an override keeps no RRULE.
  e = Parsed("UID:x\nDTSTART:20240101T100000Z\nRRULE:FREQ=HOURLY\n");
  EXPECT_TRUE(e.hasRRule);
  EXPECT_FALSE(e.rruleValid);
  EXPECT_EQ(e.flags, (uint32_t)DEVICECALENDARICS_FLAG_RRULE_UNSUPPORTED);
  e = Parsed("UID:x\nDTSTART:20240101T100000Z\nRECURRENCE-ID:20240101T100000Z\nRRULE:FREQ=DAILY\n");
  EXPECT_TRUE(e.hasRecurrenceId);
  EXPECT_FALSE(e.hasRRule);
}

TEST(DeviceCalendarIcsParse, RefusesWithItsCodes) {
  DeviceCalendarIcs_Event e;
  EXPECT_EQ(DeviceCalendarIcs_Parse(nullptr, "x", 1, nullptr, nullptr), -1);
  EXPECT_EQ(DeviceCalendarIcs_Parse(&e, nullptr, 0, nullptr, nullptr), -1);
  const std::string big = Wrap("UID:x\nDTSTART:20240101T100000Z\nX-PAD:" + std::string(8192, 'p') + "\n");
  EXPECT_EQ(Parse(&e, big), -2);
  EXPECT_EQ(Parse(&e, "BEGIN:VEVENT\nUID:x\nDTSTART:20240101T100000Z\n"), -4);
  EXPECT_EQ(Parse(&e, "BEGIN:VCALENDAR\nEND:VCALENDAR\n"), -4);
  EXPECT_EQ(Parse(&e, Wrap("UID:x\nDTSTART:2024-01-01\n")), -5);
  EXPECT_EQ(Parse(&e, Wrap("UID:x\nDTEND:20240101T100000Z\n")), -5);
  EXPECT_TRUE(IsZero(e));
}

TEST(DeviceCalendarIcsStamp, ParsesAndFormats) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  int64_t t = 0;
  int foreign = 0;
  EXPECT_EQ(DeviceCalendarIcs_ParseStamp(" 20240105T101112Z ", 18, 0, nullptr, 0, nullptr, &t, &foreign), 0);
  EXPECT_EQ(t, Utc(2024, 1, 5, 10, 11) + 12000);
  EXPECT_EQ(DeviceCalendarIcs_ParseStamp("20240105T101112", 15, 1, nullptr, 0, nullptr, &t, &foreign), 0);
  EXPECT_EQ(t, Local(2024, 1, 5));
  EXPECT_EQ(DeviceCalendarIcs_ParseStamp("20240105T101112", 15, 0, "Mars/Base", 9, "Europe/Stockholm", &t, &foreign), 0);
  EXPECT_EQ(foreign, 1);
  EXPECT_EQ(DeviceCalendarIcs_ParseStamp("20240105T101112", 15, 0, "X", 1, nullptr, &t, &foreign), 0);
  EXPECT_EQ(foreign, 1);
  for (const char* bad : {"2024010", "20240105T1011", "20240105t101112", "20240105T101112z", "2024O105"})
    EXPECT_EQ(DeviceCalendarIcs_ParseStamp(bad, strlen(bad), 0, nullptr, 0, nullptr, &t, nullptr), -1) << bad;
  char out[17];
  DeviceCalendarIcs_FormatUtc(Utc(2024, 2, 29, 23, 59) + 59999, out);
  EXPECT_STREQ(out, "20240229T235959Z");
  DeviceCalendarIcs_FormatUtc(-1, out);
  EXPECT_STREQ(out, "19691231T235959Z");
  DeviceCalendarIcs_FormatUtc(253402300800000LL, out);
  EXPECT_STREQ(out, "00000101T000000Z");  // year modulo 10000
}

TEST(DeviceCalendarIcsText, TrimsAndFoldsKeywords) {
  const std::string padded = "\xE3\x80\x80\t x y\xC2\xA0\xE2\x80\xAF\r";
  const char* p = padded.data();
  size_t n = padded.size();
  DeviceCalendarIcs_Trim(&p, &n);
  EXPECT_EQ(std::string(p, n), "x y");
  struct Case {
    const char* text;
    const char* keyword;
    int equal;
  } cases[] = {{"dtstart", "DTSTART", 1},     {"\xC5\xBFummary", "SUMMARY", 1}, {"\xEF\xAC\x81x", "FIX", 1},
               {"\xC3\x9F", "SS", 1},          {"d\xC4\xB1", "DI", 1},          {"\xEF\xAC\x83", "FF", 0},
               {"DTSTARTX", "DTSTART", 0},     {"\xC3\xA9", "E", 0},            {"", "", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(DeviceCalendarIcs_UpperEquals(c.text, strlen(c.text), c.keyword), c.equal) << c.text;
}

TEST(DeviceCalendarIcsWrite, EscapesFoldsAndRefuses) {
  DeviceCalendarIcs_Property extras[] = {{"X-OVEX-BOOKING", "id;42,\x01x"}};
  std::string summary = "Meeting, with\r\nline\nbreaks";
  for (int i = 0; i < 40; i++) summary += " \xC3\xA5\xE2\x82\xAC";
  DeviceCalendarIcs_NewEvent ev = {"u-1", 1704067200000ULL, 1704103200000ULL, 1704106800000ULL, summary.c_str(), -2,
                                   1, extras, 1};
  char buffer[4096];
  size_t length = 0;
  ASSERT_EQ(DeviceCalendarIcs_Write(&ev, buffer, sizeof buffer, &length), 0);
  const std::string text(buffer, length);
  EXPECT_EQ(strlen(buffer), length);
  EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ovex//OvexCore DeviceCalendar//EN\r\n"
                       "CALSCALE:GREGORIAN\r\nBEGIN:VEVENT\r\nUID:u-1\r\nDTSTAMP:20240101T000000Z\r\n"
                       "DTSTART:20240101T100000Z\r\nDTEND:20240101T110000Z\r\nSUMMARY:Meeting\\, with\\nline\\nbreaks",
                       0),
            0u);
  EXPECT_NE(text.find("X-OVEX-SOURCE:BAS\r\nX-OVEX-HEAT:-2\r\nX-OVEX-BOOKING:id\\;42\\,x\r\n"), std::string::npos);
  size_t lineStart = 0, folds = 0;
  while (lineStart < text.size()) {
    const size_t end = text.find("\r\n", lineStart);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - lineStart, 75u);
    if (text[lineStart] == ' ') folds++;
    lineStart = end + 2;
  }
  EXPECT_GE(folds, 2u);
  // Read back by our reader.
  DeviceCalendarIcs_Event back;
  ASSERT_EQ(DeviceCalendarIcs_Parse(&back, buffer, length, nullptr, nullptr), 0);
  EXPECT_EQ(back.start, 1704103200000LL);
  EXPECT_EQ(back.heat, -2);
  EXPECT_EQ(back.booking, 1);

  // Too small: -2 and an empty buffer.
  EXPECT_EQ(DeviceCalendarIcs_Write(&ev, buffer, 200, &length), -2);
  EXPECT_STREQ(buffer, "");
  // Invalid events.
  const auto refused = [&](DeviceCalendarIcs_NewEvent e) {
    return DeviceCalendarIcs_Write(&e, buffer, sizeof buffer, &length) == -1;
  };
  DeviceCalendarIcs_NewEvent e = ev;
  e.uid = " lead";
  EXPECT_TRUE(refused(e));
  e.uid = "tab\there";
  EXPECT_TRUE(refused(e));
  e.uid = "";
  EXPECT_TRUE(refused(e));
  e = ev;
  e.end = e.start;
  EXPECT_TRUE(refused(e));
  e = ev;
  e.end = 253402300800000ULL;
  EXPECT_TRUE(refused(e));
  e = ev;
  DeviceCalendarIcs_Property lower[] = {{"x-lower", "v"}};
  e.extras = lower;
  EXPECT_TRUE(refused(e));
  DeviceCalendarIcs_Property noValue[] = {{"X-A", nullptr}};
  e.extras = noValue;
  EXPECT_TRUE(refused(e));
}

// Our events read by python3-icalendar: same UID, times, SUMMARY and extras,
// no line above 75 octets.
TEST(DeviceCalendarIcsReference, WrittenEventsReadInIcalendar) {
  ovextest::TempDir dir;
  static const std::string longValue(200, 'L');
  std::string longSummary = "Lång bokning, rum 4; \\ med \"citat\"\noch radbrytning";
  for (int i = 0; i < 12; i++) longSummary += " ÅÄÖ€ 😀 text";
  struct Case {
    const char* uid;
    uint64_t start, end;
    std::string summary;
    int heat;
    std::vector<DeviceCalendarIcs_Property> extras;
  } cases[] = {
      {"bas-1234@booking", 1704103200000ULL, 1704106800000ULL, "Kort", 21, {}},
      {"u2", 1719792000000ULL, 1719878400000ULL, longSummary, -3,
       {{"X-OVEX-BOOKING", "abc,def;ghi"}, {"X-LONG", longValue.c_str()}}},
  };
  std::vector<std::string> args = {"/usr/bin/python3", ovextest::SourceDir() + kScript, "read"};
  for (size_t i = 0; i < 2; i++) {
    const Case& c = cases[i];
    DeviceCalendarIcs_NewEvent ev = {c.uid, 1700000000000ULL, c.start, c.end, c.summary.c_str(), c.heat,
                                     (uint8_t)(i == 0), c.extras.data(), c.extras.size()};
    char buffer[8192];
    size_t length;
    ASSERT_EQ(DeviceCalendarIcs_Write(&ev, buffer, sizeof buffer, &length), 0);
    ovextest::WriteFile(dir / ("e" + std::to_string(i) + ".ics"), std::string(buffer, length));
    args.push_back(dir / ("e" + std::to_string(i) + ".ics"));
  }
  ovextest::ProcessResult py = ovextest::RunProcess(args);
  ASSERT_EQ(py.status, 0) << "ics_reference.py could not run";
  std::istringstream lines(py.out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, 2u);
    const Case& c = cases[i++];
    std::istringstream w(line);
    std::string name, uid, summary, word;
    long long start, end, stamp;
    size_t longest;
    w >> name >> uid >> start >> end >> stamp >> summary >> longest;
    EXPECT_EQ(FromHex(uid), c.uid);
    EXPECT_EQ((uint64_t)start, c.start);
    EXPECT_EQ((uint64_t)end, c.end);
    EXPECT_EQ(stamp, 1700000000000LL);
    EXPECT_EQ(FromHex(summary), c.summary);
    EXPECT_LE(longest, 75u);
    std::vector<std::string> extras;
    while (w >> word) extras.push_back(word.substr(0, word.find('=')) + "=" + FromHex(word.substr(word.find('=') + 1)));
    std::vector<std::string> expected;
    if (i == 1) expected.push_back("X-OVEX-SOURCE=BAS");
    expected.push_back("X-OVEX-HEAT=" + std::to_string(c.heat));
    for (const DeviceCalendarIcs_Property& p : c.extras) expected.push_back(std::string(p.name) + "=" + p.value);
    std::sort(extras.begin(), extras.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(extras, expected);
  }
  EXPECT_EQ(i, 2u);
}

// Events made with python3-icalendar read by our reader.
TEST(DeviceCalendarIcsReference, IcalendarEventsRead) {
  ovextest::TempDir dir;
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", ovextest::SourceDir() + kScript, "make", dir.path()});
  ASSERT_EQ(py.status, 0) << "ics_reference.py could not run";
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  std::istringstream lines(py.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string name, uid, summary, rid, exdates;
    long long start, end;
    int allDay;
    w >> name >> uid >> start >> end >> allDay >> summary >> rid >> exdates;
    const std::string text = ovextest::ReadFile(dir / (name + ".ics"));
    DeviceCalendarIcs_Event e;
    ASSERT_EQ(DeviceCalendarIcs_Parse(&e, text.data(), text.size(), "k", "Europe/Stockholm"), 0) << name;
    EXPECT_EQ(e.uid, FromHex(uid)) << name;
    EXPECT_EQ(e.start, start) << name;
    EXPECT_EQ(e.end, end) << name;
    EXPECT_EQ(e.allDay, allDay) << name;
    std::string expectedSummary = FromHex(summary);
    size_t cut = std::min<size_t>(expectedSummary.size(), 128);
    while (cut < expectedSummary.size() && ((unsigned char)expectedSummary[cut] & 0xC0) == 0x80) cut--;
    EXPECT_EQ(e.summary, expectedSummary.substr(0, cut)) << name;
    EXPECT_EQ(e.hasRecurrenceId, rid != "-") << name;
    if (rid != "-") {
      EXPECT_EQ(e.recurrenceId, std::stoll(rid)) << name;
    }
    std::vector<int64_t> expectedExdates, got(e.exdates, e.exdates + e.exdateCount);
    for (std::istringstream x(exdates == "-" ? "" : exdates); std::getline(x, line, ',');)
      expectedExdates.push_back(std::stoll(line));
    EXPECT_EQ(got, expectedExdates) << name;
    EXPECT_EQ(e.flags & ~(uint32_t)DEVICECALENDARICS_FLAG_SUMMARY_CUT, 0u) << name;
    if (e.hasRRule) {
      EXPECT_TRUE(e.rruleValid) << name;
    }
    count++;
  }
  EXPECT_EQ(count, 4);
}

TEST(DeviceCalendarColor, HueAndColourFromTheUuid) {
  struct Case {
    const char* uuid;
    int hue;
    const char* colour;
  } cases[] = {
      {"0000aaaa-0000-4000-8000-000000000000", 0, "#950000"},
      {"00b4aaaa-0000-4000-8000-000000000000", 180, "#009595"},
      {"003CAAAA-0000-4000-8000-000000000000", 60, "#959500"},
      {"012caaaa-0000-4000-8000-000000000000", 300, "#950095"},
      {"ffffaaaa-0000-4000-8000-000000000000", 15, "#952500"},  // 65535 mod 360
      {"not-a-uuid", -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceCalendarColor_Hue(c.uuid), c.hue) << c.uuid;
    char out[8] = "junk";
    EXPECT_EQ(DeviceCalendarColor_FromUUID(c.uuid, out), c.hue < 0 ? -1 : 0) << c.uuid;
    EXPECT_STREQ(out, c.colour) << c.uuid;
  }
  EXPECT_EQ(DeviceCalendarColor_Hue(nullptr), -1);
}
