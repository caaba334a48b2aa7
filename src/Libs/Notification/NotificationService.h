// The service "Notification" (off by default): runs the notification engine while enabled.
// Log tag "NotificationService".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

struct NotificationEngine;
struct Service;

#define NOTIFICATIONSERVICE_UUID "6eb71068-c92a-44ee-84c8-47803afdd9ab"

struct NotificationService {
  Service* service;       // registered; owned by the registry
  NotificationEngine* engine;  // NULL while stopped
};
extern NotificationService* g_NotificationService;

int NotificationService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 registration failed (logged)
void NotificationService_Dispose(void);    // unregisters (stops) the service and frees the record
int NotificationService_Start(void* ctx);  // 0; -1 no record; -2 the engine failed (logged)
int NotificationService_Stop(void* ctx);   // 0; -1 no record
int NotificationService_Work(void* ctx, uint64_t now);  // 0
int NotificationService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
