// Any settings block for every type, and any curve file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "Hardware/PeripheralTypes.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  if (chdir(ovexfuzz::PrivateFolder(true).c_str()) != 0) abort();
  mkdir("sensors", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int t = 0; t < PERIPHERAL_TYPE_COUNT; t++) {
    if (!Peripheral_Functions_Init[t]) continue;
    void* object = nullptr;
    if (Peripheral_Functions_Init[t](nullptr, &object) != 0) continue;
    Buffer b;
    Buffer_Allocate(&b, 64, 1);
    Buffer_AddBuffer(&b, data, (uint32_t)size);
    if (Peripheral_Functions_Read[t](object, &b) == 0) {
      json_decref(Peripheral_Functions_ToJSON[t](object));
      Buffer_Reset(&b);
      Peripheral_Functions_Write[t](object, &b);
    }
    Buffer_Free(&b);
    Peripheral_Functions_Dispose[t](&object);
  }
  FILE* f = fopen("sensors/f.json", "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const SensorCurve* c = SensorCurve_GetByName("f");
  if (c) SensorCurve_Lookup(c, 1.5f);
  json_decref(SensorCurve_ListJSON());
  SensorCurve_Dispose();
  return 0;
}
