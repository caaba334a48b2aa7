// Week schedule items: reading, writing, the occurrence search and the
// per-second step. Every epoch comparison is unsigned (see DateTime.h).
#include "wScheduleV2Item.h"

#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "wScheduleV2.h"

#define TAG "wScheduleV2Item"

const char* const wScheduleV2Item_HolidaysStr[4] = {"ignore", "exclude", "include", "only"};
const char* const wScheduleV2Item_RepeatTypeStr[3] = {"unknown", "once", "week"};
const char* const wScheduleV2Item_DaysStr[8] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "all"};
const char* const wScheduleV2Item_MonthStr[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "okt", "nov", "dec"};

static inline uint64_t s_U(const DateTime& dt) { return (uint64_t)dt.epoch; }

static void s_FreeList(LinkedList* list) {
  void* p;
  while ((p = LinkedList_RemoveFirst(list)) != NULL) WAllocator_Free(p);
  LinkedList_Dispose(list);
}

static void s_FreeRepeat(wScheduleV2Item* item) {
  WAllocator_Free(item->once);
  item->once = NULL;
  if (item->week) {
    s_FreeList(&item->week->times);
    s_FreeList(&item->week->ranges);
    WAllocator_Free(item->week);
    item->week = NULL;
  }
}

void wScheduleV2Item_Dispose(wScheduleV2Item* item) {
  if (!item) return;
  s_FreeRepeat(item);
  s_FreeList(&item->outputs);
  s_FreeList(&item->excludeRanges);
  s_FreeList(&item->excludeEvents);
  wString_Dispose(&item->title);
  wString_Dispose(&item->description);
  WAllocator_Free(item);
}

int wScheduleV2Item_Initialize(wScheduleV2* schedule, const json_t* node, wScheduleV2Item** out) {
  if (out) *out = NULL;
  wScheduleV2Item* item = (wScheduleV2Item*)WAllocator_Calloc(sizeof(wScheduleV2Item));
  if (!item) return -1;
  item->schedule = schedule;
  LinkedList_Initialize(&item->outputs);
  LinkedList_Initialize(&item->excludeRanges);
  LinkedList_Initialize(&item->excludeEvents);
  if (wString_Initialize(&item->title, 16) != 0 || wString_Initialize(&item->description, 16) != 0) {
    wScheduleV2Item_Dispose(item);
    return -1;
  }
  int r = wScheduleV2Item_Read(item, node);
  if (r < 0) {
    wScheduleV2Item_Dispose(item);
    return r == -1 ? -1 : -2;
  }
  if (r == 1) item->changed = 1;
  if (out) *out = item;
  return r;
}

// ---- reading ----

static const char* s_Text(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_string(v) ? json_string_value(v) : NULL;
}

static bool s_ParseText(DateTime* dt, const char* text) { return text && DateTime_Parse(dt, text) == 0; }

// A pair of texts {"start", "end"} parsed into a range; 0 ok, 1 missing, 2 unreadable.
static int s_ReadPair(const json_t* element, wScheduleV2ItemRange* range) {
  const char* start = s_Text(element, "start");
  const char* end = s_Text(element, "end");
  if (!start || !end) return 1;
  if (!s_ParseText(&range->start, start) || !s_ParseText(&range->end, end)) return 2;
  return 0;
}

static bool s_AddCopy(LinkedList* list, const void* record, size_t size) {
  void* copy = WAllocator_Alloc(size);
  if (!copy) return false;
  memcpy(copy, record, size);
  if (LinkedList_AddLast(list, copy) != 0) {
    WAllocator_Free(copy);
    return false;
  }
  return true;
}

static void s_ToMidnight(DateTime* dt) { DateTime_Set(dt, -1, -1, -1, 0, 0, 0); }

