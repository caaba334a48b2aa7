// One registered service: its record, its file "apps/<uuid>/config.json", its
// life cycle by the enabled flag and its secrets.
//
// The file is written whole through "<path>.tmp" (File_WriteAtomicTmp), and a
// reader that finds it missing promotes a complete ".tmp" first. A stored file
// is never replaced unless it is known to be absent or damaged: a damaged one
// (or one of another version) is set aside as ".corrupt" before the defaults are
// written; one that exists but cannot be read leaves the service on defaults for
// this boot and is never overwritten.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "CoreCalls.h"
#include "Services/Services.h"
#include "Services/ServicesInternal.h"
#include "WAllocator.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Service";

int Services_SpawnSession(const ComValue* channel, const char* type, wComSession** out) {
  return CoreCalls_SpawnSession(channel, type, out);
}

void Services_UnspawnSession(wComSession** session) {
  if (!*session) return;
  wComSession* s = *session;
  *session = nullptr;
  s->handlers.JSONReceived = nullptr;
  s->handlers.user = nullptr;
  CoreCalls_UnSpawnSession(&s);
}

static void s_Path(const Service* service, const char* suffix, char* out, size_t size) {
  snprintf(out, size, SERVICES_APPS_FOLDER "/%s/config.json%s", service->id.text, suffix);
}

static json_t* s_Default(uint8_t enabled) {
  return json_pack("{s:i, s:b, s:{}}", "version", 1, "enabled", (int)enabled, "app");
}

static json_t* s_App(const Service* service) {
  json_t* app = service->config ? json_object_get(service->config, "app") : nullptr;
  return json_is_object(app) ? app : nullptr;
}

// ---- the file ----

enum : int {
  s_Load_Enabled = 0,
  s_Load_NoEnabled = 1,
  s_Load_Missing = -1,
  s_Load_Version = -2,
  s_Load_Unreadable = -3,
  s_Load_Damaged = -4,
};

static int s_Load(Service* service) {
  char path[128];
  s_Path(service, "", path, sizeof path);
  File_RecoverTmp(path);
  FILE* file = fopen(Folder_GetFullPath(path), "rb");
  if (!file) {
    int code = errno;
    OLOG_ERR(TAG, "Service_LoadConfig(%s): Failed to load config.json > %s", service->id.text, strerror(code));
    return code == ENOENT ? s_Load_Missing : s_Load_Unreadable;
  }
  json_error_t error;
  memset(&error, 0, sizeof error);  // jansson leaves it unset when its reader's set-up runs out of memory
  json_t* json = json_loadf(file, 0, &error);
  // A read error (a folder in its place, EIO) says nothing about the stored text.
  if (!json && ferror(file)) {
    int code = errno;
    fclose(file);
    OLOG_ERR(TAG, "Service_LoadConfig(%s): Failed to load config.json > %s", service->id.text, strerror(code));
    return s_Load_Unreadable;
  }
  long length = !json && fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  fclose(file);
  if (!json) {
    // jansson reports a failed allocation as a syntax error: a text that is well
    // formed, or that cannot be read back to tell, is not set aside as damaged.
    size_t size = 0;
    uint8_t* text = length > 0 ? File_ReadAllToHeap(Folder_GetFullPath(path), (size_t)length, &size) : nullptr;
    bool damaged = length == 0 || (text && !JSON_ParseRanOutOfMemory(&error, text, size));
    WAllocator_Free(text);
    OLOG_ERR(TAG, "Service_LoadConfig(%s): Failed to load config.json > %s", service->id.text, error.text);
    return damaged ? s_Load_Damaged : s_Load_Unreadable;
  }
  if (!json_is_object(json)) {
    OLOG_ERR(TAG, "Service_LoadConfig(%s): Failed to load config.json > not an object", service->id.text);
    json_decref(json);
    return s_Load_Damaged;
  }
  json_t* version = json_object_get(json, "version");
  if (!json_is_integer(version) || json_integer_value(version) != 1) {
    OLOG_ERR(TAG, "Service_LoadConfig(%s): Unknown version > %i", service->id.text,
             (int)json_integer_value(version));
    json_decref(json);
    return s_Load_Version;
  }
  json_decref(service->config);
  service->config = json;
  json_t* enabled = json_object_get(json, "enabled");
  if (!json_is_boolean(enabled)) return s_Load_NoEnabled;
  service->enabled = json_is_true(enabled) ? 1 : 0;
  return s_Load_Enabled;
}

