// Recurrence rules: the RRULE reader, the walker and the expansion of one
// master event with its EXDATEs and overrides.
//
// The walker works in local wall time: each occurrence keeps DTSTART's local
// time of day, and a day's instant comes from the wall-time rule. Deliberate
// departures from RFC 5545 that stored calendars rely on: YEARLY BYDAY without
// BYMONTH takes DTSTART's month only, BYDAY ordinals count within the month
// also for YEARLY, DAILY and WEEKLY ignore ordinals, repeated BYDAY entries
// weigh a candidate for BYSETPOS, and the walk ends after 20000 periods.
#include <cstring>
#include <string_view>

#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "DeviceCalendar/DeviceCalendarRRule.h"
#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"
#include "WAllocator.h"

using std::string_view;

namespace {

constexpr const char* kWeekdays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr uint64_t kMaxInterval = 1000000000ULL;
constexpr uint64_t kMaxCount = 1000000000000000ULL;
constexpr uint16_t kMaxEntries = 400;
constexpr int kMaxCandidates = 372;
constexpr int kMaxPeriods = 20000;
constexpr int64_t kMaxYear = 9999;
constexpr int64_t kMaxInstant = 253402300800000LL;  // 10000-01-01 UTC
constexpr uint32_t kMaxWindowInstants = 5000;

bool s_Is(string_view v, const char* keyword) { return DeviceCalendarIcs_UpperEquals(v.data(), v.size(), keyword); }

int s_WeekdayOf(string_view v) {
  for (int i = 0; i < 7; i++)
    if (s_Is(v, kWeekdays[i])) return i;
  return -1;
}

bool s_IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign and a digit run, read saturating (a long run cannot overflow);
// characters after the digits are ignored. No digits read as 0.
int64_t s_LeadingNumber(string_view v) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  int64_t n = 0;
  for (; i < v.size() && s_IsDigit(v[i]); i++) n = n >= (int64_t)kMaxCount * 10 ? n : n * 10 + (v[i] - '0');
  return negative ? -n : n;
}

// An optional sign and 1 to 3 digits; false otherwise.
bool s_SmallNumber(string_view v, bool allowMinus, int* value) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || (allowMinus && v[i] == '-'))) negative = v[i++] == '-';
  const size_t digits = v.size() - i;
  if (digits < 1 || digits > 3) return false;
  int n = 0;
  for (; i < v.size(); i++) {
    if (!s_IsDigit(v[i])) return false;
    n = n * 10 + (v[i] - '0');
  }
  *value = negative ? -n : n;
  return true;
}

void s_SetBit(uint8_t* bits, int p) { bits[p / 8] |= (uint8_t)(1u << (p % 8)); }
bool s_HasBit(const uint8_t* bits, int p) { return (bits[p / 8] >> (p % 8)) & 1u; }

// Calls fn(member) for each comma-separated, trimmed member; false when fn refuses one.
template <typename F>
bool s_EachMember(string_view v, F fn) {
  for (;;) {
    const size_t comma = v.find(',');
    if (!fn(DeviceCalendarIcs_Trimmed(v.substr(0, comma)))) return false;
    if (comma == string_view::npos) return true;
    v = v.substr(comma + 1);
  }
}

bool s_ByDayMember(DeviceCalendarRRule_Rule* r, string_view m) {
  if (m.size() < 2) return false;
  const char a = m[m.size() - 2], b = m[m.size() - 1];
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(a) || !letter(b)) return false;
  const int wd = s_WeekdayOf(m.substr(m.size() - 2));
  if (wd < 0) return false;
  string_view ord = m.substr(0, m.size() - 2);
  int bit = 6;
  if (!ord.empty()) {
    size_t i = 0;
    bool negative = false;
    if (ord[0] == '+' || ord[0] == '-') negative = ord[i++] == '-';
    if (i >= ord.size()) return false;  // a sign alone
    int64_t n = 0;
    for (; i < ord.size(); i++) {
      if (!s_IsDigit(ord[i])) return false;
      if (n < 6) n = n * 10 + (ord[i] - '0');
    }
    if (n > 6) n = 6;
    if (n > 0) bit = negative ? 6 - (int)n : 6 + (int)n;
  }
  r->byDayOrdinals[wd] |= (uint16_t)(1u << bit);
  if (r->byDayCounts[wd] < kMaxEntries) r->byDayCounts[wd]++;
  r->byDayEntries++;
  return true;
}

