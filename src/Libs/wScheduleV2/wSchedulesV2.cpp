// The registry of open week schedules: the evaluation task "wSchedulesV2" and
// the cloud session "STRING(wSchedulesV2)".
#include <jansson.h>

#include <cstring>

#include "CoreCalls.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComSession.h"
#include "wScheduleV2.h"

#define TAG "wSchedulesV2"

wSchedulesV2* g_wSchedulesV2 = NULL;

enum : int { OP_L = 0, OP_R = 1, OP_W = 2, OP_C = 3, OP_D = 4 };

// "write" needs C, not W, as peers expect.
static const MethodPermission perms[] = {
    {"discover", OP_L}, {"list", OP_L}, {"read", OP_R},   {"item.events", OP_R},
    {"create", OP_C},   {"write", OP_C}, {"delete", OP_D}, {NULL, 0},
};

int wSchedulesV2_InitializeGlobal(void) {
  if (g_wSchedulesV2) return 1;
  return wSchedulesV2_Initialize(&g_wSchedulesV2);
}

int wSchedulesV2_Initialize(wSchedulesV2** out) {
  *out = NULL;
  wSchedulesV2* registry = (wSchedulesV2*)WAllocator_Calloc(sizeof(wSchedulesV2));
  if (!registry) return -1;
  LinkedList_Initialize(&registry->schedules);
  registry->task = StateMachineWorker_CreateTask(registry, wSchedulesV2_Work, "wSchedulesV2", "");
  if (!registry->task) {
    WAllocator_Free(registry);
    return -2;
  }
  if (Folder_Create("Schedules") < 0) {
    StateMachineWorker_DeleteTask(registry->task);
    WAllocator_Free(registry);
    return -3;
  }
  ComValue channel;
  ComValue_Parse("STRING(wSchedulesV2)", &channel);
  int rc = CoreCalls_SpawnSession(&channel, WSCHEDULESV2_SESSION_TYPE, &registry->session);
  if (rc != 0 || !registry->session) {
    OLOG_ERR(TAG, "wSchedulesV2_Initialize: OvexCore_SpawnSession failed: %i", rc);
    StateMachineWorker_DeleteTask(registry->task);
    WAllocator_Free(registry);
    return -4;
  }
  memset(&registry->session->handlers, 0, sizeof(registry->session->handlers));
  registry->session->handlers.user = registry;
  registry->session->handlers.JSONReceived = wSchedulesV2_JSON_Received;
  *out = registry;
  return 0;
}

void wSchedulesV2_Dispose(wSchedulesV2* registry) {
  if (!registry) return;
  if (registry->session) CoreCalls_UnSpawnSession(&registry->session);
  if (registry->task) StateMachineWorker_DeleteTask(registry->task);
  wScheduleV2* s;
  while ((s = (wScheduleV2*)LinkedList_RemoveFirst(&registry->schedules)) != NULL) wScheduleV2_Dispose(s);
  LinkedList_Dispose(&registry->schedules);
  WAllocator_Free(registry);
}

void wSchedulesV2_DisposeGlobal(void) {
  wSchedulesV2_Dispose(g_wSchedulesV2);
  g_wSchedulesV2 = NULL;
}

int wSchedulesV2_GetSchedule(wSchedulesV2* registry, const char* uuidText, wScheduleV2** out) {
  for (LinkedListNode* n = registry->schedules.first; n; n = n->next) {
    wScheduleV2* s = (wScheduleV2*)n->item;
    if (uuidText && strcmp(s->uuid.text, uuidText) == 0) {
      if (out) *out = s;
      return 0;
    }
  }
  if (out) *out = NULL;
  return 1;
}

int wSchedulesV2_OpenOrCreate(wSchedulesV2* registry, const char* uuidText, const char* name,
                              const char (*outputNames)[33], wScheduleV2** out) {
  if (wSchedulesV2_GetSchedule(registry, uuidText, out) == 0) return 1;
  wScheduleV2* s = NULL;
  if (wScheduleV2_Initialize(registry, uuidText, name, outputNames, &s) != 0) return -1;
  if (LinkedList_AddLast(&registry->schedules, s) != 0) {
    wScheduleV2_Dispose(s);
    return -1;
  }
  s->holders = 1;
  if (out) *out = s;
  return 0;
}

