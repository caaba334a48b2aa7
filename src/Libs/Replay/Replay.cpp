// Replay: the JSON methods on "STRING(Replay)" and the task that runs the playback sessions.
#include "Replay/Replay.h"

#include <cstdio>
#include <cstring>

#include "CoreCalls.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "Replay/ReplaySession.h"
#include "StateMachineWorker.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "WAllocator.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Replay";

Replay* g_Replay = NULL;

static const MethodPermission s_Rights[] = {
    {"Discover", 0},      {"List", 0},      {"SetInsights", 3}, {"ClearInsights", 3},
    {"SetVisual", 3},     {"ClearVisual", 3}, {"NewSession", 3}, {NULL, 3},
};
static const char* const kVisuals[] = {"line", "step", "bars", "area", "points"};

static void s_Task(StateMachineTask*, uint64_t now) { Replay_Work(NULL, now); }

int Replay_Initialize(void) {
  if (g_Replay) return 1;
  Replay* r = (Replay*)WAllocator_Calloc(sizeof(Replay));
  if (!r) return -1;
  LinkedList_Initialize(&r->sessions);
  g_Replay = r;
  ComValue channel;
  ComValue_Clear(&channel);
  int parsed = ComValue_Parse("STRING(Replay)", &channel);
  if (parsed < 0) OLOG_ERR(TAG, "ComValue_QuickParse: Failed to parse string: \"%s\" error: %i", "STRING(Replay)", parsed);
  if (parsed >= 0 && CoreCalls_SpawnSession(&channel, REPLAY_SESSION_TYPE, &r->session) == 0 && r->session) {
    r->session->handlers.user = r;
    r->session->handlers.JSONReceived = Replay_MessageReceived;
  } else {
    r->session = NULL;
  }
  r->task = StateMachineWorker_CreateTask(r, s_Task, "Replay", NULL);
  return 0;
}

void Replay_Work(StateMachineTask*, uint64_t now) {
  Replay* r = g_Replay;
  if (!r) return;
  for (LinkedListNode* n = r->sessions.first; n; n = n->next) {
    ReplaySession* s = (ReplaySession*)n->item;
    if (ReplaySession_Work(s, now) == 1) {
      LinkedList_Remove(&r->sessions, s);
      ReplaySession_Dispose(&s);
      return;
    }
  }
}

ReplaySession* Replay_NewSession(const ComValue* peer) {
  if (!g_Replay || g_Replay->sessions.count >= REPLAY_SESSIONS_MAX) return NULL;
  ReplaySession* s = NULL;
  int rc = ReplaySession_Initialize(peer, &s);
  if (rc != 0 || !s) {
    OLOG_ERR(TAG, "Replay_NewSession: Failed to initialize replay session: %i", rc);
    return NULL;
  }
  if (LinkedList_AddLast(&g_Replay->sessions, s) != 0) {
    ReplaySession_Dispose(&s);
    return NULL;
  }
  return s;
}

void Replay_CatalogEntry(const char* uuidText, const char* name, const char* description, void* items) {
  if (!uuidText || !name || !name[0] || !items) return;
  TimeSeries series;
  memset(&series, 0, sizeof series);
  if (TimeSeries_Initialize(&series, uuidText) != 0) {
    TimeSeries_Dispose(&series);
    return;
  }
  json_t* entry = json_pack("{s:s, s:s, s:I, s:I, s:I, s:i, s:s}", "id", uuidText, "name", name, "start",
                            (json_int_t)series.start, "end", (json_int_t)TimeSeries_GetEndTime(&series), "interval",
                            (json_int_t)series.interval, "type", (int)series.valueType, "unit", series.unit);
  TimeSeries_Dispose(&series);
  if (!entry) return;
  if (description && description[0]) json_object_set_new(entry, "description", json_string(description));
  double x = 0, y = 0;
  if (TimeSeriesMeta_GetInsights(uuidText, &x, &y) == 0)
    json_object_set_new(entry, "insights", json_pack("{s:f, s:f}", "x", x, "y", y));
  char* visual = NULL;
  if (TimeSeriesMeta_GetVisual(uuidText, &visual) == 0 && visual) {
    json_object_set_new(entry, "visual", json_string(visual));
  }
  WAllocator_Free(visual);
  json_array_append_new((json_t*)items, entry);
}

