#include "OvexCore_OwnerTrust.h"

#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Share.h"

void OvexCore_OwnerTrustWork(uint64_t now) { OwnerTrust_Work(now); }

void OvexCore_OwnerTrust_Install(void) {
  g_OvexCoreHooks.ownerTrustWork = OvexCore_OwnerTrustWork;
  g_OwnerTrustShareStandIn.accessChanged = OvexCore_OnAccessChanged;
}
