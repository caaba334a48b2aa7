// VirtualPoint: one named, typed value of a VirtualDevice. Its one owner sets the
// current value (VirtualPoint_SetValue) and adopts requested values
// (VirtualPoint_GetValue); everybody else writes requested values
// (VirtualPoint_ReceivedValue, VirtualPoint_WriteValue) or reads the current one
// (VirtualPoint_PeekValue). The work step pulls from and pushes to the
// connections through the device, queues value events for watching clients and
// records the value in the point's series. Values compare with ComValue_Compare.
//
// Save levels (the most urgent kept): 1 the owner set a value, 2 a value was
// received, 3 a client wrote a value, 4 connections changed, 5 settings or rights
// changed. Log tag "VirtualPoint".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "TimeSeries/TimeSeries.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"

struct VirtualDevice;

#define VIRTUALPOINT_CONNECTIONS 16
#define VIRTUALPOINT_PULSE_MS 250
#define VIRTUALPOINT_PULL_MS 1000
#define VIRTUALPOINT_PUSH_CHANGED_MS 50
#define VIRTUALPOINT_PUSH_REPEAT_MS 2000

struct VirtualPoint {
  VirtualDevice* device;  // not owned
  int32_t direction;      // 0 receiving, 1 publishing
  char* name;
  char* unit;
  char* description;
  uint8_t mcp;
  char* connections[VIRTUALPOINT_CONNECTIONS];  // owned addresses; NULL = free slot
  ComValue value;      // current
  ComValue requested;  // asked for by writers and sources
  ComValue pulse;      // NONE: not a pulse point
  ComValue defaultValue;
  ComValue lastPulseInput;
  json_t* settings;  // owned reference; always an object
  int32_t saveLevel;
  uint8_t pushPending;
  uint8_t eventPending;
  uint8_t connected;
  uint8_t unsynced;
  uint64_t lastPull;   // monotonic
  uint64_t lastPush;   // monotonic
  uint64_t lastEvent;  // monotonic
  uint64_t pulseEnd;   // wall clock; 0 = no pulse
  TimeSeries* series;
  uuid logId;
  uint8_t seriesHeld;
  uint64_t nextSample;  // monotonic; 0 until computed
};

// The caller's reference to description passes to the call. -1 no memory; -2
// initialisation failed (logged); 0 and the point.
int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* valueText, const json_t* settings,
                               VirtualPoint** out);
// Fills the record; releases description. Always 0.
int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description, const char* valueText,
                            const json_t* settings);
void VirtualPoint_Dispose(VirtualPoint* point);      // gives the series back, frees the texts and settings
void VirtualPoint_DisposePtr(VirtualPoint** point);  // also frees the record; *point = NULL

int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value);  // 0; 1 equal; -1 NULL value
int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out);          // 0 adopted; 1 unchanged
int VirtualPoint_PeekValue(const VirtualPoint* point, ComValue* out);   // 0; -1 NULL argument
// 0 taken; 1 no change; 2 refused (receives from its connections); -1 bad value.
int VirtualPoint_ReceivedValue(VirtualPoint* point, const ComValue* value);
int VirtualPoint_WriteValue(VirtualPoint* point, const ComValue* value);  // as above; 0 makes level 3

int VirtualPoint_IsConnected(const VirtualPoint* point, const char* address);  // 1 or 0
int VirtualPoint_Connect(VirtualPoint* point, const char* address);     // 0; 1 already; -1 full
int VirtualPoint_Disconnect(VirtualPoint* point, const char* address);  // 0; 1 not connected

json_t* VirtualPoint_GetSettings(VirtualPoint* point);  // lent
// -1 NULL point; -2 not an object; -3 copy failed; 0 (level 5).
int VirtualPoint_SetSettings(VirtualPoint* point, const json_t* settings);
// The cloud's settings path; edits settings in place. -1, -2, -3 as above; -4
// an administrator's malformed "rights".
int VirtualPoint_SetSettingsProtected(VirtualPoint* point, json_t* settings, int isAdmin);
const char* VirtualPoint_GetRightsString(const VirtualPoint* point);  // lent; NULL none
// -1 NULL point; -2 not set; -3 no settings; else 0, or with a device the
// result of its immediate save.
int VirtualPoint_SetRightsString(VirtualPoint* point, const char* rights);

json_t* VirtualPoint_GetData(const VirtualPoint* point);  // a new object for clients
json_t* VirtualPoint_ConnectionsArray(const VirtualPoint* point);  // the filled slots in slot order; new
int VirtualPoint_Work(VirtualPoint* point, uint64_t now);  // 0; allocates nothing