static int s_ReadExcludes(wScheduleV2Item* item, const json_t* excludes) {
  int marks = 0;
  const json_t* ranges = json_object_get(excludes, "range");
  if (json_is_array(ranges)) {
    size_t i;
    const json_t* element;
    json_array_foreach(ranges, i, element) {
      wScheduleV2ItemRange range;
      if (s_ReadPair(element, &range) != 0) {
        marks = 1;
        continue;
      }
      if (!s_AddCopy(&item->excludeRanges, &range, sizeof(range))) {
        item->error = 1;
        marks = 1;
      }
    }
  }
  const json_t* events = json_object_get(excludes, "event");
  if (json_is_array(events)) {
    size_t i;
    const json_t* element;
    json_array_foreach(events, i, element) {
      wScheduleV2ItemEvent event;
      memset(&event, 0, sizeof(event));
      const char* start = s_Text(element, "start");
      if (!start) {
        marks = 1;
        continue;
      }
      if (!s_ParseText(&event.start, start)) {
        item->error = 1;
        marks = 1;
        continue;
      }
      const char* move = s_Text(element, "move");
      const char* end = s_Text(element, "end");
      if (move && end && *move && *end) {
        if (!s_ParseText(&event.move, move) || !s_ParseText(&event.end, end)) {
          item->error = 1;
          marks = 1;
          continue;
        }
      } else {
        DateTime_SetEpoch(&event.move, 0);
        DateTime_SetEpoch(&event.end, 0);
      }
      if (!s_AddCopy(&item->excludeEvents, &event, sizeof(event))) {
        item->error = 1;
        marks = 1;
      }
    }
  }
  return marks;
}

static int s_ReadWeek(wScheduleV2Item* item, const json_t* repeat) {
  int marks = 0;
  wScheduleV2ItemWeek* week = (wScheduleV2ItemWeek*)WAllocator_Calloc(sizeof(wScheduleV2ItemWeek));
  if (!week) {
    item->error = 1;
    return 1;
  }
  LinkedList_Initialize(&week->times);
  LinkedList_Initialize(&week->ranges);
  item->week = week;
  const json_t* every = json_object_get(repeat, "every");
  json_int_t n = json_is_integer(every) ? json_integer_value(every) : 1;
  week->every = (uint8_t)(n < 1 || n > 255 ? 1 : n);
  const json_t* days = json_object_get(repeat, "days");
  if (!json_is_array(days)) {
    marks = 1;
  } else {
    size_t i;
    const json_t* element;
    json_array_foreach(days, i, element) {
      if (!json_is_string(element) || !*json_string_value(element)) continue;
      int d = wScheduleV2Item_DaysGetIntFromStr(json_string_value(element));
      if (d < 0) {
        marks = 1;
        continue;
      }
      week->days |= (uint8_t)(1u << d);
    }
  }
  const json_t* times = json_object_get(repeat, "time");
  if (!json_is_array(times)) {
    marks = 1;
  } else {
    size_t i;
    const json_t* element;
    json_array_foreach(times, i, element) {
      wScheduleV2ItemRange slot;
      if (s_ReadPair(element, &slot) != 0) {
        marks = 1;
        continue;
      }
      if (!s_AddCopy(&week->times, &slot, sizeof(slot))) item->error = 1;
    }
  }
  const json_t* ranges = json_object_get(repeat, "range");
  if (!json_is_array(ranges)) {
    marks = 1;
  } else {
    size_t i;
    const json_t* element;
    json_array_foreach(ranges, i, element) {
      uint8_t r[4];
      const char* start = s_Text(element, "start");
      const char* end = s_Text(element, "end");
      if (!start || !end || wScheduleV2Item_ParseMonthDay(start, &r[0], &r[1]) != 0 ||
          wScheduleV2Item_ParseMonthDay(end, &r[2], &r[3]) != 0) {
        marks = 1;
        continue;
      }
      if (!s_AddCopy(&week->ranges, r, sizeof(r))) item->error = 1;
    }
  }
  return marks;
}

static int s_ReadOnce(wScheduleV2Item* item, const json_t* repeat) {
  wScheduleV2ItemOnce* once = (wScheduleV2ItemOnce*)WAllocator_Calloc(sizeof(wScheduleV2ItemOnce));
  if (!once) {
    item->error = 1;
    return 1;
  }
  const json_t* time = json_object_get(repeat, "time");
  wScheduleV2ItemRange pair;
  if (!json_is_object(time) || s_ReadPair(time, &pair) != 0) {
    WAllocator_Free(once);
    item->error = 1;
    return 1;
  }
  once->start = pair.start;
  once->end = pair.end;
  item->once = once;
  return 0;
}

// The local date of epoch 0 is written for "no end": 1970-01-01 east of UTC and
// 1969-12-31 west of it. Read either as no end, so a zone change keeps the item.
static bool s_IsNoEndDate(const DateTime& dt) {
  return strcmp(dt.localDate, "1970-01-01") == 0 || strcmp(dt.localDate, "1969-12-31") == 0;
}

