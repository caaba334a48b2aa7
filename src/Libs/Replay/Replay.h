// Replay: the catalogue of named series, their display hints and the playback
// sessions, on the JSON session "STRING(Replay)". Log tag "Replay".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"

struct ReplaySession;
struct StateMachineTask;
struct wComSession;

#define REPLAY_SESSION_TYPE "9a6502d9-71c8-44e6-bc0f-ef05bfca88ff"
#define REPLAY_SESSIONS_MAX 16

struct Replay {
  wComSession* session;
  StateMachineTask* task;
  LinkedList sessions;  // ReplaySession*, owned
};
extern Replay* g_Replay;

int Replay_Initialize(void);  // 0; 1 exists; -1 no memory
void Replay_Work(StateMachineTask* task, uint64_t now);
int Replay_MessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
ReplaySession* Replay_NewSession(const ComValue* peer);
void Replay_CatalogEntry(const char* uuidText, const char* name, const char* description, void* items);
void Replay_Dispose(void);
