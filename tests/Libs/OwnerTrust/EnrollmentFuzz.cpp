// The enrolment engine over any sequence of names and bodies: each input is a
// series of records (name index, body length, body). The first byte picks a run
// the MTU; the verifier is armed once (the inputs cannot finish a PAKE, so every
// sealed request meets a channel without keys).
#include <cstdint>
#include <cstring>

#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Enrollment.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "wCom/Communication/ComMessage.h"

static const char* const kNames[] = {"OtParams", "OtPake1", "OtPake3", "OtClaim", "OtWifiConnect", "OtInfo",
                                     "OtOwnerAdd", "OtOwnerRemove", "OtSetNetwork", "OtAttestReq", "OtOwnerProof",
                                     "OtSeg", "Other"};

static void s_Drain(uint64_t now) {
  for (int i = 0; i < 8; ++i) {
    ComMessage m;
    ComMessage_Initialize(&m, 0, -1);
    int rc = OwnerTrust_Enrollment_NextMessage(&m, now);
    ComMessage_Dispose(&m);
    if (rc != 1) break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool armed = false;
  if (!armed) {
    g_OwnerTrustAttestHooks.deviceIdText = [] { return "6f766578-0001-0102-0003-aabbccddeeff"; };
    armed = OwnerTrust_Passcode_ArmFromCode("7K3M9QZXR2TV0WHA", 10000) == 0;
  }
  OwnerTrust_Enrollment_SetMtu((data[0] & 2) ? 448 : 2048);
  uint64_t now = 1000;
  size_t at = 1;
  while (at + 3 <= size) {
    const char* name = kNames[data[at] % (sizeof kNames / sizeof kNames[0])];
    size_t length = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    ComMessage m;
    ComMessage_Initialize(&m, 0, -1);
    ComMessage_SetMethodString(&m, name);
    if (length > 0) Buffer_AddBuffer(&m.body, data + at, static_cast<uint32_t>(length));
    at += length;
    now += 1000;
    OwnerTrust_Enrollment_MessageReceived(&m, now);
    ComMessage_Dispose(&m);
    s_Drain(now);
  }
  OwnerTrust_Enrollment_Reset();
  OwnerTrust_Enrollment_ResetBackoff();
  return 0;
}
