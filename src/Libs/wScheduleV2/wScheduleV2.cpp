// Week schedules: the record, its file (replaced through a scratch copy, so a
// cut write leaves the old or the new file) and its event log.
#include "wScheduleV2.h"

#include <jansson.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "File.h"
#include "JSON/JSON.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "wString.h"

#define TAG "wScheduleV2"

const char* const wScheduleV2_EventStr[7] = {"unknown",         "itemAdded", "itemEdited", "itemActivated",
                                             "itemUnactivated", "itemEnded", "itemDeleted"};

int wScheduleV2_WriteEvent(wScheduleV2* schedule, wScheduleV2Item* item, int eventIndex) {
  if (!schedule) return -1;
  if (eventIndex < 0 || eventIndex > 6) eventIndex = 0;
  char path[80];
  snprintf(path, sizeof(path), "Schedules/%s.events", schedule->uuid.text);
  wString line;
  if (wString_Initialize(&line, 96) != 0) return -1;
  int r = wString_sprintf(&line, "%i,%u,%s,%s\r\n", 1, SystemTime(), wScheduleV2_EventStr[eventIndex],
                          item ? item->uuid.text : "NULL");
  if (r >= 0) r = wString_AppendToFile(&line, path, 1);
  wString_Dispose(&line);
  return r;
}

// ---- the schedule record and its file ----

static void s_ClearActive(wScheduleV2* s) {
  s->active = 0;
  s->running = 0;
  s->activeItem = NULL;
  s->secondsToStart = -1;
  s->secondsToEnd = -1;
}

