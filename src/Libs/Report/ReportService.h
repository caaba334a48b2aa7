// The service "Report" (off by default): runs the report engine while enabled.
// Log tag "ReportService".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

struct ReportEngine;
struct Service;

#define REPORTSERVICE_UUID "ae9796d5-a4dd-40d0-aa40-31c2339b97f4"

struct ReportService {
  Service* service;       // registered; owned by the registry
  ReportEngine* engine;  // NULL while stopped
};
extern ReportService* g_ReportService;

int ReportService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 registration failed (logged)
void ReportService_Dispose(void);    // unregisters (stops) the service and frees the record
int ReportService_Start(void* ctx);  // 0; -1 no record; -2 the engine failed (logged)
int ReportService_Stop(void* ctx);   // 0; -1 no record
int ReportService_Work(void* ctx, uint64_t now);  // 0
int ReportService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
