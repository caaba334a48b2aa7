// The share-table queries the gates and the owner record ask. STAND-IN until the
// share table exists: no grant is ever live (tests set the answer), the caches
// are empty, and a change notice still reaches the core's access-changed hook.
#pragma once

#include "uuid.h"

// 1 when the signer may list and read by a live grant; a non-zero flag gives 0.
int OwnerTrust_Share_ResolveForAuthorize(const uuid* signer, int flag);
// 1 when a live grant names that recipient (the stand-in's answer, as above).
int OwnerTrust_Share_RecipientHasLiveGrant(const uuid* recipient);
void OwnerTrust_Share_Invalidate(void);
void OwnerTrust_Share_DropCache(void);
// Marks access as changed in the core, then calls the change hook when set.
void OwnerTrust_Share_NotifyChange(int reserved, int argument);
void OwnerTrust_Share_SetChangeCallback(void (*function)(void* context, int argument), void* context);

struct OwnerTrustShareStandIn {
  // Answer of ResolveForAuthorize; NULL means "no grant".
  int (*resolve)(const uuid* signer);
  // OvexCore_OnAccessChanged; filled by the core start-up.
  void (*accessChanged)(void);
};
extern OwnerTrustShareStandIn g_OwnerTrustShareStandIn;
