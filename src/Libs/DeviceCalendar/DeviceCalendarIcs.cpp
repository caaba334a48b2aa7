// iCalendar events: reader of the first VEVENT, writer of booking events.
//
// The reader works on one copy of the text (at most 8192 bytes), normalised in
// place (line endings, unfolding), and keeps only views into it until the
// record is filled. Keywords (property names, BEGIN/END, RRULE names and
// values) compare under keyword folding: ASCII upper case plus a few
// characters that fold to ASCII letters; parameters compare in ASCII case only.
#include "DeviceCalendar/DeviceCalendarIcs.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"
#include "WAllocator.h"

using std::string_view;

// ---------------------------------------------------------------------------
// Text helpers

// Length of the white-space character at the start of s, 0 when none.
static size_t s_SpaceAt(const unsigned char* s, size_t n) {
  if (n == 0) return 0;
  if (s[0] == ' ' || (s[0] >= 0x09 && s[0] <= 0x0D)) return 1;
  if (n >= 2 && s[0] == 0xC2 && s[1] == 0xA0) return 2;
  if (n < 3) return 0;
  const unsigned a = s[0], b = s[1], c = s[2];
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                 // U+1680
  if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
  if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                 // U+205F
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                 // U+3000
  if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;                 // U+FEFF
  return 0;
}

// Length of the white-space character that ends s (n bytes), 0 when none.
static size_t s_SpaceBefore(const unsigned char* s, size_t n) {
  for (size_t k = 1; k <= 3 && k <= n; k++)
    if (s_SpaceAt(s + n - k, k) == k) return k;
  return 0;
}

void DeviceCalendarIcs_Trim(const char** text, size_t* length) {
  if (!text || !length || !*text) return;
  const unsigned char* s = (const unsigned char*)*text;
  size_t n = *length, k;
  while ((k = s_SpaceAt(s, n)) > 0) {
    s += k;
    n -= k;
  }
  while ((k = s_SpaceBefore(s, n)) > 0) n -= k;
  *text = (const char*)s;
  *length = n;
}

string_view DeviceCalendarIcs_Trimmed(string_view v) {
  const char* p = v.data();
  size_t n = v.size();
  DeviceCalendarIcs_Trim(&p, &n);
  return string_view(p, n);
}

int DeviceCalendarIcs_IsExdate(const DeviceCalendarIcs_Event* e, int64_t t) {
  int32_t lo = 0, hi = e->exdateCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (e->exdates[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo < e->exdateCount && e->exdates[lo] == t ? 1 : 0;
}

// The ASCII upper-case expansion of the character at s, its byte length in
// *used; NULL for a character outside the folding.
static const char* s_Fold(const unsigned char* s, size_t n, size_t* used, char* one) {
  if (s[0] < 0x80) {
    *used = 1;
    one[0] = (s[0] >= 'a' && s[0] <= 'z') ? (char)(s[0] - 32) : (char)s[0];
    one[1] = '\0';
    return one;
  }
  if (n >= 2 && s[0] == 0xC4 && s[1] == 0xB1) return *used = 2, "I";   // dotless i
  if (n >= 2 && s[0] == 0xC5 && s[1] == 0xBF) return *used = 2, "S";   // long s
  if (n >= 2 && s[0] == 0xC3 && s[1] == 0x9F) return *used = 2, "SS";  // sharp s
  if (n >= 3 && s[0] == 0xEF && s[1] == 0xAC && s[2] >= 0x80 && s[2] <= 0x86) {
    static constexpr const char* kLigatures[7] = {"FF", "FI", "FL", "FFI", "FFL", "ST", "ST"};
    *used = 3;
    return kLigatures[s[2] - 0x80];
  }
  return nullptr;
}

// Folded comparison; with prefix set the keyword need only start the text, and
// *consumed receives the bytes of the text it covered.
static bool s_FoldMatch(string_view text, const char* keyword, bool prefix, size_t* consumed) {
  const unsigned char* s = (const unsigned char*)text.data();
  const size_t n = text.size();
  size_t i = 0;
  const char* k = keyword;
  char one[2];
  while (i < n) {
    if (*k == '\0') break;
    size_t used = 0;
    const char* f = s_Fold(s + i, n - i, &used, one);
    if (!f) return false;
    for (; *f; f++, k++)
      if (*k != *f) return false;  // also a keyword that ends inside an expansion
    i += used;
  }
  if (*k != '\0') return false;
  if (!prefix && i != n) return false;
  if (consumed) *consumed = i;
  return true;
}

int DeviceCalendarIcs_UpperEquals(const char* text, size_t length, const char* keyword) {
  if (!text || !keyword) return 0;
  return s_FoldMatch(string_view(text, length), keyword, false, nullptr) ? 1 : 0;
}

static char s_AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

static bool s_AsciiEqualsNoCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (s_AsciiUpper(a[i]) != s_AsciiUpper(b[i])) return false;
  return true;
}

// Position of needle (upper-case ASCII) in hay with ASCII case ignored, from 'from'.
static size_t s_FindNoCase(string_view hay, string_view needle, size_t from) {
  if (needle.size() > hay.size()) return string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); i++)
    if (s_AsciiEqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
  return string_view::npos;
}

