// The progress session "STRING(Progress)": a cloud client reads the progress
// table or subscribes to it. "read" (or "load") makes the requester the stream's
// destination; the task "Progress" then pushes the table as "update" messages
// (UnAck) on every change, at most every 250 ms, and every 5000 ms unchanged,
// while the client asks at least every 30000 ms. "stop" ends the stream.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

#define PROGRESS_SESSION_TYPE "c6892dcd-2419-48af-8330-159d4a205a4c"

struct StateMachineTask;

// 0; 1 when the session exists; -1 the spawn failed (logged).
int ProgressService_Start(void);
void ProgressService_Dispose(void);  // the table stays
json_t* ProgressService_StatusJSON(void);  // the progress object with "streaming" and "count"

int ProgressService_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply,
                                        uint64_t now);
void ProgressService_Task(StateMachineTask* task, uint64_t now);
