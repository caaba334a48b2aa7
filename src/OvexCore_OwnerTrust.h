// The core's owner-record hooks: OvexCore_OwnerTrust_Install points the core's
// ownerTrustWork hook at the owner record's save retry and the share change
// notice at OvexCore_OnAccessChanged.
#pragma once

#include <cstdint>

void OvexCore_OwnerTrustWork(uint64_t now);  // OwnerTrust_Work
void OvexCore_OwnerTrust_Install(void);