int wScheduleV2Item_Read(wScheduleV2Item* item, const json_t* node) {
  if (!json_is_object(node)) return -2;
  int marks = 0;
  const char* text = s_Text(node, "uuid");
  if (!text || !uuid_tryParse(&item->uuid, text)) {
    uuid_Generate(&item->uuid);
    marks = 1;
  }
  text = s_Text(node, "title");
  if (wString_Set(&item->title, text ? text : "No title") != 0) return -1;
  if (!text) marks = 1;
  text = s_Text(node, "description");
  if (wString_Set(&item->description, text ? text : "") != 0) return -1;
  if (!text) marks = 1;
  item->external = json_is_true(json_object_get(node, "external")) ? 1 : 0;

  text = s_Text(node, "startDate");
  if (!s_ParseText(&item->startDate, text)) return -2;
  s_ToMidnight(&item->startDate);
  text = s_Text(node, "endDate");
  if (s_ParseText(&item->endDate, text) && !s_IsNoEndDate(item->endDate)) {
    s_ToMidnight(&item->endDate);
  } else {
    DateTime_SetEpoch(&item->endDate, 0);
  }

  text = s_Text(node, "holidays");
  item->holidays = -1;
  for (int i = 0; text && i < 4; i++) {
    if (strcmp(text, wScheduleV2Item_HolidaysStr[i]) == 0) item->holidays = i;
  }
  if (item->holidays < 0) {
    item->holidays = 0;
    marks = 1;
  }

  const json_t* outputs = json_object_get(node, "outputs");
  if (!json_is_array(outputs)) {
    marks = 1;
  } else {
    size_t i;
    const json_t* element;
    json_array_foreach(outputs, i, element) {
      if (!json_is_string(element) || !*json_string_value(element)) continue;
      wScheduleV2ItemOutput output;
      memset(&output, 0, sizeof(output));
      strncpy(output.name, json_string_value(element), 32);
      if (!s_AddCopy(&item->outputs, &output, sizeof(output))) return -1;
    }
  }

  const json_t* priority = json_object_get(node, "priority");
  if (json_is_integer(priority)) {
    item->priority = (int32_t)json_integer_value(priority);
  } else {
    item->priority = 0;
    marks = 1;
  }

  const json_t* value = json_object_get(node, "value");
  const json_t* enabled = json_object_get(value, "enabled");
  const json_t* number = json_object_get(value, "value");
  if (json_is_boolean(enabled) && json_is_number(number)) {
    item->valueEnabled = json_is_true(enabled) ? 1 : 0;
    item->value = json_number_value(number);
  } else {
    item->valueEnabled = 0;
    item->value = 0;
    marks = 1;
  }

  const json_t* excludes = json_object_get(node, "excludes");
  if (!json_is_object(excludes)) {
    marks = 1;
  } else {
    marks |= s_ReadExcludes(item, excludes);
  }

  const json_t* repeat = json_object_get(node, "repeat");
  const char* type = s_Text(repeat, "type");
  item->repeatType = WSCHEDULEV2ITEM_REPEAT_NONE;
  if (!json_is_object(repeat) || !type) {
    marks = 1;
  } else if (strcmp(type, "once") == 0) {
    item->repeatType = WSCHEDULEV2ITEM_REPEAT_ONCE;
    s_ReadOnce(item, repeat);
  } else if (strcmp(type, "week") == 0) {
    item->repeatType = WSCHEDULEV2ITEM_REPEAT_WEEK;
    marks |= s_ReadWeek(item, repeat);
  } else {
    item->error = 1;
    marks = 1;
  }
  return marks ? 1 : 0;
}

// ---- writing ----

static void s_Tabs(wString* out, int level) {
  for (int i = 0; i < level; i++) wString_Append(out, "\t", 1);
}

static void s_JSONString(wString* out, const char* text) {
  wString_Append(out, "\"", 1);
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    switch (*p) {
      case '"': wString_Append(out, "\\\"", 2); break;
      case '\\': wString_Append(out, "\\\\", 2); break;
      case '\n': wString_Append(out, "\\n", 2); break;
      case '\r': wString_Append(out, "\\r", 2); break;
      case '\t': wString_Append(out, "\\t", 2); break;
      case '\b': wString_Append(out, "\\b", 2); break;
      case '\f': wString_Append(out, "\\f", 2); break;
      default:
        if (*p < 0x20) {
          wString_sprintf(out, "\\u%04x", *p);
        } else {
          wString_Append(out, (const char*)p, 1);
        }
    }
  }
  wString_Append(out, "\"", 1);
}