// Number of bytes of s (n bytes) that keep a UTF-8 sequence whole, at most max.
static size_t s_CutAtBoundary(const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  size_t cut = max;
  while (cut > 0 && ((unsigned char)s[cut] & 0xC0) == 0x80) cut--;
  return cut;
}

static bool s_IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Stamps

static int64_t s_Digits(const char* p, int n) {
  int64_t v = 0;
  for (int i = 0; i < n; i++) v = v * 10 + (p[i] - '0');
  return v;
}

static bool s_AllDigits(const char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!s_IsDigit(p[i])) return false;
  return true;
}

int DeviceCalendarIcs_ParseStamp(const char* text, size_t length, int dateFlag, const char* tzid, size_t tzidLength,
                                 const char* region, int64_t* instant, int* foreign) {
  if (foreign) *foreign = 0;
  if (!text || !instant) return -1;
  string_view v = DeviceCalendarIcs_Trimmed(string_view(text, length));
  const char* p = v.data();
  const size_t n = v.size();
  const bool date = n == 8 && s_AllDigits(p, 8);
  const bool dateTime = (n == 15 || (n == 16 && p[15] == 'Z')) && s_AllDigits(p, 8) && p[8] == 'T' &&
                        s_AllDigits(p + 9, 6);
  if (!date && !dateTime) return -1;
  int64_t year = s_Digits(p, 4);
  if (year < 100) year += 1900;
  const int64_t month = s_Digits(p + 4, 2) - 1, day = s_Digits(p + 6, 2);
  if (date || dateFlag) {
    *instant = DeviceCalendarRRule_LocalInstant(year, month, day, 0, 0, 0);
    return 0;
  }
  const int64_t hour = s_Digits(p + 9, 2), minute = s_Digits(p + 11, 2), second = s_Digits(p + 13, 2);
  if (n == 16) {
    *instant = DeviceCalendarRRule_UtcInstant(year, month, day, hour, minute, second);
    return 0;
  }
  if (tzid) {
    const size_t regionLength = region ? strlen(region) : 0;
    if (regionLength > 0 && s_AsciiEqualsNoCase(string_view(tzid, tzidLength), string_view(region, regionLength))) {
      *instant = DeviceCalendarRRule_ZonedInstant(year, month, day, hour, minute, second);
      return 0;
    }
    if (foreign) *foreign = 1;
  }
  *instant = DeviceCalendarRRule_LocalInstant(year, month, day, hour, minute, second);
  return 0;
}

void DeviceCalendarIcs_FormatUtc(int64_t instant, char* out) {
  if (!out) return;
  const int64_t t = DeviceCalendarRRule_FloorDiv(instant, 1000);
  const int64_t days = DeviceCalendarRRule_FloorDiv(t, 86400), secs = t - days * 86400;
  int64_t y, m, d;
  DeviceCalendarRRule_CivilFromDays(days, &y, &m, &d);
  snprintf(out, 17, "%04u%02u%02uT%02u%02u%02uZ", (unsigned)DeviceCalendarRRule_FloorMod(y, 10000), (unsigned)m,
           (unsigned)d, (unsigned)(secs / 3600), (unsigned)(secs / 60 % 60), (unsigned)(secs % 60));
}

// ---------------------------------------------------------------------------
// Reader

