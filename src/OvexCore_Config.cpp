// The core's configuration file "config.json": the start-up read with its
// fallbacks and repairs, the atomic write and the accessors. The file is never
// left half-written: the new text is complete, flushed and synced under ".tmp"
// before any rename, and the previous file survives as ".bak".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "uuid.h"

static const char* const TAG = "OvexCore";
static const char* const CONFIG = OVEXCORE_CONFIG_FILE;
static const char* const CONFIG_TMP = OVEXCORE_CONFIG_FILE ".tmp";
static const char* const CONFIG_BAK = OVEXCORE_CONFIG_FILE ".bak";
static const char* const CONFIG_CORRUPT = OVEXCORE_CONFIG_FILE ".corrupt";

static int s_WriteFile(const json_t* config);

// Loads one file: 0 parsed, 1 absent, -1 does not parse, -2 could not be opened.
static int s_Load(const char* path, json_t** out) {
  *out = nullptr;
  FILE* file = fopen(Folder_GetFullPath(path), "rb");
  if (!file) {
    if (errno == ENOENT) return 1;
    OLOG_ERR(TAG, "Could not open \"%s\": %s — NOT treating it as absent", path, strerror(errno));
    return -2;
  }
  json_error_t error;
  json_t* json = json_loadf(file, 0, &error);
  // A read error (EIO) says nothing about the stored text: it is not a file
  // that does not parse, and must not be set aside or regenerated.
  if (!json && ferror(file)) {
    int code = errno;
    fclose(file);
    OLOG_ERR(TAG, "Could not read \"%s\": %s — NOT treating it as damaged", path, strerror(code));
    return -2;
  }
  fclose(file);
  if (!json || !json_is_object(json)) {
    OLOG_ERR(TAG, "\"%s\" exists but does not parse: %s (line %i)", path, json ? "not an object" : error.text,
             json ? 1 : error.line);
    json_decref(json);
    return -1;
  }
  *out = json;
  return 0;
}

// The default configuration; draws a random network id when it is not yet a UUID.
static json_t* s_Default(void) {
  if (g_OvexCore.networkId.type != ComValue_Type_UUID) {
    uuid id;
    uuid_Generate(&id);
    ComValue_SetUUID(&g_OvexCore.networkId, id.bytes);
  }
  char network[64];
  snprintf(network, sizeof network, "%s", ComValue_ToString(&g_OvexCore.networkId));
  return json_pack("{s:i, s:s, s:s, s:s, s:n, s:i}", "version", 1, "id", ComID_ToString(&g_OvexCore.deviceId),
                   "network", network, "name", "TZQ05", "location", "area", 4);
}

static json_t* s_DefaultSoftware(void) {
  return json_pack("{s:i, s:s}", "version", OVEXCORE_DEFAULT_SOFTWARE_VERSION, "channel", "stable");
}

// Repairs the loaded configuration; 1 when something changed.
static int s_Repair(json_t* config) {
  int changed = 0;
  int error = 0;
  int32_t index = JSON_getInt(config, "index", 0, &error);
  g_OvexCore.deviceId.number = (uint16_t)index;

  const char* id = ComID_ToString(&g_OvexCore.deviceId);
  const char* stored = JSON_getString(config, "id", nullptr, &error);
  if (!stored || strcmp(stored, id) != 0) {
    OLOG_WRN(TAG, "Warning! Device ID in config.json does not match the current device ID!");
    json_object_set_new(config, "id", json_string(id));
    changed = 1;
  }

  int parsed = ComValue_ParseJSON(config, "network", &g_OvexCore.networkId);
  if (parsed < 0 || g_OvexCore.networkId.type != ComValue_Type_UUID) {
    OLOG_WRN(TAG, "Warning! Not a valid network id! (%i)", parsed < 0 ? parsed : -1);
    ComValue_Clear(&g_OvexCore.networkId);
  }

  if (json_object_get(config, "mail")) {
    json_object_del(config, "mail");
    changed = 1;
  }
  if (json_object_get(config, "firmware")) {
    json_object_set_new(config, "software", s_DefaultSoftware());
    json_object_del(config, "firmware");
    changed = 1;
  } else if (!json_object_get(config, "software")) {
    json_object_set_new(config, "software", s_DefaultSoftware());
    changed = 1;
  }

  json_t* log = json_object_get(config, "log");
  const char* name = json_is_object(log) ? json_string_value(json_object_get(log, "level")) : nullptr;
  int level = -1;
  if (!name || OLog_LevelFromString(name, &level) != 0 || level > OLOG_LEVEL_FTL) {
    json_object_set_new(config, "log", json_pack("{s:s}", "level", "WRN"));
    changed = 1;
  }
  return changed;
}

