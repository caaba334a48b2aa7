// Side files of the series: load, edit one key, write through a synced ".tmp".
// File names and renames go through the component's file operations
// (TimeSeries_FileOps), so tests can fail them.
#include "TimeSeries/TimeSeriesMeta.h"

#include <fcntl.h>
#include <jansson.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "TimeSeries/TimeSeries.h"
#include "WAllocator.h"
#include "strlib.h"
#include "uuid.h"

static const char* const TAG = "TimeSeriesMeta";

#define META_PATH_SIZE 256
#define META_NAME_LENGTH 41  // 36-character uuid + ".json"

// The text becomes part of a path, and callers pass ids that clients sent: only
// the 36-character uuid form is taken, so no name can leave the folder, and it is
// spelt in lower case as the series file is.
// On success uuidText points at id.
static bool s_Id(const char*& uuidText, char id[37]) {
  if (!uuidText || uuid_CanonicalText(uuidText, id) != 0) return false;
  uuidText = id;
  return true;
}

static void s_Path(char out[META_PATH_SIZE], const char* uuidText, const char* extension) {
  snprintf(out, META_PATH_SIZE, "%s/%s%s", TIMESERIES_FOLDER, uuidText, extension);
}

// 0 with *object (any JSON value); 1 no side file; -2 does not parse, *error
// set; -6 there but not readable (a folder, a looping link, an open failure).
static int s_Load(const char* uuidText, json_t** object, json_error_t* error) {
  *object = nullptr;
  char path[META_PATH_SIZE];
  s_Path(path, uuidText, ".json");
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? 1 : -6;
  if (!S_ISREG(st.st_mode)) return -6;
  *object = json_load_file(path, 0, error);
  if (*object) return 0;
  return json_error_code(error) == json_error_cannot_open_file ? -6 : -2;
}

// The side file's object, or NULL: no file (silently), unparsable or unreadable
// (logged) or no object. With rc, *rc is s_Load's result.
static json_t* TimeSeriesMeta_LoadObject(const char* uuidText, int* rc = nullptr) {
  json_t* object;
  json_error_t error;
  int loaded = s_Load(uuidText, &object, &error);
  if (rc) *rc = loaded;
  if (loaded == -2) OLOG_ERR(TAG, "TimeSeriesMeta load(%s): %s", uuidText, error.text);
  if (loaded == -6) OLOG_ERR(TAG, "TimeSeriesMeta load(%s): the side file cannot be read; it is kept", uuidText);
  if (loaded != 0) return nullptr;
  if (!json_is_object(object)) {
    json_decref(object);
    return nullptr;
  }
  return object;
}

// The stored object or a new one: 0; -3 no memory; -6 the side file is there
// but cannot be read (a new object would be written over it).
static int s_LoadOrNew(const char* uuidText, json_t** out) {
  int rc = 0;
  *out = TimeSeriesMeta_LoadObject(uuidText, &rc);
  if (rc == -6) return -6;
  if (!*out) *out = json_object();
  return *out ? 0 : -3;
}

static int TimeSeriesMeta_WriteObject(const char* uuidText, json_t* object) {
  if (Folder_Create(TIMESERIES_FOLDER) < 0) return -2;
  char path[META_PATH_SIZE], tmp[META_PATH_SIZE];
  s_Path(path, uuidText, ".json");
  s_Path(tmp, uuidText, ".json.tmp");
  int rc = json_dump_file(object, tmp, JSON_INDENT(4));
  if (rc == 0) {
    // The new text must be on disk before the rename makes it the side file.
    int fd = open(tmp, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) rc = -1;
    if (fd >= 0) close(fd);
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "TimeSeriesMeta_WriteObject(%s): jansson_dump_file failed (%i)", uuidText, rc);
    TimeSeries_FileOps()->remove(tmp);
    return -4;
  }
  if (TimeSeries_FileOps()->rename(tmp, path) != 0) {
    OLOG_ERR(TAG, "TimeSeriesMeta_WriteObject(%s): rename failed", uuidText);
    TimeSeries_FileOps()->remove(tmp);
    return -5;
  }
  File_SyncParentDirectory(path);
  return 0;
}

// Sets key to a text, or removes it for NULL or empty text: 0; -3 no memory.
static int s_SetText(json_t* object, const char* key, const char* text) {
  if (!text || !text[0]) {
    json_object_del(object, key);
    return 0;
  }
  return json_object_set_new(object, key, json_string(text)) == 0 ? 0 : -3;
}

static char* s_CopyText(json_t* object, const char* key) {
  const char* text = json_string_value(json_object_get(object, key));
  return text ? strdup_(text) : nullptr;
}

int TimeSeriesMeta_Set(const char* uuidText, const char* name, const char* description) {
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object = nullptr;
  int loaded = s_LoadOrNew(uuidText, &object);
  if (loaded != 0) return loaded;
  int rc = s_SetText(object, "name", name);
  if (rc == 0) rc = s_SetText(object, "description", description);
  if (rc == 0) rc = TimeSeriesMeta_WriteObject(uuidText, object);
  json_decref(object);
  return rc;
}