namespace {

struct Property {
  bool present = false;
  string_view params;
  string_view value;
};

// The TZID parameter's value; false when there is none.
bool s_TzidOf(string_view params, string_view* tzid) {
  const size_t at = s_FindNoCase(params, ";TZID=", 0);
  if (at == string_view::npos) return false;
  string_view rest = params.substr(at + 6);
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    if (close != string_view::npos) {
      *tzid = rest.substr(1, close - 1);
      return true;
    }
    rest = rest.substr(1);  // unterminated: runs to the next delimiter
  }
  size_t end = 0;
  while (end < rest.size() && rest[end] != ';' && rest[end] != ':') end++;
  rest = rest.substr(0, end);
  if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  *tzid = rest;
  return true;
}

// "VALUE=DATE" anywhere in the parameters, not followed by '-' ("VALUE=DATE-TIME").
bool s_DateFlagOf(string_view params) {
  size_t at = 0;
  while ((at = s_FindNoCase(params, "VALUE=DATE", at)) != string_view::npos) {
    if (at + 10 >= params.size() || params[at + 10] != '-') return true;
    at++;
  }
  return false;
}

// Reads a property's value as a stamp with its own parameters.
int s_StampOf(const Property& p, const char* region, int64_t* instant, int* foreign, string_view* tzidOut = nullptr) {
  string_view tzid;
  const bool hasTzid = s_TzidOf(p.params, &tzid);
  if (tzidOut) *tzidOut = hasTzid ? tzid : string_view();
  return DeviceCalendarIcs_ParseStamp(p.value.data(), p.value.size(), s_DateFlagOf(p.params) ? 1 : 0,
                                      hasTzid ? tzid.data() : nullptr, tzid.size(), region, instant, foreign);
}

int64_t s_SatAdd(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}
int64_t s_SatMul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;  // only non-negative operands here
}

// Cap of a DURATION digit run: any longer run saturates here, and the sums
// saturate as well, so no length of run can overflow.
constexpr int64_t kDurationRunCap = 1000000000000000000LL;

// DURATION in ms; false when invalid (also negative).
bool s_DurationOf(string_view v, int64_t* ms) {
  v = DeviceCalendarIcs_Trimmed(v);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i >= v.size() || s_AsciiUpper(v[i]) != 'P') return false;
  i++;
  int64_t parts[5] = {0, 0, 0, 0, 0};  // W D H M S
  static constexpr char kUnits[5] = {'W', 'D', 'H', 'M', 'S'};
  int next = 0, pairs = 0;
  bool timePart = false;
  while (i < v.size()) {
    if (!timePart && s_AsciiUpper(v[i]) == 'T') {
      timePart = true;
      next = 2;
      i++;
      continue;
    }
    if (!s_IsDigit(v[i])) return false;
    int64_t number = 0;
    while (i < v.size() && s_IsDigit(v[i])) {
      number = number >= kDurationRunCap / 10 ? kDurationRunCap : number * 10 + (v[i] - '0');
      i++;
    }
    if (i >= v.size()) return false;
    const char unit = s_AsciiUpper(v[i++]);
    int u = next;
    const int last = timePart ? 5 : 2;
    while (u < last && kUnits[u] != unit) u++;
    if (u >= last) return false;
    parts[u] = number;
    next = u + 1;
    pairs++;
  }
  if (pairs == 0) return false;
  int64_t total = s_SatAdd(s_SatMul(parts[0], 7), parts[1]);
  total = s_SatAdd(s_SatMul(total, 24), parts[2]);
  total = s_SatAdd(s_SatMul(total, 60), parts[3]);
  total = s_SatAdd(s_SatMul(total, 60000), s_SatMul(parts[4], 1000));
  if (negative && total != 0) return false;
  *ms = total;
  return true;
}