// One member line: tabs, "key": value text, then the tail (comma and/or CR LF).
static void s_Member(wString* out, int level, const char* key, const char* string, const char* tail) {
  s_Tabs(out, level);
  s_JSONString(out, key);
  wString_Append(out, ": ", 2);
  s_JSONString(out, string);
  wString_Put(out, tail);
}

static void s_Line(wString* out, int level, const char* text) {
  s_Tabs(out, level);
  wString_Put(out, text);
}

static void s_PairList(wString* out, const LinkedList* list, bool dates) {
  for (LinkedListNode* n = list->first; n; n = n->next) {
    const wScheduleV2ItemRange* r = (const wScheduleV2ItemRange*)n->item;
    s_Line(out, 3, "{\r\n");
    s_Member(out, 4, "start", dates ? r->start.localDate : r->start.localTime, ",\r\n");
    s_Member(out, 4, "end", dates ? r->end.localDate : r->end.localTime, "\r\n");
    s_Line(out, 3, n->next ? "},\r\n" : "}\r\n");
  }
}

int wScheduleV2Item_Write(wScheduleV2Item* item, wString* out) {
  s_Line(out, 0, "{\r\n");
  s_Member(out, 1, "uuid", item->uuid.text, ",\r\n");
  s_Member(out, 1, "title", item->title.data ? item->title.data : "", ",\r\n");
  s_Member(out, 1, "description", item->description.data ? item->description.data : "", ",\r\n");
  if (item->external) s_Line(out, 1, "\"external\": true,\r\n");
  s_Member(out, 1, "startDate", item->startDate.localDate, ",\r\n");
  DateTime none;
  const DateTime* end = &item->endDate;
  if (item->endDate.epoch == 0) {
    DateTime_SetEpoch(&none, 0);
    end = &none;
  }
  s_Member(out, 1, "endDate", end->localDate, ",\r\n");
  s_Member(out, 1, "holidays", wScheduleV2Item_HolidaysStr[item->holidays >= 0 && item->holidays < 4 ? item->holidays : 0],
           ",\r\n");
  s_Tabs(out, 1);
  wString_sprintf(out, "\"priority\": %d,\r\n", (int)item->priority);
  s_Line(out, 1, "\"outputs\": [\r\n");
  for (LinkedListNode* n = item->outputs.first; n; n = n->next) {
    s_Tabs(out, 2);
    if (n != item->outputs.first) wString_Append(out, ",", 1);
    s_JSONString(out, ((const wScheduleV2ItemOutput*)n->item)->name);
    wString_Put(out, "\r\n");
  }
  s_Line(out, 1, "],\r\n");
  s_Line(out, 1, "\"value\": {\r\n");
  s_Line(out, 2, item->valueEnabled ? "\"enabled\": true,\r\n" : "\"enabled\": false,\r\n");
  s_Tabs(out, 2);
  wString_sprintf(out, "\"value\": %2.4lf\r\n", item->value);
  s_Line(out, 1, "},\r\n");
  s_Line(out, 1, "\"excludes\": {\r\n");
  s_Line(out, 2, "\"range\": [\r\n");
  s_PairList(out, &item->excludeRanges, true);
  s_Line(out, 2, "],\r\n");
  s_Line(out, 2, "\"event\": [\r\n");
  for (LinkedListNode* n = item->excludeEvents.first; n; n = n->next) {
    const wScheduleV2ItemEvent* e = (const wScheduleV2ItemEvent*)n->item;
    s_Line(out, 3, "{\r\n");
    s_Member(out, 4, "start", e->start.localText, "\r\n");
    if (e->move.epoch != 0 && e->end.epoch != 0) {
      s_Tabs(out, 4);
      wString_Append(out, ",", 1);
      s_Member(out, 0, "move", e->move.localText, "\r\n");
      s_Tabs(out, 4);
      wString_Append(out, ",", 1);
      s_Member(out, 0, "end", e->end.localText, "\r\n");
    }
    s_Line(out, 3, n->next ? "},\r\n" : "}\r\n");
  }
  s_Line(out, 2, "]\r\n");
  s_Line(out, 1, "},\r\n");
  s_Line(out, 1, "\"repeat\": {\r\n");
  if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE) {
    s_Member(out, 2, "type", "once", ",\r\n");
    s_Tabs(out, 2);
    wString_Put(out, "\"time\":{\"start\":");
    s_JSONString(out, item->once ? item->once->start.localTime : "");
    wString_Put(out, ",\"end\":");
    s_JSONString(out, item->once ? item->once->end.localTime : "");
    wString_Put(out, "}\r\n");
  } else if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK) {
    const wScheduleV2ItemWeek* week = item->week;
    s_Member(out, 2, "type", "week", ",\r\n");
    s_Tabs(out, 2);
    wString_sprintf(out, "\"every\": %u,\r\n", week ? (unsigned)week->every : 1u);
    s_Line(out, 2, "\"days\": [\r\n");
    uint8_t days = week ? week->days : 0;
    if (days & 0x80) {
      s_Line(out, 3, "\"all\"\r\n");
    } else {
      bool first = true;
      for (int i = 0; i < 7; i++) {
        if (!(days & (1u << i))) continue;
        s_Tabs(out, 3);
        if (!first) wString_Append(out, ",", 1);
        first = false;
        s_JSONString(out, wScheduleV2Item_DaysStr[i]);
        wString_Put(out, "\r\n");
      }
    }
    s_Line(out, 2, "],\r\n");
    s_Line(out, 2, "\"time\": [\r\n");
    if (week) s_PairList(out, &week->times, false);
    s_Line(out, 2, "],\r\n");
    s_Line(out, 2, "\"range\": [\r\n");
    for (LinkedListNode* n = week ? week->ranges.first : NULL; n; n = n->next) {
      const uint8_t* r = (const uint8_t*)n->item;
      char start[16], stop[16];
      snprintf(start, sizeof(start), "%s,%u", wScheduleV2Item_MonthStr[(r[0] - 1) % 12], r[1]);
      snprintf(stop, sizeof(stop), "%s,%u", wScheduleV2Item_MonthStr[(r[2] - 1) % 12], r[3]);
      s_Line(out, 3, "{\r\n");
      s_Member(out, 4, "start", start, ",\r\n");
      s_Member(out, 4, "end", stop, "\r\n");
      s_Line(out, 3, n->next ? "},\r\n" : "}\r\n");
    }
    s_Line(out, 2, "]\r\n");
  }
  s_Line(out, 1, "}\r\n");
  s_Line(out, 0, "}");
  return 0;
}

