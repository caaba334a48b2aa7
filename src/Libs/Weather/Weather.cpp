// The weather store and its polling task.
#include "Weather/Weather.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "random.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

static const char* const TAG = "Weather";

const char* const Weather_TypeVariable_Keys[WEATHER_VARIABLES] = {
    "temperature_2m", "apparent_temperature", "relative_humidity_2m", "pressure_msl", "rain",     "snowfall",
    "wind_speed_10m", "wind_direction_10m",   "visibility",           "cloud_cover",  "uv_index",
};

Weather* g_Weather = NULL;

static char s_Host[256] = WEATHER_DEFAULT_HOST;
static Weather_ConfigReader s_ReadConfig = NULL;
static SimpleHTTPClient* s_Request = NULL;  // the request in flight, aborted when the store goes

void Weather_SetHost(const char* host) {
  snprintf(s_Host, sizeof s_Host, "%s", host && *host ? host : WEATHER_DEFAULT_HOST);
}

const char* Weather_GetHost(void) { return s_Host; }

void Weather_SetConfigReader(Weather_ConfigReader reader) { s_ReadConfig = reader; }

int Weather_InitializeGlobal(void* user) {
  if (!user) return -1;
  if (!g_Weather) {
    Weather* weather = (Weather*)WAllocator_Calloc(sizeof(Weather));
    if (!weather) return -2;
    LinkedList_Initialize(&weather->users);
    weather->interval = WEATHER_DEFAULT_INTERVAL;
    weather->task = StateMachineWorker_CreateTask(weather, Weather_Work, "Weather", "Polling");
    if (!weather->task) {
      WAllocator_Free(weather);
      return -2;
    }
    StateMachineWorker_SuspendTask(weather->task, (uint64_t)(getRandomFloat(30, 90) * 1000.0f));
    g_Weather = weather;
  }
  if (LinkedList_IndexOf(&g_Weather->users, user) < 0 && LinkedList_AddLast(&g_Weather->users, user) != 0) {
    if (g_Weather->users.count == 0) Weather_DisposeGlobal(user);
    return -2;
  }
  return 0;
}

void Weather_DisposeGlobal(void* user) {
  Weather* weather = g_Weather;
  if (!weather) return;
  LinkedList_Remove(&weather->users, user);
  if (weather->users.count > 0) return;
  if (s_Request) {
    SimpleHTTPClient* request = s_Request;
    s_Request = NULL;
    SimpleHTTPClient_Abort(request);
  }
  StateMachineWorker_DeleteTask(weather->task);
  LinkedList_Dispose(&weather->users);
  g_Weather = NULL;
  WAllocator_Free(weather);
}

// ---- reading values ----

static uint64_t s_NowSeconds(void) { return SystemTimeMS(NULL) / 1000; }

static int s_IsFresh(const Weather* w, uint64_t now) {
  return w->currentTime != 0 && now <= w->currentTime + 2 * (uint64_t)w->interval + 60;
}

// The entry whose hour holds t, or -1.
static int s_HourOf(const Weather* w, uint64_t t) {
  for (int i = 0; i < w->hourCount; i++) {
    uint64_t start = w->hourTimes[i];
    if (start == 0) continue;
    uint64_t end = start + 3600;
    if (i + 1 < w->hourCount && w->hourTimes[i + 1] > start) end = w->hourTimes[i + 1];
    if (t >= start && t < end) return i;
  }
  return -1;
}

static int64_t s_Day(const Weather* w, uint64_t t) { return ((int64_t)t + w->utcOffset) / 86400; }

// One series: its current value and flag and its hourly values and flags.
struct WeatherSeries {
  float current;
  uint8_t currentValid;
  const float* hourly;
  const uint8_t* hourlyValid;
};