// "X-OVEX-HEAT": sign, digits, optionally '.' and digits; half up on the first decimal.
int s_HeatOf(string_view v, uint32_t* flags) {
  v = DeviceCalendarIcs_Trimmed(v);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  const size_t digitsFrom = i;
  int64_t magnitude = 0;
  while (i < v.size() && s_IsDigit(v[i])) {
    if (magnitude <= 100000) magnitude = magnitude * 10 + (v[i] - '0');  // beyond 1000 it only clamps
    i++;
  }
  if (i == digitsFrom) return *flags |= DEVICECALENDARICS_FLAG_HEAT_INVALID, 0;
  if (i < v.size() && v[i] == '.') {
    i++;
    const size_t decimalsFrom = i;
    while (i < v.size() && s_IsDigit(v[i])) i++;
    if (i == decimalsFrom) return *flags |= DEVICECALENDARICS_FLAG_HEAT_INVALID, 0;
    if (v[decimalsFrom] >= '5') magnitude++;
  }
  if (i != v.size()) return *flags |= DEVICECALENDARICS_FLAG_HEAT_INVALID, 0;
  if (magnitude > 1000) {
    magnitude = 1000;
    *flags |= DEVICECALENDARICS_FLAG_HEAT_CLAMPED;
  }
  return (int)(negative ? -magnitude : magnitude);
}

void s_InsertExdate(DeviceCalendarIcs_Event* e, int64_t t) {
  int32_t& n = e->exdateCount;
  if (n == DEVICECALENDARICS_MAX_EXDATES) {
    e->flags |= DEVICECALENDARICS_FLAG_EXDATES_DROPPED;
    if (t <= e->exdates[0]) return;
    memmove(e->exdates, e->exdates + 1, sizeof(int64_t) * (size_t)(n - 1));
    n--;
  }
  int32_t at = n;
  while (at > 0 && e->exdates[at - 1] > t) at--;  // after equal ones
  memmove(e->exdates + at + 1, e->exdates + at, sizeof(int64_t) * (size_t)(n - at));
  e->exdates[at] = t;
  n++;
}

void s_CopyText(char* out, size_t capacity, string_view v) {
  const size_t n = s_CutAtBoundary(v.data(), v.size(), capacity - 1);
  memcpy(out, v.data(), n);
  out[n] = '\0';
}

// Normalises line endings to LF and unfolds, in place; the new length.
size_t s_Unfold(char* s, size_t n) {
  size_t w = 0;
  for (size_t r = 0; r < n; r++) {
    if (s[r] == '\r') {
      if (r + 1 < n && s[r + 1] == '\n') r++;
      s[w++] = '\n';
    } else {
      s[w++] = s[r];
    }
  }
  n = w;
  w = 0;
  for (size_t r = 0; r < n; r++) {
    if (s[r] == '\n' && r + 1 < n && (s[r + 1] == ' ' || s[r + 1] == '\t')) {
      r++;
      continue;
    }
    s[w++] = s[r];
  }
  return w;
}

struct Fields {
  Property uid, dtstart, dtend, duration, recurrenceId, summary, rrule, heat, source;
};

// Parses the normalised text; the EXDATEs go into the event at once.
int s_ReadLines(string_view text, Fields* f, DeviceCalendarIcs_Event* e, const char* region) {
  bool inEvent = false;
  int nested = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == string_view::npos) eol = text.size();
    string_view line = DeviceCalendarIcs_Trimmed(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty()) continue;
    if (!inEvent) {
      inEvent = s_FoldMatch(line, "BEGIN:VEVENT", false, nullptr);
      continue;
    }
    if (nested > 0) {
      if (s_FoldMatch(line, "BEGIN:", true, nullptr)) nested++;
      else if (s_FoldMatch(line, "END:", true, nullptr)) nested--;
      continue;
    }
    if (s_FoldMatch(line, "END:VEVENT", false, nullptr)) return 0;
    if (s_FoldMatch(line, "BEGIN:", true, nullptr)) {
      nested = 1;
      continue;
    }
    size_t colon = 0;
    bool quoted = false;
    while (colon < line.size() && (quoted || line[colon] != ':')) {
      if (line[colon] == '"') quoted = !quoted;
      colon++;
    }
    if (colon >= line.size()) continue;
    string_view head = line.substr(0, colon);
    const size_t semi = head.find(';');
    string_view name = head.substr(0, semi);
    Property p;
    p.present = true;
    p.params = semi == string_view::npos ? string_view() : head.substr(semi);
    p.value = line.substr(colon + 1);
    if (s_FoldMatch(name, "EXDATE", false, nullptr)) {
      string_view tzid;
      const bool hasTzid = s_TzidOf(p.params, &tzid);
      const int dateFlag = s_DateFlagOf(p.params) ? 1 : 0;
      string_view rest = p.value;
      for (;;) {
        const size_t comma = rest.find(',');
        string_view piece = rest.substr(0, comma);
        int64_t t;
        int foreign = 0;
        if (DeviceCalendarIcs_ParseStamp(piece.data(), piece.size(), dateFlag, hasTzid ? tzid.data() : nullptr,
                                         tzid.size(), region, &t, &foreign) == 0) {
          if (foreign) e->flags |= DEVICECALENDARICS_FLAG_FOREIGN_TZID;
          s_InsertExdate(e, t);
        }
        if (comma == string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
      continue;
    }
    static constexpr const char* kNames[9] = {"UID",     "DTSTART", "DTEND",       "DURATION",     "RECURRENCE-ID",
                                              "SUMMARY", "RRULE",   "X-OVEX-HEAT", "X-OVEX-SOURCE"};
    Property* slots[9] = {&f->uid,     &f->dtstart, &f->dtend, &f->duration,     &f->recurrenceId,
                          &f->summary, &f->rrule,   &f->heat,  &f->source};
    for (int i = 0; i < 9; i++) {
      if (s_FoldMatch(name, kNames[i], false, nullptr)) {
        *slots[i] = p;  // the last occurrence counts
        break;
      }
    }
  }
  return -4;
}