// ---- searches over the lists ----

int wScheduleV2Item_ProcessExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range) {
  for (LinkedListNode* n = item->excludeRanges.first; n; n = n->next) {
    wScheduleV2ItemRange* r = (wScheduleV2ItemRange*)n->item;
    if (s_U(r->start) <= time && time < s_U(r->end)) {
      if (range) *range = r;
      return 0;
    }
  }
  if (range) *range = NULL;
  return 1;
}

int wScheduleV2Item_GetNextExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range) {
  wScheduleV2ItemRange* best = NULL;
  for (LinkedListNode* n = item->excludeRanges.first; n; n = n->next) {
    wScheduleV2ItemRange* r = (wScheduleV2ItemRange*)n->item;
    if (s_U(r->end) > time && (!best || s_U(r->start) < s_U(best->start))) best = r;
  }
  if (range) *range = best;
  return best ? 1 : 0;
}

int wScheduleV2Item_GetLastExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range) {
  wScheduleV2ItemRange* best = NULL;
  for (LinkedListNode* n = item->excludeRanges.first; n; n = n->next) {
    wScheduleV2ItemRange* r = (wScheduleV2ItemRange*)n->item;
    if (s_U(r->end) < time && (!best || s_U(r->end) > s_U(best->end))) best = r;
  }
  if (range) *range = best;
  return best ? 1 : 0;
}

int wScheduleV2Item_ProcessExcludeEvent(wScheduleV2Item* item, uint64_t start, wScheduleV2ItemEvent** event) {
  for (LinkedListNode* n = item->excludeEvents.first; n; n = n->next) {
    wScheduleV2ItemEvent* e = (wScheduleV2ItemEvent*)n->item;
    if (s_U(e->start) == start) {
      if (event) *event = e;
      return 0;
    }
  }
  if (event) *event = NULL;
  return 1;
}

