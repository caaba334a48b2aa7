// The log stream session "STRING(OLog)" over the cloud ring: "read" (or "load")
// streams every kept line, oldest first, then every new one, as "line" messages
// (UnAck) to the requester, at most 8 every 50 ms, while the client asks at
// least every 30000 ms. The session also reads and sets the global log level,
// which the core persists in config.json.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

#define OLOG_WCOM_SESSION_TYPE "f0196c43-bb3f-4b05-a97b-02aed41fe0d8"

struct StateMachineTask;

// 0; 1 when the session exists; -1 the spawn failed (logged).
int OLog_Sink_WCom_Start(void);
void OLog_Sink_WCom_Dispose(void);  // the ring and its sink stay
json_t* OLog_WCom_StatusJSON(void);  // a new reference

int OLog_WCom_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
void OLog_WCom_Task(StateMachineTask* task, uint64_t now);