// Applies the configured log level, raised to the compile level when lower.
static void s_ApplyLogLevel(const json_t* config) {
  int level = OLOG_LEVEL_WRN;
  OLog_LevelFromString(JSON_getString(config, "log/level", "WRN", nullptr), &level);
  if (level < OLog_GetCompileLevel()) level = OLog_GetCompileLevel();
  OLog_SetGlobalLevel(level);
}

// Sets the damaged primary aside as ".corrupt"; 0, -1 when the rename failed.
static int s_Quarantine(void) {
  File_Remove(CONFIG_CORRUPT);
  return File_Rename(CONFIG, CONFIG_CORRUPT);
}

int OvexCore_LoadConfig(void) {
  json_t* json = nullptr;
  int primary = s_Load(CONFIG, &json);
  int unreadable = primary == -2;
  int persistable = 1, changed = 0;
  if (primary != 0) {
    int tmp = s_Load(CONFIG_TMP, &json);
    unreadable |= tmp == -2;
    if (tmp != 0) unreadable |= s_Load(CONFIG_BAK, &json) == -2;
  }

  if (primary == 0) {
    File_Remove(CONFIG_TMP);  // a stale write in progress
  } else if (json) {
    OLOG_ERR(TAG, "Recovered the config from a fallback copy (primary was %s) — rewriting the primary",
             primary == 1 ? "missing" : "damaged");
    changed = 1;
    // The rewrite demotes an existing primary to ".bak": a damaged one would
    // replace the last good backup, so it is set aside first.
    if (primary != 1 && s_Quarantine() != 0) {
      OLOG_ERR(TAG, "Could not set the damaged primary aside — running on the recovered copy, nothing rewritten");
      persistable = 0;
    }
  } else if (unreadable) {
    OLOG_ERR(TAG, "Config unreadable this boot — running on RAM defaults, stored config left untouched");
    json = s_Default();
    persistable = 0;
  } else {
    if (primary == -1) {
      if (s_Quarantine() == 0)
        OLOG_ERR(TAG, "Config damaged with no usable backup — preserved as \"%s\", regenerating (NEW network id)",
                 CONFIG_CORRUPT);
      else
        OLOG_ERR(TAG, "Config damaged with no usable backup, quarantine rename failed — regenerating (NEW network id)");
    }
    ComValue_Clear(&g_OvexCore.networkId);
    json = s_Default();
    // The default is written at once (a first boot writes it again once completed).
    if (json) s_WriteFile(json);
  }

  if (g_OvexCore.config) json_decref(g_OvexCore.config);
  g_OvexCore.config = json;
  if (!g_OvexCore.config) return 0;

  if (s_Repair(g_OvexCore.config)) changed = 1;
  s_ApplyLogLevel(g_OvexCore.config);
  if (changed && persistable) OvexCore_WriteConfig(nullptr);
  return 0;
}

// Writes the configuration through ".tmp"; 0, or -2 with the stored file untouched.
static int s_WriteFile(const json_t* config) {
  FILE* file = fopen(Folder_GetFullPath(CONFIG_TMP), "w");
  if (!file) {
    OLOG_ERR(TAG, "Could not open \"%s\" for writing: %s — settings will not persist. Is the volume mounted?",
             CONFIG_TMP, strerror(errno));
    return -2;
  }
  int failed = 0;
  int dumped = json_dumpf(config, file, JSON_INDENT(1));
  if (dumped != 0) {
    OLOG_ERR(TAG, "Could not serialize the config to \"%s\" (%i)", CONFIG_TMP, dumped);
    failed = 1;
  } else if (fflush(file) != 0) {
    OLOG_ERR(TAG, "fflush(\"%s\") failed: %s", CONFIG_TMP, strerror(errno));
    failed = 1;
  } else if (fsync(fileno(file)) != 0) {
    OLOG_ERR(TAG, "fsync(\"%s\") failed: %s", CONFIG_TMP, strerror(errno));
    failed = 1;
  }
  if (fclose(file) != 0 && !failed) {
    OLOG_ERR(TAG, "fflush(\"%s\") failed: %s", CONFIG_TMP, strerror(errno));
    failed = 1;
  }
  if (failed) {
    OLOG_ERR(TAG, "Settings will not persist; the stored config is untouched");
    File_Remove(CONFIG_TMP);
    return -2;
  }
  if (File_Exist(CONFIG)) {
    File_Remove(CONFIG_BAK);
    if (File_Rename(CONFIG, CONFIG_BAK) != 0) {
      OLOG_ERR(TAG, "Could not demote \"%s\" — settings will not persist", CONFIG);
      File_Remove(CONFIG_TMP);
      return -2;
    }
  }
  if (File_Rename(CONFIG_TMP, CONFIG) != 0) {
    OLOG_ERR(TAG, "Could not promote \"%s\" — recovery picks it up on the next boot", CONFIG_TMP);
    return -2;
  }
  File_SyncParentDirectory(CONFIG);  // the renames reach the disk; a failure changes nothing stored
  return 0;
}

