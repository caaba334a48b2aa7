#include "VirtualDevice/VirtualPoint.h"

#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"

static const char* const TAG = "VirtualPoint";

// Event gaps: watched while a client sends heartbeats, else slow.
static const uint64_t s_EventMinWatched = 1000, s_EventMaxWatched = 4000;
static const uint64_t s_EventMinIdle = 600000, s_EventMaxIdle = 240000;

static const char* s_DeviceIdText(const VirtualDevice* device) { return device ? device->id.text : ""; }

static bool s_IsPulse(const VirtualPoint* point) { return point->pulse.type != ComValue_Type_NONE; }

static void s_Raise(VirtualPoint* point, int level) {
  if (point->saveLevel < level) point->saveLevel = level;
}

static void s_ParseOrClear(const char* text, ComValue* out) {
  ComValue_Clear(out);
  if (text && ComValue_Parse(text, out) < 1) ComValue_Clear(out);
}

static const char* s_Text(const json_t* description, const char* key) {
  return json_string_value(json_object_get(description, key));
}

static void s_OpenSeries(VirtualPoint* point, const json_t* description, uint64_t interval) {
  const char* name = s_Text(description, "name");
  char text[256];
  snprintf(text, sizeof text, "cdb-%s-%s", s_DeviceIdText(point->device), name ? name : "");
  uuid_GenerateHash(&point->logId, text);
  TimeSeries* series = nullptr;
  int rc = TimeSeriesRegistry_Acquire(point->logId.text, TIMESERIES_MODE_WRITER, &series);
  if (rc == 1) {
    point->seriesHeld = 1;
    int created = TimeSeries_Create(series, 0, interval, point->value.type);
    if (created != 0) {
      OLOG_ERR(TAG, "VirtualPoint: TimeSeries_Create failed: %i", created);
      TimeSeriesRegistry_Release(point->logId.text, TIMESERIES_MODE_WRITER);
      point->seriesHeld = 0;
      return;
    }
    if (point->unit[0]) TimeSeries_SetUnit(series, point->unit);
  } else if (rc != 0) {
    OLOG_ERR(TAG, "VirtualPoint: TimeSeriesRegistry_Acquire failed: %i", rc);
    return;
  }
  point->seriesHeld = 1;
  point->series = series;
  char title[256];
  if (point->description[0]) {
    snprintf(title, sizeof title, "%s", point->description);
  } else {
    snprintf(title, sizeof title, "VirtualPoint log %s.%s", s_DeviceIdText(point->device), name ? name : "");
  }
  TimeSeriesMeta_Set(point->logId.text, name, title);
}

int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description, const char* valueText,
                            const json_t* settings) {
  memset(point, 0, sizeof *point);
  point->device = device;
  point->settings = json_is_object(settings) ? json_deep_copy(settings) : nullptr;
  if (!point->settings) point->settings = json_object();

  s_ParseOrClear(valueText ? valueText : s_Text(description, "value"), &point->value);

  json_int_t direction = json_integer_value(json_object_get(description, "direction"));
  point->direction = direction == 1 ? 1 : 0;
  const char* name = s_Text(description, "name");
  const char* unit = s_Text(description, "unit");
  const char* text = s_Text(description, "description");
  point->name = strdup_(name ? name : "No name!");
  point->unit = strdup_(unit ? unit : "");
  point->description = strdup_(text ? text : "");
  point->mcp = json_is_true(json_object_get(description, "mcp")) ? 1 : 0;

  json_int_t type = json_integer_value(json_object_get(description, "type"));
  if (type < 0 || type >= ComValue_Type_COUNT) type = 0;
  if (point->value.type != (uint8_t)type) {
    ComValue_Clear(&point->value);
    point->value.type = (uint8_t)type;
  }
  point->requested = point->value;
  point->unsynced = 1;

  s_ParseOrClear(s_Text(description, "default"), &point->defaultValue);
  s_ParseOrClear(s_Text(description, "pulse"), &point->pulse);
  point->lastPulseInput = point->pulse;

  const json_t* interval = json_object_get(description, "logInterval");
  if (json_is_integer(interval) && json_integer_value(interval) > 0 && point->name && point->unit &&
      point->description) {
    s_OpenSeries(point, description, (uint64_t)json_integer_value(interval));
  }
  json_decref(description);
  return 0;
}

