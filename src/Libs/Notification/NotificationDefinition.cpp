// Notification definitions: loading, saving, views, points, the schedule and the send.
#include "Notification/NotificationDefinition.h"

#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "CalendarInterval/CalendarInterval.h"
#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "Report/ReportDefinition.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/Client/Auth_Client.h"

static const char* const TAG = "NotificationDefinition";

static int s_AuthSend(const uint8_t recipient[16], const char* title, const char* html) {
  return Auth_Client_SendNotificationEx(g_AuthClient, recipient, title, html, NULL, 0);
}
static int s_IsOwner(const uuid* id) { return OwnerTrust_FindOwner(id) >= 0 ? 1 : 0; }

NotificationSendFn g_NotificationSend = s_AuthSend;
NotificationOwnerFn g_NotificationIsOwner = s_IsOwner;

static char* s_Text(const json_t* json, const char* key, const char* def) {
  const char* text = json_string_value(json_object_get(json, key));
  return strdup_(text ? text : def);
}

static int s_LoadRecipients(NotificationDefinition* d, const json_t* array) {
  size_t n = json_array_size(array);
  if (n == 0) return 0;
  d->recipients = (uuid*)WAllocator_Calloc(sizeof(uuid) * n);
  if (!d->recipients) return NOTIFICATIONDEFINITION_ERR_NOMEM;
  for (size_t i = 0; i < n; i++) {
    const char* text = json_string_value(json_array_get(array, i));
    if (!text || !text[0]) continue;
    if (!uuid_Validate(text) || uuid_Parse(&d->recipients[d->recipientCount], text) != 0) {
      OLOG_WRN(TAG, "NotificationDefinition '%s': skipping invalid recipient '%s'", d->name, text);
      continue;
    }
    d->recipientCount++;
  }
  return 0;
}

static int s_Load(NotificationDefinition* d, json_t* json) {
  int idRc = EngineDefs_ParseId(json, TAG, "NotificationDefinition", &d->id);
  if (idRc != 0) return idRc == -1 ? NOTIFICATIONDEFINITION_ERR_NO_ID : NOTIFICATIONDEFINITION_ERR_BAD_ID;
  d->name = s_Text(json, "name", "(unnamed)");
  if (!d->name) return NOTIFICATIONDEFINITION_ERR_NOMEM;
  d->enabled = EngineDefs_Enabled(json);
  const char* report = json_string_value(json_object_get(json, "report"));
  if (report) {
    d->report = strdup_(report);
    if (!d->report) return NOTIFICATIONDEFINITION_ERR_NOMEM;
  }
  int intervalRc = EngineDefs_ParseInterval(json, CALENDAR_INTERVAL_MONTHLY, &d->intervalKind, &d->intervalMs);
  if (intervalRc == -1) {
    OLOG_ERR(TAG, "NotificationDefinition '%s': Failed to parse interval", d->name);
    return NOTIFICATIONDEFINITION_ERR_INTERVAL;
  }
  if (intervalRc != 0) return NOTIFICATIONDEFINITION_ERR_ZERO_INTERVAL;
  const json_t* offset = json_object_get(json, "scheduleOffsetMs");
  if (json_is_integer(offset) && json_integer_value(offset) > 0) d->scheduleOffset = (uint64_t)json_integer_value(offset);
  d->title = s_Text(json, "title", "Notification");
  d->message = s_Text(json, "message", "");
  if (!d->title || !d->message) return NOTIFICATIONDEFINITION_ERR_NOMEM;
  int rc = s_LoadRecipients(d, json_object_get(json, "recipients"));
  if (rc != 0) return rc;
  if (d->recipientCount == 0) OLOG_WRN(TAG, "NotificationDefinition '%s': no valid recipients", d->name);
  d->json = json;
  json_object_set_new(json, "id", json_string(d->id.text));
  return 0;
}

int NotificationDefinition_Initialize(NotificationDefinition* d, json_t* json) {
  if (!d || !json) return NOTIFICATIONDEFINITION_ERR_ARG;
  memset(d, 0, sizeof(*d));
  int rc = s_Load(d, json);
  if (rc != 0) {
    d->json = NULL;
    NotificationDefinition_Dispose(d);
  }
  return rc;
}

