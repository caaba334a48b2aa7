// VantorBokning: polls a booking server over plain HTTP for the next booking of
// one schedule ("UUID") and maps its heat code to a setpoint. At most one
// request is in flight; its completion reaches the block through a small
// request record that the block's dispose detaches, so a late reply after the
// block is gone only frees the record.
#include <jansson.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "DateTimeMS.h"
#include "JSON/JSON.h"
#include "Logics/Blocks/LogicClamp.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/Blocks/Scheduling/VantorBokning.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

#define VANTOR_UNKNOWN 4294967295u
#define VANTOR_TIMEOUT_MS 20000
#define VANTOR_BUSY_S 10
#define VANTOR_NO_BOOKING "Ingen bokning"

struct LogicsVantorBokning;

// The user data of one request: the block, or NULL once the block was disposed.
struct VantorBokningRequest {
  LogicsVantorBokning* block;
};

struct LogicsVantorBokning {
  void* setpHigh;
  void* setpLow;
  void* setpClean;
  void* setpoint[5];
  void* setpMax;
  uint8_t hasBooking;
  uint8_t active;
  double timeToStart;
  double timeToEnd;
  wString nextTitle;
  double nextSetpoint;
  wString infoText;
  char* address;
  uint32_t port;
  char* url;
  uint32_t updateInterval;
  char* uuidText;
  uint32_t start;  // wall-clock seconds; VANTOR_UNKNOWN: unknown
  uint32_t end;
  int32_t heat;
  char* title;  // remembered title, never NULL
  VantorBokningRequest* request;  // in flight, or NULL
  uint32_t nextPoll;              // monotonic seconds
};

namespace {

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "SetpHigh", offsetof(LogicsVantorBokning, setpHigh)},
    {LOGIC_PORT_DEC, "SetpLow", offsetof(LogicsVantorBokning, setpLow)},
    {LOGIC_PORT_DEC, "SetpClean", offsetof(LogicsVantorBokning, setpClean)},
    {LOGIC_PORT_DEC, "Setpoint1", offsetof(LogicsVantorBokning, setpoint) + 0 * sizeof(void*)},
    {LOGIC_PORT_DEC, "Setpoint2", offsetof(LogicsVantorBokning, setpoint) + 1 * sizeof(void*)},
    {LOGIC_PORT_DEC, "Setpoint3", offsetof(LogicsVantorBokning, setpoint) + 2 * sizeof(void*)},
    {LOGIC_PORT_DEC, "Setpoint4", offsetof(LogicsVantorBokning, setpoint) + 3 * sizeof(void*)},
    {LOGIC_PORT_DEC, "Setpoint5", offsetof(LogicsVantorBokning, setpoint) + 4 * sizeof(void*)},
    {LOGIC_PORT_DEC, "SetpMax", offsetof(LogicsVantorBokning, setpMax)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "HasBooking", offsetof(LogicsVantorBokning, hasBooking)},
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsVantorBokning, active)},
    {LOGIC_PORT_DEC, "TimeToStart", offsetof(LogicsVantorBokning, timeToStart)},
    {LOGIC_PORT_DEC, "TimeToEnd", offsetof(LogicsVantorBokning, timeToEnd)},
    {LOGIC_PORT_STRING, "NextTitle", offsetof(LogicsVantorBokning, nextTitle)},
    {LOGIC_PORT_DEC, "NextSetpoint", offsetof(LogicsVantorBokning, nextSetpoint)},
    {LOGIC_PORT_STRING, "InfoText", offsetof(LogicsVantorBokning, infoText)},
};

void s_SetText(wString* out, const char* text) {
  if (strcmp(LogicPort_Text(out), text) != 0) wString_Set(out, text);
}

void s_Remember(LogicsVantorBokning* v, const char* title) {
  if (strcmp(v->title, title) == 0) return;
  char* copy = strdup_(title);
  if (!copy) return;
  WAllocator_Free(v->title);
  v->title = copy;
}

// An input of the table, or "SetpHigh" when it is unconnected.
double s_Or(const LogicsVantorBokning* v, const void* slot) { return LogicPort_Dec(slot ? slot : v->setpHigh); }

double s_Setpoint(const LogicsVantorBokning* v) {
  const int32_t heat = v->heat;
  if (heat > 0) {
    const float code = (float)heat;
    if (v->setpMax && code > (float)LogicPort_Dec(v->setpMax)) return (float)LogicPort_Dec(v->setpMax);
    return code;
  }
  if (heat == -1) return s_Or(v, v->setpLow);
  if (heat == -3) return s_Or(v, v->setpClean);
  if (heat <= -4 && heat >= -8) return s_Or(v, v->setpoint[-4 - heat]);
  return LogicPort_Dec(v->setpHigh);
}

