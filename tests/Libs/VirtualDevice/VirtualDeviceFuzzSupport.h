// Set-up shared by the device fuzz targets: a private data folder and system
// root, the schedulers, an unowned owner record, the series registry, the
// device manager and a model "FUZZ" whose create slot makes the points named
// in "data" {"points": [...]}.
#pragma once

#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Linux/SystemRoot.h"
#include "OwnerTrust/OwnerTrust.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"

namespace vdfuzz {

inline int Create(VirtualModel*, void*, json_t* data, VirtualDevice* device) {
  json_t* points = json_object_get(data, "points");
  for (size_t i = 0; i < json_array_size(points) && i < 32; i++) {
    json_t* point = json_array_get(points, i);
    if (json_is_object(point)) VirtualDevice_CreatePoint(device, json_deep_copy(point), nullptr);
  }
  return 0;
}

inline VirtualModel* Start(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  const std::string& dir = ovexfuzz::PrivateFolder(true);
  std::string data = dir + "/data", root = dir + "/root";
  if (mkdir(data.c_str(), 0700) != 0 || mkdir(root.c_str(), 0700) != 0) abort();
  if (SystemRoot_Set(root.c_str()) != 0 || chdir(data.c_str()) != 0) abort();
  json_set_alloc_funcs(wAlloc, wFree);
  StateMachineWorker_Initialize();
  Scheduler_Initialize();
  OwnerTrust_Initialize();
  TimeSeriesRegistry_Initialize();
  VirtualManager_Initialize();
  VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "FUZZ", "Fuzz model");
  if (!model) abort();
  model->create = Create;
  return model;
}

}  // namespace vdfuzz
