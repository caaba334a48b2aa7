// ReportEngine: every report definition of the folder "reports", the device
// "reports-device" of the model "reports" with the points of each report, one
// work pass per turn of the service task within a shared budget of series
// reads, and the requests "list", "get", "create", "update" and "delete".
// Log tag "ReportEngine".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "Report/ReportDefinition.h"
#include "wCom/Communication/ComMessage.h"

struct Service;
struct VirtualDevice;
struct VirtualModel;

#define REPORTENGINE_PASS_BUDGET 512
#define REPORTENGINE_MODEL "reports"
#define REPORTENGINE_DEVICE_NAME "reports-device"

struct ReportEngine {
  LinkedList definitions;  // ReportDefinition*, owned
  int32_t rotation;        // the definition that starts the next pass
  VirtualModel* model;
  VirtualDevice* device;
  Service* service;  // the registered service, for the second gate of a method from the body; may be NULL
  uint32_t passReads;  // slot reads of the last pass
};

// 0; -1 no out pointer; -2 no memory; -3 folder "reports" not made (logged).
int ReportEngine_Initialize(ReportEngine** out);
int ReportEngine_LoadAll(LinkedList* definitions);  // how many were loaded
void ReportEngine_Work(ReportEngine* engine, uint64_t now);
// The reply code (0 for every known method; the outcome is in *reply).
int ReportEngine_HandleMessage(ReportEngine* engine, ComMessage* message, json_t* body, json_t** reply);
json_t* ReportEngine_HandleDelete(ReportEngine* engine, json_t* body);
// 0; -1 missing argument; -2 no device; -4 trigger, -5 lastGenerated point failed.
int ReportEngine_EnsurePoint(ReportEngine* engine, ReportDefinition* definition);
void ReportEngine_RemovePoint(ReportEngine* engine, ReportDefinition* definition);
// Disposes every definition and frees the engine; the model stays
// registered with its context cleared, so its slots do nothing until a new
// engine adopts it. *engine = NULL.
void ReportEngine_Dispose(ReportEngine** engine);
int ReportEngine_DeviceCreate(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* ReportEngine_DeviceGet(void* context);
int ReportEngine_DeviceDestroy(void* context, const char* deviceId);
ReportDefinition* ReportEngine_FindByID(ReportEngine* engine, const char* id);  // the lower-case id text
