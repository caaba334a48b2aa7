// Decisions by operation and by scope, the message wrappers, channel method
// tables, the pinned owner keys and the rate-limited denial log.
#include "OwnerTrust/OwnerTrust_Authorize.h"

#include <string.h>

#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "OwnerTrust/Rights.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "OwnerTrust";

struct Pin {
  ComPublicKey* key;
  uint8_t* material;
  uint16_t length;
};
static Pin s_Pins[OWNERTRUST_MAX_OWNERS];

static struct {
  uint64_t lastLogged;  // 0 never
  uint32_t suppressed;
} s_Denials;

int OwnerTrust_IsOwnerUuid(const uuid* id) { return OwnerTrust_FindOwner(id) >= 0 ? 1 : 0; }

int OwnerTrust_IsOwner(const uuid* id) {
  if (id == NULL || uuid_IsEmpty(id)) return 0;
  return OwnerTrust_IsOwnerUuid(id);
}

int OwnerTrust_AuthorizeOp(const uuid* signer, int op, const RightsChain* chain) {
  if (OwnerTrust_IsRecordUnloaded()) return 0;  // the owners are unknown: nobody is admitted
  int state = OwnerTrust_GetState();
  if (state == OwnershipState_Unowned) return 1;
  if (state != OwnershipState_Pending && state != OwnershipState_Owned) {
    OLOG_ERR(TAG, "AuthorizeOp: unknown ownership state %i — denying", state);
    return 0;
  }
  if (signer == NULL || uuid_IsEmpty(signer)) return 0;
  if (OwnerTrust_IsOwner(signer)) return 1;
  if (op < 0 || op >= RIGHTS_OP_COUNT) return 0;
  RightsChain root;
  if (chain == NULL) {
    OwnerTrust_RightsChain_Root(&root, NULL);
    chain = &root;
  }
  int match = OwnerTrust_Rights_MatchChain(signer, op, chain);
  if (match == 0) return 0;
  if (match == 2) return 1;
  if (op == 0 || op == 1) return OwnerTrust_Share_ResolveForAuthorize(signer, 0) == 1 ? 1 : 0;
  return 0;
}

int OwnerTrust_AuthorizeAnyOp(const uuid* signer) {
  if (OwnerTrust_IsOwner(signer)) return 1;
  for (int op = 0; op < RIGHTS_OP_COUNT; op++)
    if (OwnerTrust_AuthorizeOp(signer, op, NULL)) return 1;
  return 0;
}

int OwnerTrust_Authorize(const uuid* signer, int scope) {
  if (OwnerTrust_IsRecordUnloaded()) return 0;
  int state = OwnerTrust_GetState();
  switch (state) {
    case OwnershipState_Unowned:
      return scope == 0 ? 1 : 0;
    case OwnershipState_Pending:
      return scope == 0 ? OwnerTrust_AuthorizeAnyOp(signer) : 0;
    case OwnershipState_Owned: {
      if (scope == 0) return OwnerTrust_AuthorizeAnyOp(signer);
      if (scope != 1 && scope != 2) return 0;
      if (signer == NULL || uuid_IsEmpty(signer)) return 0;
      OwnerInfo info;
      int index = OwnerTrust_FindOwner(signer);
      return index >= 0 && OwnerTrust_GetOwner(index, &info) == 0 && info.status == OwnerStatus_Verified ? 1 : 0;
    }
    default:
      OLOG_ERR(TAG, "Authorize: unknown ownership state %i — denying", state);
      return 0;
  }
}

void OwnerTrust_SignerFromMessage(const ComMessage* message, uuid* out) {
  if (out == NULL) return;
  uuid_Clear(out);
  if (message != NULL && message->cryptography.RSA_Validated) uuid_Set(out, message->signer);
}

int OwnerTrust_AuthorizeMessage(const ComMessage* message, int scope) {
  if (message == NULL) return 0;
  uuid signer;
  OwnerTrust_SignerFromMessage(message, &signer);
  int allowed = OwnerTrust_Authorize(&signer, scope);
  if (!allowed) OwnerTrust_LogDenied(message, &signer, 1, scope, NULL);
  return allowed;
}

static int s_AuthorizeMessageOp(const ComMessage* message, int op, const RightsChain* chain, int quiet) {
  if (message == NULL) return 0;
  uuid signer;
  OwnerTrust_SignerFromMessage(message, &signer);
  int allowed = OwnerTrust_AuthorizeOp(&signer, op, chain);
  if (!allowed && !quiet) OwnerTrust_LogDenied(message, &signer, 0, op, chain);
  return allowed;
}

int OwnerTrust_AuthorizeMessageOp(const ComMessage* message, int op, const RightsChain* chain) {
  return s_AuthorizeMessageOp(message, op, chain, 0);
}

int OwnerTrust_AuthorizeMessageOpQuiet(const ComMessage* message, int op, const RightsChain* chain) {
  return s_AuthorizeMessageOp(message, op, chain, 1);
}

int OwnerTrust_AuthorizeMessageRoot(const ComMessage* message, int op, const char* channelName) {
  RightsChain chain;
  OwnerTrust_RightsChain_Root(&chain, channelName);
  return OwnerTrust_AuthorizeMessageOp(message, op, &chain);
}

