// The ownership module registry; see OwnerTrust_Module.h.
#include "OwnerTrust/OwnerTrust_Module.h"

#include <cstdio>
#include <cstring>

#include "DeviceType.h"
#include "OwnerTrust/OwnerTrust.h"

static uint8_t s_Registered = 0;
static OwnerTrustModule s_Module;
static OwnerTrustModuleSave s_Save = nullptr;
static OwnerTrustModuleRestore s_Restore = nullptr;
static uint8_t s_Restored = 0;
static uint64_t s_FirstPass = 0;
static uint8_t s_BannerDone = 0;

static int s_Refuse(int code, const char* why) {
  printf("❌ OwnerTrust: module registration refused — %s\n", why);
  fflush(stdout);
  return code;
}

int OwnerTrust_RegisterModule(const OwnerTrustModule* module) {
  if (!module || !module->admit || !module->resetAllowed)
    return s_Refuse(-1, "admit/resetAllowed are mandatory");
  if (s_Registered) return s_Refuse(-2, "a module is already registered");
  uuid type;
  if (uuid_Parse(&type, OVEXCORE_DEVICE_TYPE) != 0) return s_Refuse(-3, "OVEXCORE_DEVICE_TYPE is not a uuid");
  if (memcmp(type.bytes, module->deviceType.bytes, 16) != 0)
    return s_Refuse(-3, "deviceType does not match this build");
  if (module->multiOwner && !module->permissive) return s_Refuse(-4, "multiOwner requires permissive");
  if (module->alwaysOpen && !module->multiOwner) return s_Refuse(-5, "alwaysOpen requires multiOwner");
  s_Module = *module;
  uuid_Set(&s_Module.deviceType, type.bytes);
  s_Registered = 1;
  printf("✅ OwnerTrust: module registered for type %s%s%s%s\n", type.text,
         module->permissive ? " — PERMISSIVE admission" : "", module->multiOwner ? " — MULTI-OWNER session UM" : "",
         module->alwaysOpen ? " — ALWAYS-OPEN UM, passcode is the only gate" : "");
  fflush(stdout);
  return 0;
}

const OwnerTrustModule* OwnerTrust_GetModule(void) { return s_Registered ? &s_Module : nullptr; }
int OwnerTrust_Module_MultiOwner(void) { return s_Registered && s_Module.multiOwner ? 1 : 0; }
int OwnerTrust_Module_AlwaysOpen(void) { return s_Registered && s_Module.alwaysOpen ? 1 : 0; }
uint32_t OwnerTrust_Module_Capabilities(void) { return OwnerTrust_Module_MultiOwner() ? 3 : 4; }

int OwnerTrust_Module_SetPersistence(OwnerTrustModuleSave save, OwnerTrustModuleRestore restore) {
  if (!s_Registered || !save || !restore) return -1;
  uint8_t state[OWNERTRUST_MODULE_STATE_SIZE];
  int valid = OwnerTrust_GetModuleState(state);
  if (valid < 0) return -2;
  s_Save = save;
  s_Restore = restore;
  restore(s_Module.user, state, valid);
  s_Restored = 1;
  return 0;
}

int OwnerTrust_Module_StateChanged(void) {
  if (!s_Registered || !s_Save) return -1;
  uint8_t state[OWNERTRUST_MODULE_STATE_SIZE] = {};
  int n = s_Save(s_Module.user, state, OWNERTRUST_MODULE_STATE_SIZE);
  if (n > OWNERTRUST_MODULE_STATE_SIZE) return -2;
  return OwnerTrust_SetModuleState(state);
}

int OwnerTrust_Module_IsRestored(void) { return s_Restored; }

void OwnerTrust_Module_BootCheck(uint64_t now) {
  if (s_BannerDone) return;
  if (s_FirstPass == 0) {
    s_FirstPass = now ? now : 1;
    return;
  }
  if (now < s_FirstPass + OWNERTRUST_MODULE_BANNER_MS) return;
  s_BannerDone = 1;
  if (!s_Registered) {
    printf("❌ OwnerTrust: NO MODULE REGISTERED — UnsafeMode permanently closed, enrollment impossible\n");
    fflush(stdout);
  }
}

void OwnerTrust_Module_ResetForTest(void) {
  s_Registered = 0;
  memset(&s_Module, 0, sizeof s_Module);
  s_Save = nullptr;
  s_Restore = nullptr;
  s_Restored = 0;
  s_FirstPass = 0;
  s_BannerDone = 0;
  OwnerTrust_UM_Reset();
}