void wSchedulesV2_RemoveSchedule(wSchedulesV2* registry, wScheduleV2* schedule) {
  if (!schedule) return;
  if (registry) LinkedList_Remove(&registry->schedules, schedule);
  if (schedule->holders > 0) schedule->holders--;
  if (schedule->holders == 0) wScheduleV2_Dispose(schedule);
}

// The session's delete: the schedule leaves the registry; a held one lives on.
static void s_Delete(wSchedulesV2* registry, wScheduleV2* schedule) {
  LinkedList_Remove(&registry->schedules, schedule);
  if (schedule->holders == 0) wScheduleV2_Dispose(schedule);
}

void wSchedulesV2_Work(StateMachineTask* task, uint64_t monotonicMs) {
  wSchedulesV2* registry = (wSchedulesV2*)task->owner;
  if (!registry) return;
  for (LinkedListNode* n = registry->schedules.first; n; n = n->next) {
    wScheduleV2_Work((wScheduleV2*)n->item, task, monotonicMs);
  }
}

// ---- the session ----

static int s_Error(json_t** reply, const char* text, int code) {
  *reply = json_string(text);
  return code;
}

static json_t* s_Pair(const wScheduleV2* s) {
  json_t* o = json_object();
  json_object_set_new(o, "uuid", json_string(s->uuid.text));
  json_object_set_new(o, "name", json_string(s->name));
  return o;
}

static wScheduleV2* s_Find(wSchedulesV2* registry, json_t* body, json_t** reply, int* code) {
  const char* id = json_string_value(json_object_get(body, "uuid"));
  if (!id) {
    *code = s_Error(reply, "Missing uuid", -1);
    return NULL;
  }
  wScheduleV2* s = NULL;
  if (wSchedulesV2_GetSchedule(registry, id, &s) != 0) {
    *code = s_Error(reply, "Schedule not found", -2);
    return NULL;
  }
  return s;
}

static int s_Read(wSchedulesV2* registry, json_t* body, json_t** reply) {
  int code = 0;
  wScheduleV2* s = s_Find(registry, body, reply, &code);
  if (!s) return code;
  json_t* items = json_object_get(body, "items");
  wString text;
  if (wString_Initialize(&text, 1024) != 0) return s_Error(reply, "Failed to read schedule", -3);
  wScheduleV2_GetData(s, items ? json_is_true(items) : 1, &text);
  json_t* tree = json_loadb(text.data, text.length, 0, NULL);
  wString_Dispose(&text);
  if (!tree) return s_Error(reply, "Failed to read schedule", -3);
  *reply = tree;
  return 0;
}

static int s_SessionOpened(wSchedulesV2* registry) {
  int n = 0;
  for (LinkedListNode* node = registry->schedules.first; node; node = node->next) {
    if (((wScheduleV2*)node->item)->holders == 0) n++;
  }
  return n;
}

static int s_Create(wSchedulesV2* registry, json_t* body, json_t** reply) {
  const char* name = json_string_value(json_object_get(body, "name"));
  ::uuid id;
  const char* text = json_string_value(json_object_get(body, "uuid"));
  if (!text || !uuid_tryParse(&id, text)) uuid_Generate(&id);
  char outputs[8][33];
  memset(outputs, 0, sizeof(outputs));
  json_t* list = json_object_get(body, "outputs");
  for (size_t i = 0; i < 8 && json_is_array(list) && i < json_array_size(list); i++) {
    const char* o = json_string_value(json_array_get(list, i));
    if (o) strncpy(outputs[i], o, 32);
  }
  wScheduleV2* s = NULL;
  if (wSchedulesV2_GetSchedule(registry, id.text, &s) != 0) {
    // Each schedule is a record, a file and a pass a second: the session's own are bounded.
    if (s_SessionOpened(registry) >= WSCHEDULESV2_SESSION_CREATE_MAX ||
        wSchedulesV2_OpenOrCreate(registry, id.text, name ? name : "Unnamed", outputs, &s) != 0) {
      return s_Error(reply, "Failed to create schedule", -1);
    }
    s->holders = 0;  // the session holds nothing; only blocks do
  }
  if (wScheduleV2_Save(s) != 0) return s_Error(reply, "Failed to create schedule", -1);
  *reply = s_Pair(s);
  return 0;
}