static char* s_Dup(const char* text) {
  size_t n = strlen(text);
  char* copy = (char*)WAllocator_Alloc(n + 1);
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

static bool s_SetText(char** field, const char* text) {
  char* copy = s_Dup(text);
  if (!copy) return false;
  WAllocator_Free(*field);
  *field = copy;
  return true;
}

static void s_CopyName(char out[33], const char* text) {
  memset(out, 0, 33);
  if (text) strncpy(out, text, 32);
}

int wScheduleV2_Initialize(wSchedulesV2* registry, const char* uuidText, const char* name,
                           const char (*outputNames)[33], wScheduleV2** out) {
  if (out) *out = NULL;
  wScheduleV2* s = (wScheduleV2*)WAllocator_Calloc(sizeof(wScheduleV2));
  if (!s) return -1;
  s->registry = registry;
  LinkedList_Initialize(&s->items);
  if (!uuidText || !uuid_tryParse(&s->uuid, uuidText)) uuid_Generate(&s->uuid);
  s->name = s_Dup(name ? name : "New schedule");
  s->unit = s_Dup("");
  if (!s->name || !s->unit) {
    wScheduleV2_Dispose(s);
    return -1;
  }
  s_ClearActive(s);
  for (int i = 0; i < 8; i++) s_CopyName(s->outputs[i].name, outputNames ? outputNames[i] : NULL);
  snprintf(s->path, sizeof(s->path), "Schedules/%s.json", s->uuid.text);
  File_RecoverTmp(s->path);  // a save cut before its rename left the new copy as the scratch file
  int r = wScheduleV2_Load(s);
  if (r == -2 || r == 1) {
    wScheduleV2_Save(s);
  } else if (r < 0) {
    wScheduleV2_Dispose(s);
    return r == -1 ? -1 : -2;
  }
  if (out) *out = s;
  return 0;
}

void wScheduleV2_Dispose(wScheduleV2* schedule) {
  if (!schedule) return;
  wScheduleV2Item* item;
  while ((item = (wScheduleV2Item*)LinkedList_RemoveFirst(&schedule->items)) != NULL) wScheduleV2Item_Dispose(item);
  LinkedList_Dispose(&schedule->items);
  WAllocator_Free(schedule->name);
  WAllocator_Free(schedule->unit);
  WAllocator_Free(schedule);
}

int wScheduleV2_Load(wScheduleV2* schedule) {
  struct stat st;
  if (stat(Folder_GetFullPath(schedule->path), &st) != 0) {
    if (errno == ENOENT) return -2;
    OLOG_ERR(TAG, "wScheduleV2_Load: %s: %s", schedule->path, strerror(errno));
    return -4;
  }
  if (st.st_size == 0) return -2;
  wString text;
  if (wString_Initialize(&text, 256) != 0) return -1;
  int r = wString_ReadFromFile(&text, schedule->path, 1);
  if (r != 0) {
    wString_Dispose(&text);
    OLOG_ERR(TAG, "wScheduleV2_Load: %s not read: %i", schedule->path, r);
    return r == -2 ? -1 : -4;  // the file exists: a failed read never counts as missing
  }
  json_error_t error;
  json_t* tree = json_loadb(text.data, text.length, 0, &error);
  wString_Dispose(&text);
  if (!tree) {
    OLOG_ERR(TAG, "JSON error: %s", error.text);
    return -3;
  }
  r = wScheduleV2_Read(schedule, tree, 1);
  json_decref(tree);
  return r == -2 ? -3 : r;
}

static bool s_ReadValue(wScheduleV2* s, const json_t* value) {
  bool changed = false;
  const json_t* v = json_object_get(value, "enabled");
  if (json_is_boolean(v) && (uint8_t)json_is_true(v) != s->valueEnabled) {
    s->valueEnabled = json_is_true(v) ? 1 : 0;
    changed = true;
  }
  v = json_object_get(value, "unit");
  if (json_is_string(v) && strcmp(json_string_value(v), s->unit) != 0 && s_SetText(&s->unit, json_string_value(v))) {
    changed = true;
  }
  v = json_object_get(value, "max");
  if (json_is_number(v) && json_number_value(v) != s->max) {
    s->max = json_number_value(v);
    changed = true;
  }
  v = json_object_get(value, "min");
  if (json_is_number(v) && json_number_value(v) != s->min) {
    s->min = json_number_value(v);
    changed = true;
  }
  return changed;
}

int wScheduleV2_Read(wScheduleV2* schedule, const json_t* tree, int loading) {
  const json_t* version = json_object_get(tree, "version");
  if (json_is_integer(version) && json_integer_value(version) > 2) return -2;
  bool changed = false, errors = false;
  const json_t* v = json_object_get(tree, "uuid");
  if (json_is_string(v) && uuid_tryParse(&schedule->uuid, json_string_value(v))) {
  } else {
    uuid_Generate(&schedule->uuid);
    changed = true;
  }
  v = json_object_get(tree, "name");
  const char* name = json_is_string(v) ? json_string_value(v) : "New schedule";
  if (!json_is_string(v)) changed = true;
  if (strcmp(name, schedule->name) != 0) {
    if (s_SetText(&schedule->name, name)) changed = true;
  }
  v = json_object_get(tree, "value");
  if (json_is_object(v)) s_ReadValue(schedule, v);
  v = json_object_get(tree, "outputs");
  if (json_is_array(v)) {
    for (int i = 0; i < 8; i++) {
      const json_t* e = json_array_get(v, (size_t)i);
      schedule->outputs[i].on = 0;
      s_CopyName(schedule->outputs[i].name, json_is_string(e) ? json_string_value(e) : NULL);
    }
  }
  v = json_object_get(tree, "items");
  if (!json_is_array(v)) {
    changed = true;
  } else {
    size_t i;
    const json_t* element;
    json_array_foreach(v, i, element) {
      wScheduleV2Item* item = NULL;
      int r = wScheduleV2_CreateItem(schedule, element, &item, loading);
      if (r != 0) {
        errors = true;
      } else if (item->changed) {
        changed = true;
      }
    }
  }
  if (errors) OLOG_ERR(TAG, "Warning! Found errors in wScheduleV2 \"%s\"!", schedule->uuid.text);
  return changed || errors ? 1 : 0;
}

static void s_AppendString(wString* out, const char* text) {
  json_t* s = json_string(text);
  char* dumped = s ? json_dumps(s, JSON_ENCODE_ANY) : NULL;
  wString_Put(out, dumped ? dumped : "\"\"");
  JSON_FreeText(dumped);
  json_decref(s);
}

int wScheduleV2_GetData(wScheduleV2* schedule, int withItems, wString* out) {
  wString_Put(out, "{\"version\":2,\"uuid\":");
  s_AppendString(out, schedule->uuid.text);
  wString_Put(out, ",\"name\":");
  s_AppendString(out, schedule->name);
  wString_sprintf(out, ",\"value\":{\"enabled\":%s,\"unit\":", schedule->valueEnabled ? "true" : "false");
  s_AppendString(out, schedule->unit);
  wString_sprintf(out, ",\"max\":%2.4lf,\"min\":%2.4lf},\"outputs\":[", schedule->max, schedule->min);
  for (int i = 0; i < 8; i++) {
    if (i) wString_Put(out, ",");
    s_AppendString(out, schedule->outputs[i].name);
  }
  wString_Put(out, "]");
  if (withItems) {
    wString_Put(out, ",\"items\":[");
    for (LinkedListNode* n = schedule->items.first; n; n = n->next) {
      if (n != schedule->items.first) wString_Put(out, ",");
      wScheduleV2Item_Write((wScheduleV2Item*)n->item, out);
    }
    wString_Put(out, "]");
  }
  wString_Put(out, "}");
  return 0;
}

int wScheduleV2_Save(wScheduleV2* schedule) {
  wString text;
  if (wString_Initialize(&text, 1024) != 0) return -1;
  if (wScheduleV2_GetData(schedule, 1, &text) != 0 || !text.data) {
    wString_Dispose(&text);
    return -2;
  }
  int r = File_WriteAtomicTmp(schedule->path, text.data, (long)text.length);
  wString_Dispose(&text);
  if (r != 0) {
    OLOG_ERR(TAG, "wScheduleV2_Save: %s not written: %i", schedule->path, r);
    return -3;
  }
  schedule->changed = 0;
  for (LinkedListNode* n = schedule->items.first; n; n = n->next) ((wScheduleV2Item*)n->item)->changed = 0;
  return 0;
}

int wScheduleV2_SetData(wScheduleV2* schedule, const json_t* tree) {
  const json_t* version = json_object_get(tree, "version");
  if (!json_is_integer(version) || json_integer_value(version) != 2) return -2;
  bool changed = false;
  const json_t* v = json_object_get(tree, "name");
  if (json_is_string(v) && strcmp(json_string_value(v), schedule->name) != 0 &&
      s_SetText(&schedule->name, json_string_value(v))) {
    changed = true;
  }
  v = json_object_get(tree, "value");
  if (json_is_object(v) && s_ReadValue(schedule, v)) changed = true;
  if (!changed) return 1;
  schedule->changed = 1;
  return wScheduleV2_Save(schedule) == 0 ? 0 : -3;
}

int wScheduleV2_GetItem(wScheduleV2* schedule, const char* uuidText, wScheduleV2Item** item) {
  for (LinkedListNode* n = schedule->items.first; n; n = n->next) {
    wScheduleV2Item* i = (wScheduleV2Item*)n->item;
    if (uuidText && strcmp(i->uuid.text, uuidText) == 0) {
      if (item) *item = i;
      return 0;
    }
  }
  if (item) *item = NULL;
  return 1;
}

int wScheduleV2_CreateItem(wScheduleV2* schedule, const json_t* node, wScheduleV2Item** item, int loading) {
  if (item) *item = NULL;
  const json_t* id = json_object_get(node, "uuid");
  ::uuid parsed;
  if (json_is_string(id) && uuid_tryParse(&parsed, json_string_value(id)) &&
      wScheduleV2_GetItem(schedule, parsed.text, item) == 0) {
    return 1;
  }
  wScheduleV2Item* created = NULL;
  if (wScheduleV2Item_Initialize(schedule, node, &created) < 0) return -1;
  if (wScheduleV2_AppendItem(schedule, created, loading) != 0) {
    wScheduleV2Item_Dispose(created);
    return -2;
  }
  if (item) *item = created;
  return 0;
}

int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, int loading) {
  if (LinkedList_AddLast(&schedule->items, item) != 0) return -1;
  if (!loading) {
    item->changed = 1;
    schedule->changed = 1;
  }
  return 0;
}

