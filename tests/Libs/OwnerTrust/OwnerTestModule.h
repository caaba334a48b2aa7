// The ownership module a test registers in place of the controller's: permissive,
// multi-owner or single-owner, its state kept nowhere (always restored).
#pragma once

#include <gtest/gtest.h>

#include "DeviceType.h"
#include "OwnerTrust/OwnerTrust_Module.h"

namespace ownertest {

inline int Admit(void*) { return 1; }
inline int ResetAllowed(void*) { return 1; }
inline int Save(void*, uint8_t* buffer, int) {
  buffer[0] = 1;
  return 1;
}
inline void Restore(void*, const uint8_t*, int) {}

// Forgets any module and window, registers the test module: 0, else the failing step's result.
inline int RegisterModule(bool multiOwner) {
  OwnerTrust_Module_ResetForTest();
  OwnerTrustModule m{};
  uuid_Parse(&m.deviceType, OVEXCORE_DEVICE_TYPE);
  m.permissive = 1;
  m.admit = Admit;
  m.resetAllowed = ResetAllowed;
  m.multiOwner = multiOwner ? 1 : 0;
  testing::internal::CaptureStdout();  // the registration notice
  int rc = OwnerTrust_RegisterModule(&m);
  testing::internal::GetCapturedStdout();
  return rc != 0 ? rc : OwnerTrust_Module_SetPersistence(Save, Restore);
}

}  // namespace ownertest