int s_Refuse(DeviceCalendarRRule_Rule* rule) {
  memset(rule, 0, sizeof *rule);
  return -1;
}

}  // namespace

int DeviceCalendarRRule_Parse(DeviceCalendarRRule_Rule* rule, const char* text, size_t length) {
  if (!rule || !text) return -2;
  memset(rule, 0, sizeof *rule);
  rule->interval = 1;
  rule->weekStart = 1;
  string_view all = DeviceCalendarIcs_Trimmed(string_view(text, length));
  if (all.empty()) return s_Refuse(rule);
  bool hasCount = false;
  for (;;) {
    const size_t semi = all.find(';');
    string_view part = all.substr(0, semi);
    const size_t eq = part.find('=');
    if (eq != string_view::npos) {
      const string_view name = DeviceCalendarIcs_Trimmed(part.substr(0, eq));
      const string_view value = DeviceCalendarIcs_Trimmed(part.substr(eq + 1));
      if (s_Is(name, "FREQ")) {
        rule->frequency = s_Is(value, "DAILY")     ? DEVICECALENDARRRULE_DAILY
                          : s_Is(value, "WEEKLY")  ? DEVICECALENDARRRULE_WEEKLY
                          : s_Is(value, "MONTHLY") ? DEVICECALENDARRRULE_MONTHLY
                          : s_Is(value, "YEARLY")  ? DEVICECALENDARRRULE_YEARLY
                                                   : DEVICECALENDARRRULE_NONE;
      } else if (s_Is(name, "WKST")) {
        const int wd = s_WeekdayOf(value);
        if (wd < 0) return s_Refuse(rule);
        rule->weekStart = (uint8_t)wd;
      } else if (s_Is(name, "INTERVAL") || s_Is(name, "COUNT")) {
        const int64_t n = s_LeadingNumber(value);
        if (n < 1) return s_Refuse(rule);
        if (s_Is(name, "INTERVAL")) {
          rule->interval = (uint64_t)n > kMaxInterval ? kMaxInterval : (uint64_t)n;
        } else {
          rule->count = (uint64_t)n > kMaxCount ? kMaxCount : (uint64_t)n;
          hasCount = true;
        }
      } else if (s_Is(name, "UNTIL")) {
        if (DeviceCalendarIcs_ParseStamp(value.data(), value.size(), value.size() == 8, nullptr, 0, nullptr,
                                         &rule->until, nullptr) != 0)
          return s_Refuse(rule);
        rule->hasUntil = 1;
      } else if (s_Is(name, "BYDAY")) {
        if (!s_EachMember(value, [rule](string_view m) { return s_ByDayMember(rule, m); })) return s_Refuse(rule);
      } else if (s_Is(name, "BYMONTHDAY")) {
        rule->byMonthDays = rule->byMonthDaysFromEnd = 0;
        const bool ok = s_EachMember(value, [rule](string_view m) {
          int d;
          if (!s_SmallNumber(m, true, &d) || d == 0 || d > 31 || d < -31) return false;
          if (d > 0) rule->byMonthDays |= 1u << d;
          else rule->byMonthDaysFromEnd |= 1u << -d;
          return true;
        });
        if (!ok) return s_Refuse(rule);
        rule->hasByMonthDay = 1;
      } else if (s_Is(name, "BYMONTH")) {
        memset(rule->byMonthCounts, 0, sizeof rule->byMonthCounts);
        const bool ok = s_EachMember(value, [rule](string_view m) {
          int month;
          if (!s_SmallNumber(m, false, &month) || month < 1 || month > 12) return false;
          if (rule->byMonthCounts[month - 1] < kMaxEntries) rule->byMonthCounts[month - 1]++;
          return true;
        });
        if (!ok) return s_Refuse(rule);
        rule->hasByMonth = 1;
      } else if (s_Is(name, "BYSETPOS")) {
        memset(rule->bySetPos, 0, sizeof rule->bySetPos);
        memset(rule->bySetPosFromEnd, 0, sizeof rule->bySetPosFromEnd);
        const bool ok = s_EachMember(value, [rule](string_view m) {
          int p;
          if (!s_SmallNumber(m, true, &p) || p == 0 || p > 366 || p < -366) return false;
          s_SetBit(p > 0 ? rule->bySetPos : rule->bySetPosFromEnd, p > 0 ? p : -p);
          return true;
        });
        if (!ok) return s_Refuse(rule);
        rule->hasBySetPos = 1;
      } else {
        return s_Refuse(rule);
      }
    }
    if (semi == string_view::npos) break;
    all = all.substr(semi + 1);
  }
  if (rule->frequency == DEVICECALENDARRRULE_NONE || (hasCount && rule->hasUntil)) return s_Refuse(rule);
  return 0;
}

