// The service "Metrics" (off by default): runs the metrics engine while enabled.
// Log tag "MetricsService".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

struct MetricsEngine;
struct Service;

#define METRICSSERVICE_UUID "d6e86843-9806-4f5d-8dca-a9db067be64d"

struct MetricsService {
  Service* service;       // registered; owned by the registry
  MetricsEngine* engine;  // NULL while stopped
};
extern MetricsService* g_MetricsService;

int MetricsService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 registration failed (logged)
void MetricsService_Dispose(void);    // unregisters (stops) the service and frees the record
int MetricsService_Start(void* ctx);  // 0; -1 no record; -2 the engine failed (logged)
int MetricsService_Stop(void* ctx);   // 0; -1 no record
int MetricsService_Work(void* ctx, uint64_t now);  // 0
int MetricsService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
