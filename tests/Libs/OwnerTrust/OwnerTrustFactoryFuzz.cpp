// The factory console over any line (cut at the first NUL), on an unowned
// device in a private folder: every reply is "OK..." for 0 or "ERR <code>" for
// one of the console's codes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Factory.h"
#include "OwnerTrustFuzzRoot.h"

static const char* s_DeviceId() { return "6f766578-0001-4000-8000-aabbccddeeff"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::EnterOwnerTrustRoot(argc, argv);
  g_OwnerTrustAttestHooks.deviceIdText = s_DeviceId;
  OwnerTrust_Initialize();
  OwnerTrust_Factory_Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string line(reinterpret_cast<const char*>(data), size);
  static char reply[OWNERTRUST_FACTORY_MAX_REPLY];
  int code = OwnerTrust_Factory_Execute(line.c_str(), reply, sizeof reply);
  if (code > 0 || code < -5) abort();
  if (code == 0 && strncmp(reply, "OK", 2) != 0) abort();
  if (code != 0) {
    char expected[16];
    snprintf(expected, sizeof expected, "ERR %i", code);
    if (strcmp(reply, expected) != 0) abort();
  }
  return 0;
}