// SUMMARY: "\n" and "\N" become a line feed, any other backslash is dropped.
void s_UnescapeSummary(string_view v, DeviceCalendarIcs_Event* e) {
  char out[sizeof e->summary + 8];
  size_t n = 0;
  bool more = false;
  for (size_t i = 0; i < v.size(); i++) {
    if (n == sizeof out) {
      more = true;
      break;
    }
    if (v[i] == '\\') {
      if (++i >= v.size()) break;
      out[n++] = (v[i] == 'n' || v[i] == 'N') ? '\n' : v[i];
    } else {
      out[n++] = v[i];
    }
  }
  const size_t kept = s_CutAtBoundary(out, n, sizeof e->summary - 1);
  if (kept < n || more) e->flags |= DEVICECALENDARICS_FLAG_SUMMARY_CUT;
  memcpy(e->summary, out, kept);
  e->summary[kept] = '\0';
}

constexpr int64_t kMaxEnd = 8640000000000000LL;

int s_Fill(const Fields& f, DeviceCalendarIcs_Event* e, const char* fallbackUid, const char* region) {
  // UID, raw.
  string_view uid = f.uid.present ? f.uid.value : string_view();
  if (uid.empty()) {
    e->flags |= DEVICECALENDARICS_FLAG_UID_FALLBACK;
    uid = fallbackUid ? string_view(fallbackUid) : string_view();
  }
  if (uid.size() > 255) return -6;
  if (!uid.empty()) memcpy(e->uid, uid.data(), uid.size());  // no UID and no fallback: data() is NULL
  e->uid[uid.size()] = '\0';

  // DTSTART.
  if (!f.dtstart.present) return -5;
  string_view tzid;
  int foreign = 0;
  if (s_StampOf(f.dtstart, region, &e->start, &foreign, &tzid) != 0) return -5;
  const bool hasTzid = s_TzidOf(f.dtstart.params, &tzid);
  e->allDay = s_DateFlagOf(f.dtstart.params) ? 1 : 0;
  const string_view startValue = DeviceCalendarIcs_Trimmed(f.dtstart.value);
  const size_t regionLength = region ? strlen(region) : 0;
  if (e->allDay) e->startKind = DEVICECALENDARICS_START_DATE;
  else if (!startValue.empty() && startValue.back() == 'Z') e->startKind = DEVICECALENDARICS_START_UTC;
  else if (!hasTzid) e->startKind = DEVICECALENDARICS_START_FLOATING;
  else if (regionLength > 0 && s_AsciiEqualsNoCase(tzid, string_view(region, regionLength)))
    e->startKind = DEVICECALENDARICS_START_ZONE;
  else e->startKind = DEVICECALENDARICS_START_OTHER;
  if (hasTzid) s_CopyText(e->tzid, sizeof e->tzid, tzid);
  if (foreign) e->flags |= DEVICECALENDARICS_FLAG_FOREIGN_TZID;

  // End: DTEND, else DURATION, else the default; also when before the start.
  bool haveEnd = false;
  if (f.dtend.present) {
    int64_t t;
    if (s_StampOf(f.dtend, region, &t, &foreign) == 0) {
      if (foreign) e->flags |= DEVICECALENDARICS_FLAG_FOREIGN_TZID;
      e->end = t;
      haveEnd = true;
    }
  }
  int64_t length;
  if (!haveEnd && f.duration.present && s_DurationOf(f.duration.value, &length)) {
    if (e->allDay && length % 86400000 == 0) {
      int64_t days = length / 86400000;
      if (days > 4000000) days = 4000000;
      DeviceCalendarRRule_Parts parts;
      DeviceCalendarRRule_LocalParts(e->start, &parts);
      e->end = DeviceCalendarRRule_LocalInstant(parts.year, parts.month, parts.day + days, 0, 0, 0);
    } else {
      e->end = s_SatAdd(e->start, length);
      if (e->end > kMaxEnd) e->end = kMaxEnd;
    }
    haveEnd = true;
  }
  if (!haveEnd || e->end < e->start) e->end = e->start + (e->allDay ? 86400000 : 3600000);

  // RECURRENCE-ID.
  if (f.recurrenceId.present) {
    int64_t t;
    if (s_StampOf(f.recurrenceId, region, &t, &foreign) == 0) {
      if (foreign) e->flags |= DEVICECALENDARICS_FLAG_FOREIGN_TZID;
      e->hasRecurrenceId = 1;
      e->recurrenceId = t;
    }
  }

  // RRULE, only for a master.
  if (!e->hasRecurrenceId && f.rrule.present && !f.rrule.value.empty()) {
    e->hasRRule = 1;
    const size_t kept = s_CutAtBoundary(f.rrule.value.data(), f.rrule.value.size(), sizeof e->rruleText - 1);
    if (kept < f.rrule.value.size()) e->flags |= DEVICECALENDARICS_FLAG_RRULE_CUT;
    memcpy(e->rruleText, f.rrule.value.data(), kept);
    e->rruleText[kept] = '\0';
    if (DeviceCalendarRRule_Parse(&e->rule, f.rrule.value.data(), f.rrule.value.size()) == 0)
      e->rruleValid = 1;
    else
      e->flags |= DEVICECALENDARICS_FLAG_RRULE_UNSUPPORTED;
  }
  if (!e->hasRRule) {
    e->exdateCount = 0;
    memset(e->exdates, 0, sizeof e->exdates);
    e->flags &= ~(uint32_t)DEVICECALENDARICS_FLAG_EXDATES_DROPPED;
  }

  if (f.summary.present) s_UnescapeSummary(f.summary.value, e);
  if (f.heat.present) e->heat = s_HeatOf(f.heat.value, &e->flags);
  if (f.source.present) e->booking = s_AsciiEqualsNoCase(DeviceCalendarIcs_Trimmed(f.source.value), "BAS") ? 1 : 0;
  return 0;
}

}  // namespace

