// libFuzzer target of the "VirtualDevice" session: the first input byte picks
// the method (one of the session's methods, "value", an unknown one, or no text)
// and the sender (bit 7: the nobody or a signer); the rest is the JSON body. The
// device is unowned, so every gate lets the request through. Two devices with
// points are there; ones a request removed are made again, and the devices it
// created are removed with their series, so the set stays small.
#include <cstring>

#include "VirtualDeviceFuzzSupport.h"

namespace {
VirtualModel* g_Model = nullptr;
const char* const kMethods[] = {"list", "heartbeat", "points", "scan", "model", "processList", "processGet",
                                "processSave", "processDelete", "create", "point", "connect", "disconnect", "get",
                                "set", "commit", "reset", "resetStatus", "firmwareStatus", "firmwareStart",
                                "installSensor", "deleteSensor", "delete", "value", "other"};
const char* const kIds[2] = {"6f766578-0f00-4000-8000-00000000000a", "6f766578-0f00-4000-8000-00000000000b"};

void Ensure() {
  for (const char* id : kIds) {
    if (VirtualManager_GetDeviceByID(id, nullptr) == 0) continue;
    json_t* description = json_pack("{s:s, s:s, s:{s:[{s:s, s:i}, {s:s, s:s, s:s}]}}", "id", id, "name", id, "data",
                                    "points", "name", "x", "type", 11, "name", "p", "pulse", "BOOL(True)", "default",
                                    "BOOL(False)");
    VirtualManager_CreateDevice("FUZZ", description, nullptr);
    json_decref(description);
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  g_Model = vdfuzz::Start(argc, argv);
  Ensure();
  // The series of points made by "create" go with their devices.
  ovexfuzz::EmptyFolder("TS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = sizeof kMethods / sizeof kMethods[0];
  json_t* body = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, JSON_DECODE_ANY, nullptr);
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = ComMessage_Type_Request;
  size_t pick = data[0] & 0x1F;
  if (pick < count) ComMessage_SetMethodString(&m, kMethods[pick]);
  if (data[0] & 0x80) {
    memset(m.signer, 0x22, 16);
    m.cryptography.RSA_Validated = 1;
  }
  json_t* reply = nullptr;
  VirtualManager_JSON_Received(g_VirtualManager, &m, body, &reply, SystemMonotonicMS(nullptr));
  json_decref(reply);
  json_decref(body);
  VirtualManager_Work(SystemMonotonicMS(nullptr));
  if (!g_VirtualManager || VirtualManager_GetModel("FUZZ") != g_Model) abort();
  // Keep the two devices and nothing else.
  for (LinkedListNode* node = g_VirtualManager->devices.first; node;) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    node = node->next;
    if (strcmp(device->id.text, kIds[0]) != 0 && strcmp(device->id.text, kIds[1]) != 0)
      VirtualManager_DestroyDevice(&device, 1);
  }
  Ensure();
  // The series of points made by "create" go with their devices.
  ovexfuzz::EmptyFolder("TS");
  return 0;
}