void s_Duration(wString* out, const char* prefix, uint32_t seconds) {
  wString text;
  if (wString_Initialize(&text, 32) != 0) return;
  wString_Put(&text, prefix);
  time_PrintFromSeconds(&text, seconds);
  s_SetText(out, LogicPort_Text(&text));
  wString_Dispose(&text);
}

// A member that is an integer within 0 .. 4294967295: 1 and *out.
int s_UInt32(const json_t* reply, const char* key, uint32_t* out) {
  const json_t* value = json_object_get(reply, key);
  if (!json_is_integer(value)) return 0;
  const json_int_t v = json_integer_value(value);
  if (v < 0 || v > (json_int_t)UINT32_MAX) return 0;
  *out = (uint32_t)v;
  return 1;
}

void s_Completed(void* user, int event, SimpleHTTPClient* client) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  VantorBokningRequest* request = static_cast<VantorBokningRequest*>(user);
  if (!request) return;
  LogicsVantorBokning* v = request->block;
  WAllocator_Free(request);
  if (!v) return;  // the block was disposed meanwhile
  v->request = NULL;
  if (event != SIMPLEHTTPCLIENT_EVENT_DONE || !client) return;
  const Buffer* response = &client->response;
  const char* body = response->read ? (const char*)response->read : "";
  Logics_VantorBokning_Reply(v, body, response->read ? response->unread : 0);
}

void s_Poll(LogicsVantorBokning* v, uint32_t now) {
  if (v->request) {
    v->nextPoll = now + VANTOR_BUSY_S;
    return;
  }
  v->nextPoll = now + v->updateInterval;
  if (!v->uuidText[0]) {
    OLOG_WRN("Logics", "Warning! No Schedule-UUID set for Logics_VantorBokning!");
    return;
  }
  json_t* json = json_object();
  if (json) {
    json_object_set_new(json, "method", json_string("getNext"));
    json_object_set_new(json, "uuid", json_string(v->uuidText));
  }
  char* body = json ? json_dumps(json, JSON_COMPACT | JSON_PRESERVE_ORDER) : NULL;
  json_decref(json);
  VantorBokningRequest* request = body ? LogicPort_New<VantorBokningRequest>() : NULL;
  if (!request) {
    OLOG_WRN("Logics",
             "Warning! Out of memory. Could not allocate data for POST-string for Logics_VantorBokning_Work!");
    JSON_FreeText(body);
    v->nextPoll = now + VANTOR_BUSY_S;
    return;
  }
  SimpleHTTPClient_Config* config = LogicPort_New<SimpleHTTPClient_Config>();
  int result = -1;
  if (config) {
    const bool slash = v->url[0] == '/';
    snprintf(config->url, sizeof config->url, "http://%s:%u%s%s", v->address, (unsigned)v->port, slash ? "" : "/",
             v->url);
    config->timeout = VANTOR_TIMEOUT_MS;
    config->done = s_Completed;
    config->user = request;
    request->block = v;
    result = SimpleHTTPClient_POST(config, body, (uint32_t)strlen(body));
    WAllocator_Free(config);
  }
  JSON_FreeText(body);
  if (result != 0) {
    WAllocator_Free(request);
    v->nextPoll = now + VANTOR_BUSY_S;
    return;
  }
  v->request = request;
}

char* s_Constant(LogicBlock* block, const char* name) {
  const char* text = "";
  LogicBlock_GetConstant_STRING(block, name, &text);
  return strdup_(text);
}

}  // namespace

void Logics_VantorBokning_Reply(LogicsVantorBokning* v, const char* body, size_t length) {
  json_error_t error;
  json_t* reply = json_loadb(body, length, 0, &error);
  if (!reply) {
    OLOG_ERR("Logics", "JSON error: %s", error.text);
    return;
  }
  const json_t* success = json_object_get(reply, "success");
  if (json_is_integer(success)) {
    const json_int_t code = json_integer_value(success);
    if (code == 0) {
      const json_t* title = json_object_get(reply, "title");
      if (json_is_string(title)) s_Remember(v, json_string_value(title));
      uint32_t start = 0, end = 0;
      if (s_UInt32(reply, "start", &start) && s_UInt32(reply, "end", &end)) {
        v->start = start;
        v->end = end;
        if (!v->title[0]) s_Remember(v, "Extern bokning");
      }
      const json_t* heat = json_object_get(reply, "heat");
      const json_int_t h = json_is_integer(heat) ? json_integer_value(heat) : 0;
      v->heat = h < INT32_MIN ? INT32_MIN : h > INT32_MAX ? INT32_MAX : (int32_t)h;
    } else if (code == 1) {
      v->start = v->end = VANTOR_UNKNOWN;
      s_Remember(v, VANTOR_NO_BOOKING);
    } else {
      OLOG_ERR("Logics", "Logics_VantorBokning: Failed to fetch data. Server responded with error: %i",
               (int)(code < INT32_MIN ? INT32_MIN : code > INT32_MAX ? INT32_MAX : code));
    }
  }
  json_decref(reply);
}