int TimeSeriesMeta_Get(const char* uuidText, char** name, char** description) {
  if (name) *name = nullptr;
  if (description) *description = nullptr;
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object;
  json_error_t error;
  int rc = s_Load(uuidText, &object, &error);
  if (rc == -2) OLOG_ERR(TAG, "TimeSeriesMeta_Get(%s): load failed: %s", uuidText, error.text);
  if (rc != 0) return rc;
  if (name) *name = s_CopyText(object, "name");
  if (description) *description = s_CopyText(object, "description");
  json_decref(object);
  return 0;
}

int TimeSeriesMeta_Delete(const char* uuidText) {
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  char path[META_PATH_SIZE];
  s_Path(path, uuidText, ".json");
  if (!File_Exist(path)) return 1;
  if (TimeSeries_FileOps()->remove(path) != 0) {
    OLOG_ERR(TAG, "TimeSeriesMeta_Delete(%s): remove failed", uuidText);
    return -2;
  }
  return 0;
}

int TimeSeriesMeta_SetInsights(const char* uuidText, double x, double y) {
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object = nullptr;
  int loaded = s_LoadOrNew(uuidText, &object);
  if (loaded != 0) return loaded;
  json_t* insights = json_pack("{s:f, s:f}", "x", x, "y", y);
  int rc = insights && json_object_set_new(object, "insights", insights) == 0 ? 0 : -3;
  if (rc == 0) rc = TimeSeriesMeta_WriteObject(uuidText, object);
  json_decref(object);
  return rc;
}

int TimeSeriesMeta_GetInsights(const char* uuidText, double* x, double* y) {
  if (x) *x = 0.0;
  if (y) *y = 0.0;
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object = TimeSeriesMeta_LoadObject(uuidText);
  json_t* insights = object ? json_object_get(object, "insights") : nullptr;
  int rc = 1;
  if (json_is_object(insights)) {
    if (x) *x = json_number_value(json_object_get(insights, "x"));
    if (y) *y = json_number_value(json_object_get(insights, "y"));
    rc = 0;
  }
  json_decref(object);
  return rc;
}

// Removes one key: 1 no side file or no such key; else the rewrite's result, or
// the removal's when nothing is left.
static int s_ClearKey(const char* uuidText, const char* key) {
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object = TimeSeriesMeta_LoadObject(uuidText);
  if (!object || !json_object_get(object, key)) {
    json_decref(object);
    return 1;
  }
  json_object_del(object, key);
  int rc = json_object_size(object) == 0 ? TimeSeriesMeta_Delete(uuidText) : TimeSeriesMeta_WriteObject(uuidText, object);
  json_decref(object);
  return rc;
}

int TimeSeriesMeta_ClearInsights(const char* uuidText) { return s_ClearKey(uuidText, "insights"); }

int TimeSeriesMeta_SetVisual(const char* uuidText, const char* style) {
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  if (!style || !style[0]) {
    int rc = TimeSeriesMeta_ClearVisual(uuidText);
    return rc == 1 ? 0 : rc;
  }
  json_t* object = nullptr;
  int loaded = s_LoadOrNew(uuidText, &object);
  if (loaded != 0) return loaded;
  int rc = s_SetText(object, "visual", style);
  if (rc == 0) rc = TimeSeriesMeta_WriteObject(uuidText, object);
  json_decref(object);
  return rc;
}

int TimeSeriesMeta_GetVisual(const char* uuidText, char** style) {
  if (style) *style = nullptr;
  char id[37];
  if (!s_Id(uuidText, id)) return -1;
  json_t* object = TimeSeriesMeta_LoadObject(uuidText);
  const char* text = object ? json_string_value(json_object_get(object, "visual")) : nullptr;
  int rc = 1;
  if (text && text[0]) {
    if (style) *style = strdup_(text);
    rc = 0;
  }
  json_decref(object);
  return rc;
}

int TimeSeriesMeta_ClearVisual(const char* uuidText) { return s_ClearKey(uuidText, "visual"); }

int TimeSeriesMeta_EnumerateAll(TimeSeriesMeta_EnumerateCallback callback, void* user) {
  if (!callback) return -1;
  FolderIterator it;
  if (Folder_Open(&it, TIMESERIES_FOLDER) != 0) return -2;
  FolderItem item;
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    if (Folder_ReadItem(&it, &item) != 0 || item.isDirectory) continue;
    if (strlen(item.name) != META_NAME_LENGTH || !strEndsWith(item.name, ".json")) continue;
    char id[37];
    memcpy(id, item.name, 36);
    id[36] = '\0';
    char series[META_PATH_SIZE];
    s_Path(series, id, ".ts");
    if (!File_Exist(series)) continue;
    char* name = nullptr;
    char* description = nullptr;
    if (TimeSeriesMeta_Get(id, &name, &description) == 0) callback(id, name, description, user);
    WAllocator_Free(name);
    WAllocator_Free(description);
  }
  Folder_Close(&it);
  return 0;
}