// ---------------------------------------------------------------------------
// Walker

namespace {

struct Candidate {
  int64_t instant;
  uint32_t weight;
  uint8_t selected;
};

struct Walker {
  const DeviceCalendarRRule_Rule* rule;
  int64_t start;
  DeviceCalendarRRule_WalkCallback callback;
  void* user;
  int64_t timeOfDay;  // seconds of DTSTART's local day
  int64_t startDay;
  int32_t startDayOfMonth;
  uint64_t emitted = 0;
  bool hasLast = false;
  int64_t last = 0;
  bool ended = false;
  bool beyondYear = false;
  Candidate* candidates;
  int count = 0;
  uint16_t* positions;  // BYSETPOS positions, ascending
  int positionCount = 0;
  uint16_t* fromEnd;    // BYSETPOS positions from the end, ascending
  int fromEndCount = 0;
  int64_t maxDay;
  DeviceCalendarRRule_OffsetMemo offsets = {};
};

int64_t s_DayInstant(Walker* w, int64_t day, int64_t secondOfDay) {
  return DeviceCalendarRRule_WallToInstantMemo(day * 86400 + secondOfDay, &w->offsets) * 1000;
}

void s_Emit(Walker* w, int64_t instant) {
  if (w->ended || instant < w->start || (w->hasLast && instant <= w->last)) return;
  const DeviceCalendarRRule_Rule* r = w->rule;
  if ((r->hasUntil && instant > r->until) || (r->count && w->emitted >= r->count)) {
    w->ended = true;
    return;
  }
  w->emitted++;
  w->hasLast = true;
  w->last = instant;
  if (w->callback(w->user, instant) != 0) w->ended = true;
}

void s_AddCandidate(Walker* w, int64_t day, uint32_t weight) {
  if (day > w->maxDay) {
    w->beyondYear = true;
    return;
  }
  if (w->count >= kMaxCandidates) return;
  w->candidates[w->count++] = {s_DayInstant(w, day, w->timeOfDay), weight, 0};
}

// A candidate whose instant the caller has computed already (a day within range).
void s_AddInstant(Walker* w, int64_t instant, uint32_t weight) {
  if (w->count < kMaxCandidates) w->candidates[w->count++] = {instant, weight, 0};
}

// BYMONTH and BYMONTHDAY as filters of a day (DAILY and WEEKLY).
bool s_PassesMonthFilters(const DeviceCalendarRRule_Rule* r, int64_t day) {
  if (!r->hasByMonth && !r->hasByMonthDay) return true;
  int64_t y, m, d;
  DeviceCalendarRRule_CivilFromDays(day, &y, &m, &d);
  if (r->hasByMonth && r->byMonthCounts[m - 1] == 0) return false;
  if (r->hasByMonthDay) {
    const int64_t fromEnd = DeviceCalendarRRule_MonthLength(y, m - 1) - d + 1;
    if (!((r->byMonthDays >> d) & 1u) && !((r->byMonthDaysFromEnd >> fromEnd) & 1u)) return false;
  }
  return true;
}

// The day set of a month (MONTHLY and YEARLY): bit d for day d.
uint32_t s_DaySet(const Walker* w, int64_t year, int64_t monthIndex) {
  const DeviceCalendarRRule_Rule* r = w->rule;
  const int64_t first = DeviceCalendarRRule_DaysOf(year, monthIndex, 1);
  const int len = (int)DeviceCalendarRRule_MonthLength(year, monthIndex);
  uint32_t monthDays = 0, byDays = 0;
  if (r->hasByMonthDay) {
    for (int d = 1; d <= len; d++)
      if ((r->byMonthDays >> d) & 1u) monthDays |= 1u << d;
    for (int n = 1; n <= 31; n++)
      if (((r->byMonthDaysFromEnd >> n) & 1u) && len - n + 1 >= 1) monthDays |= 1u << (len - n + 1);
  }
  const bool hasByDay = r->byDayEntries > 0;
  if (hasByDay) {
    const int firstWeekday = (int)DeviceCalendarRRule_FloorMod(first + 4, 7);
    for (int wd = 0; wd < 7; wd++) {
      if (r->byDayCounts[wd] == 0) continue;
      const uint16_t mask = r->byDayOrdinals[wd];
      const int firstDay = 1 + (wd - firstWeekday + 7) % 7;
      const int total = (len - firstDay) / 7 + 1;
      for (int i = 0; i < total; i++) {
        const int day = firstDay + 7 * i;
        const int nth = i + 1, nthFromEnd = total - i;
        const bool take = ((mask >> 6) & 1u) || (nth <= 5 && ((mask >> (6 + nth)) & 1u)) ||
                          (nthFromEnd <= 5 && ((mask >> (6 - nthFromEnd)) & 1u));
        if (take) byDays |= 1u << day;
      }
    }
  }
  if (r->hasByMonthDay && hasByDay) return monthDays & byDays;
  if (r->hasByMonthDay) return monthDays;
  if (hasByDay) return byDays;
  return w->startDayOfMonth <= len ? 1u << w->startDayOfMonth : 0;
}

void s_AddMonth(Walker* w, int64_t year, int64_t monthIndex, uint32_t weight) {
  const uint32_t set = s_DaySet(w, year, monthIndex);
  if (!set) return;
  const int64_t first = DeviceCalendarRRule_DaysOf(year, monthIndex, 1);
  for (int d = 1; d <= 31; d++)
    if ((set >> d) & 1u) s_AddCandidate(w, first + d - 1, weight);
}

// Sorts by instant (ties keep their order), merges equal instants adding
// their weights, selects by BYSETPOS from running totals and emits.
void s_FinishPeriod(Walker* w) {
  Candidate* c = w->candidates;
  for (int i = 1; i < w->count; i++) {
    const Candidate x = c[i];
    int j = i;
    while (j > 0 && c[j - 1].instant > x.instant) {
      c[j] = c[j - 1];
      j--;
    }
    c[j] = x;
  }
  int n = 0;
  for (int i = 0; i < w->count; i++) {
    if (n > 0 && c[n - 1].instant == c[i].instant) c[n - 1].weight += c[i].weight;
    else c[n++] = c[i];
  }
  w->count = n;
  if (w->rule->hasBySetPos) {
    uint64_t total = 0;
    for (int i = 0; i < n; i++) total += c[i].weight;
    // Positions ascending: one pass over the running totals.
    int j = 0;
    uint64_t through = n > 0 ? c[0].weight : 0;  // sequence positions covered by c[0..j]
    for (int k = 0; k < w->positionCount && w->positions[k] <= total; k++) {
      while (through < w->positions[k]) through += c[++j].weight;
      c[j].selected = 1;
    }
    // From the end: -p is position total - p + 1, ascending as p descends.
    j = 0;
    through = n > 0 ? c[0].weight : 0;
    for (int k = w->fromEndCount - 1; k >= 0; k--) {
      if (w->fromEnd[k] > total) continue;
      const uint64_t position = total - w->fromEnd[k] + 1;
      while (through < position) through += c[++j].weight;
      c[j].selected = 1;
    }
  } else {
    for (int i = 0; i < n; i++) c[i].selected = 1;
  }
  for (int i = 0; i < n && !w->ended; i++)
    if (c[i].selected) s_Emit(w, c[i].instant);
  w->count = 0;
}

}  // namespace

