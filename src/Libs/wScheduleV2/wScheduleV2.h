// A week schedule: a named set of items with eight named outputs, kept in
// Schedules/<uuid>.json, with its event log Schedules/<uuid>.events.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "uuid.h"
#include "wScheduleV2Item.h"

struct wSchedulesV2;
struct wComSession;
struct StateMachineTask;
struct ComMessage;

extern const char* const wScheduleV2_EventStr[7];  // "unknown" .. "itemDeleted"

struct wScheduleV2Output {
  uint8_t on;
  char name[33];
};

struct wScheduleV2 {
  wSchedulesV2* registry;
  ::uuid uuid;
  char path[64];   // "Schedules/<uuid>.json", relative to the data folder
  char* name;
  uint8_t valueEnabled;
  char* unit;
  double max;
  double min;
  LinkedList items;
  uint8_t changed;
  uint8_t disabled;
  uint64_t nextDue;
  uint8_t active;
  uint8_t running;
  wScheduleV2Item* activeItem;
  int64_t secondsToStart;
  int64_t secondsToEnd;
  uint8_t outputBits;
  wScheduleV2Output outputs[8];
  // Openers that hold the record (logic blocks). A schedule deleted through the
  // session while held leaves the registry but lives until the last holder lets go.
  uint32_t holders;
};

// Opens or creates the schedule file: 0; -1 no memory; -2 the file could not be
// taken (invalid JSON, a newer version, a read error): the file is left untouched.
int wScheduleV2_Initialize(wSchedulesV2* registry, const char* uuidText, const char* name,
                           const char (*outputNames)[33], wScheduleV2** out);
void wScheduleV2_Dispose(wScheduleV2* schedule);
// -1 no memory; -2 missing or empty; -3 not valid JSON or a newer version; -4 read
// error (never taken for a missing file); else the result of wScheduleV2_Read.
int wScheduleV2_Load(wScheduleV2* schedule);
int wScheduleV2_Read(wScheduleV2* schedule, const json_t* tree, int loading);  // -2 version; 1 changed or errors; 0
// Replaces the file through a scratch copy: -1 no memory, -2 no text, -3 write failed; 0.
int wScheduleV2_Save(wScheduleV2* schedule);
int wScheduleV2_GetData(wScheduleV2* schedule, int withItems, wString* out);  // appends the file text; 0
int wScheduleV2_SetData(wScheduleV2* schedule, const json_t* tree);  // -2 version not 2; 1 unchanged; 0 saved; -3
int wScheduleV2_CreateItem(wScheduleV2* schedule, const json_t* node, wScheduleV2Item** item, int loading);
int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, int loading);
int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, int loading);
int wScheduleV2_GetItem(wScheduleV2* schedule, const char* uuidText, wScheduleV2Item** item);  // 0, 1 none
void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* name, uint8_t state);
void wScheduleV2_Work(wScheduleV2* schedule, void* task, uint64_t monotonicMs);

// Appends "1,<wall seconds>,<event name>,<item uuid or NULL>\r\n" to the event log.
int wScheduleV2_WriteEvent(wScheduleV2* schedule, wScheduleV2Item* item, int eventIndex);

// ---- the registry and its cloud session "STRING(wSchedulesV2)" ----

#define WSCHEDULESV2_SESSION_TYPE "4d2a3cb9-55cb-4fd2-9f6e-3af8d6d0fde1"
#define WSCHEDULESV2_SESSION_CREATE_MAX 256  // schedules the session may open without a holder

struct wSchedulesV2 {
  LinkedList schedules;  // wScheduleV2, open ones
  StateMachineTask* task;
  wComSession* session;
};

extern wSchedulesV2* g_wSchedulesV2;

int wSchedulesV2_InitializeGlobal(void);  // 1 exists; else wSchedulesV2_Initialize's result
// 0; -1 no memory; -2 no task; -3 no folder; -4 no session. Undone on failure.
int wSchedulesV2_Initialize(wSchedulesV2** out);
void wSchedulesV2_DisposeGlobal(void);
void wSchedulesV2_Dispose(wSchedulesV2* registry);
int wSchedulesV2_GetSchedule(wSchedulesV2* registry, const char* uuidText, wScheduleV2** out);  // 0, 1 none
// 1 and the open schedule (nothing applied); 0 opened or created, the caller holds it; -1 failed.
int wSchedulesV2_OpenOrCreate(wSchedulesV2* registry, const char* uuidText, const char* name,
                              const char (*outputNames)[33], wScheduleV2** out);
// Drops one hold: unlinks the schedule when linked, frees it once nobody holds it. Files stay.
void wSchedulesV2_RemoveSchedule(wSchedulesV2* registry, wScheduleV2* schedule);
void wSchedulesV2_Work(StateMachineTask* task, uint64_t monotonicMs);
int wSchedulesV2_JSON_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
