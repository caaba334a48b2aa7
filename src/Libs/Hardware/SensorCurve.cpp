// Sensor curve files, the curve cache and interpolation; see SensorCurve.h.
#include "Hardware/SensorCurve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "SensorCurve";

static SensorCurve s_cache[SENSORCURVE_CACHE];
static int s_cached = 0;
static char s_failed[SENSORCURVE_CACHE][SENSORCURVE_NAME_MAX + 1];
static int s_failedCount = 0;

int SensorCurve_IsSafeName(const char* name) {
  if (!name) return 0;
  size_t n = strlen(name);
  if (n < 1 || n > SENSORCURVE_NAME_MAX) return 0;
  if (strchr(name, '/') || strchr(name, '\\')) return 0;
  if (!strcmp(name, ".") || !strcmp(name, "..")) return 0;
  return 1;
}

static void s_Path(char* out, size_t size, const char* name) { snprintf(out, size, "%s/%s.json", SENSORCURVE_FOLDER, name); }

// Parses a curve object into out (values on the heap): 0; -2 keys, -3 count, -4 memory.
static int s_Parse(const char* name, const json_t* object, SensorCurve* out) {
  const json_t* start = json_object_get(object, "start");
  const json_t* step = json_object_get(object, "step");
  const json_t* values = json_object_get(object, "values");
  if (!json_is_number(start) || !json_is_number(step) || !json_is_array(values)) {
    OLOG_ERR(TAG, "SensorCurve: '%s' missing/invalid start/step/values", name);
    return -2;
  }
  size_t n = json_array_size(values);
  if (n < 2 || n > SENSORCURVE_MAX_VALUES) {
    OLOG_ERR(TAG, "SensorCurve: '%s' has invalid value count %zu", name, n);
    return -3;
  }
  float* array = (float*)WAllocator_Alloc(n * sizeof(float));
  if (!array) return -4;
  for (size_t i = 0; i < n; i++) {
    const json_t* v = json_array_get(values, i);
    array[i] = json_is_number(v) ? (float)json_number_value(v) : 0.0f;
  }
  memset(out, 0, sizeof *out);
  snprintf(out->name, sizeof out->name, "%s", name);
  const char* m = json_string_value(json_object_get(object, "measurement"));
  snprintf(out->measurement, sizeof out->measurement, "%s", m ? m : "Ohm");
  out->start = (float)json_number_value(start);
  out->step = (float)json_number_value(step);
  out->count = (uint16_t)n;
  out->values = array;
  return 0;
}

// The curve file as JSON, or NULL with the reason in text.
static json_t* s_LoadFile(const char* path, char* text, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    snprintf(text, size, "%s", strerror(errno));
    return NULL;
  }
  if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size > SENSORCURVE_FILE_MAX) {
    snprintf(text, size, "not a regular file of at most %u bytes", SENSORCURVE_FILE_MAX);
    return NULL;
  }
  json_error_t error;
  json_t* root = json_load_file(path, 0, &error);
  if (!root) snprintf(text, size, "%s", error.text);
  return root;
}

static bool s_Failed(const char* name) {
  for (int i = 0; i < s_failedCount; i++)
    if (!strcmp(s_failed[i], name)) return true;
  return false;
}

static SensorCurve* s_Cached(const char* name) {
  for (int i = 0; i < s_cached; i++)
    if (!strcmp(s_cache[i].name, name)) return &s_cache[i];
  return NULL;
}

SensorCurve* SensorCurve_GetByName(const char* name) {
  if (!SensorCurve_IsSafeName(name)) return NULL;
  SensorCurve* found = s_Cached(name);
  if (found) return found;
  if (s_Failed(name)) return NULL;
  if (s_cached >= SENSORCURVE_CACHE) {
    OLOG_WRN(TAG, "SensorCurve: registry full (%d), cannot load '%s'", SENSORCURVE_CACHE, name);
    return NULL;
  }
  char path[64];
  s_Path(path, sizeof path, name);
  char reason[160];
  json_t* root = s_LoadFile(path, reason, sizeof reason);
  int rc = -1;
  if (!root) {
    OLOG_WRN(TAG, "SensorCurve: load %s failed: %s", path, reason);
  } else {
    rc = json_is_object(root) ? s_Parse(name, root, &s_cache[s_cached]) : -2;
    if (rc == -2 && !json_is_object(root)) OLOG_ERR(TAG, "SensorCurve: '%s' missing/invalid start/step/values", name);
    json_decref(root);
  }
  if (rc != 0) {
    if (s_failedCount < SENSORCURVE_CACHE) snprintf(s_failed[s_failedCount++], sizeof s_failed[0], "%s", name);
    return NULL;
  }
  return &s_cache[s_cached++];
}

