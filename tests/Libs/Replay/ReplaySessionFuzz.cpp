// libFuzzer target of a playback session's binary requests. The first input
// byte picks the method (bits 0-1: "Heartbeat", "load", "SetFrame", another),
// the type (bit 2: Request or UnAck) and the sender (bit 3: the client or a
// stranger); the rest is the body, read after a header as a received message
// is. A series of nine slots exists, so loads and windows succeed; each input
// ends with a work step, and every queued reply or frame is removed.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CoreCalls.h"
#include "Replay/ReplaySession.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace {
wComTransport g_Transport;
wComDevice* g_Device = nullptr;
wComSession* g_Parent = nullptr;
ReplaySession* g_Session = nullptr;
uint64_t g_Now = 100000;
ComValue g_Client;

int Spawn(const ComValue* channel, const char* type, wComSession** out) {
  return wComSession_Spawn(g_Parent, type, nullptr, channel, nullptr, out);
}
void UnSpawn(wComSession* session) { wComSession_Unspawn(g_Parent, session); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/replay-fuzz-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) abort();
  if (TimeSeriesRegistry_Initialize() < 0) abort();
  TimeSeries* series = nullptr;
  const char* id = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";  // the bytes 5e 6f 7a 8b ... of the seeds
  if (TimeSeriesRegistry_Acquire(id, TIMESERIES_MODE_WRITER, &series) != 1 ||
      TimeSeries_Create(series, 60000, 60000, ComValue_Type_DOUBLE) != 0)
    abort();
  for (uint64_t i = 0; i < 9; i++) {
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetDouble(&v, (double)i, true);
    uint64_t t = 60000 * (i + 1);
    TimeSeries_SetValue(series, &t, &v, 1);
  }
  TimeSeries_Sync(series);
  wComTransport_Initialize(&g_Transport);
  uint8_t bytes[16];
  ComValue deviceId, network, function;
  memset(bytes, 0xD0, 16);
  ComValue_SetUUID(&deviceId, bytes);
  memset(bytes, 0x4E, 16);
  ComValue_SetUUID(&network, bytes);
  memset(bytes, 0xA1, 16);
  ComValue_SetUUID(&g_Client, bytes);
  ComValue_SetString(&function, "Core", false);
  if (wComTransport_CreateDevice(&g_Transport, &deviceId, &network, &g_Device) != 0 ||
      wComDevice_CreateSession(g_Device, nullptr, &function, nullptr, nullptr, &g_Parent) != 0)
    abort();
  g_CoreCalls.spawnSession = Spawn;
  g_CoreCalls.unSpawnSession = UnSpawn;
  if (ReplaySession_Initialize(&g_Client, &g_Session) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[4] = {"Heartbeat", "load", "SetFrame", "Frame"};
  ComMessage m;
  ComMessage_Initialize(&m, data[0] & 4 ? ComMessage_Type_UnAck : ComMessage_Type_Request, -1);
  ComMessage_SetMethodString(&m, kMethods[data[0] & 3]);
  if (data[0] & 8) {
    uint8_t stranger[16];
    memset(stranger, 0xA2, 16);
    ComValue_SetUUID(&m.src, stranger);
  } else {
    m.src = g_Client;
  }
  // A received body: header bytes first, the read position after them.
  static const uint8_t kHeader[8] = {0xff, 0x00, 0x74, 0x35, 0x9c, 0x01, 0xff, 0x00};
  Buffer_AddBuffer(&m.body, kHeader, sizeof kHeader);
  Buffer_AddBuffer(&m.body, data + 1, (uint32_t)(size - 1));
  m.body.read = m.body.data + sizeof kHeader;
  m.body.unread = m.body.length - (uint32_t)sizeof kHeader;
  ReplaySession_BinaryReceived(g_Session, &m, g_Now);
  ComMessage_Dispose(&m);
  for (int step = 0; step < 3; step++) {
    g_Now += 101;
    if (ReplaySession_Work(g_Session, g_Now) == 1) {
      ReplaySession_Dispose(&g_Session);
      if (ReplaySession_Initialize(&g_Client, &g_Session) != 0) abort();
    }
  }
  while (g_Transport.queue.count > 0) {
    ComMessage* sent = (ComMessage*)LinkedList_RemoveFirst(&g_Transport.queue);
    ComMessage_DisposePtr(&sent);
  }
  return 0;
}
