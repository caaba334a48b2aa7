// Stand-in for the share table's queries (see the header).
#include "OwnerTrust/OwnerTrust_Share.h"

#include <stddef.h>

OwnerTrustShareStandIn g_OwnerTrustShareStandIn = {NULL, NULL};

static void (*s_ChangeFunction)(void*, int) = NULL;
static void* s_ChangeContext = NULL;

int OwnerTrust_Share_ResolveForAuthorize(const uuid* signer, int flag) {
  if (flag != 0 || g_OwnerTrustShareStandIn.resolve == NULL) return 0;
  return g_OwnerTrustShareStandIn.resolve(signer) == 1 ? 1 : 0;
}

int OwnerTrust_Share_RecipientHasLiveGrant(const uuid* recipient) {
  if (!recipient || g_OwnerTrustShareStandIn.resolve == NULL) return 0;
  return g_OwnerTrustShareStandIn.resolve(recipient) == 1 ? 1 : 0;
}

void OwnerTrust_Share_Invalidate(void) {}
void OwnerTrust_Share_DropCache(void) {}

void OwnerTrust_Share_NotifyChange(int reserved, int argument) {
  (void)reserved;
  if (g_OwnerTrustShareStandIn.accessChanged != NULL) g_OwnerTrustShareStandIn.accessChanged();
  if (s_ChangeFunction != NULL) s_ChangeFunction(s_ChangeContext, argument);
}

void OwnerTrust_Share_SetChangeCallback(void (*function)(void*, int), void* context) {
  s_ChangeFunction = function;
  s_ChangeContext = context;
}
