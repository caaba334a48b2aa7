// The access gates every message handler asks before it acts. Operations 0..4
// are "LRWCD" (list, read, write, create, delete). Message gates answer 1
// allowed or 0 denied; OwnerTrust_GateChannelMethod answers 0 or -403. Only a
// message whose RSA_Validated flag is set has a signer. Every gate fails closed.
// Denials are logged at most once a second, with the count suppressed between.
#pragma once

#include "OwnerTrust/OwnerTrust_Rights.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComKey.h"

struct MethodPermission {
  const char* name;  // NULL ends the table
  int op;
};

int OwnerTrust_IsOwner(const uuid* id);      // 1 set, not nil and in the owner list
int OwnerTrust_IsOwnerUuid(const uuid* id);  // the same without the NULL and nil tests
int OwnerTrust_AuthorizeOp(const uuid* signer, int op, const RightsChain* chain);  // NULL chain: root
int OwnerTrust_AuthorizeAnyOp(const uuid* signer);
// Scope 0 some right on the device; 1 and 2 a verified owner of an owned device.
int OwnerTrust_Authorize(const uuid* signer, int scope);
// The nil uuid, or the message's signer when RSA_Validated is set.
void OwnerTrust_SignerFromMessage(const ComMessage* message, uuid* out);
int OwnerTrust_AuthorizeMessage(const ComMessage* message, int scope);
int OwnerTrust_AuthorizeMessageOp(const ComMessage* message, int op, const RightsChain* chain);
int OwnerTrust_AuthorizeMessageOpQuiet(const ComMessage* message, int op, const RightsChain* chain);
int OwnerTrust_AuthorizeMessageRoot(const ComMessage* message, int op, const char* channelName);
// 0 allowed, -403 refused; a method missing from the table (or no table) needs C.
int OwnerTrust_GateChannelMethod(const ComMessage* message, const char* method, const MethodPermission* table,
                                 const char* channelName);
int OwnerTrust_IsAdminMessage(const ComMessage* message);
int OwnerTrust_Share_Authorizes(const uuid* id, int flag);

// The RSA key of the owner's authorizing key material (borrowed until the pins
// are dropped), or NULL. Parsed once and reused while the material is unchanged.
ComKey* OwnerTrust_GetPinnedSignerKey(const uuid* owner);
void OwnerTrust_Authorize_InvalidatePin(void);
void OwnerTrust_DropPin(int index);

// The rate-limited denial line; op is the scope digit or op letter.
void OwnerTrust_LogDenied(const ComMessage* message, const uuid* signer, int isScope, int value,
                          const RightsChain* chain);
void OwnerTrust_Authorize_ResetDenialLog(void);  // for tests