int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, int loading) {
  if (!LinkedList_Remove(&schedule->items, item)) return 1;
  if (!loading) {
    item->changed = 1;
    schedule->changed = 1;
  }
  s_ClearActive(schedule);  // the removed item may have been the active one
  return 0;
}

void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* name, uint8_t state) {
  for (int i = 0; i < 8; i++) {
    if (!name || strcmp(schedule->outputs[i].name, name) == 0) schedule->outputs[i].on = state;
  }
}

void wScheduleV2_Work(wScheduleV2* schedule, void* task, uint64_t monotonicMs) {
  (void)task;
  if (schedule->nextDue == 0) {
    schedule->nextDue = monotonicMs + 1000;
    return;
  }
  if (monotonicMs < schedule->nextDue) return;
  if (schedule->disabled) {
    s_ClearActive(schedule);
    return;
  }
  schedule->nextDue = monotonicMs + 1000;
  uint64_t t = SystemTime();
  wScheduleV2_SetOutputName(schedule, NULL, 0);
  wScheduleV2Item* candidate = NULL;
  LinkedListNode* n = schedule->items.first;
  while (n) {
    LinkedListNode* next = n->next;
    wScheduleV2Item* item = (wScheduleV2Item*)n->item;
    wScheduleV2Item_Work(item, t, monotonicMs);
    if (item->changed) schedule->changed = 1;
    if (item->state == WSCHEDULEV2ITEM_STATE_WAITING || item->state == WSCHEDULEV2ITEM_STATE_RUNNING) {
      if (!candidate || (uint64_t)item->eventStart.epoch < (uint64_t)candidate->eventStart.epoch) candidate = item;
      if (item->state == WSCHEDULEV2ITEM_STATE_RUNNING) {
        for (LinkedListNode* o = item->outputs.first; o; o = o->next) {
          wScheduleV2_SetOutputName(schedule, ((wScheduleV2ItemOutput*)o->item)->name, 1);
        }
      }
    } else if (item->state == WSCHEDULEV2ITEM_STATE_ENDED) {
      LinkedList_Remove(&schedule->items, item);
      wScheduleV2Item_Dispose(item);
      schedule->changed = 1;
    }
    n = next;
  }
  schedule->outputBits = 0;
  for (int i = 0; i < 8; i++) {
    if (schedule->outputs[i].on) schedule->outputBits |= (uint8_t)(1u << i);
  }
  if (candidate) {
    schedule->activeItem = candidate;
    schedule->active = 1;
    uint64_t start = (uint64_t)candidate->eventStart.epoch, end = (uint64_t)candidate->eventEnd.epoch;
    if (t < start) {
      schedule->secondsToStart = (int64_t)(start - t);
      schedule->running = 0;
    } else {
      schedule->running = 1;
      schedule->secondsToStart = 0;
    }
    if (t < end) {
      schedule->secondsToEnd = (int64_t)(end - t);
    } else {
      schedule->secondsToEnd = 0;
      schedule->running = 0;
    }
  } else {
    s_ClearActive(schedule);
  }
  if (schedule->changed) wScheduleV2_Save(schedule);
}