int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* valueText, const json_t* settings,
                               VirtualPoint** out) {
  *out = nullptr;
  VirtualPoint* point = (VirtualPoint*)WAllocator_Alloc(sizeof(VirtualPoint));
  if (!point) {
    json_decref(description);
    return -1;
  }
  int rc = VirtualPoint_Initialize(point, device, description, valueText, settings);
  if (rc != 0 || !point->name || !point->unit || !point->description || !point->settings) {
    OLOG_ERR(TAG, "VirtualPoint_InitializePtr failed with error code: %d", rc != 0 ? rc : -1);
    VirtualPoint_Dispose(point);
    WAllocator_Free(point);
    return -2;
  }
  *out = point;
  return 0;
}

void VirtualPoint_Dispose(VirtualPoint* point) {
  if (!point) return;
  if (point->seriesHeld) TimeSeriesRegistry_Release(point->logId.text, TIMESERIES_MODE_WRITER);
  point->seriesHeld = 0;
  point->series = nullptr;
  json_decref(point->settings);
  point->settings = nullptr;
  WAllocator_Free(point->name);
  WAllocator_Free(point->unit);
  WAllocator_Free(point->description);
  point->name = point->unit = point->description = nullptr;
  for (char*& connection : point->connections) {
    WAllocator_Free(connection);
    connection = nullptr;
  }
  point->connected = 0;
}

void VirtualPoint_DisposePtr(VirtualPoint** point) {
  if (!point || !*point) return;
  VirtualPoint_Dispose(*point);
  WAllocator_Free(*point);
  *point = nullptr;
}

int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value) {
  if (!value) return -1;
  if (ComValue_Compare(value, &point->value) == 0) return 1;
  point->value = *value;
  s_Raise(point, 1);
  point->pushPending = 1;
  point->eventPending = 1;
  return 0;
}

int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out) {
  int rc = 1;
  if (point->unsynced || ComValue_Compare(&point->requested, &point->value) != 0) {
    point->value = point->requested;
    point->pushPending = 1;
    point->eventPending = 1;
    point->unsynced = 0;
    rc = 0;
  }
  if (out) *out = point->value;
  return rc;
}

int VirtualPoint_PeekValue(const VirtualPoint* point, ComValue* out) {
  if (!point || !out) return -1;
  *out = point->value;
  return 0;
}

static void s_FirePulse(VirtualPoint* point) {
  point->pulseEnd = SystemTimeMS(nullptr) + VIRTUALPOINT_PULSE_MS;
  point->requested = point->pulse;
}

int VirtualPoint_ReceivedValue(VirtualPoint* point, const ComValue* value) {
  if (point->direction == 0 && point->connected) return 2;
  if (s_IsPulse(point)) {
    if (!value) {
      s_FirePulse(point);
      return 0;
    }
    bool edge = ComValue_Compare(value, &point->pulse) == 0 && ComValue_Compare(&point->lastPulseInput, &point->pulse) != 0;
    point->lastPulseInput = *value;
    if (!edge) return 1;
    s_FirePulse(point);
    return 0;
  }
  if (!value) {
    OLOG_ERR(TAG, "VirtualPoint_ReceivedValue: Non-pulse virtual point cannot receive NULL value");
    return -1;
  }
  if (ComValue_Compare(value, &point->requested) == 0) return 1;
  if (value->type == point->value.type) {
    point->requested = *value;
  } else if (ComValue_IsNumber(value) && ComValue_IsNumber(&point->value)) {
    ComValue converted = point->requested;
    converted.type = point->value.type;
    if (ComValue_SetSmart(&converted, value) != 0) return -1;
    point->requested = converted;
  } else {
    return -1;
  }
  s_Raise(point, 2);
  return 0;
}

