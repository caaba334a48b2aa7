// The weather store: a short-range forecast for the configured location,
// fetched over HTTPS and kept in memory only (the current values and up to 75
// hourly entries of eleven variables and of the precipitation probability).
// The single instance g_Weather lives while it has users; its round-robin
// task "Weather"/"Polling" fetches a new forecast once the last one runs out.
//
// Results of the getters: 0 fresh, 1 stale (a value is given but the forecast
// is not fresh, or has no time), -1 no store, -2 variable or mode out of
// range, -3 no value, -4 t lies in no forecast hour.
// Modes: 0 the hour value, 1 the day's maximum, 2 mean, 3 minimum, 4 sum.
// Times are Unix seconds; t 0 means now.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "LinkedList.h"
#include "StateMachineWorker.h"

#define WEATHER_VARIABLES 11
#define WEATHER_HOURS 75
#define WEATHER_FORECAST_DAYS 3
#define WEATHER_TIMEOUT_MS 15000
#define WEATHER_RETRY_MS 60000
#define WEATHER_PENDING_MS 5000
#define WEATHER_DEFAULT_INTERVAL 900
#define WEATHER_MIN_INTERVAL 60
#define WEATHER_MAX_INTERVAL 3600
#define WEATHER_CLOCK_FAILURES 10
#define WEATHER_MAX_TIME 253402300799ULL  // 9999-12-31 23:59:59 UTC
#define WEATHER_MAX_OFFSET 86400          // seconds of "utc_offset_seconds"
#define WEATHER_CLOCK_MIN_MS 1600000000000ULL
#define WEATHER_CLOCK_MAX_MS 4102444800000ULL
// The forecast API's host (and optional ":port"); the command line's
// "weather-host" replaces it.
#ifndef WEATHER_DEFAULT_HOST
#define WEATHER_DEFAULT_HOST "forecast.ovex.invalid"
#endif

enum Weather_TypeVariable : int {
  WEATHER_TEMPERATURE = 0,
  WEATHER_APPARENT_TEMPERATURE = 1,
  WEATHER_RELATIVE_HUMIDITY = 2,
  WEATHER_PRESSURE_MSL = 3,
  WEATHER_RAIN = 4,
  WEATHER_SNOWFALL = 5,
  WEATHER_WIND_SPEED = 6,
  WEATHER_WIND_DIRECTION = 7,
  WEATHER_VISIBILITY = 8,
  WEATHER_CLOUD_COVER = 9,
  WEATHER_UV_INDEX = 10,
};
// The API's key of each variable, for the current and the hourly value.
extern const char* const Weather_TypeVariable_Keys[WEATHER_VARIABLES];
#define WEATHER_PROBABILITY_KEY "precipitation_probability"

struct Weather {
  LinkedList users;  // not owned
  StateMachineTask* task;
  float current[WEATHER_VARIABLES];
  uint8_t currentValid[WEATHER_VARIABLES];
  float currentProbability;
  uint8_t currentProbabilityValid;
  uint64_t hourTimes[WEATHER_HOURS];  // 0: the entry's time was not a number
  float hourly[WEATHER_VARIABLES][WEATHER_HOURS];
  uint8_t hourlyValid[WEATHER_VARIABLES][WEATHER_HOURS];
  float hourlyProbability[WEATHER_HOURS];
  uint8_t hourlyProbabilityValid[WEATHER_HOURS];
  int hourCount;
  int64_t utcOffset;
  uint64_t currentTime;  // 0 before the first good forecast
  int64_t interval;      // 60 to 3600
  uint8_t error;
  uint8_t pending;
  int clockFailures;
};

extern Weather* g_Weather;

// Registers a user, creating the store on first use: 0; -1 NULL user; -2 no memory or no task.
int Weather_InitializeGlobal(void* user);
// Removes the user; the last one leaves: a request in flight is aborted, the task deleted, the store freed.
void Weather_DisposeGlobal(void* user);

int Weather_GetValueAt(int variable, int mode, uint64_t t, float* value);
int Weather_GetValue(int variable, float* value);                  // the current value
int Weather_GetProbabilityAt(int mode, uint64_t t, float* value);  // mode 4 gives the maximum
int Weather_GetProbability(float* value);
uint64_t Weather_GetTime(void);     // currentTime, 0 without store
int64_t Weather_GetInterval(void);  // interval, 900 without store
int Weather_IsFresh(void);          // 1 fresh, else 0 (also without store or forecast)
int Weather_HasError(void);         // error, 0 without store

// The polling task's step.
void Weather_Work(StateMachineTask* task, uint64_t now);
struct SimpleHTTPClient;
// The forecast request's completion (status 0 done, 1 failed, 2 progress ignored).
void Weather_Callback(void* user, int status, SimpleHTTPClient* client);

// Reads a forecast response into the store: 0 taken (error cleared); -1 not
// JSON, -2 no "current"/"hourly" object, -3 no valid "current"/"time",
// -4 no non-empty "hourly"/"time" array; on failure the store is unchanged.
// A time outside 1 to 253402300799 is not a number, an "utc_offset_seconds"
// beyond +-86400 counts as absent. Each failure is logged at ERR.
int Weather_ParseResponse(Weather* weather, const char* body, size_t length);

// Settings. The host: NULL or "" gives WEATHER_DEFAULT_HOST. The reader of the
// core configuration (a new reference in *json, 0 on success); NULL: none.
void Weather_SetHost(const char* host);
const char* Weather_GetHost(void);
typedef int (*Weather_ConfigReader)(json_t** json);
void Weather_SetConfigReader(Weather_ConfigReader reader);
// The path and query of a request for that place and time-zone text.
int Weather_FormatQuery(char* out, size_t size, double latitude, double longitude, const char* zone);
// The time-zone text of a "timezone/region" value: the value when it is usable, else "auto".
const char* Weather_ZoneText(const char* region);

// The "Weather" service: keeps the store alive while enabled.
#define WEATHERSERVICE_UUID "db065994-2082-4904-9381-ffdc428d8324"
struct Service;
struct WeatherService {
  Service* service;  // the registry's record
};
extern WeatherService* g_WeatherService;

int WeatherService_Initialize(void);               // 0; -1 no memory; -2 the registration failed
int WeatherService_Start(void* ctx);               // 0; -1 no context; -2 the store could not be made
int WeatherService_Stop(void* ctx);                // 0; -1 no context
int WeatherService_Work(void* ctx, uint64_t now);  // 1
void WeatherService_Dispose(void);
