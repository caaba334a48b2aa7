// The spot-price engine: day-ahead electricity prices of one price area
// (SE1 to SE4) in a ring series of quarter-hour prices (öre/kWh), fetched day by
// day from the price API over HTTPS, with a backfill of past days that lack
// prices and running statistics of today, the time ahead and the month.
// The single instance g_Spotprice lives while it has users. Its tasks:
// "Spotprice"/"Polling" (today, and from 16:15 local time tomorrow),
// "Spotprice"/"Update" (statistics every whole minute) and "Spotprice"/"Backfill".
// The engine acts only while the wall clock is valid (Spotprice_ClockValid).
//
// Log tag "Spotprice".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "DateTimeMS.h"
#include "LinkedList.h"
#include "StateMachineWorker.h"

#define SPOTPRICE_SERIES_ID "7fbc3e1b-9d57-4d80-913b-83b6bc444069"
#define SPOTPRICE_UNIT "öre/kWh"
#define SPOTPRICE_META_NAME "Spotpris"
#define SPOTPRICE_INTERVAL_MS 900000ULL
#define SPOTPRICE_RING_SLOTS 17664ULL
#define SPOTPRICE_RING_DAYS 184
#define SPOTPRICE_RING_BACK_DAYS 182
#define SPOTPRICE_CREATE_START_MS 1761955200000ULL  // 2025-11-01 00:00:00 UTC
#define SPOTPRICE_CLOCK_MIN_MS 1600000000000ULL
#define SPOTPRICE_CLOCK_MAX_MS 4102444800000ULL
#define SPOTPRICE_TIMEOUT_MS 15000
#define SPOTPRICE_DEFAULT_AREA 4
#define SPOTPRICE_COMPLETE_DAY 92  // quarter hours a day needs to count complete
#define SPOTPRICE_MAX_ELEMENTS 100  // a response's elements taken (the longest day)
#define SPOTPRICE_BACKFILL_DAYS 8   // complete days one backfill step looks at
#define SPOTPRICE_POLL_REQUESTS 4   // poll requests in flight at once
#define SPOTPRICE_NO_MIN 9999999.0f
#define SPOTPRICE_NO_MAX -9999999.0f
// The price API's host (and optional ":port"); the command line's
// "spotprice-host" replaces it.
#ifndef SPOTPRICE_DEFAULT_HOST
#define SPOTPRICE_DEFAULT_HOST "prices.ovex.invalid"
#endif

struct TimeSeries;
struct SimpleHTTPClient;

struct SpotpriceSpanStats {
  float min;
  DateTimeMS minTime;
  float max;
  DateTimeMS maxTime;
  float mid;  // min plus half the range
  float avg;  // mean; NaN without prices
};

struct SpotpriceSlot {
  float price;
  DateTimeMS time;  // of the quarter hour
  uint8_t flags;    // bit 7 a price is stored, bit 6 selected (the caller's)
};
#define SPOTPRICE_SLOT_STORED 0x80
#define SPOTPRICE_SLOT_SELECTED 0x40

struct Spotprice {
  LinkedList users;  // not owned
  StateMachineTask* pollTask;
  StateMachineTask* updateTask;
  StateMachineTask* backfillTask;
  SimpleHTTPClient* backfillRequest;  // NULL when none
  uint64_t backfillCursor;            // ms; 0 from the beginning
  uint8_t backfillForce;
  TimeSeries* series;  // NULL while it could not be opened
  float now;
  SpotpriceSpanStats today;
  SpotpriceSpanStats forward;
  SpotpriceSpanStats month;
  int area;  // 1 to 4 in force; 0 until the first update
  SimpleHTTPClient* pollRequests[SPOTPRICE_POLL_REQUESTS];  // in flight, aborted at dispose
};

extern Spotprice* g_Spotprice;

int Spotprice_InitializeGlobal(void* user);  // 0 (also when it exists); -1 NULL user; -2 not made
void Spotprice_DisposeGlobal(void* user);
int Spotprice_InitializePtr(Spotprice** engine);  // 0; -1 no memory; -2 failed
int Spotprice_Initialize(Spotprice* engine);      // 0
void Spotprice_DisposePtr(Spotprice** engine);
void Spotprice_Dispose(Spotprice* engine);  // tasks deleted, every request aborted, series released