int Service_LoadConfig(Service* service) {
  int rc = s_Load(service);
  return rc == s_Load_Damaged ? -1 : rc;
}

static int s_Write(Service* service) {
  char path[128];
  s_Path(service, "", path, sizeof path);
  char* text = json_dumps(service->config, JSON_INDENT(1));
  if (!text) return -7;
  int rc = File_WriteAtomicTmp(path, text, (long)strlen(text));
  JSON_FreeText(text);
  return rc;
}

int Service_SaveConfig(Service* service, int reset) {
  if (!service) return -2;
  if (reset || !service->config) {
    json_t* fresh = s_Default(service->enabled);
    if (!fresh) {
      OLOG_ERR(TAG, "Service_SaveConfig(%s): Failed to save config.json > Errorcode = %i", service->id.text, -3);
      return -2;
    }
    json_decref(service->config);
    service->config = fresh;
  }
  if (service->configUnreadable) {
    OLOG_ERR(TAG, "Service_SaveConfig(%s): the stored config.json could not be read — it is not overwritten",
             service->id.text);
    return -2;
  }
  int rc = s_Write(service);
  if (rc != 0) {
    OLOG_ERR(TAG, "Service_SaveConfig(%s): Failed to save config.json > Errorcode = %i", service->id.text, rc);
    return -2;
  }
  return 0;
}

// Sets the stored file aside as ".corrupt": 0, -1 when it stays in place.
static int s_SetAside(Service* service) {
  char path[128], corrupt[128];
  s_Path(service, "", path, sizeof path);
  s_Path(service, ".corrupt", corrupt, sizeof corrupt);
  File_Remove(corrupt);
  return File_Rename(path, corrupt);
}

// Start-up read: the loaded file, a repaired one, or the defaults.
static void s_LoadOrDefault(Service* service, uint8_t enabledByDefault) {
  int rc = s_Load(service);
  if (rc == s_Load_Enabled) return;
  if (rc == s_Load_NoEnabled) {
    // The rest of the file ("rights" among it) stays; only "enabled" is added.
    json_object_set_new(service->config, "enabled", json_boolean(service->enabled));
    if (!s_App(service)) json_object_set_new(service->config, "app", json_object());
  } else {
    service->enabled = enabledByDefault;
    json_decref(service->config);
    service->config = s_Default(service->enabled);
    if (rc == s_Load_Unreadable) {
      service->configUnreadable = 1;
      OLOG_WRN(TAG, "Service_Initialize(%s): config.json could not be read, running on defaults; the file is kept",
               service->id.text);
      return;
    }
    if ((rc == s_Load_Damaged || rc == s_Load_Version) && s_SetAside(service) != 0) {
      service->configUnreadable = 1;
      OLOG_WRN(TAG, "Service_Initialize(%s): config.json could not be set aside, running on defaults; the file is kept",
               service->id.text);
      return;
    }
    if (rc != s_Load_Missing)
      OLOG_WRN(TAG, "Service_Initialize(%s): the unusable config.json was kept as config.json.corrupt",
               service->id.text);
  }
  int saved = Service_SaveConfig(service, 0);
  if (saved != 0)
    OLOG_WRN(TAG, "Service_Initialize(%s): config.json not saved (%i), running on defaults", service->id.text, saved);
}

// ---- record ----