int DeviceCalendarIcs_Parse(DeviceCalendarIcs_Event* event, const char* data, size_t length, const char* fallbackUid,
                            const char* region) {
  if (!event) return -1;
  memset(event, 0, sizeof *event);
  if (!data || length == 0) return -1;
  if (length > DEVICECALENDARICS_MAX_BYTES) return -2;
  char* copy = (char*)WAllocator_Alloc(length);
  if (!copy) return -3;
  memcpy(copy, data, length);
  const size_t n = s_Unfold(copy, length);
  Fields fields;
  int rc = s_ReadLines(string_view(copy, n), &fields, event, region);
  if (rc == 0) rc = s_Fill(fields, event, fallbackUid, region);
  WAllocator_Free(copy);
  if (rc != 0) memset(event, 0, sizeof *event);
  return rc;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

struct Out {
  char* buffer;
  size_t capacity;
  size_t pos = 0;
  size_t line = 0;
  bool full = false;

  void Raw(const char* s, size_t n) {
    if (full || pos + n + 1 > capacity) {
      full = true;
      return;
    }
    memcpy(buffer + pos, s, n);
    pos += n;
  }
  // One unit that is never split: folded before it when the line would pass 75 octets.
  void Unit(const char* s, size_t n) {
    if (line + n > 75) {
      Raw("\r\n ", 3);
      line = 1;
    }
    Raw(s, n);
    line += n;
  }
  void EndLine() {
    Raw("\r\n", 2);
    line = 0;
  }
  // Copies tab, printable ASCII and UTF-8 sequences, drops other controls; with
  // escape, line breaks become "\n" and ',', ';', '\' get a backslash.
  void Text(const char* s, bool escape) {
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
      const unsigned char c = *p;
      if (escape && (c == '\r' || c == '\n')) {
        p += (c == '\r' && p[1] == '\n') ? 2 : 1;
        Unit("\\n", 2);
        continue;
      }
      if (escape && (c == ',' || c == ';' || c == '\\')) {
        const char pair[2] = {'\\', (char)c};
        Unit(pair, 2);
        p++;
        continue;
      }
      if (c == '\t' || (c >= 32 && c < 127)) {
        Unit((const char*)p, 1);
        p++;
        continue;
      }
      if (c < 32 || c == 127) {
        p++;
        continue;
      }
      size_t n = 1;
      const size_t expect = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      while (n <= expect && (p[n] & 0xC0) == 0x80) n++;
      Unit((const char*)p, n);
      p += n;
    }
  }
  void Line(const char* name, const char* value, bool escape) {
    Text(name, false);
    Unit(":", 1);
    Text(value, escape);
    EndLine();
  }
};