static int s_Write(wSchedulesV2* registry, json_t* body, json_t** reply) {
  int code = 0;
  wScheduleV2* s = s_Find(registry, body, reply, &code);
  if (!s) return code;
  // The body is taken again from its compact text, so the tree is our own copy.
  char* compact = json_dumps(body, JSON_COMPACT);
  json_t* tree = compact ? json_loads(compact, 0, NULL) : NULL;
  JSON_FreeText(compact);
  if (!tree || wScheduleV2_SetData(s, tree) < 0) {
    json_decref(tree);
    return s_Error(reply, "Failed to write schedule", -3);
  }
  json_t* items = json_object_get(tree, "items");
  if (json_is_array(items)) {
    wScheduleV2Item* item;
    while ((item = (wScheduleV2Item*)LinkedList_GetFirst(&s->items)) != NULL) {
      wScheduleV2_RemoveItem(s, item, 0);
      wScheduleV2Item_Dispose(item);
    }
    size_t i;
    json_t* element;
    json_array_foreach(items, i, element) {
      int rc = wScheduleV2_CreateItem(s, element, NULL, 0);
      if (rc != 0) OLOG_ERR(TAG, "wSchedulesV2_ApplyWrite: CreateItem[%u] failed: %i", (unsigned)i, rc);
    }
    s->changed = 1;
  }
  json_decref(tree);
  if (s->changed) wScheduleV2_Save(s);
  *reply = json_object();
  return 0;
}

static int s_ItemEvents(wSchedulesV2* registry, json_t* body, json_t** reply) {
  int code = 0;
  wScheduleV2* s = s_Find(registry, body, reply, &code);
  if (!s) return code;
  const char* from = json_string_value(json_object_get(body, "from"));
  const char* to = json_string_value(json_object_get(body, "to"));
  if (!from || !to) return s_Error(reply, "Missing from/to", -3);
  json_t* maxNode = json_object_get(body, "max");
  int max = json_is_integer(maxNode) ? (int)json_integer_value(maxNode) : 200;
  const char* only = json_string_value(json_object_get(body, "item"));
  json_t* list = json_array();
  for (LinkedListNode* n = s->items.first; n; n = n->next) {
    wScheduleV2Item* item = (wScheduleV2Item*)n->item;
    if (only && strcmp(only, item->uuid.text) != 0) continue;
    json_t* events = wScheduleV2Item_GetEvents(item, from, to, max);
    if (!events) continue;
    json_t* o = json_object();
    json_object_set_new(o, "uuid", json_string(item->uuid.text));
    json_object_set_new(o, "title", json_string(item->title.data));
    json_object_set_new(o, "events", events);
    json_array_append_new(list, o);
  }
  *reply = list;
  return 0;
}

int wSchedulesV2_JSON_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)now;
  wSchedulesV2* registry = (wSchedulesV2*)context;
  if (!registry || !message || message->method.type != ComValue_Type_STRING) return 0;
  const char* method = (const char*)message->method.value;
  int gate = OwnerTrust_GateChannelMethod(message, method, perms, "wSchedulesV2");
  if (gate != 0) return gate;
  if (strcmp(method, "discover") == 0) {
    *reply = json_pack("{s:s,s:i}", "name", "wSchedulesV2", "version", 2);
    return 0;
  }
  if (strcmp(method, "list") == 0) {
    json_t* list = json_array();
    for (LinkedListNode* n = registry->schedules.first; n; n = n->next) {
      json_array_append_new(list, s_Pair((wScheduleV2*)n->item));
    }
    *reply = list;
    return 0;
  }
  if (strcmp(method, "read") == 0) return s_Read(registry, body, reply);
  if (strcmp(method, "create") == 0) return s_Create(registry, body, reply);
  if (strcmp(method, "write") == 0) return s_Write(registry, body, reply);
  if (strcmp(method, "item.events") == 0) return s_ItemEvents(registry, body, reply);
  if (strcmp(method, "delete") == 0) {
    int code = 0;
    wScheduleV2* s = s_Find(registry, body, reply, &code);
    if (!s) return code;
    s_Delete(registry, s);
    *reply = json_object();
    return 0;
  }
  return 0;
}