int VirtualPoint_WriteValue(VirtualPoint* point, const ComValue* value) {
  int rc = VirtualPoint_ReceivedValue(point, value);
  if (rc == 0) s_Raise(point, 3);
  return rc;
}

int VirtualPoint_IsConnected(const VirtualPoint* point, const char* address) {
  for (const char* connection : point->connections) {
    if (connection && (!address || strcmp(connection, address) == 0)) return 1;
  }
  return 0;
}

int VirtualPoint_Connect(VirtualPoint* point, const char* address) {
  if (!address) return -1;
  if (VirtualPoint_IsConnected(point, address)) return 1;
  for (char*& connection : point->connections) {
    if (connection) continue;
    connection = strdup_(address);
    if (!connection) return -1;
    point->connected = 1;
    s_Raise(point, 4);
    return 0;
  }
  return -1;
}

int VirtualPoint_Disconnect(VirtualPoint* point, const char* address) {
  if (!address) return 1;
  for (char*& connection : point->connections) {
    if (!connection || strcmp(connection, address) != 0) continue;
    WAllocator_Free(connection);
    connection = nullptr;
    point->connected = (uint8_t)VirtualPoint_IsConnected(point, nullptr);
    s_Raise(point, 4);
    return 0;
  }
  return 1;
}

json_t* VirtualPoint_GetSettings(VirtualPoint* point) { return point ? point->settings : nullptr; }

int VirtualPoint_SetSettings(VirtualPoint* point, const json_t* settings) {
  if (!point) return -1;
  if (settings && !json_is_object(settings)) return -2;
  json_t* copy = settings ? json_deep_copy(settings) : json_object();
  if (!copy) return -3;
  json_decref(point->settings);
  point->settings = copy;
  s_Raise(point, 5);
  return 0;
}

int VirtualPoint_SetSettingsProtected(VirtualPoint* point, json_t* settings, int isAdmin) {
  if (!point) return -1;
  if (settings && !json_is_object(settings)) return -2;
  json_t* empty = nullptr;
  if (!settings) {
    settings = empty = json_object();
    if (!settings) return -3;
  }
  int rc = 0;
  if (isAdmin) {
    json_t* rights = json_object_get(settings, "rights");
    if (rights) {
      char* canonical = nullptr;
      if (!json_is_string(rights) || OwnerTrust_Rights_Canonicalize(json_string_value(rights), &canonical) != 0) {
        json_decref(empty);
        return -4;
      }
      if (canonical[0]) {
        rc = json_object_set_new(settings, "rights", json_string(canonical)) == 0 ? 0 : -3;
      } else {
        json_object_del(settings, "rights");
      }
      WAllocator_Free(canonical);
    }
  } else {
    json_object_del(settings, "rights");
    const char* present = VirtualPoint_GetRightsString(point);
    if (present) rc = json_object_set_new(settings, "rights", json_string(present)) == 0 ? 0 : -3;
  }
  if (rc == 0) rc = VirtualPoint_SetSettings(point, settings);
  json_decref(empty);
  return rc;
}

const char* VirtualPoint_GetRightsString(const VirtualPoint* point) {
  if (!point) return nullptr;
  const char* rights = json_string_value(json_object_get(point->settings, "rights"));
  return rights && rights[0] ? rights : nullptr;
}

int VirtualPoint_SetRightsString(VirtualPoint* point, const char* rights) {
  if (!point) return -1;
  if (!point->settings) {
    point->settings = json_object();
    if (!point->settings) return -3;
  }
  if (!rights || !rights[0]) {
    json_object_del(point->settings, "rights");
  } else if (json_object_set_new(point->settings, "rights", json_string(rights)) != 0) {
    return -2;
  }
  s_Raise(point, 5);
  return point->device ? VirtualDevice_SaveFile(point->device, 5) : 0;
}

json_t* VirtualPoint_ConnectionsArray(const VirtualPoint* point) {
  json_t* array = json_array();
  for (const char* connection : point->connections) {
    if (connection && array) json_array_append_new(array, json_string(connection));
  }
  return array;
}