namespace {

// The first period whose occurrences can reach `from` (local days two apart
// cover any UTC offset and time of day); 0 for a COUNT rule, whose count runs
// from DTSTART. The periods before it lie wholly before `from`.
int64_t s_FirstPeriod(const DeviceCalendarRRule_Rule* rule, const DeviceCalendarRRule_Parts& parts,
                      int64_t startDay, int64_t from) {
  if (rule->count || from == INT64_MIN) return 0;
  const int64_t fromDay = DeviceCalendarRRule_FloorDiv(DeviceCalendarRRule_FloorDiv(from, 1000), 86400) - 2;
  if (fromDay <= startDay) return 0;
  const int64_t interval = (int64_t)rule->interval;
  int64_t y, m, d;
  DeviceCalendarRRule_CivilFromDays(fromDay, &y, &m, &d);
  int64_t span;
  switch (rule->frequency) {
    case DEVICECALENDARRRULE_DAILY: span = (fromDay - startDay) / interval; break;
    case DEVICECALENDARRRULE_WEEKLY: {
      const int64_t firstWeek = startDay - (parts.weekday - rule->weekStart + 7) % 7;
      span = fromDay - 7 - firstWeek >= 0 ? (fromDay - 7 - firstWeek) / (7 * interval) : 0;
      break;
    }
    case DEVICECALENDARRRULE_MONTHLY: {
      const int64_t months = (y * 12 + m - 1) - (parts.year * 12 + parts.month);
      span = months > 0 ? months / interval : 0;
      break;
    }
    default: span = y > parts.year ? (y - parts.year) / interval : 0; break;
  }
  return span < kMaxPeriods ? span : kMaxPeriods;
}

}  // namespace

