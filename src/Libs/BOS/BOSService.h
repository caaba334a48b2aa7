// The service "BOS": keeps connected device calendars in step with external
// booking systems. One link per open, connected calendar; one HTTP request in
// flight for all links together; the bookings replace the calendar's booking
// files. Joins the calendar side only through hooks set at start and cleared
// at disposal. Log tag "BOSService".
#pragma once

#include <cstdint>

#include <jansson.h>

#include "BOS/BOSProtocol.h"
#include "DeviceCalendar/DeviceCalendar.h"

struct Service;
struct ComMessage;
struct SimpleHTTPClient;

#define BOSSERVICE_UUID "5aee4368-c611-410b-abf4-4422939b5c0c"
#define BOSSERVICE_MAX_PROVIDERS 8
#define BOSSERVICE_MAX_LINKS 16
#define BOSSERVICE_MAX_NAME 128
#define BOSSERVICE_RESPONSE_CAPACITY (BOSPROTOCOL_MAX_RESPONSE + 1)
#define BOSSERVICE_NAMES_MS 86400000ull
#ifndef BOSSERVICE_DEFAULT_CLIENT_ID
#define BOSSERVICE_DEFAULT_CLIENT_ID "6f766578-b005-4000-8000-000000000001"  // build setting
#endif

enum : int32_t {
  BOSSERVICE_KIND_CUSTOMER = 1,
  BOSSERVICE_KIND_RESOURCES = 2,
};

struct BOSService_Provider {
  char id[65];
  char name[BOSSERVICE_MAX_NAME + 1];
  char url[513];
  char clientID[37];
  char clientKey[37];
};

struct BOSService_Link {
  char id[37];
  DeviceCalendar* calendar;  // the record the link was made for
  uint32_t generation;
  uint8_t valid;
  DeviceCalendar_BasConnection connection;
  const char* resources[DEVICECALENDAR_MAX_RESOURCES];  // into connection
  char* customerName;                                   // owned or NULL
  char* resourceNames[DEVICECALENDAR_MAX_RESOURCES];    // owned or NULL
  uint64_t namesTime;
  uint64_t lastStart;
  uint32_t failures;
  uint64_t due;  // 0: at once
};

struct BOSService {
  Service* service;
  BOSService_Provider providers[BOSSERVICE_MAX_PROVIDERS];
  uint32_t providerCount;
  uint8_t configured;
  char fetchFrom[33];
  uint64_t pollInterval;
  uint64_t onlineTimeout;
  uint64_t requestTimeout;
  BOSService_Link* links[BOSSERVICE_MAX_LINKS];
  uint32_t linkCount;
  uint32_t position;  // round robin: the link that started last
  // The request in flight.
  SimpleHTTPClient* request;
  int32_t kind;
  BOSService_Link* link;
  uint32_t generation;
  uint64_t startMonotonic;
  uint64_t startWall;
  uint64_t windowStart;
  uint64_t windowEnd;
  char* text;
  uint32_t textLength;
  uint32_t textSent;
  char* response;
  uint32_t responseLength;
  uint32_t responseCapacity;
  uint8_t overflow;
  // The pending second step.
  BOSService_Link* pending;
  uint64_t pendingWall;
  uint8_t resyncRequested;
};

extern BOSService* g_BOSService;

int BOSService_Initialize(void);  // 0; 1 already; -1 no memory; -2 not registered
void BOSService_Dispose(void);
int BOSService_IsConfigured(void);
int BOSService_IsBusy(void);
uint64_t BOSService_OnlineTimeout(void);
json_t* BOSService_ProvidersJSON(void);
int BOSService_RequestSync(DeviceCalendar* calendar, uint64_t now);  // 1 in flight; 0 queued; -1
int BOSService_GetBooking(void* list, uint32_t index, DeviceCalendar_BasBooking* out);
json_t* BOSService_Configure(void* context, json_t* app);
void BOSService_Reconcile(void);
void BOSService_Tick(uint64_t now, uint64_t monotonic);
int BOSService_WorkCallback(void* context, uint64_t now);
int BOSService_StopCallback(void* context);
int BOSService_Start(BOSService_Link* link, int32_t kind, uint64_t now, uint64_t monotonic);
int BOSService_OnSend(void* user, SimpleHTTPClient* request, uint8_t* buffer, uint32_t capacity);
int BOSService_OnReceive(void* user, SimpleHTTPClient* request, const uint8_t* bytes, uint32_t length);
void BOSService_OnHTTP(void* user, int event, SimpleHTTPClient* request);
void BOSService_SyncFailed(BOSService_Link* link, uint64_t start, int32_t status, const char* message);
void BOSService_AutoName(BOSService_Link* link);
int BOSService_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
// Ends the request in flight: delivered (a response to read) or a failure with the error text.
void BOSService_Finish(int delivered, int httpStatus, const char* error);
