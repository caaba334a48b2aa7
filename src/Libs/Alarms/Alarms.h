// The alarm manager: every alarm definition of the device in one list. Static
// definitions load from alarms/<id>.alarm at start and are evaluated from the
// task "Alarms" on their own intervals; changed definitions are written back at
// most every ALARMS_SAVE_INTERVAL_MS. Dynamic definitions belong to Alarm
// blocks, which drive them through the API below. The cloud session
// "STRING(ALARMS)" lists, reads, writes, deletes, signs and blocks them.
//
// Log tag "Alarms".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Alarms/AlarmDefinition.h"
#include "LinkedList.h"
#include "StateMachineWorker.h"
#include "wCom/Communication/ComMessage.h"

struct wComSession;

#define ALARMS_FOLDER "alarms"
#define ALARMS_EXTENSION ".alarm"
#define ALARMS_PATH_MAX 256
#define ALARMS_RUN_INTERVAL_MS 100
#define ALARMS_SAVE_INTERVAL_MS 5000
#define ALARMS_FILE_MAX (1024u * 1024u)  // largest definition file read
#define ALARMS_RIGHTS_GROUP "Alarms"
#define ALARMS_SESSION_TYPE "00000000-0000-0000-0000-000000000000"

struct Alarms {
  wComSession* session;  // NULL when spawning failed
  StateMachineTask* task;
  LinkedList definitions;  // AlarmDefinition*, owned
  uint8_t savePending;
  uint64_t nextSaveTime;  // monotonic
  uint64_t nextRunTime;   // monotonic
};

extern Alarms* g_Alarms;

int Alarms_Initialize(void);  // 0; 1 exists; -1 no memory
void Alarms_Dispose(void);    // writes dirty definitions first
int Alarms_LoadFromDisk(void);  // the number loaded; -1 folder not opened
void Alarms_TaskFunc(StateMachineTask* task, uint64_t now);
void Alarms_Work(uint64_t now);
void Alarms_SaveDirtyDefinitions(void);
// alarms/<id>.alarm into out: 0; -1 an id that cannot name a file (empty,
// holding '/', starting with '.', or too long for the buffer).
int Alarms_DefinitionPath(const char* id, char* out, size_t size);
AlarmDefinition* Alarms_FindDefinition(const char* id);

// The API of the Alarm block.
int Alarms_CreateDefinition(const json_t* json);
int Alarms_RemoveDefinition(const char* id);
int Alarms_SetState(const char* id, int state);
int Alarms_Sign(const char* id);
int Alarms_Unsign(const char* id);
int Alarms_Block(const char* id);
int Alarms_Unblock(const char* id);
int Alarms_SetDelay(const char* id, uint32_t ms);
int Alarms_GetStatus(const char* id, uint8_t* alarming, uint8_t* isSigned, uint8_t* blocked, uint32_t* counter);
int Alarms_GetRemainingDelay(const char* id, uint64_t now, uint64_t* out);

int Alarms_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