int DeviceCalendarRRule_Walk(const DeviceCalendarRRule_Rule* rule, int64_t start, int64_t horizon,
                             DeviceCalendarRRule_WalkCallback callback, void* user) {
  return DeviceCalendarRRule_WalkFrom(rule, start, INT64_MIN, horizon, callback, user);
}

int DeviceCalendarRRule_WalkFrom(const DeviceCalendarRRule_Rule* rule, int64_t start, int64_t from, int64_t horizon,
                                 DeviceCalendarRRule_WalkCallback callback, void* user) {
  if (!callback) return -2;
  if (!rule || rule->frequency == DEVICECALENDARRRULE_NONE) {
    callback(user, start);
    return 0;
  }
  const size_t bytes = sizeof(Candidate) * kMaxCandidates + sizeof(uint16_t) * 2 * 366;
  void* memory = WAllocator_Alloc(bytes);
  if (!memory) return -3;
  Walker w;
  w.rule = rule;
  w.start = start;
  w.callback = callback;
  w.user = user;
  w.candidates = (Candidate*)memory;
  w.positions = (uint16_t*)(w.candidates + kMaxCandidates);
  w.fromEnd = w.positions + 366;
  w.maxDay = DeviceCalendarRRule_DaysFromCivil(kMaxYear, 12, 31);
  for (int p = 1; p <= 366; p++) {
    if (s_HasBit(rule->bySetPos, p)) w.positions[w.positionCount++] = (uint16_t)p;
    if (s_HasBit(rule->bySetPosFromEnd, p)) w.fromEnd[w.fromEndCount++] = (uint16_t)p;
  }
  DeviceCalendarRRule_Parts parts;
  DeviceCalendarRRule_LocalParts(start, &parts);
  w.timeOfDay = parts.hour * 3600 + parts.minute * 60 + parts.second;
  w.startDay = DeviceCalendarRRule_DaysOf(parts.year, parts.month, parts.day);
  w.startDayOfMonth = parts.day;
  const bool hasByDay = rule->byDayEntries > 0;

  s_Emit(&w, start);
  // Skipped periods count toward the period limit as walked ones do.
  for (int k = (int)s_FirstPeriod(rule, parts, w.startDay, from); k < kMaxPeriods && !w.ended; k++) {
    const int64_t step = (int64_t)((uint64_t)k * rule->interval);
    int64_t reference = 0;
    switch (rule->frequency) {
      case DEVICECALENDARRRULE_DAILY: {
        const int64_t day = w.startDay + step;
        if (day > w.maxDay) {
          w.ended = true;
          break;
        }
        reference = s_DayInstant(&w, day, w.timeOfDay);  // the candidate's instant as well
        const int wd = (int)DeviceCalendarRRule_FloorMod(day + 4, 7);
        if ((!hasByDay || rule->byDayCounts[wd] > 0) && s_PassesMonthFilters(rule, day)) s_AddInstant(&w, reference, 1);
        break;
      }
      case DEVICECALENDARRRULE_WEEKLY: {
        const int64_t first = w.startDay - (parts.weekday - rule->weekStart + 7) % 7 + step * 7;
        if (first > w.maxDay) {
          w.ended = true;
          break;
        }
        reference = s_DayInstant(&w, first, 0);
        for (int i = 0; i < 7; i++) {
          const bool named = hasByDay ? rule->byDayCounts[i] > 0 : i == parts.weekday;
          if (!named) continue;
          const int64_t day = first + (i - rule->weekStart + 7) % 7;
          if (day <= w.maxDay && !s_PassesMonthFilters(rule, day)) continue;
          s_AddCandidate(&w, day, hasByDay ? rule->byDayCounts[i] : 1);
        }
        break;
      }
      case DEVICECALENDARRRULE_MONTHLY: {
        const int64_t months = parts.month + step;
        const int64_t year = parts.year + DeviceCalendarRRule_FloorDiv(months, 12);
        const int64_t month = DeviceCalendarRRule_FloorMod(months, 12);
        if (year > kMaxYear) {
          w.ended = true;
          break;
        }
        reference = s_DayInstant(&w, DeviceCalendarRRule_DaysOf(year, month, 1), 0);
        if (!rule->hasByMonth || rule->byMonthCounts[month] > 0) s_AddMonth(&w, year, month, 1);
        break;
      }
      default: {  // YEARLY
        const int64_t year = parts.year + step;
        if (year > kMaxYear) {
          w.ended = true;
          break;
        }
        reference = s_DayInstant(&w, DeviceCalendarRRule_DaysOf(year, 0, 1), 0);
        if (rule->hasByMonth) {
          for (int m = 0; m < 12; m++)
            if (rule->byMonthCounts[m] > 0) s_AddMonth(&w, year, m, rule->byMonthCounts[m]);
        } else if (rule->hasByMonthDay) {
          for (int m = 0; m < 12; m++) s_AddMonth(&w, year, m, 1);
        } else {
          s_AddMonth(&w, year, parts.month, 1);
        }
        break;
      }
    }
    if (w.ended) break;
    s_FinishPeriod(&w);
    if (w.ended || w.beyondYear) break;
    if (rule->count && w.emitted >= rule->count) break;
    if ((rule->hasUntil && rule->until < reference) || horizon < reference) break;
  }
  WAllocator_Free(memory);
  return 0;
}