int wScheduleV2Item_GetFirstMovedEvent(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemEvent** event) {
  wScheduleV2ItemEvent* best = NULL;
  for (LinkedListNode* n = item->excludeEvents.first; n; n = n->next) {
    wScheduleV2ItemEvent* e = (wScheduleV2ItemEvent*)n->item;
    if (e->move.epoch == 0 || e->end.epoch == 0 || s_U(e->end) < time) continue;
    if (!best || s_U(e->move) < s_U(best->move)) best = e;
  }
  if (event) *event = best;
  return best ? 1 : 0;
}

int wScheduleV2Item_ProcessWeekDay(wScheduleV2Item* item, const DateTime* day) {
  if (!item->week) return 0;
  uint8_t days = item->week->days;
  return (days & 0x80) || (days & (1u << day->local.tm_wday)) ? 1 : 0;
}

int wScheduleV2Item_ProcessWeekRange(wScheduleV2Item* item, const DateTime* day) {
  if (!item->week || item->week->ranges.count == 0) return 1;
  int year = day->local.tm_year + 1900;
  for (LinkedListNode* n = item->week->ranges.first; n; n = n->next) {
    const uint8_t* r = (const uint8_t*)n->item;
    DateTime start, end;
    DateTime_New(&start, year, r[0], r[1], 0, 0, 0);
    DateTime_New(&end, year, r[2], r[3], 0, 0, 0);
    if (s_U(start) <= s_U(*day) && s_U(*day) < s_U(end)) return 1;
  }
  return 0;
}

// The cursor's date at a slot's local time of day.
static void s_AtTimeOfDay(DateTime* out, const DateTime* date, const DateTime* timeOfDay) {
  *out = *date;
  DateTime_Set(out, -1, -1, -1, timeOfDay->local.tm_hour, timeOfDay->local.tm_min, timeOfDay->local.tm_sec);
}

int wScheduleV2Item_ProcessWeekDayTime(wScheduleV2Item* item, const DateTime* cursor, wScheduleV2ItemRange* slot) {
  if (!item->week) return 0;
  const wScheduleV2ItemRange* best = NULL;
  int bestStart = 0;
  for (LinkedListNode* n = item->week->times.first; n; n = n->next) {
    const wScheduleV2ItemRange* r = (const wScheduleV2ItemRange*)n->item;
    DateTime end;
    s_AtTimeOfDay(&end, cursor, &r->end);
    if (s_U(end) <= s_U(*cursor)) continue;
    int start = r->start.local.tm_hour * 3600 + r->start.local.tm_min * 60 + r->start.local.tm_sec;
    if (!best || start < bestStart) {
      best = r;
      bestStart = start;
    }
  }
  if (!best) return 0;
  s_AtTimeOfDay(&slot->start, cursor, &best->start);
  s_AtTimeOfDay(&slot->end, cursor, &best->end);
  return 1;
}

// ---- the occurrence search ----

static void s_Never(wScheduleV2ItemOccurrence* result) {
  DateTime_SetEpoch(&result->start, WSCHEDULEV2ITEM_NEVER);
  DateTime_SetEpoch(&result->end, WSCHEDULEV2ITEM_NEVER);
  result->state = WSCHEDULEV2ITEM_STATE_ENDED;
}

static void s_ProcessOnce(wScheduleV2Item* item, uint64_t t, wScheduleV2ItemOccurrence* result) {
  DateTime S, E;
  s_AtTimeOfDay(&S, &item->startDate, &item->once->start);
  DateTime endDay;
  if (item->endDate.epoch == 0) {
    DateTime_SetEpoch(&endDay, 0);
  } else {
    endDay = item->endDate;
  }
  s_AtTimeOfDay(&E, &endDay, &item->once->end);
  if (t >= s_U(E)) {
    s_Never(result);
    return;
  }
  uint64_t u = t > s_U(S) ? t : s_U(S);
  wScheduleV2ItemRange* r = NULL;
  wScheduleV2Item_GetNextExcludeRange(item, u, &r);
  if (r && s_U(r->start) <= u) {
    DateTime start = r->end;
    wScheduleV2ItemRange* r2 = NULL;
    // Ranges that overlap or touch push the start on.
    for (int guard = 0; guard <= item->excludeRanges.count; guard++) {
      wScheduleV2Item_GetNextExcludeRange(item, s_U(start), &r2);
      if (!r2 || s_U(r2->start) >= s_U(start)) break;
      start = r2->end;
    }
    result->start = start;
    result->end = r2 && s_U(r2->start) < s_U(E) ? r2->start : E;
    result->state = WSCHEDULEV2ITEM_STATE_WAITING;
    return;
  }
  wScheduleV2ItemRange* last = NULL;
  wScheduleV2Item_GetLastExcludeRange(item, u, &last);
  result->start = last && s_U(last->end) > s_U(S) ? last->end : S;
  result->end = r && s_U(r->start) < s_U(E) ? r->start : E;
  result->state = t < s_U(result->start) ? WSCHEDULEV2ITEM_STATE_WAITING : WSCHEDULEV2ITEM_STATE_RUNNING;
}

