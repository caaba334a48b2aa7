#include "Alarms/Alarms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "CoreCalls.h"
#include "File.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Alarms";

Alarms* g_Alarms = nullptr;

static const MethodPermission s_Rights[] = {
    {"list", 0}, {"read", 1}, {"write", 2}, {"sign", 2}, {"unsign", 2},
    {"block", 3}, {"unblock", 3}, {"delete", 4}, {nullptr, 0},
};

// ---- files ----

int Alarms_DefinitionPath(const char* id, char* out, size_t size) {
  if (!id || !out || id[0] == '\0' || id[0] == '.' || strchr(id, '/')) return -1;
  int n = snprintf(out, size, "%s/%s%s", ALARMS_FOLDER, id, ALARMS_EXTENSION);
  return n > 0 && (size_t)n < size ? 0 : -1;
}

static json_t* s_ReadFile(const char* path, int* unreadable) {
  size_t size = 0;
  *unreadable = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, ALARMS_FILE_MAX, &size);
  if (!bytes) {
    *unreadable = File_Exist(path);
    return nullptr;
  }
  json_error_t error;
  json_t* json = json_loadb((const char*)bytes, size, 0, &error);
  WAllocator_Free(bytes);
  if (!json_is_object(json)) {
    json_decref(json);
    *unreadable = 1;
    return nullptr;
  }
  return json;
}

// 0 written; -1 the id names no file; -2 not converted; -3 not written.
static int s_Save(AlarmDefinition* definition) {
  char path[ALARMS_PATH_MAX];
  if (Alarms_DefinitionPath(definition->id, path, sizeof path) != 0) return -1;
  json_t* json = AlarmDefinition_ToJSON(definition);
  char* text = json ? json_dumps(json, JSON_INDENT(1)) : nullptr;
  json_decref(json);
  if (!text) return -2;
  int rc = File_WriteAtomic(path, text, (long)strlen(text));
  JSON_FreeText(text);
  return rc == 0 ? 0 : -3;
}

// Writes one definition; a failure leaves it dirty for the next save.
static int s_SaveOne(AlarmDefinition* definition) {
  if (s_Save(definition) != 0) {
    OLOG_ERR(TAG, "Alarms: Failed to save definition %s", definition->id);
    return -1;
  }
  AlarmDefinition_ClearDirty(definition);
  return 0;
}

void Alarms_SaveDirtyDefinitions(void) {
  if (!g_Alarms) return;
  for (LinkedListNode* node = g_Alarms->definitions.first; node; node = node->next) {
    AlarmDefinition* definition = (AlarmDefinition*)node->item;
    if (AlarmDefinition_IsDirty(definition)) s_SaveOne(definition);
  }
}

int Alarms_LoadFromDisk(void) {
  if (!g_Alarms) return -1;
  FolderIterator it;
  if (Folder_Open(&it, ALARMS_FOLDER) != 0) return -1;
  int loaded = 0;
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    FolderItem item;
    if (Folder_ReadItem(&it, &item) != 0 || item.isDir || !strEndsWith(item.name, ALARMS_EXTENSION)) continue;
    char path[ALARMS_PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", ALARMS_FOLDER, item.name) >= (int)sizeof path) {
      OLOG_WRN(TAG, "Alarms: skipping %s: the name is too long", item.name);
      continue;
    }
    int unreadable = 0;
    json_t* json = s_ReadFile(path, &unreadable);
    if (!json) {
      if (unreadable) OLOG_WRN(TAG, "Alarms: skipping %s: not a readable definition", item.name);
      continue;
    }
    if (json_is_true(json_object_get(json, "dynamic"))) {
      json_decref(json);
      continue;
    }
    if (!json_object_get(json, "id")) {
      char id[256];
      snprintf(id, sizeof id, "%s", item.name);
      char* dot = strrchr(id, '.');
      if (dot) *dot = '\0';
      json_object_set_new(json, "id", json_string(id));
    }
    const char* id = json_string_value(json_object_get(json, "id"));
    if (id && Alarms_DefinitionPath(id, path, sizeof path) != 0) {
      OLOG_WRN(TAG, "Alarms: skipping %s: its id cannot name a file", item.name);
      json_decref(json);
      continue;
    }
    AlarmDefinition* definition = nullptr;
    if (AlarmDefinition_Create(json, &definition) == 0) {
      if (LinkedList_AddLast(&g_Alarms->definitions, definition) == 0)
        loaded++;
      else
        AlarmDefinition_Dispose(definition);
    }
    json_decref(json);
  }
  Folder_Close(&it);
  return loaded;
}