// ---------------------------------------------------------------------------
// Expansion

namespace {

struct Expansion {
  const DeviceCalendarIcs_Event* master;
  const DeviceCalendarIcs_Event* overrides;
  size_t overrideCount;
  int64_t windowStart;
  int64_t windowEnd;
  int64_t duration;
  DeviceCalendarRRule_ExpandCallback callback;
  void* user;
  uint32_t inWindow = 0;
  bool stopped = false;  // by the caller's callback
};

bool s_SameUid(const DeviceCalendarIcs_Event* a, const DeviceCalendarIcs_Event* b) { return strcmp(a->uid, b->uid) == 0; }

bool s_Overlaps(int64_t start, int64_t end, int64_t windowStart, int64_t windowEnd) {
  const int64_t atLeast = end > start ? end : start + 1;
  return start < windowEnd && atLeast > windowStart;
}

bool s_Deliver(Expansion* x, const DeviceCalendarRRule_Occurrence& o) {
  if (o.start < 0 || o.end < 0 || (o.hasRecurrenceId && o.recurrenceId < 0)) return true;
  if (x->callback(x->user, &o) != 0) {
    x->stopped = true;
    return false;
  }
  return true;
}

int s_OnInstant(void* user, int64_t instant) {
  Expansion* x = (Expansion*)user;
  if (instant >= x->windowEnd) return 1;
  if (instant < x->windowStart) return 0;
  if (++x->inWindow > kMaxWindowInstants) return 1;
  if (DeviceCalendarIcs_IsExdate(x->master, instant)) return 0;
  for (size_t i = 0; i < x->overrideCount; i++) {
    const DeviceCalendarIcs_Event* o = &x->overrides[i];
    if (o->hasRecurrenceId && o->recurrenceId == instant && s_SameUid(o, x->master)) return 0;
  }
  DeviceCalendarRRule_Occurrence occurrence = {instant, instant + x->duration, 1, instant, 0, x->master->allDay,
                                               x->master};
  return s_Deliver(x, occurrence) ? 0 : 1;
}

}  // namespace