json_t* VirtualPoint_GetData(const VirtualPoint* point) {
  json_t* data = json_object();
  if (!data) return nullptr;
  json_object_set_new(data, "name", json_string(point->name ? point->name : ""));
  json_object_set_new(data, "direction", json_integer(point->direction));
  json_object_set_new(data, "type", json_integer(point->value.type));
  json_object_set_new(data, "isPulse", json_boolean(s_IsPulse(point)));
  json_object_set_new(data, "value", json_string(ComValue_ToString(&point->value)));
  json_object_set_new(data, "unit", json_string(point->unit ? point->unit : ""));
  json_object_set_new(data, "description", json_string(point->description ? point->description : ""));
  json_object_set_new(data, "mcp", json_boolean(point->mcp));
  json_object_set_new(data, "settings", point->settings ? json_deep_copy(point->settings) : json_object());
  json_object_set_new(data, "connections", VirtualPoint_ConnectionsArray(point));
  json_object_set_new(data, "logUUID", point->seriesHeld && point->series ? json_string(point->logId.text) : json_null());
  return data;
}

static void s_Pull(VirtualPoint* point) {
  for (const char* connection : point->connections) {
    if (!connection) continue;
    ComValue value;
    ComValue_Clear(&value);
    int rc = VirtualDevice_ReceivePoint(point->device, connection, &value);
    if (rc == 0) {
      if (ComValue_Compare(&value, &point->requested) != 0) {
        point->requested = value;
        s_Raise(point, 2);
      }
    } else if (rc != 1 && rc != -100) {
      OLOG_ERR(TAG, "VirtualDevice_ReceivePoint(%s.%s) failed with error code: %d", s_DeviceIdText(point->device),
               point->name, rc);
    }
  }
}

int VirtualPoint_Work(VirtualPoint* point, uint64_t now) {
  // 1. A running pulse ends on the wall clock.
  if (s_IsPulse(point) && point->pulseEnd && SystemTimeMS(nullptr) >= point->pulseEnd) {
    point->pulseEnd = 0;
    point->requested = point->defaultValue;
    point->pushPending = 1;
  }
  // 2. and 3. Pull from the sources.
  if (point->lastPull == 0) point->lastPull = now;
  if (point->direction == 0 && now >= point->lastPull + VIRTUALPOINT_PULL_MS) {
    s_Pull(point);
    point->lastPull = now;
  }
  // 4. Push to the connections: a change at most every 50 ms, an ordinary point's value every 2000 ms.
  if ((point->pushPending && now >= point->lastPush + VIRTUALPOINT_PUSH_CHANGED_MS) ||
      (!s_IsPulse(point) && now >= point->lastPush + VIRTUALPOINT_PUSH_REPEAT_MS)) {
    for (const char* connection : point->connections) {
      if (connection) VirtualDevice_TransmitPoint(point->device, point, connection, &point->value);
    }
    point->lastPush = now;
    point->pushPending = 0;
  }
  // 5. Value event for watching clients.
  bool watched = g_VirtualManager && g_VirtualManager->heartbeatTime != 0;
  uint64_t minGap = watched ? s_EventMinWatched : s_EventMinIdle;
  uint64_t maxGap = watched ? s_EventMaxWatched : s_EventMaxIdle;
  if (now >= point->lastEvent + minGap && (point->eventPending || now >= point->lastEvent + maxGap)) {
    if (VirtualDevice_PointUpdate(point->device, point, nullptr, &point->value) == 0) {
      point->eventPending = 0;
      point->lastEvent = now;
    }
  }
  // 6. History at each slot boundary of the series.
  if (point->series) {
    if (point->nextSample == 0) point->nextSample = TimeSeries_GetNextMonTime(point->series, now);
    if (now >= point->nextSample) {
      int rc = TimeSeries_SetValue(point->series, nullptr, &point->value, 1);
      if (rc < 0) OLOG_ERR(TAG, "VirtualPoint: TimeSeries_SetValue failed: %i", rc);
      point->nextSample = TimeSeries_GetNextMonTime(point->series, now);
    }
  }
  return 0;
}