int NotificationDefinition_InitializePtr(json_t* json, NotificationDefinition** out) {
  if (!out) return NOTIFICATIONDEFINITION_ERR_ARG;
  *out = NULL;
  NotificationDefinition* d = (NotificationDefinition*)WAllocator_Calloc(sizeof(NotificationDefinition));
  if (!d) return NOTIFICATIONDEFINITION_ERR_NOMEM;
  int rc = NotificationDefinition_Initialize(d, json);
  if (rc != 0) {
    WAllocator_Free(d);
    return rc;
  }
  *out = d;
  return 0;
}

void NotificationDefinition_Dispose(NotificationDefinition* d) {
  if (!d) return;
  WAllocator_Free(d->name);
  WAllocator_Free(d->report);
  WAllocator_Free(d->title);
  WAllocator_Free(d->message);
  WAllocator_Free(d->recipients);
  json_decref(d->json);
  memset(d, 0, sizeof(*d));
}

void NotificationDefinition_DisposePtr(NotificationDefinition** d) {
  if (!d || !*d) return;
  NotificationDefinition_Dispose(*d);
  WAllocator_Free(*d);
  *d = NULL;
}

int NotificationDefinition_Save(const NotificationDefinition* d) {
  if (!d || !d->json) return -1;
  return EngineDefs_SaveDocument(NOTIFICATIONS_FOLDER, d->id.text, d->json, TAG, "NotificationDefinition_Save") == 0 ? 0 : -3;
}

json_t* NotificationDefinition_ToSummaryJSON(const NotificationDefinition* d) {
  if (!d) return NULL;
  return json_pack("{s:s, s:s, s:b, s:o, s:i, s:I, s:i}", "id", d->id.text, "name", d->name ? d->name : "",
                   "enabled", d->enabled ? 1 : 0, "interval", EngineDefs_IntervalJSON(d->intervalKind, d->intervalMs),
                   "recipients", (int)d->recipientCount, "lastSent", (json_int_t)d->lastSent, "lastStatus",
                   (int)d->lastStatus);
}

json_t* NotificationDefinition_ToDetailsJSON(const NotificationDefinition* d) {
  if (!d) return NULL;
  return json_pack("{s:O?, s:I, s:i}", "definition", d->json, "lastSent", (json_int_t)d->lastSent, "lastStatus",
                   (int)d->lastStatus);
}

// A name too long for the buffer gives none.
static void s_PointName(const NotificationDefinition* d, const char* suffix, char* buffer, int size) {
  EngineDefs_PointName("notifications", d ? d->name : NULL, d ? d->id.text : NULL, suffix, 1, buffer, size);
}

void NotificationDefinition_TriggerPointName(const NotificationDefinition* d, char* buffer, int size) {
  s_PointName(d, "trigger", buffer, size);
}
void NotificationDefinition_LastSentPointName(const NotificationDefinition* d, char* buffer, int size) {
  s_PointName(d, "lastSent", buffer, size);
}
void NotificationDefinition_LastStatusPointName(const NotificationDefinition* d, char* buffer, int size) {
  s_PointName(d, "lastStatus", buffer, size);
}

void NotificationDefinition_PublishStatus(NotificationDefinition* d) {
  if (!d) return;
  ComValue v;
  if (d->lastSentPoint && d->lastSent) {
    ComValue_Clear(&v);
    ComValue_SetUInt64(&v, d->lastSent);
    VirtualPoint_SetValue(d->lastSentPoint, &v);
  }
  if (d->lastStatusPoint) {
    ComValue_Clear(&v);
    ComValue_SetInt32(&v, d->lastStatus);
    VirtualPoint_SetValue(d->lastStatusPoint, &v);
  }
}

void NotificationDefinition_Replace(const char* text, const char* token, const char* value, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!text) return;
  size_t tokenLength = strlen(token), valueLength = value ? strlen(value) : 0, n = 0, limit = (size_t)size - 1;
  for (const char* p = text; *p && n < limit;) {
    if (tokenLength && strncmp(p, token, tokenLength) == 0) {
      size_t take = valueLength < limit - n ? valueLength : limit - n;
      memcpy(out + n, value, take);
      n += take;
      p += tokenLength;
    } else {
      out[n++] = *p++;
    }
  }
  out[n] = 0;
}

static char* s_Escaped(const char* text) {
  wString s;
  if (wString_Initialize(&s, 64) != 0) return NULL;
  NotificationReport_AppendEscaped(&s, text);
  char* copy = strdup_(s.data ? s.data : "");
  wString_Dispose(&s);
  return copy;
}