int OwnerTrust_GateChannelMethod(const ComMessage* message, const char* method, const MethodPermission* table,
                                 const char* channelName) {
  int op = 3;
  if (method != NULL && table != NULL) {
    for (const MethodPermission* row = table; row->name != NULL; row++) {
      if (strcmp(row->name, method) == 0) {
        op = row->op;
        break;
      }
    }
  }
  return OwnerTrust_AuthorizeMessageRoot(message, op, channelName) ? 0 : -403;
}

int OwnerTrust_IsAdminMessage(const ComMessage* message) {
  if (message == NULL) return 0;
  uuid signer;
  OwnerTrust_SignerFromMessage(message, &signer);
  return OwnerTrust_Authorize(&signer, 1);
}

int OwnerTrust_Share_Authorizes(const uuid* id, int flag) {
  if (flag != 0) return 0;
  return OwnerTrust_Share_ResolveForAuthorize(id, 0);
}

void OwnerTrust_DropPin(int index) {
  if (index < 0 || index >= OWNERTRUST_MAX_OWNERS) return;
  Pin* pin = &s_Pins[index];
  ComPublicKey_DisposePtr(&pin->key);
  WAllocator_Free(pin->material);
  pin->material = NULL;
  pin->length = 0;
}

void OwnerTrust_Authorize_InvalidatePin(void) {
  for (int i = 0; i < OWNERTRUST_MAX_OWNERS; i++) OwnerTrust_DropPin(i);
}

ComKey* OwnerTrust_GetPinnedSignerKey(const uuid* owner) {
  int index = OwnerTrust_FindOwner(owner);
  if (index < 0 || index >= OWNERTRUST_MAX_OWNERS) return NULL;
  uint16_t length = 0;
  const uint8_t* material = OwnerTrust_OwnerAuthorizingBlob(index, &length);
  if (material == NULL || length == 0) {
    OLOG_ERR(TAG, "The owner has no pinned key material — signatures cannot be verified");
    return NULL;
  }
  Pin* pin = &s_Pins[index];
  if (pin->key != NULL && pin->key->key != NULL && pin->length == length && memcmp(pin->material, material, length) == 0)
    return pin->key->key;
  OwnerTrust_DropPin(index);
  ComPublicKey* key = NULL;
  int rc = OwnerTrust_GetOwnerKey(index, &key);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not parse the stored owner key for pinning: %i", rc);
    return NULL;
  }
  if (key->key == NULL) {
    OLOG_ERR(TAG, "The stored owner key carries no RSA key");
    ComPublicKey_DisposePtr(&key);
    return NULL;
  }
  uint8_t* copy = (uint8_t*)WAllocator_Alloc(length);
  if (copy == NULL) {
    ComPublicKey_DisposePtr(&key);
    return NULL;
  }
  memcpy(copy, material, length);
  pin->key = key;
  pin->material = copy;
  pin->length = length;
  return key->key;
}

static const char* s_ChainLabel(char kind) {
  switch (kind) {
    case 'D': return ", device ";
    case 'G': return ", group ";
    case 'P': return ", point ";
    case 'S': return ", service ";
    case 'X': return ", channel ";
    default: return ", object root";
  }
}

void OwnerTrust_LogDenied(const ComMessage* message, const uuid* signer, int isScope, int value,
                          const RightsChain* chain) {
  uint64_t now = SystemMonotonicMS(NULL);
  if (s_Denials.lastLogged != 0 && now < s_Denials.lastLogged + 1000) {
    s_Denials.suppressed++;
    return;
  }
  if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG)) {
    int unsigned_ = signer == NULL || uuid_IsEmpty(signer);
    char letter = isScope ? (char)('0' + (value >= 0 && value <= 9 ? value : 0))
                          : (value >= 0 && value < RIGHTS_OP_COUNT ? Rights_OpLetters[value] : '?');
    char method[130] = "";
    char source[130] = "";
    if (message != NULL) {
      if (message->method.type == ComValue_Type_STRING) {
        strncpy(method, (const char*)message->method.value, sizeof(method) - 1);
      } else {
        strncpy(method, ComValue_Type_ToString(message->method.type), sizeof(method) - 1);
      }
      const char* src = ComValue_ToString(&message->src);
      if (src != NULL) strncpy(source, src, sizeof(source) - 1);
    }
    char suppressed[48] = "";
    if (s_Denials.suppressed > 0) snprintf(suppressed, sizeof(suppressed), " (+%u denials suppressed)", s_Denials.suppressed);
    OLOG_WRN(TAG, "Denied: signer %s, %s%c, ownership state %i, method %s, src %s%s%s%s%s%s%s",
             unsigned_ ? "(unsigned)" : signer->text, isScope ? "scope " : "perm ", letter, OwnerTrust_GetState(),
             method, source, chain != NULL ? s_ChainLabel(chain->kind) : "",
             chain != NULL && chain->name != NULL ? chain->name : "",
             chain != NULL && chain->subName != NULL ? "/" : "",
             chain != NULL && chain->subName != NULL ? chain->subName : "",
             unsigned_ ? " — the request carried no validated signature" : "", suppressed);
  }
  s_Denials.lastLogged = now;
  s_Denials.suppressed = 0;
}

void OwnerTrust_Authorize_ResetDenialLog(void) { memset(&s_Denials, 0, sizeof(s_Denials)); }
