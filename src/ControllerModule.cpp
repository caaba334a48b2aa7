// The controller's ownership module: the window may always open, a factory reset
// is always allowed, several owners are accepted; its saved state is one marker
// byte. Registration reports on standard output, as the ownership layer does.
#include "ControllerModule.h"

#include <cstdio>
#include <cstring>

#include "DeviceType.h"
#include "OwnerTrust/OwnerTrust_Module.h"

int ControllerModule_Admit(void*) { return 1; }
int ControllerModule_ResetAllowed(void*) { return 1; }

int ControllerModule_Save(void*, uint8_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return -1;
  memset(buffer, 0, (size_t)capacity);
  buffer[0] = 1;
  return 1;
}

void ControllerModule_Restore(void*, const uint8_t[64], int) {}

static const OwnerTrustModule kTemplate = {
    {},  // the device type, parsed at registration
    1,   // permissive
    ControllerModule_Admit,
    ControllerModule_ResetAllowed,
    nullptr,
    1,  // multiOwner
    0,  // alwaysOpen
};

int ControllerModule_Register(void) {
  OwnerTrustModule module = kTemplate;
  if (uuid_Parse(&module.deviceType, OVEXCORE_DEVICE_TYPE) != 0) {
    printf("❌ ControllerModule: OVEXCORE_DEVICE_TYPE is not a uuid — module NOT registered\n");
    fflush(stdout);
    return -1;
  }
  // A start after a stop finds the module of the first start still registered.
  const OwnerTrustModule* registered = OwnerTrust_GetModule();
  int rc = registered && registered->admit == ControllerModule_Admit ? 0 : OwnerTrust_RegisterModule(&module);
  if (rc != 0) {
    printf("❌ ControllerModule: OwnerTrust_RegisterModule failed (%i) — UnsafeMode will never open and enrollment "
           "is impossible\n",
           rc);
    fflush(stdout);
    return -2;
  }
  rc = OwnerTrust_Module_SetPersistence(ControllerModule_Save, ControllerModule_Restore);
  if (rc != 0) {
    printf("❌ ControllerModule: OwnerTrust_Module_SetPersistence failed (%i) — UnsafeMode will never arm\n", rc);
    fflush(stdout);
    return -3;
  }
  return 0;
}