int OvexCore_WriteConfig(json_t* json) {
  if (json) {
    json_incref(json);
    if (g_OvexCore.config) json_decref(g_OvexCore.config);
    g_OvexCore.config = json;
  } else if (!g_OvexCore.config) {
    g_OvexCore.config = s_Default();
  }
  if (!g_OvexCore.config) return -1;
  return s_WriteFile(g_OvexCore.config);
}

int OvexCore_ReadConfig(json_t** json) {
  if (!g_OvexCore.config) OvexCore_LoadConfig();
  if (json) *json = json_incref(g_OvexCore.config);
  return 0;
}

// A deep copy of the configuration, or the default one.
static json_t* s_CopyConfig(void) {
  return g_OvexCore.config ? json_deep_copy(g_OvexCore.config) : s_Default();
}

int OvexCore_UpdateConfig(json_t* json) {
  if (!json) return -1;
  if (!g_OvexCore.config) OvexCore_LoadConfig();
  json_t* copy = s_CopyConfig();
  if (!copy) return -2;
  JSON_update(json, copy);
  int result = OvexCore_WriteConfig(copy);
  json_decref(copy);
  return result;
}

// Writes a changed copy; on failure the previous configuration comes back.
static int s_WriteOrRestore(json_t* copy, json_t* previous) {
  int result = OvexCore_WriteConfig(copy);
  json_decref(copy);
  if (result != 0) {
    if (g_OvexCore.config) json_decref(g_OvexCore.config);
    g_OvexCore.config = previous;
    return result;
  }
  if (previous) json_decref(previous);
  return 0;
}

int OvexCore_SetLogLevel(int level) {
  if (level < OLog_GetCompileLevel() || level > OLOG_LEVEL_FTL) return -1;
  json_t* copy = s_CopyConfig();
  json_t* log = json_pack("{s:s}", "level", OLog_LevelString(level));
  if (!copy || !log || json_object_set_new(copy, "log", log) != 0) {
    json_decref(copy);
    return -3;
  }
  json_t* previous = g_OvexCore.config ? json_incref(g_OvexCore.config) : nullptr;
  int result = s_WriteOrRestore(copy, previous);
  if (result != 0) {
    OLOG_ERR(TAG, "Log level not persisted (%i) — keeping the current level", result);
    return result;
  }
  OLog_SetGlobalLevel(level);
  return 0;
}

int OvexCore_SetNetworkId(const uint8_t* uuid16) {
  static const uint8_t nil[16] = {0};
  if (!uuid16 || memcmp(uuid16, nil, 16) == 0) return -1;
  ComValue previousId = g_OvexCore.networkId;
  ComValue_SetUUID(&g_OvexCore.networkId, uuid16);
  json_t* copy = s_CopyConfig();
  if (!copy || json_object_set_new(copy, "network", json_string(ComValue_ToString(&g_OvexCore.networkId))) != 0) {
    json_decref(copy);
    g_OvexCore.networkId = previousId;
    return -3;
  }
  json_t* previous = g_OvexCore.config ? json_incref(g_OvexCore.config) : nullptr;
  int result = s_WriteOrRestore(copy, previous);
  if (result != 0) {
    OLOG_ERR(TAG, "Network change not persisted (%i) — keeping the current network", result);
    g_OvexCore.networkId = previousId;
    return result;
  }
  return 0;
}
