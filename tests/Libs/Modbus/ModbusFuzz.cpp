// libFuzzer target of what Modbus peers and device files hand the controller.
// The first input byte picks the path: 0 the rest is the byte stream a master
// daemon sends (frame reader, routed by slave id to two master devices), 1 the
// stream a slave daemon sends (to a slave device), 2 the rest is the "data" of
// an "MBS" device, created and destroyed again. Links are never started: their
// daemon end is absent, so sends are refused.
#include <cstring>

#include "../VirtualDevice/VirtualDeviceFuzzSupport.h"
#include "Modbus/ModbusDevice.h"
#include "Modbus/ModbusMaster.h"
#include "Modbus/ModbusService.h"

namespace {
ModbusMaster* g_Master = nullptr;
ModbusSlaveDevice* g_Slave = nullptr;

VirtualDevice* Make(const char* id, const char* data) {
  json_t* d = json_loads(data, 0, nullptr);
  json_t* description = json_pack("{s:s, s:s, s:o}", "id", id, "name", id, "data", d);
  VirtualDevice* device = nullptr;
  if (VirtualManager_CreateDevice("MBS", description, &device) != 0) abort();
  json_decref(description);
  return device;
}

void Feed(ModbusDaemon* daemon, const uint8_t* data, size_t size) {
  daemon->rxCount = 0;
  while (size > 0) {
    size_t n = sizeof daemon->rx - daemon->rxCount;
    if (n > size) n = size;
    memcpy(daemon->rx + daemon->rxCount, data, n);
    daemon->rxCount += (uint32_t)n;
    data += n;
    size -= n;
    if (ModbusDaemon_DrainFrames(daemon) != 0) break;
  }
  daemon->rxCount = 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vdfuzz::Start(argc, argv);
  if (ModbusMasterRegistry_InitializeGlobal("/nonexistent") != 0 || MBS_Register() != 0) abort();
  const char* points = R"j("points": [
      {"name": "a", "direction": 1, "type": 10, "combine": "float32_le", "registers": [{"address": 1}, {"address": 2}]},
      {"name": "b", "direction": 1, "type": 8, "combine": "int64_be", "modbus_address": 1},
      {"name": "c", "type": 10, "combine": "raw16s", "scale": 0.01, "modbus_address": 3},
      {"name": "d", "direction": 1, "type": 11, "combine": "float64_be", "registers": [{"function": 4, "address": 7},
       {"function": 4, "address": 8}, {"function": 4, "address": 9}, {"function": 4, "address": 10}]}])j";
  std::string m1 = std::string(R"j({"type": "master", "tcp_host": "127.0.0.1", "slave_id": 1, )j") + points + "}";
  std::string m2 = std::string(R"j({"type": "master", "tcp_host": "127.0.0.1", "slave_id": 2, )j") + points + "}";
  std::string s = std::string(R"j({"type": "slave", "port": "/dev/ttyFUZZ", )j") + points + "}";
  VirtualDevice* a = Make("6f766578-0f00-4000-8000-0000000000a1", m1.c_str());
  Make("6f766578-0f00-4000-8000-0000000000a2", m2.c_str());
  VirtualDevice* slave = Make("6f766578-0f00-4000-8000-0000000000a3", s.c_str());
  g_Master = ((ModbusMasterDevice*)a->modelHandle)->master;
  g_Slave = (ModbusSlaveDevice*)slave->modelHandle;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      Feed(&g_Master->daemon, data + 1, size - 1);
      break;
    case 1:
      Feed(&g_Slave->daemon, data + 1, size - 1);
      break;
    default: {
      json_t* d = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, 0, nullptr);
      if (!json_is_object(d)) {
        json_decref(d);
        break;
      }
      json_t* description = json_pack("{s:s, s:s, s:o}", "id", "6f766578-0f00-4000-8000-0000000000f0", "name", "f",
                                       "data", d);
      VirtualDevice* device = nullptr;
      if (VirtualManager_CreateDevice("MBS", description, &device) == 0) {
        MBS_Destroy(nullptr, device->id.text);
        VirtualManager_DestroyDevice(&device, 1);
      }
      json_decref(description);
      break;
    }
  }
  return 0;
}