constexpr uint64_t kYear10000 = 253402300800000ULL;

bool s_ValidName(const char* name) {
  if (!name) return false;
  const size_t n = strlen(name);
  if (n == 0 || n >= 65) return false;
  for (size_t i = 0; i < n; i++) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool s_ValidEvent(const DeviceCalendarIcs_NewEvent* e) {
  if (!e->uid) return false;
  const size_t n = strlen(e->uid);
  if (n == 0 || n > 255 || e->uid[0] == ' ' || e->uid[n - 1] == ' ') return false;
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)e->uid[i] < 32 || e->uid[i] == 127) return false;
  if (e->start >= e->end || e->end >= kYear10000 || e->stamp >= kYear10000) return false;
  if (e->extraCount > 0 && !e->extras) return false;
  for (size_t i = 0; i < e->extraCount; i++)
    if (!s_ValidName(e->extras[i].name) || !e->extras[i].value) return false;
  return true;
}

}  // namespace

int DeviceCalendarIcs_Write(const DeviceCalendarIcs_NewEvent* event, char* buffer, size_t capacity, size_t* length) {
  if (length) *length = 0;
  if (!event || !s_ValidEvent(event)) return -1;
  if (!buffer || capacity == 0) return -2;
  Out out{buffer, capacity};
  char stamp[17], heat[16];
  out.Line("BEGIN", "VCALENDAR", false);
  out.Line("VERSION", "2.0", false);
  out.Line("PRODID", "-//Ovex//OvexCore DeviceCalendar//EN", false);
  out.Line("CALSCALE", "GREGORIAN", false);
  out.Line("BEGIN", "VEVENT", false);
  out.Line("UID", event->uid, false);
  DeviceCalendarIcs_FormatUtc((int64_t)event->stamp, stamp);
  out.Line("DTSTAMP", stamp, false);
  DeviceCalendarIcs_FormatUtc((int64_t)event->start, stamp);
  out.Line("DTSTART", stamp, false);
  DeviceCalendarIcs_FormatUtc((int64_t)event->end, stamp);
  out.Line("DTEND", stamp, false);
  if (event->summary) out.Line("SUMMARY", event->summary, true);
  if (event->booking) out.Line("X-OVEX-SOURCE", "BAS", false);
  snprintf(heat, sizeof heat, "%d", (int)event->heat);
  out.Line("X-OVEX-HEAT", heat, false);
  for (size_t i = 0; i < event->extraCount; i++) out.Line(event->extras[i].name, event->extras[i].value, true);
  out.Line("END", "VEVENT", false);
  out.Line("END", "VCALENDAR", false);
  if (out.full) {
    buffer[0] = '\0';
    return -2;
  }
  buffer[out.pos] = '\0';
  if (length) *length = out.pos;
  return 0;
}