int Logics_VantorBokning_InFlight(const LogicsVantorBokning* block) { return block && block->request ? 1 : 0; }

static int Logics_VantorBokning_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_VantorBokning_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_VantorBokning_Work(void* instance, double, int32_t) {
  LogicsVantorBokning* v = static_cast<LogicsVantorBokning*>(instance);
  const uint32_t t = SystemTime();
  if (v->start == VANTOR_UNKNOWN || v->end == VANTOR_UNKNOWN || (v->start < t && v->end < t)) {
    const bool ended = v->start != VANTOR_UNKNOWN && v->end != VANTOR_UNKNOWN;
    v->hasBooking = 0;
    v->active = 0;
    v->timeToStart = VANTOR_UNKNOWN;
    v->timeToEnd = VANTOR_UNKNOWN;
    if (ended) {
      if (v->setpHigh) v->nextSetpoint = LogicPort_Dec(v->setpHigh);
      s_SetText(&v->infoText, "");
    }
    if (strcmp(LogicPort_Text(&v->nextTitle), VANTOR_NO_BOOKING) != 0) s_Remember(v, VANTOR_NO_BOOKING);
  } else if (v->start < t) {
    v->hasBooking = 1;
    v->active = 1;
    v->timeToStart = 0;
    v->timeToEnd = v->end - t;
    s_SetText(&v->nextTitle, v->title);
    s_Duration(&v->infoText, "Avslutas om ", v->end - t);
  } else {
    v->hasBooking = 1;
    v->active = 0;
    v->timeToStart = v->start - t;
    v->timeToEnd = v->end >= t ? v->end - t : 0;
    s_SetText(&v->nextTitle, v->title);
    s_Duration(&v->infoText, "Bokad om: ", v->start - t);
    if (v->setpHigh) v->nextSetpoint = s_Setpoint(v);
  }
  const uint32_t now = SystemMonotonic();
  if (now >= v->nextPoll) s_Poll(v, now);
}

static void Logics_VantorBokning_Dispose(void* instance) {
  LogicsVantorBokning* v = static_cast<LogicsVantorBokning*>(instance);
  if (v->request) v->request->block = NULL;  // the completion frees the record
  wString_Dispose(&v->nextTitle);
  wString_Dispose(&v->infoText);
  WAllocator_Free(v->address);
  WAllocator_Free(v->url);
  WAllocator_Free(v->uuidText);
  WAllocator_Free(v->title);
  WAllocator_Free(v);
}

int Logics_VantorBokning_Initialize(LogicBlock* block, void** instance) {
  LogicsVantorBokning* v = LogicPort_New<LogicsVantorBokning>();
  if (!v) return -1;
  double port = 80, interval = 300;
  LogicBlock_GetConstant_WLDEC(block, "Port", &port);
  LogicBlock_GetConstant_WLDEC(block, "UpdateInterval", &interval);
  v->port = (uint32_t)LogicClamp_Int64(port, 0, 65535);
  v->updateInterval = LogicClamp_UInt32(interval);
  v->address = s_Constant(block, "Address");
  v->url = s_Constant(block, "URL");
  v->uuidText = s_Constant(block, "UUID");
  v->title = strdup_("");
  v->start = v->end = VANTOR_UNKNOWN;
  const int texts = wString_Initialize(&v->nextTitle, 16) == 0 ? 1 : 0;
  const int info = texts && wString_Initialize(&v->infoText, 16) == 0 ? 1 : 0;
  if (!v->address || !v->url || !v->uuidText || !v->title || !info) {
    if (texts) wString_Dispose(&v->nextTitle);
    WAllocator_Free(v->address);
    WAllocator_Free(v->url);
    WAllocator_Free(v->uuidText);
    WAllocator_Free(v->title);
    WAllocator_Free(v);
    return -1;
  }
  v->nextPoll = SystemMonotonic() + 2;
  block->interval = 1;
  block->GetInputPtr = Logics_VantorBokning_GetInputPtr;
  block->GetOutputPtr = Logics_VantorBokning_GetOutputPtr;
  block->Work = Logics_VantorBokning_Work;
  block->Dispose = Logics_VantorBokning_Dispose;
  *instance = v;
  return 0;
}