float SensorCurve_Lookup(const SensorCurve* curve, float raw) {
  if (!curve || curve->count < 2 || !curve->values) return raw;
  const float* v = curve->values;
  uint32_t n = curve->count;
  float last = curve->start + (float)(n - 1) * curve->step;
  if (v[0] > v[n - 1]) {
    if (raw >= v[0]) return curve->start;
    if (raw <= v[n - 1]) return last;
  } else {
    if (raw <= v[0]) return curve->start;
    if (raw >= v[n - 1]) return last;
  }
  for (uint32_t i = 0; i + 1 < n; i++) {
    float a = v[i], b = v[i + 1];
    bool inside = a <= b ? (raw >= a && raw <= b) : (raw <= a && raw >= b);
    if (!inside) continue;
    float lo = curve->start + (float)i * curve->step;
    if (a == b) return lo;
    float hi = lo + curve->step;
    return lo + (hi - lo) * (raw - a) / (b - a);
  }
  return last;
}

json_t* SensorCurve_ListJSON(void) {
  s_failedCount = 0;
  json_t* list = json_array();
  if (!list) return NULL;
  FolderIterator it;
  if (Folder_Open(&it, SENSORCURVE_FOLDER) != 0) return list;
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    FolderItem item;
    if (Folder_ReadItem(&it, &item) != 0 || item.isDirectory) continue;
    size_t length = strlen(item.name);
    if (length < 6 || strcmp(item.name + length - 5, ".json") != 0) continue;
    char name[SENSORCURVE_NAME_MAX + 1];
    size_t cut = length - 5 < SENSORCURVE_NAME_MAX ? length - 5 : SENSORCURVE_NAME_MAX;
    memcpy(name, item.name, cut);
    name[cut] = 0;
    char path[FOLDER_PATH_MAX + 8];
    snprintf(path, sizeof path, "%s/%s", SENSORCURVE_FOLDER, item.name);
    char reason[160];
    json_t* root = s_LoadFile(path, reason, sizeof reason);
    if (!root) {
      OLOG_WRN(TAG, "SensorCurve: list skip %s: %s", path, reason);
      continue;
    }
    const char* display = json_string_value(json_object_get(root, "name"));
    const char* measurement = json_string_value(json_object_get(root, "measurement"));
    json_t* entry = json_pack("{s:s, s:s, s:s}", "name", name, "display", display ? display : name, "measurement",
                              measurement ? measurement : "Ohm");
    if (entry) json_array_append_new(list, entry);
    json_decref(root);
  }
  Folder_Close(&it);
  return list;
}

int SensorCurve_Install(const char* name, json_t* curve) {
  if (!SensorCurve_IsSafeName(name)) {
    OLOG_ERR(TAG, "SensorCurve_Install: unsafe name '%s'", name ? name : "(null)");
    return -1;
  }
  if (!json_is_object(curve)) {
    OLOG_ERR(TAG, "SensorCurve_Install: '%s' curve is not an object", name);
    return -2;
  }
  SensorCurve parsed;
  int rc = s_Parse(name, curve, &parsed);
  if (rc != 0) {
    OLOG_ERR(TAG, "SensorCurve_Install: '%s' failed validation (%d)", name, rc);
    return -3;
  }
  char path[64];
  s_Path(path, sizeof path, name);
  if (Folder_Create(SENSORCURVE_FOLDER) < 0 || json_dump_file(curve, path, JSON_INDENT(2)) != 0) {
    OLOG_ERR(TAG, "SensorCurve_Install: write %s failed", path);
    WAllocator_Free(parsed.values);
    return -4;
  }
  SensorCurve* cached = s_Cached(name);
  if (cached) {  // replaced in place: holders see the new values at once
    WAllocator_Free(cached->values);
    *cached = parsed;
  } else {
    WAllocator_Free(parsed.values);
  }
  s_failedCount = 0;
  return 0;
}

int SensorCurve_Delete(const char* name) {
  if (!SensorCurve_IsSafeName(name)) {
    OLOG_ERR(TAG, "SensorCurve_Delete: unsafe name '%s'", name ? name : "(null)");
    return -1;
  }
  char path[64];
  s_Path(path, sizeof path, name);
  s_failedCount = 0;
  if (unlink(path) != 0) {
    OLOG_WRN(TAG, "SensorCurve_Delete: remove %s failed", path);
    return -2;
  }
  return 0;
}

void SensorCurve_Dispose(void) {
  for (int i = 0; i < s_cached; i++) WAllocator_Free(s_cache[i].values);
  memset(s_cache, 0, sizeof s_cache);
  s_cached = 0;
  s_failedCount = 0;
}