int DeviceCalendarRRule_Expand(const DeviceCalendarIcs_Event* master, const DeviceCalendarIcs_Event* overrides,
                               size_t overrideCount, int64_t windowStart, int64_t windowEnd,
                               DeviceCalendarRRule_ExpandCallback callback, void* user) {
  if (!master || !callback || (overrideCount > 0 && !overrides)) return -2;
  if (master->hasRecurrenceId) return -1;
  if (windowStart > kMaxInstant) windowStart = kMaxInstant;
  if (windowEnd > kMaxInstant) windowEnd = kMaxInstant;
  if (windowStart >= windowEnd) return 0;
  Expansion x;
  x.master = master;
  x.overrides = overrides;
  x.overrideCount = overrideCount;
  x.windowStart = windowStart;
  x.windowEnd = windowEnd;
  x.duration = master->end - master->start;
  x.callback = callback;
  x.user = user;
  if (!master->hasRRule) {
    if (s_Overlaps(master->start, master->end, windowStart, windowEnd)) {
      DeviceCalendarRRule_Occurrence o = {master->start, master->end, 0, 0, 0, master->allDay, master};
      s_Deliver(&x, o);
    }
    return 0;
  }
  const int rc = DeviceCalendarRRule_WalkFrom(master->rruleValid ? &master->rule : nullptr, master->start,
                                              windowStart, windowEnd, s_OnInstant, &x);
  if (rc != 0) return rc;
  if (x.stopped) return 0;
  for (size_t i = 0; i < overrideCount; i++) {
    const DeviceCalendarIcs_Event* o = &overrides[i];
    if (!o->hasRecurrenceId || !s_SameUid(o, master)) continue;
    bool superseded = false;
    for (size_t j = i + 1; j < overrideCount && !superseded; j++)
      superseded = overrides[j].hasRecurrenceId && overrides[j].recurrenceId == o->recurrenceId &&
                   s_SameUid(&overrides[j], master);
    if (superseded || DeviceCalendarIcs_IsExdate(master, o->recurrenceId)) continue;
    if (!s_Overlaps(o->start, o->end, windowStart, windowEnd)) continue;
    DeviceCalendarRRule_Occurrence occurrence = {o->start, o->end, 1, o->recurrenceId, 1, o->allDay, o};
    if (!s_Deliver(&x, occurrence)) break;
  }
  return 0;
}