// ---- life cycle ----

int Alarms_Initialize(void) {
  if (g_Alarms) return 1;
  Alarms* alarms = (Alarms*)WAllocator_Calloc(sizeof(Alarms));
  if (!alarms) return -1;
  LinkedList_Initialize(&alarms->definitions);
  g_Alarms = alarms;
  if (Folder_Create(ALARMS_FOLDER) < 0) OLOG_ERR(TAG, "Alarms: Failed to create folder %s", ALARMS_FOLDER);
  Alarms_LoadFromDisk();
  ComValue channel;
  ComValue_Clear(&channel);
  ComValue_Parse("STRING(ALARMS)", &channel);
  if (CoreCalls_SpawnSession(&channel, ALARMS_SESSION_TYPE, &alarms->session) == 0) {
    alarms->session->handlers.user = alarms;
    alarms->session->handlers.JSONReceived = Alarms_JSONMessageReceived;
  } else {
    alarms->session = nullptr;
    OLOG_ERR(TAG, "Alarms: OvexCore_SpawnSession failed - no cloud session");
  }
  alarms->task = StateMachineWorker_CreateTask(alarms, Alarms_TaskFunc, "Alarms", nullptr);
  if (!alarms->task) OLOG_ERR(TAG, "Alarms: StateMachineWorker_CreateTask failed");
  return 0;
}

void Alarms_Dispose(void) {
  Alarms* alarms = g_Alarms;
  if (!alarms) return;
  // No request may reach the manager once it is gone.
  if (alarms->session) {
    alarms->session->handlers.JSONReceived = nullptr;
    alarms->session->handlers.user = nullptr;
    wComSession_RemoveCallbacks(alarms->session, alarms);
    CoreCalls_UnSpawnSession(&alarms->session);
  }
  Alarms_SaveDirtyDefinitions();
  while (alarms->definitions.count > 0)
    AlarmDefinition_Dispose((AlarmDefinition*)LinkedList_RemoveFirst(&alarms->definitions));
  LinkedList_Clear(&alarms->definitions);
  if (alarms->task) StateMachineWorker_DeleteTask(alarms->task);
  WAllocator_Free(alarms);
  g_Alarms = nullptr;
}

// ---- task ----

void Alarms_TaskFunc(StateMachineTask*, uint64_t now) { Alarms_Work(now); }

void Alarms_Work(uint64_t now) {
  Alarms* alarms = g_Alarms;
  if (!alarms || now < alarms->nextRunTime) return;
  alarms->nextRunTime = now + ALARMS_RUN_INTERVAL_MS;
  for (LinkedListNode* node = alarms->definitions.first; node; node = node->next) {
    AlarmDefinition* definition = (AlarmDefinition*)node->item;
    if (AlarmDefinition_GetNextEvalTime(definition) > now) continue;
    AlarmDefinition_Evaluate(definition, now);
    if (AlarmDefinition_IsDirty(definition)) alarms->savePending = 1;
  }
  if (alarms->savePending && now >= alarms->nextSaveTime) {
    Alarms_SaveDirtyDefinitions();
    alarms->savePending = 0;
    alarms->nextSaveTime = now + ALARMS_SAVE_INTERVAL_MS;
  }
}

// ---- the block's API ----

AlarmDefinition* Alarms_FindDefinition(const char* id) {
  if (!g_Alarms || !id) return nullptr;
  for (LinkedListNode* node = g_Alarms->definitions.first; node; node = node->next) {
    AlarmDefinition* definition = (AlarmDefinition*)node->item;
    if (strcmp(AlarmDefinition_GetID(definition), id) == 0) return definition;
  }
  return nullptr;
}