static int s_Error(json_t** reply, const char* text) {
  *reply = json_string(text);
  return -1;
}

static int s_OK(json_t** reply) {
  *reply = json_pack("{s:b}", "ok", 1);
  return 0;
}

int Replay_MessageReceived(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  if (!message || !reply) return -1;
  if (!(message->cryptography.RSA_Decrypted || message->cryptography.AES_Decrypted) || message->method.type != ComValue_Type_STRING) return -1;
  const char* method = (const char*)message->method.value;
  int gate = OwnerTrust_GateChannelMethod(message, method, s_Rights, "Replay");
  if (gate != 0) return gate;
  if (strcmp(method, "Discover") == 0) {
    *reply = json_pack("{s:s, s:i}", "name", "Replay", "version", 1);
    return 0;
  }
  if (strcmp(method, "List") == 0) {
    json_t* items = json_array();
    TimeSeriesMeta_EnumerateAll(Replay_CatalogEntry, items);
    *reply = json_pack("{s:o}", "items", items);
    return 0;
  }
  if (strcmp(method, "NewSession") == 0) {
    ReplaySession* s = Replay_NewSession(&message->src);
    if (!s) return s_Error(reply, "Failed to start replay session");
    *reply = json_pack("{s:s}", "id", ReplaySession_GetID(s));
    return 0;
  }
  int known = 0;
  for (const MethodPermission* row = s_Rights; row->name; row++) known = known || strcmp(row->name, method) == 0;
  if (!known) return s_Error(reply, "Unknown method");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id || !id[0]) return s_Error(reply, "Missing id");
  if (strcmp(method, "SetInsights") == 0) {
    const json_t* x = json_object_get(body, "x");
    const json_t* y = json_object_get(body, "y");
    if (TimeSeriesMeta_SetInsights(id, json_is_number(x) ? json_number_value(x) : 0.0,
                                   json_is_number(y) ? json_number_value(y) : 0.0) < 0)
      return s_Error(reply, "Failed to store insights placement");
    return s_OK(reply);
  }
  if (strcmp(method, "ClearInsights") == 0) {
    if (TimeSeriesMeta_ClearInsights(id) < 0) return s_Error(reply, "Failed to clear insights placement");
    return s_OK(reply);
  }
  if (strcmp(method, "ClearVisual") == 0) {
    if (TimeSeriesMeta_ClearVisual(id) < 0) return s_Error(reply, "Failed to clear visual");
    return s_OK(reply);
  }
  // SetVisual
  const char* visual = json_string_value(json_object_get(body, "visual"));
  if (visual && visual[0]) {
    int valid = 0;
    for (const char* v : kVisuals) valid = valid || strcmp(v, visual) == 0;
    if (!valid) return s_Error(reply, "Unknown visual");
  } else {
    visual = NULL;
  }
  if (TimeSeriesMeta_SetVisual(id, visual) < 0) return s_Error(reply, "Failed to store visual");
  return s_OK(reply);
}

void Replay_Dispose(void) {
  Replay* r = g_Replay;
  if (!r) return;
  while (r->sessions.count > 0) {
    ReplaySession* s = (ReplaySession*)LinkedList_RemoveFirst(&r->sessions);
    ReplaySession_Dispose(&s);
  }
  LinkedList_Dispose(&r->sessions);
  // The handler holds the component: no request may reach it once it is gone.
  if (r->session) {
    r->session->handlers.JSONReceived = NULL;
    r->session->handlers.user = NULL;
    CoreCalls_UnSpawnSession(&r->session);
  }
  if (r->task) StateMachineWorker_DeleteTask(r->task);
  WAllocator_Free(r);
  g_Replay = NULL;
}
