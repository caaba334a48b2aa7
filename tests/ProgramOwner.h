// The test owner (owner 1, key 0, verified by the test master) seeded into the
// owner record of a controller program's system root before it starts, as the
// program's own first claim would have left it.
#pragma once

#include <string>

#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Linux/SystemRoot.h"
#include "OwnerTrust/OwnerTrust.h"

namespace programtest {

// 0 when root's /etc/ovex/owner.trust names the test owner as verified.
inline int SeedOwner(const std::string& root) {
  if (SystemRoot_Set(root.c_str()) != 0) return -1;
  int rc = OwnerTrust_Initialize();
  ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
  ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
  if (rc == 0) rc = OwnerTrust_SetPendingOwner(pending.get());
  if (rc == 0) rc = OwnerTrust_SetVerifiedOwner(verified.get());
  if (rc == 0 && OwnerTrust_GetState() != 2) rc = -2;
  OwnerTrust_Dispose();
  SystemRoot_Set("");
  return rc;
}

}  // namespace programtest