static void s_NextMidnight(DateTime* d) {
  DateTime_AddDays(d, 1);
  s_ToMidnight(d);
}

static void s_ProcessWeek(wScheduleV2Item* item, uint64_t t, wScheduleV2ItemOccurrence* result) {
  bool hasEnd = item->endDate.epoch != 0;
  if (hasEnd && t >= s_U(item->endDate)) {
    s_Never(result);
    return;
  }
  DateTime D;
  DateTime_SetEpoch(&D, (int64_t)t);
  uint64_t L = hasEnd ? s_U(item->endDate) : t + 1460ull * 86400ull;
  uint64_t wall = SystemTime();
  for (int step = 0; step < 365 && s_U(D) < L; step++) {
    wScheduleV2ItemRange* range = NULL;
    if (wScheduleV2Item_ProcessExcludeRange(item, s_U(D), &range) == 0) {
      DateTime m = range->end;
      DateTime atMidnight = m;
      s_ToMidnight(&atMidnight);
      if (s_U(atMidnight) < s_U(m)) s_NextMidnight(&atMidnight);
      D = atMidnight;
      continue;
    }
    if (!wScheduleV2Item_ProcessWeekDay(item, &D) || !wScheduleV2Item_ProcessWeekRange(item, &D)) {
      s_NextMidnight(&D);
      continue;
    }
    DateTime Q = D;
    wScheduleV2ItemRange W;
    while (wScheduleV2Item_ProcessWeekDayTime(item, &Q, &W)) {
      Q = W.end;  // only slots ending after Q are taken, so the walk advances
      wScheduleV2ItemEvent* event = NULL;
      if (wScheduleV2Item_ProcessExcludeEvent(item, s_U(W.start), &event) == 0) {
        bool moved = event->move.epoch != 0 && event->end.epoch != 0;
        if (wall >= s_U(W.end) && (!moved || wall >= s_U(event->end))) {
          LinkedList_Remove(&item->excludeEvents, event);
          WAllocator_Free(event);
          item->changed = 1;
        }
        continue;
      }
      if (t >= s_U(W.end)) continue;
      result->start = W.start;
      result->end = W.end;
      wScheduleV2ItemEvent* movedEvent = NULL;
      if (wScheduleV2Item_GetFirstMovedEvent(item, t, &movedEvent) && s_U(movedEvent->move) < s_U(W.start)) {
        result->start = movedEvent->move;
        result->end = movedEvent->end;
      }
      result->state = t < s_U(result->start) ? WSCHEDULEV2ITEM_STATE_WAITING
                      : t < s_U(result->end) ? WSCHEDULEV2ITEM_STATE_RUNNING
                                             : WSCHEDULEV2ITEM_STATE_WAITING;
      return;
    }
    s_NextMidnight(&D);
  }
  s_Never(result);
}

void wScheduleV2Item_Process(wScheduleV2Item* item, uint64_t t, wScheduleV2ItemOccurrence* result) {
  result->state = WSCHEDULEV2ITEM_STATE_EVALUATE;
  if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE && item->once) {
    s_ProcessOnce(item, t, result);
  } else if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK && item->week) {
    s_ProcessWeek(item, t, result);
  }
}

// ---- the per-second step ----

