// NotificationDefinition: a message to a list of owners through the auth
// server, once per calendar period (after an offset) and on each press of its
// trigger point; the tokens {report} and {generated} are replaced from the
// newest output of a report, which follows as an HTML table. The definition
// file is notifications/<id>.json (indentation 2). Log tag "NotificationDefinition".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "uuid.h"
#include "wString.h"

struct VirtualPoint;

#define NOTIFICATIONS_FOLDER "notifications"
#define NOTIFICATIONDEFINITION_POINT_NAME_MAX 192  // names of at most 191 characters
#define NOTIFICATIONDEFINITION_TRIGGER_GAP_MS 1000ULL
// The table stops taking rows at this size; the rest of an output is left out.
#define NOTIFICATIONREPORT_HTML_MAX (256u * 1024u)

struct NotificationDefinition {
  uuid id;
  char* name;
  uint8_t enabled;
  char* report;  // NULL none
  uint32_t intervalKind;
  uint64_t intervalMs;
  uint64_t scheduleOffset;
  char* title;
  char* message;
  uuid* recipients;
  int32_t recipientCount;
  uint64_t nextSend;  // wall
  uint8_t scheduled;
  uint64_t lastSent;
  int32_t lastStatus;
  VirtualPoint* triggerPoint;
  VirtualPoint* lastSentPoint;
  VirtualPoint* lastStatusPoint;
  uint8_t triggerLevel;
  uint8_t triggerSeen;
  uint64_t triggerTime;
  json_t* json;  // owned
};

enum : int {
  NOTIFICATIONDEFINITION_ERR_ARG = -1,
  NOTIFICATIONDEFINITION_ERR_NO_ID = -2,
  NOTIFICATIONDEFINITION_ERR_BAD_ID = -3,
  NOTIFICATIONDEFINITION_ERR_INTERVAL = -4,
  NOTIFICATIONDEFINITION_ERR_ZERO_INTERVAL = -5,
  NOTIFICATIONDEFINITION_ERR_NOMEM = -6,
};

// Send status.
enum : int {
  NOTIFICATION_SENT = 0,
  NOTIFICATION_NO_CLIENT = -1,
  NOTIFICATION_NO_RECIPIENTS = -2,
  NOTIFICATION_REFUSED = -3,
};

// The hand-over of one message (the auth client's "SendNotification" by
// default); 0 accepted. Tests may replace it.
typedef int (*NotificationSendFn)(const uint8_t recipient[16], const char* title, const char* html);
extern NotificationSendFn g_NotificationSend;
// Whether an id is an owner of this device (OwnerTrust by default); 1 yes.
typedef int (*NotificationOwnerFn)(const uuid* id);
extern NotificationOwnerFn g_NotificationIsOwner;

int NotificationDefinition_Initialize(NotificationDefinition* definition, json_t* json);
int NotificationDefinition_InitializePtr(json_t* json, NotificationDefinition** out);
void NotificationDefinition_Dispose(NotificationDefinition* definition);
void NotificationDefinition_DisposePtr(NotificationDefinition** definition);
int NotificationDefinition_Save(const NotificationDefinition* definition);  // 0; -1; -3 write failed
json_t* NotificationDefinition_ToSummaryJSON(const NotificationDefinition* definition);
json_t* NotificationDefinition_ToDetailsJSON(const NotificationDefinition* definition);
void NotificationDefinition_TriggerPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_LastSentPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_LastStatusPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_PublishStatus(NotificationDefinition* definition);
int NotificationDefinition_Send(NotificationDefinition* definition);  // the status; -1 no definition
void NotificationDefinition_Work(NotificationDefinition* definition, uint64_t now);
// Copies text into out (size bytes with the NUL), every token replaced by
// value, stopping silently at the limit.
void NotificationDefinition_Replace(const char* text, const char* token, const char* value, char* out, int size);

// Appends the HTML table of a report output: 0; -1 missing argument.
int NotificationReport_RenderHtmlTable(const json_t* output, wString* html);
// Appends text with " & ' < > escaped.
void NotificationReport_AppendEscaped(wString* html, const char* text);
