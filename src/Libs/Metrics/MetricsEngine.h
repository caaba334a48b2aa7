// MetricsEngine: every metric definition of the folder "metrics", the device
// "metrics-device" of the model "metrics" with the points of each metric, one
// computation pass per turn of the service task within a shared budget of slot
// reads, and the requests "list", "get", "create", "update" and "delete".
// Log tag "MetricsEngine".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "Metrics/MetricsDefinition.h"
#include "wCom/Communication/ComMessage.h"

struct Service;
struct VirtualDevice;
struct VirtualModel;

#define METRICSENGINE_PASS_BUDGET 512
#define METRICSENGINE_HISTORY_DEFAULT 100
#define METRICSENGINE_HISTORY_MAX 10000
#define METRICSENGINE_MODEL "metrics"
#define METRICSENGINE_DEVICE_NAME "metrics-device"

struct MetricsEngine {
  LinkedList definitions;  // MetricsDefinition*, owned
  int32_t rotation;        // the definition that starts the next pass
  VirtualModel* model;
  VirtualDevice* device;
  Service* service;  // the registered service, for the second gate of a method from the body; may be NULL
  uint32_t passReads;  // slot reads of the last pass
};

// 0; -1 no out pointer; -2 no memory; -3 folder "metrics" not made (logged).
int MetricsEngine_Initialize(MetricsEngine** out);
int MetricsEngine_LoadAll(LinkedList* definitions);  // how many were loaded
void MetricsEngine_Work(MetricsEngine* engine, uint64_t now);
// The reply code (0 for every known method; the outcome is in *reply).
int MetricsEngine_HandleMessage(MetricsEngine* engine, ComMessage* message, json_t* body, json_t** reply);
json_t* MetricsEngine_HandleDelete(MetricsEngine* engine, json_t* body);
// 0; -1 missing argument; -2 no device; -3 point names unavailable; -4 live,
// -5 trigger, -6 deviation point failed.
int MetricsEngine_EnsurePoint(MetricsEngine* engine, MetricsDefinition* definition);
void MetricsEngine_RemovePoint(MetricsEngine* engine, MetricsDefinition* definition);
void MetricsEngine_SyncAll(LinkedList* definitions);
// Syncs and disposes every definition and frees the engine; the model stays
// registered with its context cleared, so its slots do nothing until a new
// engine adopts it. *engine = NULL.
void MetricsEngine_Dispose(MetricsEngine** engine);
int MetricsEngine_DeviceCreate(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* MetricsEngine_DeviceGet(void* context);
int MetricsEngine_DeviceDestroy(void* context, const char* deviceId);
MetricsDefinition* MetricsEngine_FindByID(MetricsEngine* engine, const char* id);  // id text in either case
