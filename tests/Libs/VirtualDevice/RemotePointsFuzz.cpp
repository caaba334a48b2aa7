// libFuzzer target of the "rpoint" handler. The first input byte picks the
// sender (bits 0-1: three peers or the device itself), whether the network
// matches (bit 2) and whether the rest answers the oldest sent request instead
// (bit 3: as its RESPONSE data); the rest is a JSON body. A local device with
// points answers "get" and takes "set"; the module then runs one step and every
// sent message is removed, so the tables and the queue stay bounded.
#include <cstring>

#include "VirtualDevice/RemotePoints.h"
#include "VirtualDeviceFuzzSupport.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace {
wComTransport g_Transport;
wComDevice* g_Device = nullptr;
wComSession* g_Session = nullptr;
uint64_t g_Now = 100000;

void Fire(ComMessage* message, uint32_t event, ComMessage* reply) {
  for (int i = ComMessage_CALLBACK_SLOTS - 1; i >= 0; i--)
    if (message->callbacks[i].callback)
      message->callbacks[i].callback(message->callbacks[i].user, event, message, reply, g_Now);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vdfuzz::Start(argc, argv);
  json_t* description = json_pack("{s:s, s:s, s:{s:[{s:s, s:i}, {s:s, s:i, s:i}]}}", "id",
                                  "6f766578-0f00-4000-8000-00000000000a", "name", "a", "data", "points", "name", "x",
                                  "type", 7, "name", "o", "type", 11, "direction", 1);
  VirtualManager_CreateDevice("FUZZ", description, nullptr);
  json_decref(description);
  wComTransport_Initialize(&g_Transport);
  uint8_t id[16], net[16];
  memset(id, 0xD0, 16);
  memset(net, 0x4E, 16);
  ComValue deviceId, network, function, channel;
  ComValue_SetUUID(&deviceId, id);
  ComValue_SetUUID(&network, net);
  ComValue_Parse("STRING(VirtualDevice)", &function);
  ComValue_Parse("UI8(0)", &channel);
  if (wComTransport_CreateDevice(&g_Transport, &deviceId, &network, &g_Device) != 0) abort();
  if (wComDevice_CreateSession(g_Device, VIRTUALMANAGER_RPOINT_SESSION_TYPE, &function, &channel, nullptr,
                               &g_Session) != 0)
    abort();
  if (RemotePoints_Initialize(g_Session) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_Now += 37;
  const uint8_t senders[4] = {0xA1, 0xA2, 0xA3, 0xD0};
  ComMessage m;
  ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
  uint8_t src[16], net[16];
  memset(src, senders[data[0] & 3], 16);
  memset(net, data[0] & 4 ? 0x4F : 0x4E, 16);
  ComValue_SetUUID(&m.src, src);
  ComValue_SetUUID(&m.network, net);
  ComMessage_SetMethodString(&m, "rpoint");
  json_t* body = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, JSON_DECODE_ANY, nullptr);
  if (data[0] & 8) {
    ComMessage* request = (ComMessage*)LinkedList_GetFirst(&g_Transport.queue);
    json_t* answer = json_pack("{s:i, s:O?}", "code", 0, "data", body);
    if (request && answer && ComMessage_SetJSON(&m, answer) == 0) Fire(request, ComMessage_Event_RESPONSE, &m);
    json_decref(answer);
  } else {
    json_t* reply = nullptr;
    RemotePoints_JSON_Received(nullptr, &m, body, &reply, g_Now);
    json_decref(reply);
  }
  json_decref(body);
  ComMessage_Dispose(&m);
  RemotePoints_Work(g_Now);
  // Requests live until answered: keep a few, remove the rest.
  while (g_Transport.queue.count > 4) {
    ComMessage* sent = (ComMessage*)LinkedList_RemoveFirst(&g_Transport.queue);
    Fire(sent, ComMessage_Event_REMOVED, nullptr);
    ComMessage_DisposePtr(&sent);
  }
  return 0;
}