int Service_Initialize(Service* service, const char* uuidText, const char* name, const char* icon,
                       uint8_t enabledByDefault) {
  if (!service) return -1;
  memset(service, 0, sizeof *service);
  if (!uuidText || uuid_Parse(&service->id, uuidText) != 0) return -1;
  snprintf(service->name, sizeof service->name, "%s", name ? name : "");
  snprintf(service->icon, sizeof service->icon, "%s", icon ? icon : "");
  char folder[64];
  snprintf(folder, sizeof folder, SERVICES_APPS_FOLDER "/%s", service->id.text);
  int made = Folder_CreateRecursive(folder);
  if (made < 0)
    OLOG_WRN(TAG, "Service_Initialize(%s): no folder for its config (%i), running on defaults that are not persisted",
             service->id.text, made);
  service->enabled = enabledByDefault;
  s_LoadOrDefault(service, enabledByDefault);

  ComValue channel;
  ComValue_SetUUID(&channel, service->id.bytes);
  int rc = Services_SpawnSession(&channel, SERVICE_SESSION_TYPE, &service->session);
  if (rc != 0) {
    OLOG_ERR(TAG, "Service_Initialize(%s): Failed to spawn session > Errorcode = %i", service->id.text, rc);
  } else {
    service->session->handlers.user = service;
    service->session->handlers.JSONReceived = Service_MessageReceived;
  }
  return 0;
}

int Service_InitializePtr(const char* uuidText, const char* name, const char* icon, uint8_t enabledByDefault,
                          Service** out) {
  *out = nullptr;
  Service* service = static_cast<Service*>(WAllocator_Calloc(sizeof(Service)));
  if (!service) return -1;
  int rc = Service_Initialize(service, uuidText, name, icon, enabledByDefault);
  if (rc != 0) {
    OLOG_ERR(TAG, "Service_InitializePtr: Failed to initialize Service. Errorocode: %i", rc);
    WAllocator_Free(service);
    return -2;
  }
  *out = service;
  return 0;
}

// ---- configuration ----

json_t* Service_GetConfig(Service* service) {
  json_t* app = service ? s_App(service) : nullptr;
  return app ? json_incref(app) : nullptr;
}