static int s_ValueAt(const Weather* w, const WeatherSeries& s, int mode, uint64_t t, float* value) {
  uint64_t now = s_NowSeconds();
  float result = 0;
  if (mode == 0) {
    int hour = t == 0 ? -1 : s_HourOf(w, t);
    if (t == 0 || hour == s_HourOf(w, now)) {
      if (!s.currentValid) return -3;
      result = s.current;
    } else {
      if (hour < 0) return -4;
      if (!s.hourlyValid[hour]) return -3;
      result = s.hourly[hour];
    }
  } else {
    if (w->hourCount == 0) return -3;
    uint64_t day_t = now;
    if (t != 0) {
      if (s_HourOf(w, t) < 0) return -4;
      day_t = t;
    }
    int64_t day = s_Day(w, day_t);
    int n = 0;
    float sum = 0;
    for (int i = 0; i < w->hourCount; i++) {
      if (!s.hourlyValid[i] || w->hourTimes[i] == 0 || s_Day(w, w->hourTimes[i]) != day) continue;
      float v = s.hourly[i];
      if (n == 0) {
        result = v;
      } else if (mode == 1) {
        if (v > result) result = v;
      } else if (mode == 3) {
        if (v < result) result = v;
      }
      sum += v;
      n++;
    }
    if (n == 0) return -3;
    if (mode == 2) result = sum / (float)n;
    if (mode == 4) result = sum;
  }
  if (value) *value = result;
  return s_IsFresh(w, now) ? 0 : 1;
}

int Weather_GetValueAt(int variable, int mode, uint64_t t, float* value) {
  const Weather* w = g_Weather;
  if (!w) return -1;
  if (variable < 0 || variable >= WEATHER_VARIABLES || mode < 0 || mode > 4) return -2;
  WeatherSeries s{w->current[variable], w->currentValid[variable], w->hourly[variable], w->hourlyValid[variable]};
  return s_ValueAt(w, s, mode, t, value);
}

int Weather_GetValue(int variable, float* value) { return Weather_GetValueAt(variable, 0, 0, value); }

int Weather_GetProbabilityAt(int mode, uint64_t t, float* value) {
  const Weather* w = g_Weather;
  if (!w) return -1;
  if (mode < 0 || mode > 4) return -2;
  WeatherSeries s{w->currentProbability, w->currentProbabilityValid, w->hourlyProbability, w->hourlyProbabilityValid};
  return s_ValueAt(w, s, mode == 4 ? 1 : mode, t, value);
}

int Weather_GetProbability(float* value) { return Weather_GetProbabilityAt(0, 0, value); }

uint64_t Weather_GetTime(void) { return g_Weather ? g_Weather->currentTime : 0; }

int64_t Weather_GetInterval(void) { return g_Weather ? g_Weather->interval : WEATHER_DEFAULT_INTERVAL; }

int Weather_IsFresh(void) { return g_Weather && s_IsFresh(g_Weather, s_NowSeconds()) ? 1 : 0; }

int Weather_HasError(void) { return g_Weather ? g_Weather->error : 0; }

// ---- polling ----