void wScheduleV2Item_Work(wScheduleV2Item* item, uint64_t nowSeconds, uint64_t monotonicMs) {
  if (monotonicMs < item->nextDue) return;
  item->nextDue = monotonicMs + 1000;
  int32_t before = item->state;
  if (item->state == WSCHEDULEV2ITEM_STATE_WAITING || item->state == WSCHEDULEV2ITEM_STATE_RUNNING) {
    if (nowSeconds >= s_U(item->eventEnd)) {
      item->state = WSCHEDULEV2ITEM_STATE_EVALUATE;
    } else {
      item->state = nowSeconds < s_U(item->eventStart) ? WSCHEDULEV2ITEM_STATE_WAITING : WSCHEDULEV2ITEM_STATE_RUNNING;
    }
  }
  if (item->state == WSCHEDULEV2ITEM_STATE_EVALUATE) {
    wScheduleV2ItemOccurrence result;
    memset(&result, 0, sizeof(result));
    wScheduleV2Item_Process(item, nowSeconds, &result);
    item->eventStart = result.start;
    item->eventEnd = result.end;
    item->state = result.state;
  }
  if (item->state == before) return;
  if (before == WSCHEDULEV2ITEM_STATE_WAITING && item->state == WSCHEDULEV2ITEM_STATE_RUNNING) {
    wScheduleV2Item_SetEvent(item, 3);
  } else if (before == WSCHEDULEV2ITEM_STATE_RUNNING && item->state == WSCHEDULEV2ITEM_STATE_WAITING) {
    wScheduleV2Item_SetEvent(item, 4);
  } else if (item->state == WSCHEDULEV2ITEM_STATE_ENDED) {
    wScheduleV2Item_SetEvent(item, 5);
  }
}

int wScheduleV2Item_SetEvent(wScheduleV2Item* item, int eventIndex) {
  return wScheduleV2_WriteEvent(item->schedule, item, eventIndex);
}

// ---- listing ----

json_t* wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* from, const char* to, int max) {
  DateTime a, b;
  if (DateTime_Parse(&a, from ? from : "") != 0) {
    OLOG_ERR(TAG, "Failed to parse start date time: %s", from ? from : "");
    return NULL;
  }
  if (DateTime_Parse(&b, to ? to : "") != 0) {
    OLOG_ERR(TAG, "Failed to parse end date time: %s", to ? to : "");
    return NULL;
  }
  if ((item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE && !item->once) ||
      (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK && !item->week)) {
    return NULL;
  }
  json_t* list = json_array();
  if (!list || item->repeatType == WSCHEDULEV2ITEM_REPEAT_NONE) return list;
  uint64_t lo = s_U(a), hi = s_U(b);
  if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK) {
    if (lo < s_U(item->startDate)) lo = s_U(item->startDate);
    if (item->endDate.epoch != 0 && s_U(item->endDate) < hi) hi = s_U(item->endDate);
  }
  uint64_t c = lo;
  int listed = 0;
  for (int i = 0; i < 365 && c < hi; i++) {
    if (max > 0 && listed >= max) break;
    wScheduleV2ItemOccurrence o;
    memset(&o, 0, sizeof(o));
    wScheduleV2Item_Process(item, c, &o);
    if (o.state == WSCHEDULEV2ITEM_STATE_ENDED || o.state == WSCHEDULEV2ITEM_STATE_EVALUATE) break;
    if (s_U(o.start) >= hi) break;
    json_t* element = json_object();
    if (element) {
      json_object_set_new(element, "start", json_string(o.start.localText));
      json_object_set_new(element, "end", json_string(o.end.localText));
      json_array_append_new(list, element);
    }
    listed++;
    if (o.end.epoch == 0) break;
    c = s_U(o.end);
  }
  return list;
}

// ---- names ----

int wScheduleV2Item_DaysGetIntFromStr(const char* text) {
  for (int i = 0; text && i < 8; i++) {
    if (strcmp(text, wScheduleV2Item_DaysStr[i]) == 0) return i;
  }
  return -1;
}

int wScheduleV2Item_MonthGetIntFromStr(const char* text) {
  for (int i = 0; text && i < 12; i++) {
    if (strcmp(text, wScheduleV2Item_MonthStr[i]) == 0) return i + 1;
  }
  return -1;
}

int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day) {
  if (!text) return -1;
  char name[4] = {0};
  unsigned number = 0;
  // Three letters, a comma, a day number: "jun,1". The day is not checked.
  if (strlen(text) < 5 || text[3] != ',') return -1;
  memcpy(name, text, 3);
  const char* p = text + 4;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 3) {
    number = number * 10 + (unsigned)(*p - '0');
    p++;
    digits++;
  }
  if (digits == 0) return -1;
  int m = wScheduleV2Item_MonthGetIntFromStr(name);
  if (m < 0) return -1;
  if (month) *month = (uint8_t)m;
  if (day) *day = (uint8_t)number;
  return 0;
}