static char* s_CopyText(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(WAllocator_Alloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

int Service_SetConfig(Service* service, json_t* app) {
  if (!service || !service->slots.configure) {
    json_decref(app);
    return -1;
  }
  // Compared as compact sorted text; no stored "app" reads as {}.
  json_t* stored = s_App(service);
  char* before = stored ? json_dumps(stored, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
  if (stored && !before) {
    OLOG_ERR(TAG, "Failed to dump old config for service %s!", service->id.text);
    json_decref(app);
    return -2;
  }
  if (!app) app = json_object();
  if (app && app != stored && service->secretKeys && Services_RestoreSecrets(app, stored, service->secretKeys) == -3) {
    OLOG_ERR(TAG, "Failed to configure service %s!", service->id.text);
    json_decref(app);
    JSON_FreeText(before);
    return -3;
  }
  const char* givenRights = app ? json_string_value(json_object_get(app, "rights")) : nullptr;
  char* rights = givenRights ? s_CopyText(givenRights) : nullptr;

  json_t* given = app;
  json_t* accepted = app ? service->slots.configure(service->slots.ctx, app) : nullptr;
  if (rights && accepted && accepted != given && !json_object_get(accepted, "rights"))
    json_object_set_new(accepted, "rights", json_string(rights));
  WAllocator_Free(rights);
  if (!accepted) {
    OLOG_ERR(TAG, "Failed to configure service %s!", service->id.text);
    JSON_FreeText(before);
    return -3;
  }
  char* after = json_dumps(accepted, JSON_COMPACT | JSON_SORT_KEYS);
  if (!after) {
    OLOG_ERR(TAG, "Failed to dump new config for service %s!", service->id.text);
    json_decref(accepted);
    JSON_FreeText(before);
    return -4;
  }
  int same = strcmp(after, before ? before : "{}") == 0;
  JSON_FreeText(after);
  JSON_FreeText(before);
  if (same && stored) {
    json_decref(accepted);
    return 1;
  }
  if (!service->config && !(service->config = s_Default(service->enabled))) {
    json_decref(accepted);
    return -5;
  }
  json_object_set_new(service->config, "app", accepted);
  if (Service_SaveConfig(service, 0) != 0) {
    OLOG_ERR(TAG, "Failed to save service config! Errorcode: %i", -2);
    return -5;
  }
  return 0;
}

int Services_MergeConfig(Service* service, const json_t* json, json_t** out) {
  *out = nullptr;
  if (!service || !json) return -1;
  json_t* current = s_App(service);
  json_t* merged = current ? json_deep_copy(current) : json_object();
  if (!merged) {
    OLOG_ERR(TAG, "Service_UpdateConfig: Failed to copy the current config");
    return -2;
  }
  json_t* incoming = json_deep_copy(json);
  if (!incoming) {
    OLOG_ERR(TAG, "Service_UpdateConfig: Failed to copy the incoming config");
    json_decref(merged);
    return -3;
  }
  JSON_update(incoming, merged);
  json_decref(incoming);
  *out = merged;
  return 0;
}

int Service_UpdateConfig(Service* service, const json_t* json) {
  json_t* merged = nullptr;
  int rc = Services_MergeConfig(service, json, &merged);
  return rc != 0 ? rc : Service_SetConfig(service, merged);
}

const char* Service_GetRightsString(Service* service) {
  json_t* app = service ? s_App(service) : nullptr;
  const char* rights = app ? json_string_value(json_object_get(app, "rights")) : nullptr;
  return rights && rights[0] ? rights : nullptr;
}

int Service_SetRightsString(Service* service, const char* rights) {
  if (!service) return -1;
  if (!service->config) {
    int rc = Service_SaveConfig(service, 1);
    if (rc != 0) return rc;
  }
  json_t* app = s_App(service);
  if (!app) {
    app = json_object();
    if (!app || json_object_set_new(service->config, "app", app) != 0) return -3;
  }
  if (!rights || !rights[0]) json_object_del(app, "rights");
  else if (json_object_set_new(app, "rights", json_string(rights)) != 0) return -2;
  return Service_SaveConfig(service, 0);
}

int Service_SetConfigUnits(Service* service, json_t* units) {
  if (!service || !json_is_object(units)) {
    json_decref(units);
    return -1;
  }
  json_decref(service->units);
  service->units = units;
  return 0;
}

int Service_SetSecretKeys(Service* service, const char* const* paths) {
  if (!service) return -1;
  service->secretKeys = paths;
  return 0;
}

// ---- life cycle ----

int Service_Start(Service* service) {
  if (service->running) return 1;
  if (service->slots.configure) Service_SetConfig(service, Service_GetConfig(service));
  if (service->slots.start) {
    int rc = service->slots.start(service->slots.ctx);
    if (rc != 0) {
      OLOG_ERR(TAG, "Service_Work(%s): Failed to start > Errorcode = %i", service->name, rc);
      return -1;
    }
  }
  if (!service->task) {
    service->task = StateMachineWorker_CreateTask(service, Service_TaskFunc, "Service", service->name);
    if (!service->task) {
      OLOG_ERR(TAG, "Service_Work(%s): Failed to create task!", service->name);
      // The start slot has run: its stop slot must undo it.
      service->running = 1;
      Service_Stop(service);
      return -2;
    }
  }
  service->running = 1;
  return 0;
}

int Service_Stop(Service* service) {
  if (service->task) {
    StateMachineWorker_DeleteTask(service->task);
    service->task = nullptr;
  }
  if (!service->running) return 1;
  if (service->slots.stop) {
    int rc = service->slots.stop(service->slots.ctx);
    if (rc != 0) {
      OLOG_ERR(TAG, "Service_Work(%s): Failed to stop > Errorcode = %i", service->name, rc);
      return -1;
    }
  }
  service->running = 0;
  return 0;
}

void Service_Work(Service* service) {
  if (service->enabled && !service->running) Service_Start(service);
  else if (!service->enabled && service->running) Service_Stop(service);
}

static int s_SetEnabled(Service* service, uint8_t enabled) {
  service->enabled = enabled;
  if (!service->config) service->config = s_Default(enabled);
  if (service->config) json_object_set_new(service->config, "enabled", json_boolean(enabled));
  return Service_SaveConfig(service, 0);
}

int Service_Enable(Service* service) {
  if (!service) return -1;
  if (!service->enabled) {
    int rc = s_SetEnabled(service, 1);
    if (rc != 0) {
      OLOG_ERR(TAG, "Service_Enable(%s): Failed to save config.json > Errorcode = %i", service->id.text, rc);
      return -2;
    }
  }
  if (!service->running) Service_Start(service);
  return 0;
}

int Service_Disable(Service* service) {
  if (!service) return -1;
  if (service->enabled) {
    int rc = s_SetEnabled(service, 0);
    if (rc != 0) {
      OLOG_ERR(TAG, "Service_Disable(%s): Failed to save config.json > Errorcode = %i", service->id.text, rc);
      return -2;
    }
  }
  if (service->running) Service_Stop(service);
  return 0;
}

static void s_Release(Service* service) {
  Services_UnspawnSession(&service->session);
  json_decref(service->config);
  service->config = nullptr;
  json_decref(service->units);
  service->units = nullptr;
}

int Service_Dispose(Service* service) {
  if (!service) return 0;
  if (Service_Stop(service) < 0) {
    OLOG_ERR(TAG, "Service_Dispose(%s): Failed to stop service!", service->id.text);
    return -1;
  }
  s_Release(service);
  return 0;
}

void Service_DisposePtr(Service** service) {
  if (!service || !*service) return;
  Service_Dispose(*service);
  // The record goes away: its session must not keep pointing at it.
  s_Release(*service);
  WAllocator_Free(*service);
  *service = nullptr;
}

void Service_TaskFunc(StateMachineTask* task, uint64_t now) {
  Service* service = static_cast<Service*>(task->owner);
  int rc = service->slots.work ? service->slots.work(service->slots.ctx, now) : 1;
  if (rc == 1) StateMachineWorker_SuspendTask(task, 1000);
}

// ---- secrets ----

// The member at a '/'-separated path, walking objects only; NULL when absent.
static json_t* s_At(const json_t* root, const char* path, json_t** parent, char* last, size_t lastSize) {
  const json_t* current = root;
  const char* p = path;
  for (;;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? (size_t)(slash - p) : strlen(p);
    if (n == 0 || n >= lastSize || !json_is_object(current)) return nullptr;
    memcpy(last, p, n);
    last[n] = 0;
    if (!slash) {
      if (parent) *parent = const_cast<json_t*>(current);
      return json_object_get(current, last);
    }
    current = json_object_get(current, last);
    p = slash + 1;
  }
}

// Sets value (taken over) at path, making the objects on the way: 0; -1 a
// non-object in the way; -3 no memory.
static int s_SetAt(json_t* root, const char* path, json_t* value) {
  if (!value) return -3;
  json_t* current = root;
  const char* p = path;
  char segment[128];
  for (;;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? (size_t)(slash - p) : strlen(p);
    if (n == 0 || n >= sizeof segment || !json_is_object(current)) {
      json_decref(value);
      return -1;
    }
    memcpy(segment, p, n);
    segment[n] = 0;
    if (!slash) return json_object_set_new(current, segment, value) == 0 ? 0 : -3;
    json_t* next = json_object_get(current, segment);
    if (!next) {
      next = json_object();
      if (!next || json_object_set_new(current, segment, next) != 0) {
        json_decref(value);
        return -3;
      }
    }
    current = next;
    p = slash + 1;
  }
}

static bool s_IsPlaceholder(const json_t* value) {
  const char* text = json_string_value(value);
  return text && strcmp(text, SERVICES_SECRET_PLACEHOLDER) == 0;
}

// A path "<array>[]/<member>" names a member of every object in an array; an
// element is matched to its stored form by its "id". 1 with the two parts
// split into arrayPath and member; 0 for a plain path.
static int s_SplitArrayPath(const char* path, char* arrayPath, size_t arraySize, const char** member) {
  const char* mark = strstr(path, "[]/");
  if (!mark) return 0;
  size_t n = (size_t)(mark - path);
  if (n == 0 || n >= arraySize || !mark[3] || strchr(mark + 3, '/')) return -1;
  memcpy(arrayPath, path, n);
  arrayPath[n] = 0;
  *member = mark + 3;
  return 1;
}

static const json_t* s_ElementById(const json_t* array, const json_t* element) {
  const char* id = json_string_value(json_object_get(element, "id"));
  if (!id) return nullptr;
  size_t i;
  const json_t* stored;
  json_array_foreach(array, i, stored) {
    const char* other = json_string_value(json_object_get(stored, "id"));
    if (other && strcmp(other, id) == 0) return stored;
  }
  return nullptr;
}

json_t* Services_MaskSecrets(const json_t* json, const char* const* paths, int isAdmin) {
  if (!json) return nullptr;
  if (isAdmin || !paths || !json_is_object(json)) return json_incref(const_cast<json_t*>(json));
  json_t* copy = json_deep_copy(json);
  if (!copy) return nullptr;
  char last[128];
  for (const char* const* path = paths; *path; path++) {
    char arrayPath[128];
    const char* member = nullptr;
    int split = s_SplitArrayPath(*path, arrayPath, sizeof arrayPath, &member);
    if (split < 0) continue;
    if (split == 1) {
      json_t* array = s_At(copy, arrayPath, nullptr, last, sizeof last);
      size_t i;
      json_t* element;
      json_array_foreach(array, i, element) {
        json_t* value = json_object_get(element, member);
        if (!value || json_is_null(value)) continue;
        if (json_object_set_new(element, member, json_string(SERVICES_SECRET_PLACEHOLDER)) != 0) {
          json_decref(copy);
          return nullptr;
        }
      }
      continue;
    }
    json_t* parent = nullptr;
    json_t* value = s_At(copy, *path, &parent, last, sizeof last);
    if (!value || json_is_null(value)) continue;
    if (json_object_set_new(parent, last, json_string(SERVICES_SECRET_PLACEHOLDER)) != 0) {
      json_decref(copy);
      return nullptr;
    }
  }
  return copy;
}

int Services_RestoreSecrets(json_t* newJson, const json_t* storedJson, const char* const* paths) {
  if (!json_is_object(newJson)) return -1;
  if (!paths) return 0;
  char last[128];
  for (const char* const* path = paths; *path; path++) {
    char arrayPath[128];
    const char* member = nullptr;
    int split = s_SplitArrayPath(*path, arrayPath, sizeof arrayPath, &member);
    if (split < 0) continue;
    if (split == 1) {
      json_t* array = s_At(newJson, arrayPath, nullptr, last, sizeof last);
      const json_t* storedArray = storedJson ? s_At(storedJson, arrayPath, nullptr, last, sizeof last) : nullptr;
      size_t i;
      json_t* element;
      json_array_foreach(array, i, element) {
        if (!json_is_object(element)) continue;
        json_t* given = json_object_get(element, member);
        if (given && !s_IsPlaceholder(given)) continue;
        const json_t* match = json_is_array(storedArray) ? s_ElementById(storedArray, element) : nullptr;
        json_t* stored = match ? json_object_get(match, member) : nullptr;
        if (stored && !s_IsPlaceholder(stored)) {
          json_t* copy = json_deep_copy(stored);
          if (!copy || json_object_set_new(element, member, copy) != 0) return -3;
        } else if (given) {
          json_object_del(element, member);  // the placeholder itself is never stored
        }
      }
      continue;
    }
    json_t* parent = nullptr;
    json_t* given = s_At(newJson, *path, &parent, last, sizeof last);
    if (given && !s_IsPlaceholder(given)) continue;
    json_t* stored = storedJson ? s_At(storedJson, *path, nullptr, last, sizeof last) : nullptr;
    if (stored && !s_IsPlaceholder(stored)) {
      if (s_SetAt(newJson, *path, json_deep_copy(stored)) == -3) return -3;
    } else if (given) {
      json_object_del(parent, last);  // the placeholder itself is never stored
    }
  }
  return 0;
}