int SpotpriceServer_GetValue(Spotprice* engine, DateTimeMS time, float* price);  // 0; -1 no price; -2 no series
int SpotpriceServer_Getvalues(Spotprice* engine, DateTimeMS time, SpotpriceSlot* slots, int count);  // 0; -1
void SpotpriceServer_Sortvalues(SpotpriceSlot* slots, int count, int byTime, int descending);
int SpotpriceServer_GetSpanStats(Spotprice* engine, DateTimeMS from, DateTimeMS to, SpotpriceSpanStats* stats);
int SpotpriceServer_Poll(Spotprice* engine, DateTimeMS day);  // Spotprice_RequestDay's result

int Spotprice_ClockValid(uint64_t* now);  // 1 valid, else 0; *now the wall clock ms
typedef void (*Spotprice_DoneCallback)(void* user, int status, SimpleHTTPClient* client);
// -1 invalid area; -2 not started; 0 and the handle.
int Spotprice_RequestDay(Spotprice* engine, DateTimeMS day, Spotprice_DoneCallback callback,
                         SimpleHTTPClient** client);
void Spotprice_Callback(void* user, int status, SimpleHTTPClient* client);
void Spotprice_BackfillCallback(void* user, int status, SimpleHTTPClient* client);
// Stores a response body's prices (none dated after the day after tomorrow, local
// time): the number stored; -1 not a JSON array; -2 no series.
int Spotprice_ParseResponse(Spotprice* engine, const char* body, size_t length);
// Reads "YYYY-MM-DDTHH:MM:SS" with an optional "Z" or "+HH:MM"/"-HH:MM" offset
// (local time without one) into epoch ms: 0; -1 does not parse.
int Spotprice_ParseTime(const char* text, uint64_t* ms);
// 0 existing; 1 re-formatted; -1 not opened; -2 not created; -3 not re-initiated;
// -4 not made circular; -5 invalid wall clock.
int Spotprice_CreateDatabase(Spotprice* engine);
void Spotprice_Update(Spotprice* engine);
void Spotprice_Work(StateMachineTask* task, uint64_t now);
void Spotprice_BackfillTask(StateMachineTask* task, uint64_t now);
// 1 the day to fetch; 0 continue soon; -1 today reached; -2 no series.
int Spotprice_BackfillNextDay(Spotprice* engine, uint64_t now, int force, uint64_t* cursor, uint64_t* day);
void Spotprice_BackfillRestart(Spotprice* engine, int force);

// Settings. The host: NULL or "" gives SPOTPRICE_DEFAULT_HOST. The reader of
// the core configuration (a new reference in *json, 0 on success); NULL: none.
void Spotprice_SetHost(const char* host);
const char* Spotprice_GetHost(void);
typedef int (*Spotprice_ConfigReader)(json_t** json);
void Spotprice_SetConfigReader(Spotprice_ConfigReader reader);
int Spotprice_ConfiguredArea(void);  // "area" of the configuration, default 4

// The "Spotprice" service and its device of model "spotprice".
#define SPOTPRICESERVICE_UUID "562a23a1-c255-4bc3-9736-7579831030db"
#define SPOTPRICESERVICE_MODEL "spotprice"
#define SPOTPRICESERVICE_DEVICE_NAME "spotprice-device"
#define SPOTPRICESERVICE_PUSH_MS 30000
#define SPOTPRICESERVICE_POINTS 11
struct Service;
struct VirtualModel;
struct VirtualDevice;
struct VirtualPoint;
struct SpotpriceService {
  Service* service;
  VirtualModel* model;
  VirtualDevice* device;
  uint64_t nextPush;  // monotonic ms
  VirtualPoint* points[SPOTPRICESERVICE_POINTS];
};
extern SpotpriceService* g_SpotpriceService;

int SpotpriceService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 the registration failed
void SpotpriceService_Dispose(void);
int SpotpriceService_Start(void* ctx);  // 0; -1 no context; -2 no engine
int SpotpriceService_Stop(void* ctx);   // 0; -1 no context
int SpotpriceService_Work(void* ctx, uint64_t now);  // 1
int SpotpriceService_DeviceCreate(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* SpotpriceService_DeviceGet(void* context);
int SpotpriceService_DeviceDestroy(void* context, const char* deviceId);
void SpotpriceService_BuildPoints(SpotpriceService* service);