int NotificationDefinition_Send(NotificationDefinition* d) {
  if (!d) return -1;
  char reportName[160] = "", generated[32] = "";
  json_t* output = NULL;
  if (d->report) {
    char path[384];
    int rc = ReportDefinition_LatestOutputPathForId(d->report, path, sizeof path);
    if (rc == 0) output = EngineDefs_ReadJSON(path, REPORTDEFINITION_OUTPUT_MAX);
    if (output) {
      snprintf(reportName, sizeof reportName, "%s", json_string_value(json_object_get(output, "name")) ?: "");
      const json_t* g = json_object_get(output, "generated");
      if (json_is_integer(g)) snprintf(generated, sizeof generated, "%lld", (long long)json_integer_value(g));
      else snprintf(generated, sizeof generated, "%s", json_string_value(g) ?: "");
    } else {
      OLOG_WRN(TAG, "NotificationDefinition '%s': no generated output for report '%s' (rc=%d)", d->name, d->report, rc);
    }
  }
  char step[2048], subject[1024], text[2048];
  NotificationDefinition_Replace(d->title, "{report}", reportName, step, 1024);
  NotificationDefinition_Replace(step, "{generated}", generated, subject, sizeof subject);
  // The values come from the report's output: in the HTML they are text, not markup.
  char* nameHtml = s_Escaped(reportName);
  char* generatedHtml = s_Escaped(generated);
  NotificationDefinition_Replace(d->message, "{report}", nameHtml ? nameHtml : "", step, 1024);
  NotificationDefinition_Replace(step, "{generated}", generatedHtml ? generatedHtml : "", text, sizeof text);
  WAllocator_Free(nameHtml);
  WAllocator_Free(generatedHtml);
  wString html;
  int status = NOTIFICATION_SENT;
  if (wString_Initialize(&html, 1024) == 0) {
    if (text[0]) {
      wString_Put(&html, "<p style=\"font-family:Arial,Helvetica,sans-serif\">");
      wString_Put(&html, text);
      wString_Put(&html, "</p>");
    }
    if (output) NotificationReport_RenderHtmlTable(output, &html);
  }
  json_decref(output);
  uint64_t sent = SystemTimeMS(NULL);
  if (!g_AuthClient && g_NotificationSend == s_AuthSend) {
    OLOG_WRN(TAG, "NotificationDefinition '%s': no Auth client — cannot send", d->name);
    status = NOTIFICATION_NO_CLIENT;
  } else if (d->recipientCount == 0) {
    OLOG_WRN(TAG, "NotificationDefinition '%s': no recipients — nothing to send", d->name);
    status = NOTIFICATION_NO_RECIPIENTS;
  } else {
    for (int32_t i = 0; i < d->recipientCount; i++) {
      const uuid* r = &d->recipients[i];
      if (!g_NotificationIsOwner || !g_NotificationIsOwner(r)) {
        OLOG_WRN(TAG, "NotificationDefinition '%s': recipient '%s' is not an owner — skipped", d->name, r->text);
        status = NOTIFICATION_REFUSED;
        continue;
      }
      int rc = g_NotificationSend(r->bytes, subject, html.data ? html.data : "");
      if (rc != 0) {
        OLOG_ERR(TAG, "NotificationDefinition '%s': send to '%s' failed (%i)", d->name, r->text, rc);
        status = NOTIFICATION_REFUSED;
      }
    }
  }
  wString_Dispose(&html);
  d->lastSent = sent;
  d->lastStatus = status;
  NotificationDefinition_PublishStatus(d);
  return status;
}

void NotificationDefinition_Work(NotificationDefinition* d, uint64_t) {
  if (!d || !d->enabled || !g_SystemTimeMS_IsSet) return;
  uint64_t wall = SystemTimeMS(NULL);
  if (!d->scheduled) {
    uint64_t start = CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, wall);
    d->nextSend = start + d->scheduleOffset;
    if (wall >= d->nextSend)
      d->nextSend = CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, start) + d->scheduleOffset;
    d->scheduled = 1;
    return;
  }
  VirtualPoint* point = d->triggerPoint;
  if (point) {
    if (EngineDefs_TriggerPressed(point, d->triggerLevel, d->triggerSeen, &d->triggerTime, wall,
                                  NOTIFICATIONDEFINITION_TRIGGER_GAP_MS))
      NotificationDefinition_Send(d);
    EngineDefs_TriggerSettle(point, &d->triggerLevel, &d->triggerSeen);
  }
  if (wall >= d->nextSend) {
    NotificationDefinition_Send(d);
    uint64_t base = d->nextSend - d->scheduleOffset;
    d->nextSend = CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, base) + d->scheduleOffset;
  }
}
