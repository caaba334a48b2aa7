#include "CoreCalls.h"

#include <cstddef>

CoreCalls g_CoreCalls;

int CoreCalls_SpawnSession(const ComValue* channel, const char* sessionType, wComSession** out) {
  *out = nullptr;
  if (!g_CoreCalls.spawnSession) return -1;
  int rc = g_CoreCalls.spawnSession(channel, sessionType, out);
  if (rc == 0 && !*out) rc = -1;
  if (rc != 0) *out = nullptr;
  return rc;
}

void CoreCalls_UnSpawnSession(wComSession** session) {
  if (!session || !*session) return;
  wComSession* s = *session;
  *session = nullptr;
  if (g_CoreCalls.unSpawnSession) g_CoreCalls.unSpawnSession(s);
}

int CoreCalls_HasCoreSession(void) { return g_CoreCalls.hasCoreSession && g_CoreCalls.hasCoreSession() ? 1 : 0; }
const char* CoreCalls_DeviceIdText(void) {
  const char* text = g_CoreCalls.deviceIdText ? g_CoreCalls.deviceIdText() : NULL;
  return text ? text : "";
}
