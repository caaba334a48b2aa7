// The service "Calendar": the cloud's door to the device calendars and the
// owner of the table of open calendars. Logic blocks open their calendar with
// DeviceCalendarService_Open and find it again with DeviceCalendarService_Find.
// The booking connection is reached only through hooks.
//
// Log tag "DeviceCalendarService".
#pragma once

#include <cstdint>

#include <jansson.h>

#include "DeviceCalendar/DeviceCalendar.h"

struct Service;
struct ComMessage;

#define DEVICECALENDARSERVICE_UUID "4d6c7a93-155a-44b1-8d63-6881381473a6"
#define DEVICECALENDARSERVICE_MAX_OPEN 16
#define DEVICECALENDARSERVICE_MAX_PARKED 16
#define DEVICECALENDARSERVICE_READ_BYTES 16384

// The declared-unknown txids of a closed calendar, kept for its reopening.
struct DeviceCalendarService_Parked {
  char id[37];
  uint64_t burned[DEVICECALENDAR_MAX_TXIDS];
  uint32_t burnedCount;
};

struct DeviceCalendarService {
  Service* service;
  DeviceCalendar* open[DEVICECALENDARSERVICE_MAX_OPEN];  // opening order
  uint32_t openCount;
  uint8_t warnedFull;
  DeviceCalendarService_Parked* parked;  // DEVICECALENDARSERVICE_MAX_PARKED entries, oldest first, or NULL
  uint32_t parkedCount;
};

extern DeviceCalendarService* g_DeviceCalendar;

// Set by the booking connection while it runs.
typedef json_t* (*DeviceCalendarService_ProvidersHookFunc)(void);  // new array of {"id","name","url"}
typedef uint64_t (*DeviceCalendarService_OnlineTimeoutHookFunc)(void);  // ms, 0 when switched off
extern DeviceCalendarService_ProvidersHookFunc g_DeviceCalendarService_ProvidersHook;
extern DeviceCalendarService_OnlineTimeoutHookFunc g_DeviceCalendarService_OnlineTimeoutHook;

// Where the device's configuration is read from (borrowed object, or NULL).
typedef const json_t* (*DeviceCalendarService_ConfigFunc)(void);
void DeviceCalendarService_SetConfigSource(DeviceCalendarService_ConfigFunc source);

int DeviceCalendarService_Initialize(void);  // 0; 1 already; -1 no memory; -2 not registered
void DeviceCalendarService_Dispose(void);
json_t* DeviceCalendarService_Configure(void* context, json_t* app);
void DeviceCalendarService_RecoverAll(void);
const char* DeviceCalendarService_Region(void);  // borrowed, or NULL
DeviceCalendar* DeviceCalendarService_Find(const char* id);
// 0; -1 bad arguments or not running; -2 open failed; -3 16 calendars open.
int DeviceCalendarService_Open(const char* id, const char* name, DeviceCalendar** out);
int DeviceCalendarService_Close(DeviceCalendar* calendar);  // 0; -1
json_t* DeviceCalendarService_CalendarJSON(DeviceCalendar* calendar, int withCreated);
json_t* DeviceCalendarService_BasJSON(DeviceCalendar* calendar);  // the connection or json null
json_t* DeviceCalendarService_ProviderList(void);
int DeviceCalendarService_Error(json_t** out, int code, const char* text);
int DeviceCalendarService_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
