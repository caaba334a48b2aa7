// The progress table.
#include "Progress/Progress.h"

#include <cmath>
#include <cstring>

#include "OLog/OLog.h"
#include "Utf8Repair.h"
#include "portability.h"

static const char* const TAG = "Progress";

namespace {

struct ProgressTable {
  uint8_t initialized;
  ProgressSlot slots[PROGRESS_SLOTS];
  uint32_t nextId;
  uint32_t generation;
};

ProgressTable s_Table;

void s_Copy(char* field, size_t size, const char* text) {
  if (!text) text = "";
  size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = 0;
}

// 1 when storing text in the field changes it.
bool s_Differs(const char* field, size_t size, const char* text) {
  char cut[PROGRESS_TEXT_SIZE];
  s_Copy(cut, size < sizeof cut ? size : sizeof cut, text);
  return strcmp(field, cut) != 0;
}

ProgressSlot* s_Find(uint32_t id) {
  if (!s_Table.initialized || id == 0) return nullptr;
  for (ProgressSlot& slot : s_Table.slots)
    if (slot.id == id) return &slot;
  return nullptr;
}

// A new progress value: 0 or more replaces (clamped to 1), negative keeps.
// True when the change is visible.
bool s_SetValue(float* value, float wanted) {
  if (!(wanted >= 0)) return false;  // negative or NaN keeps the old value
  if (wanted > 1) wanted = 1;
  float old = *value;
  *value = wanted;
  if (std::fabs(wanted - old) >= 0.005f) return true;
  return (wanted == 0 || wanted == 1) && wanted != old;
}

}  // namespace

int Progress_InitializeGlobal(void) {
  if (s_Table.initialized) return 1;
  memset(&s_Table, 0, sizeof s_Table);
  s_Table.initialized = 1;
  s_Table.nextId = 1;
  s_Table.generation = 1;
  return 0;
}

void Progress_DisposeGlobal(void) { memset(&s_Table, 0, sizeof s_Table); }

uint32_t Progress_Begin(const char* module, const char* task) {
  Progress_InitializeGlobal();
  for (ProgressSlot& slot : s_Table.slots) {
    if (slot.id != 0) continue;
    memset(&slot, 0, sizeof slot);
    if (s_Table.nextId == 0) s_Table.nextId = 1;
    slot.id = s_Table.nextId++;
    s_Copy(slot.module, sizeof slot.module, module);
    s_Copy(slot.task, sizeof slot.task, task);
    slot.start = slot.update = SystemMonotonicMS(nullptr);
    s_Table.generation++;
    return slot.id;
  }
  return 0;
}

void Progress_Update(uint32_t id, const char* item, float current, float total) {
  ProgressSlot* slot = s_Find(id);
  if (!slot) return;
  bool changed = false;
  if (item) {
    changed = s_Differs(slot->current, sizeof slot->current, item);
    s_Copy(slot->current, sizeof slot->current, item);
  }
  changed |= s_SetValue(&slot->currentProgress, current);
  changed |= s_SetValue(&slot->totalProgress, total);
  slot->update = SystemMonotonicMS(nullptr);
  if (changed) s_Table.generation++;
}

void Progress_SetTask(uint32_t id, const char* task) {
  ProgressSlot* slot = s_Find(id);
  if (!slot) return;
  if (s_Differs(slot->task, sizeof slot->task, task)) s_Table.generation++;
  s_Copy(slot->task, sizeof slot->task, task);
  slot->update = SystemMonotonicMS(nullptr);
}

void Progress_End(uint32_t* id) {
  if (!id) return;
  ProgressSlot* slot = s_Find(*id);
  if (slot) {
    memset(slot, 0, sizeof *slot);
    s_Table.generation++;
  }
  *id = 0;
}

int Progress_IsActive(uint32_t id) { return s_Find(id) ? 1 : 0; }

int Progress_Count(void) {
  int count = 0;
  for (const ProgressSlot& slot : s_Table.slots) count += slot.id != 0;
  return count;
}

const ProgressSlot* Progress_At(int n) {
  if (n < 0) return nullptr;
  for (const ProgressSlot& slot : s_Table.slots)
    if (slot.id != 0 && n-- == 0) return &slot;
  return nullptr;
}

uint32_t Progress_Generation(void) { return s_Table.generation; }

json_t* Progress_ToJSON(void) {
  json_t* items = json_array();
  uint64_t now = SystemMonotonicMS(nullptr);
  for (const ProgressSlot& slot : s_Table.slots) {
    if (!items) break;
    if (slot.id == 0) continue;
    // A text cut inside a UTF-8 sequence would make no JSON string.
    char module[PROGRESS_MODULE_SIZE], task[PROGRESS_TEXT_SIZE], current[PROGRESS_TEXT_SIZE];
    memcpy(module, slot.module, sizeof module);
    memcpy(task, slot.task, sizeof task);
    memcpy(current, slot.current, sizeof current);
    Utf8_Repair(module, strlen(module));
    Utf8_Repair(task, strlen(task));
    Utf8_Repair(current, strlen(current));
    json_t* item = json_pack("{s:I, s:s, s:s, s:s, s:f, s:f, s:I}", "id", (json_int_t)slot.id, "module", module,
                             "task", task, "current", current, "currentProgress",
                             (double)slot.currentProgress, "totalProgress", (double)slot.totalProgress, "elapsed",
                             (json_int_t)(now > slot.start ? now - slot.start : 0));
    if (json_array_append_new(items, item) != 0) {
      json_decref(items);
      items = nullptr;
    }
  }
  if (!items) return nullptr;
  return json_pack("{s:I, s:o}", "generation", (json_int_t)s_Table.generation, "items", items);
}

void Progress_Work(uint64_t now) {
  for (ProgressSlot& slot : s_Table.slots) {
    if (slot.id == 0 || slot.update > now || now - slot.update < PROGRESS_EXPIRY_MS) continue;
    OLOG_WRN(TAG, "Progress: expiring stale entry '%s' / '%s' (no update for %llu ms)", slot.module, slot.task,
             (unsigned long long)(now - slot.update));
    memset(&slot, 0, sizeof slot);
    s_Table.generation++;
  }
}
