// NotificationEngine: every notification definition of the folder
// "notifications", the device "notifications-device" of the model
// "notifications" with three points per definition, one pass over every
// definition per turn of the service task, and the requests "list", "get",
// "create", "update" and "delete".
// Log tag "NotificationEngine".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "Notification/NotificationDefinition.h"
#include "wCom/Communication/ComMessage.h"

struct Service;
struct VirtualDevice;
struct VirtualModel;

#define NOTIFICATIONENGINE_MODEL "notifications"
#define NOTIFICATIONENGINE_DEVICE_NAME "notifications-device"

struct NotificationEngine {
  LinkedList definitions;  // NotificationDefinition*, owned
  VirtualModel* model;
  VirtualDevice* device;
  Service* service;  // the registered service, for the second gate of a method from the body; may be NULL
};

// 0; -1 no out pointer; -2 no memory; -3 folder "notifications" not made (logged).
int NotificationEngine_Initialize(NotificationEngine** out);
int NotificationEngine_LoadAll(LinkedList* definitions);  // how many were loaded
void NotificationEngine_Work(NotificationEngine* engine, uint64_t now);
// The reply code (0 for every known method; the outcome is in *reply).
int NotificationEngine_HandleMessage(NotificationEngine* engine, ComMessage* message, json_t* body, json_t** reply);
json_t* NotificationEngine_HandleDelete(NotificationEngine* engine, json_t* body);
// 0; -1 missing argument; -2 no device; -4 trigger, -5 lastSent, -6 lastStatus point
// failed (a later failure wins).
int NotificationEngine_EnsurePoint(NotificationEngine* engine, NotificationDefinition* definition);
void NotificationEngine_RemovePoint(NotificationEngine* engine, NotificationDefinition* definition);
// Disposes every definition and frees the engine; the model stays
// registered with its context cleared, so its slots do nothing until a new
// engine adopts it. *engine = NULL.
void NotificationEngine_Dispose(NotificationEngine** engine);
int NotificationEngine_DeviceCreate(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* NotificationEngine_DeviceGet(void* context);
int NotificationEngine_DeviceDestroy(void* context, const char* deviceId);
NotificationDefinition* NotificationEngine_FindByID(NotificationEngine* engine, const char* id);  // the lower-case id text
