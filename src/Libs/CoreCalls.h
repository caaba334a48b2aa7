// The core's calls for every component below the core. A component never links
// the application: it reaches the core through this one record, which the core
// fills once at start-up (OvexCore_Init) and clears at its disposal. A NULL
// member means no core (a test without one, or before start-up); the helpers
// below then fail. Components that need more of the core add their entry here.
#pragma once

#include <stdint.h>

struct ComValue;
struct json_t;
struct wComSession;

struct CoreCalls {
  // OvexCore_SpawnSession: a child of the core session for a channel and a
  // session type; 0 and the session, non-zero when none could be made.
  int (*spawnSession)(const ComValue* channel, const char* sessionType, wComSession** out);
  // OvexCore_UnSpawnSession: releases a spawned session.
  void (*unSpawnSession)(wComSession* session);
  // 1 while the core session exists (the cloud network had one at start), else 0.
  int (*hasCoreSession)(void);
  // The core's network value (a UUID once configured) and configured "name".
  const ComValue* (*networkId)(void);
  const char* (*deviceName)(void);
  // OvexCore_SetNetworkId: the new network id (16 uuid bytes) set and persisted;
  // 0, else the core's refusal.
  int (*setNetworkId)(const uint8_t* uuid16);
  // OvexCore_Reboot: a restart of the program delayMs from now.
  void (*reboot)(uint64_t delayMs, int reason);
  // The controller's device id as uuid text (lent), or NULL before it is known.
  const char* (*deviceIdText)(void);
  // OvexCore_ReadConfig (0 and a new reference to the live configuration) and
  // OvexCore_WriteConfig (0 written).
  int (*readConfig)(json_t** out);
  int (*writeConfig)(json_t* config);
};
extern CoreCalls g_CoreCalls;

// 0 and *out set; -1 no core to spawn from (*out NULL); else the core's result
// (*out NULL). A success without a session counts as -1.
int CoreCalls_SpawnSession(const ComValue* channel, const char* sessionType, wComSession** out);
// 1 when the core has its session to spawn from; 0 otherwise or without a core.
int CoreCalls_HasCoreSession(void);
// The device id text, or "" without a core.
const char* CoreCalls_DeviceIdText(void);
// Releases *session through the core when set and sets it to NULL.
void CoreCalls_UnSpawnSession(wComSession** session);