// given into stored, key by key; objects under the same key merge recursively.
static void s_Merge(json_t* stored, const json_t* given, int depth) {
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(given), key, value) {
    json_t* old = json_object_get(stored, key);
    if (depth < ALARM_GROUP_DEPTH_MAX * 2 && json_is_object(old) && json_is_object(value))
      s_Merge(old, value, depth + 1);
    else
      json_object_set_new(stored, key, json_deep_copy(value));
  }
}

int Alarms_CreateDefinition(const json_t* json) {
  if (!g_Alarms) return -1;
  if (!json_is_object(json)) return -2;
  const char* id = json_string_value(json_object_get(json, "id"));
  char path[ALARMS_PATH_MAX];
  if (!id || Alarms_DefinitionPath(id, path, sizeof path) != 0) return -3;
  if (Alarms_FindDefinition(id)) return -4;
  json_t* merged = nullptr;
  if (json_is_true(json_object_get(json, "dynamic"))) {
    int unreadable = 0;
    merged = s_ReadFile(path, &unreadable);
    if (unreadable) OLOG_WRN(TAG, "Alarms: %s is not a readable definition; starting %s afresh", path, id);
    if (merged) s_Merge(merged, json, 0);
  }
  AlarmDefinition* definition = nullptr;
  int rc = AlarmDefinition_Create(merged ? merged : json, &definition);
  json_decref(merged);
  if (rc != 0) return -5;
  if (LinkedList_AddLast(&g_Alarms->definitions, definition) != 0) {
    AlarmDefinition_Dispose(definition);
    return -5;
  }
  return 0;
}

int Alarms_RemoveDefinition(const char* id) {
  if (!g_Alarms) return -1;
  if (!id) return -2;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -3;
  if (!AlarmDefinition_IsDynamic(definition)) return -4;
  // An unsaved change is written before the definition goes.
  if (AlarmDefinition_IsDirty(definition)) s_SaveOne(definition);
  LinkedList_Remove(&g_Alarms->definitions, definition);
  AlarmDefinition_Dispose(definition);
  return 0;
}

int Alarms_SetState(const char* id, int state) {
  if (!g_Alarms) return -1;
  if (!id) return -2;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -3;
  AlarmDefinition_SetState(definition, state);
  return 0;
}

static int s_Operation(const char* id, int (*operation)(AlarmDefinition*)) {
  if (!g_Alarms) return -1;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -2;
  int rc = operation(definition);
  if (rc == 0) g_Alarms->savePending = 1;
  return rc;
}

int Alarms_Sign(const char* id) { return s_Operation(id, AlarmDefinition_Sign); }
int Alarms_Unsign(const char* id) { return s_Operation(id, AlarmDefinition_Unsign); }
int Alarms_Block(const char* id) { return s_Operation(id, AlarmDefinition_Block); }
int Alarms_Unblock(const char* id) { return s_Operation(id, AlarmDefinition_Unblock); }

int Alarms_SetDelay(const char* id, uint32_t ms) {
  if (!g_Alarms) return -1;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -2;
  AlarmDefinition_SetDelay(definition, ms);
  return 0;
}

int Alarms_GetStatus(const char* id, uint8_t* alarming, uint8_t* isSigned, uint8_t* blocked, uint32_t* counter) {
  if (!g_Alarms) return -1;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -2;
  if (alarming) *alarming = (uint8_t)AlarmDefinition_IsAlarming(definition);
  if (isSigned) *isSigned = (uint8_t)AlarmDefinition_IsSigned(definition);
  if (blocked) *blocked = (uint8_t)AlarmDefinition_IsBlocked(definition);
  if (counter) *counter = AlarmDefinition_GetCounter(definition);
  return 0;
}

int Alarms_GetRemainingDelay(const char* id, uint64_t now, uint64_t* out) {
  if (!g_Alarms) return -1;
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return -2;
  if (out) *out = AlarmDefinition_GetRemainingDelay(definition, now);
  return 0;
}