const char* Weather_ZoneText(const char* region) {
  if (!region) return "auto";
  size_t n = strlen(region);
  if (n == 0 || n >= 64) return "auto";
  for (size_t i = 0; i < n; i++) {
    char c = region[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
              c == '/' || c == '-';
    if (!ok) return "auto";
  }
  return region;
}

#define WEATHER_KEYS                                                                                    \
  "temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m," \
  "wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability"

int Weather_FormatQuery(char* out, size_t size, double latitude, double longitude, const char* zone) {
  return snprintf(out, size,
                  "/v1/forecast?latitude=%.4f&longitude=%.4f&current=" WEATHER_KEYS "&hourly=" WEATHER_KEYS
                  "&forecast_days=%i&timezone=%s&timeformat=unixtime&wind_speed_unit=ms",
                  latitude, longitude, WEATHER_FORECAST_DAYS, zone);
}

void Weather_Work(StateMachineTask* task, uint64_t now) {
  (void)now;
  Weather* w = g_Weather;
  if (!w || task != w->task) return;
  if (w->pending) {
    StateMachineWorker_SuspendTask(task, WEATHER_PENDING_MS);
    return;
  }
  uint64_t wall = SystemTimeMS(NULL);
  if (wall < WEATHER_CLOCK_MIN_MS || wall > WEATHER_CLOCK_MAX_MS) {
    if (++w->clockFailures >= WEATHER_CLOCK_FAILURES) {
      w->clockFailures = WEATHER_CLOCK_FAILURES;
      w->error = 1;
    }
    StateMachineWorker_SuspendTask(task, WEATHER_RETRY_MS);
    return;
  }
  w->clockFailures = 0;
  json_t* config = NULL;
  if (!s_ReadConfig || s_ReadConfig(&config) != 0 || !config) {
    if (config) json_decref(config);
    OLOG_ERR(TAG, "Weather_Work: Failed to read config");
    StateMachineWorker_SuspendTask(task, WEATHER_RETRY_MS);
    return;
  }
  double latitude = JSON_getDouble(config, "location/lat", 0, NULL);
  double longitude = JSON_getDouble(config, "location/lon", 0, NULL);
  int error = 0;
  const char* region = JSON_getString(config, "timezone/region", "", &error);
  char zone[64];
  snprintf(zone, sizeof zone, "%s", error == 0 ? Weather_ZoneText(region) : "auto");
  json_decref(config);
  if (latitude == 0 || longitude == 0 || !std::isfinite(latitude) || !std::isfinite(longitude)) {
    OLOG_ERR(TAG, "Weather_Work: No valid location (lat/lon) in config");
    w->error = 1;
    StateMachineWorker_SuspendTask(task, WEATHER_RETRY_MS);
    return;
  }
  SimpleHTTPClient_Config request;
  memset(&request, 0, sizeof request);
  char query[700];
  Weather_FormatQuery(query, sizeof query, latitude, longitude, zone);
  if (snprintf(request.url, sizeof request.url, "https://%s%s", s_Host, query) >= (int)sizeof request.url)
    request.url[0] = 0;  // refused by the start below
  request.timeout = WEATHER_TIMEOUT_MS;
  request.done = Weather_Callback;
  SimpleHTTPClient* client = NULL;
  if (SimpleHTTPClient_GETEx(&request, &client) != 0 || !client) {
    OLOG_ERR(TAG, "Weather_Work: SimpleHTTPClient_GET failed");
    w->error = 1;
    StateMachineWorker_SuspendTask(task, WEATHER_RETRY_MS);
    return;
  }
  s_Request = client;
  w->pending = 1;
  StateMachineWorker_SuspendTask(task, (uint64_t)w->interval * 1000 + WEATHER_RETRY_MS);
}

// ---- the response ----

// A time in whole seconds from a JSON number: 0 unless within 1 to WEATHER_MAX_TIME.
static uint64_t s_Time(const json_t* value) {
  if (!json_is_number(value)) return 0;
  double v = json_number_value(value);
  if (!(v >= 1 && v < (double)WEATHER_MAX_TIME + 1)) return 0;
  return (uint64_t)v;
}

static float s_Float(const json_t* value) {
  double v = json_number_value(value);
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return (float)v;
}

static void s_Series(const json_t* current, const json_t* hourly, const char* key, int count, float* currentValue,
                     uint8_t* currentValid, float* values, uint8_t* valid) {
  const json_t* now = json_object_get(current, key);
  if (json_is_number(now)) {
    *currentValue = s_Float(now);
    *currentValid = 1;
  } else {
    *currentValid = 0;
  }
  const json_t* array = json_object_get(hourly, key);
  for (int i = 0; i < WEATHER_HOURS; i++) {
    const json_t* item = i < count && json_is_array(array) ? json_array_get(array, (size_t)i) : NULL;
    valid[i] = json_is_number(item) ? 1 : 0;
    values[i] = valid[i] ? s_Float(item) : 0;
  }
}

int Weather_ParseResponse(Weather* w, const char* body, size_t length) {
  if (!w) return -1;
  json_t* root = body ? json_loadb(body, length, JSON_REJECT_DUPLICATES, NULL) : NULL;
  if (!root) {
    OLOG_ERR(TAG, "Weather_Parse: Response is not JSON");
    return -1;
  }
  const json_t* current = json_object_get(root, "current");
  const json_t* hourly = json_object_get(root, "hourly");
  if (!json_is_object(current) || !json_is_object(hourly)) {
    OLOG_ERR(TAG, "Weather_Parse: Response is missing 'current'/'hourly'");
    json_decref(root);
    return -2;
  }
  uint64_t currentTime = s_Time(json_object_get(current, "time"));
  if (currentTime == 0) {
    OLOG_ERR(TAG, "Weather_Parse: Response is missing 'current/time'");
    json_decref(root);
    return -3;
  }
  int64_t interval = WEATHER_DEFAULT_INTERVAL;
  const json_t* intervalValue = json_object_get(current, "interval");
  if (json_is_number(intervalValue)) {
    double v = json_number_value(intervalValue);
    if (v < WEATHER_MIN_INTERVAL) v = WEATHER_MIN_INTERVAL;
    if (v > WEATHER_MAX_INTERVAL) v = WEATHER_MAX_INTERVAL;
    interval = (int64_t)v;
  }
  const json_t* times = json_object_get(hourly, "time");
  if (!json_is_array(times) || json_array_size(times) == 0) {
    OLOG_ERR(TAG, "Weather_Parse: Response is missing 'hourly/time'");
    json_decref(root);
    return -4;
  }
  size_t n = json_array_size(times);
  w->hourCount = n > WEATHER_HOURS ? WEATHER_HOURS : (int)n;
  for (int i = 0; i < WEATHER_HOURS; i++) w->hourTimes[i] = i < w->hourCount ? s_Time(json_array_get(times, i)) : 0;
  w->utcOffset = 0;
  const json_t* offset = json_object_get(root, "utc_offset_seconds");
  if (json_is_number(offset)) {
    double v = json_number_value(offset);
    if (v >= -WEATHER_MAX_OFFSET && v <= WEATHER_MAX_OFFSET) w->utcOffset = (int64_t)v;
  }
  for (int k = 0; k < WEATHER_VARIABLES; k++)
    s_Series(current, hourly, Weather_TypeVariable_Keys[k], w->hourCount, &w->current[k], &w->currentValid[k],
             w->hourly[k], w->hourlyValid[k]);
  s_Series(current, hourly, WEATHER_PROBABILITY_KEY, w->hourCount, &w->currentProbability, &w->currentProbabilityValid,
           w->hourlyProbability, w->hourlyProbabilityValid);
  w->currentTime = currentTime;
  w->interval = interval;
  w->error = 0;
  json_decref(root);
  return 0;
}

void Weather_Callback(void* user, int status, SimpleHTTPClient* client) {
  (void)user;
  if (status == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  if (client == s_Request) s_Request = NULL;
  Weather* w = g_Weather;
  if (!w) return;
  w->pending = 0;
  if (status != SIMPLEHTTPCLIENT_EVENT_DONE) {
    OLOG_ERR(TAG, "Weather_Callback: Fetch failed: %s",
             client ? SimpleHTTPClient_GetErrorString(client) : "no request");
    w->error = 1;
    StateMachineWorker_SuspendTask(w->task, WEATHER_RETRY_MS);
    return;
  }
  const char* body = client ? (const char*)Buffer_GetReadPtr(&client->response) : NULL;
  size_t length = client ? client->response.unread : 0;
  if (Weather_ParseResponse(w, body, length) != 0) {
    w->error = 1;
    StateMachineWorker_SuspendTask(w->task, WEATHER_RETRY_MS);
    return;
  }
  uint64_t now = s_NowSeconds();
  uint64_t next = w->currentTime + (uint64_t)w->interval + 15;
  if (now + 2 * (uint64_t)w->interval < next) next = now + 2 * (uint64_t)w->interval;
  if (next > now + 60)
    StateMachineWorker_SuspendTask(w->task, (next - now) * 1000);
  else
    StateMachineWorker_SuspendTask(w->task, WEATHER_RETRY_MS);
}
