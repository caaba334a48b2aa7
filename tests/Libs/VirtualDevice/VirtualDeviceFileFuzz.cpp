// libFuzzer target of the device-file loader: the input is a stored device file
// virtual/<uuid>.FUZZ; the start-up load reads it (a device is made when it has
// "data"), its points are created from the creator's description, and the device
// file is written again and read back. The device then always holds its
// description and its id, and a second load of the rewritten file finds it.
#include <cstdio>
#include <cstring>

#include "VirtualDeviceFuzzSupport.h"
#include "File.h"

namespace {
VirtualModel* g_Model = nullptr;
const char* kId = "6f766578-0f00-4000-8000-000000000001";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  g_Model = vdfuzz::Start(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = std::string("virtual/") + kId + ".FUZZ";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  if (size) fwrite(data, 1, size, file);
  fclose(file);
  VirtualManager_LoadDevices(g_Model);
  // The creator's description over the stored file (which may hold anything).
  json_t* description = json_pack("{s:s, s:s, s:{s:[{s:s, s:i}, {s:s, s:i, s:i}]}}", "id", kId, "name", "fuzz", "data",
                                  "points", "name", "a", "type", 11, "name", "b", "type", 7, "direction", 1);
  VirtualDevice* device = nullptr;
  int rc = VirtualManager_CreateDevice("FUZZ", description, &device);
  json_decref(description);
  if (rc < 0 || !device || !json_is_object(device->description) || strcmp(device->id.text, kId) != 0) abort();
  for (int i = 0; i < 3; i++) VirtualManager_Work(SystemMonotonicMS(nullptr) + 600001 * (uint64_t)i);
  if (VirtualDevice_SaveFile(device, 5) != 0) abort();
  json_t* model = VirtualDevice_GetData(device);
  json_decref(model);
  VirtualManager_DestroyDevice(&device, 0);
  VirtualManager_LoadDevices(g_Model);
  if (VirtualManager_GetDeviceByID(kId, &device) != 0) abort();
  VirtualManager_DestroyDevice(&device, 1);
  return 0;
}