// ---- session ----

static int s_Error(json_t** reply, const char* text) {
  *reply = json_string(text);
  return -1;
}

static int s_Ok(json_t** reply) {
  *reply = json_pack("{s:b}", "ok", 1);
  return 0;
}

static int s_List(json_t** reply) {
  json_t* list = json_array();
  for (LinkedListNode* node = g_Alarms->definitions.first; node; node = node->next) {
    AlarmDefinition* definition = (AlarmDefinition*)node->item;
    json_t* item = AlarmDefinition_ToListJSON(definition);
    if (!item || json_array_append_new(list, item) != 0)
      OLOG_ERR(TAG, "Alarms_JSONMessageReceived: Failed to convert definition %s to JSON",
               AlarmDefinition_GetID(definition));
  }
  *reply = list;
  return 0;
}

int Alarms_JSONMessageReceived(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  if (!message || !reply) return -1;
  if (message->method.type != ComValue_Type_STRING) return -1;
  const char* method = (const char*)message->method.value;
  int rc = OwnerTrust_GateChannelMethod(message, method, s_Rights, ALARMS_RIGHTS_GROUP);
  if (rc != 0) return rc;
  if (!g_Alarms) return -1;
  if (strcmp(method, "list") == 0) return s_List(reply);
  bool known = false;
  for (const MethodPermission* row = s_Rights; row->name; row++) known = known || strcmp(row->name, method) == 0;
  if (!known) return -1;
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return s_Error(reply, "Missing id");
  AlarmDefinition* definition = Alarms_FindDefinition(id);
  if (!definition) return s_Error(reply, "Definition not found");
  if (strcmp(method, "read") == 0) {
    *reply = AlarmDefinition_ToJSON(definition);
    return *reply ? 0 : -1;
  }
  if (strcmp(method, "write") == 0) {
    if (AlarmDefinition_IsDynamic(definition)) return s_Error(reply, "Dynamic definitions are read-only");
    // "blocked" is the right of "block": a change of it through "write" needs that operation too.
    json_t* blocked = json_object_get(body, "blocked");
    if (json_is_boolean(blocked) && (json_is_true(blocked) ? 1 : 0) != AlarmDefinition_IsBlocked(definition) &&
        OwnerTrust_GateChannelMethod(message, "block", s_Rights, ALARMS_RIGHTS_GROUP) != 0)
      return -403;
    if (AlarmDefinition_UpdateFromJSON(definition, body) != 0) return s_Error(reply, "Update failed");
    g_Alarms->savePending = 1;
    *reply = AlarmDefinition_ToJSON(definition);
    return *reply ? 0 : -1;
  }
  if (strcmp(method, "delete") == 0) {
    if (AlarmDefinition_IsDynamic(definition)) return s_Error(reply, "Dynamic definitions cannot be deleted");
    char path[ALARMS_PATH_MAX];
    errno = 0;
    // A file that stays would bring the definition back at the next start.
    if (Alarms_DefinitionPath(id, path, sizeof path) == 0 && File_Remove(path) != 0 && errno != ENOENT) {
      OLOG_ERR(TAG, "Alarms: Failed to remove %s (%s)", path, strerror(errno));
      return s_Error(reply, "Failed to delete definition file");
    }
    LinkedList_Remove(&g_Alarms->definitions, definition);
    AlarmDefinition_Dispose(definition);
    return s_Ok(reply);
  }
  if (strcmp(method, "sign") == 0) {
    if (AlarmDefinition_Sign(definition) != 0) return s_Error(reply, "Cannot sign: alarm is not active");
  } else if (strcmp(method, "unsign") == 0) {
    AlarmDefinition_Unsign(definition);
  } else if (strcmp(method, "block") == 0) {
    AlarmDefinition_Block(definition);
  } else {
    AlarmDefinition_Unblock(definition);
  }
  g_Alarms->savePending = 1;
  return s_Ok(reply);
}
