// The owner record: queries, the snapshot/save/rollback mutators, key admission,
// start-up adoption and the save retry of the main loop.
#include "OwnerTrust/OwnerTrust.h"

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "Buffer.h"
#include "File.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "OwnerTrust/OwnerTrust_Store.h"
#include "WAllocator.h"

static const char* const TAG = "OwnerTrust";
static const char* const CERTS_FOLDER = "/etc/ovex/certs";

OwnerTrustState g_OwnerTrust;

#define RETRY_FIRST_MS 5000ull
#define RETRY_CAP_MS 600000ull
#define RETRY_MAX_FAILURES 7

namespace {

struct Snapshot {
  uint8_t ownerCount;
  OwnerTrustOwner owners[OWNERTRUST_MAX_OWNERS];
  uint8_t* shares;
  uint16_t sharesLength;
  uint8_t* rights;
  uint16_t rightsLength;
  int pendingSaveError;
  uint64_t pendingSaveDue;
};

// The certificate copy the last normalization made (freed on rollback).
uint8_t* s_NormalizedCopy = NULL;

void s_Take(Snapshot* s) {
  s->ownerCount = g_OwnerTrust.ownerCount;
  memcpy(s->owners, g_OwnerTrust.owners, sizeof(s->owners));
  s->shares = g_OwnerTrust.shares;
  s->sharesLength = g_OwnerTrust.sharesLength;
  s->rights = g_OwnerTrust.rights;
  s->rightsLength = g_OwnerTrust.rightsLength;
  s->pendingSaveError = g_OwnerTrust.pendingSaveError;
  s->pendingSaveDue = g_OwnerTrust.pendingSaveDue;
  s_NormalizedCopy = NULL;
}

void s_Restore(const Snapshot* s) {
  WAllocator_Free(s_NormalizedCopy);
  s_NormalizedCopy = NULL;
  g_OwnerTrust.ownerCount = s->ownerCount;
  memcpy(g_OwnerTrust.owners, s->owners, sizeof(s->owners));
  g_OwnerTrust.shares = s->shares;
  g_OwnerTrust.sharesLength = s->sharesLength;
  g_OwnerTrust.rights = s->rights;
  g_OwnerTrust.rightsLength = s->rightsLength;
  g_OwnerTrust.pendingSaveError = s->pendingSaveError;
  g_OwnerTrust.pendingSaveDue = s->pendingSaveDue;
}

void s_FreeBlob(uint8_t** blob, uint16_t length) {
  if (*blob != NULL) Memory_SetZero(*blob, length);
  WAllocator_Free(*blob);
  *blob = NULL;
}

void s_FreeOwner(OwnerTrustOwner* o) {
  s_FreeBlob(&o->key, o->keyLength);
  s_FreeBlob(&o->cert, o->certLength);
  memset(o, 0, sizeof(*o));
}

uint8_t* s_Copy(const uint8_t* bytes, uint16_t length) {
  if (bytes == NULL || length == 0) return NULL;
  uint8_t* copy = (uint8_t*)WAllocator_Alloc(length);
  if (copy != NULL) memcpy(copy, bytes, length);
  return copy;
}

// The key in byte form (at most 1024 bytes): 0 with a new blob, or -1 (logged).
int s_SerializeKey(ComPublicKey* key, uint8_t** out, uint16_t* length) {
  Buffer buffer;
  memset(&buffer, 0, sizeof(buffer));
  *out = NULL;
  *length = 0;
  if (Buffer_Allocate(&buffer, OWNERTRUST_BLOB_MAX, 0) != 0) return -1;
  uint32_t size = 0;
  int rc = ComPublicKey_ToBuffer(key, &buffer, &size);
  if (rc != 0 || size < 1 || size > OWNERTRUST_BLOB_MAX) {
    OLOG_ERR(TAG, "ComPublicKey_ToBuffer(%i): %i", (int)size, rc);
    Buffer_Free(&buffer);
    return -1;
  }
  *out = s_Copy(buffer.data, (uint16_t)size);
  *length = (uint16_t)size;
  Buffer_Free(&buffer);
  return *out != NULL ? 0 : -1;
}

uint8_t s_PeekType(const uint8_t* bytes, uint16_t length) {
  OwnerTrustKeyPeek peek;
  return bytes != NULL && OwnerTrust_Key_Peek(bytes, length, &peek) == 0 ? peek.keyType : 0;
}

// Key admission: 0 with the status the key earns, or -1/-4/-6.
int s_Admit(ComPublicKey* key, int firstClaim, int flags, uint32_t* status) {
  if (key == NULL || !ComPublicKey_IsValid(key) || uuid_IsEmpty(&key->id)) return -1;
  if (!OwnerTrust_Key_IsOwnerType(key->keyType) && !(firstClaim && key->keyType == 0)) {
    OLOG_WRN(TAG, "Owner key refused: keyType %u is not owner-class (Owner/Account/Team)", (unsigned)key->keyType);
    return -4;
  }
  if (!key->isSigned) {
    *status = OwnerStatus_Pending;
    return 0;
  }
  int rc = OwnerTrust_VerifyOwnerCert(key);
  if (rc == 0) {
    *status = OwnerStatus_Verified;
    return 0;
  }
  if (flags & 2) {
    OLOG_WRN(TAG, "Owner key carries a signature that does not verify now (%i) — landing Pending", rc);
    *status = OwnerStatus_Pending;
    return 0;
  }
  OLOG_WRN(TAG, "Owner key refused: it carries a signature that does not chain to the masterkey (%i)", rc);
  return -6;
}

void s_BuildRecord(OwnerTrustRecord* r) {
  OwnerTrust_Store_RecordDefault(r);
  r->state = (uint32_t)OwnerTrust_GetState();
  r->sequence = g_OwnerTrust.lastSavedSequence;
  r->ownerCount = g_OwnerTrust.ownerCount;
  if (g_OwnerTrust.ownerCount > 0) {
    const OwnerTrustOwner& o = g_OwnerTrust.owners[0];
    r->ownerId = o.id;
    r->key = {o.key, o.keyLength};
    r->cert = {o.cert, o.certLength};
    r->ownerStatus = (uint8_t)o.status;
    r->authorizing = o.certLength > 0 ? r->cert : r->key;
  }
  for (int i = 1; i < g_OwnerTrust.ownerCount; i++) {
    r->others[i - 1].status = (uint8_t)g_OwnerTrust.owners[i].status;
    r->others[i - 1].key = {g_OwnerTrust.owners[i].key, g_OwnerTrust.owners[i].keyLength};
  }
  memcpy(r->moduleState, g_OwnerTrust.moduleState, OWNERTRUST_MODULE_STATE_SIZE);
  r->shares = {g_OwnerTrust.shares, g_OwnerTrust.sharesLength};
  r->rights = {g_OwnerTrust.rights, g_OwnerTrust.rightsLength};
}

// Saves the record; a failure leaves a retry pending (due at once).
int s_Persist(void) {
  if (g_OwnerTrust.loadError != 0) {
    OLOG_ERR(TAG, "Not saved: the stored owner record could not be loaded (%i)", g_OwnerTrust.loadError);
    return OWNERTRUST_ERR_NOT_LOADED;
  }
  OwnerTrustRecord record;
  s_BuildRecord(&record);
  int rc = OwnerTrust_Store_Save(&record);
  if (rc != 0) {
    g_OwnerTrust.pendingSaveError = rc;
    g_OwnerTrust.pendingSaveDue = 0;
  } else {
    g_OwnerTrust.pendingSaveFailures = 0;
  }
  return rc;
}

void s_DropCachedCert(const uuid* id) {
  char path[1024];
  snprintf(path, sizeof(path), "%s/%s.public", SystemRoot_Path(CERTS_FOLDER), id->text);
  if (File_Exist(path)) File_Remove(path);
}

// After a successful save: free what the change replaced, drop the caches.
void s_Committed(void) {
  s_NormalizedCopy = NULL;
  OwnerTrust_Invalidate();
}

}  // namespace

void OwnerTrust_Invalidate(void) {
  OwnerTrust_Authorize_InvalidatePin();
  OwnerTrust_Share_Invalidate();
}

int OwnerTrust_GetState(void) {
  if (g_OwnerTrust.ownerCount == 0) return OwnershipState_Unowned;
  for (int i = 0; i < g_OwnerTrust.ownerCount && i < OWNERTRUST_MAX_OWNERS; i++)
    if (g_OwnerTrust.owners[i].status == OwnerStatus_Verified) return OwnershipState_Owned;
  return OwnershipState_Pending;
}

int OwnerTrust_IsOwned(void) { return g_OwnerTrust.ownerCount != 0 ? 1 : 0; }
int OwnerTrust_OwnerCount(void) { return g_OwnerTrust.ownerCount; }

int OwnerTrust_FindOwner(const uuid* id) {
  if (id == NULL || uuid_IsEmpty(id)) return -1;
  for (int i = 0; i < g_OwnerTrust.ownerCount && i < OWNERTRUST_MAX_OWNERS; i++)
    if (memcmp(g_OwnerTrust.owners[i].id.bytes, id->bytes, 16) == 0) return i;
  return -1;
}

int OwnerTrust_GetOwnerId(uuid* out) {
  if (out == NULL || g_OwnerTrust.ownerCount == 0) return -1;
  *out = g_OwnerTrust.owners[0].id;
  return 0;
}

const uint8_t* OwnerTrust_OwnerAuthorizingBlob(int index, uint16_t* length) {
  if (length != NULL) *length = 0;
  if (index < 0 || index >= g_OwnerTrust.ownerCount) return NULL;
  const OwnerTrustOwner& o = g_OwnerTrust.owners[index];
  const uint8_t* blob = o.key;
  uint16_t n = o.keyLength;
  if (o.status == OwnerStatus_Verified && o.cert != NULL && o.certLength > 0) {
    blob = o.cert;
    n = o.certLength;
  }
  if (length != NULL) *length = n;
  return n > 0 ? blob : NULL;
}

int OwnerTrust_GetOwner(int index, OwnerInfo* out) {
  if (out == NULL || index < 0 || index >= g_OwnerTrust.ownerCount) return -1;
  memset(out, 0, sizeof(*out));
  const OwnerTrustOwner& o = g_OwnerTrust.owners[index];
  out->id = o.id;
  out->status = o.status;
  out->keyType = o.keyType;
  uint16_t length = 0;
  const uint8_t* blob = OwnerTrust_OwnerAuthorizingBlob(index, &length);
  OwnerTrustKeyPeek peek;
  if (blob != NULL && OwnerTrust_Key_Peek(blob, length, &peek) == 0) memcpy(out->mail, peek.mail, sizeof(out->mail));
  return 0;
}

static int s_ParseBlob(const uint8_t* blob, uint16_t length, ComPublicKey** out) {
  if (out == NULL) return -2;
  *out = NULL;
  if (blob == NULL || length == 0) return -1;
  ComPublicKey* cert = NULL;
  if (ComPublicKey_InitializePtr(NULL, 0, &cert) < 0 || cert == NULL) return -3;
  int rc = OwnerTrust_Key_FromBlob(cert, blob, length);
  if (rc < 0) {
    OLOG_ERR(TAG, "ComPublicKey_FromBytes: %i", rc);
    ComPublicKey_DisposePtr(&cert);
    return -4;
  }
  *out = cert;
  return 0;
}

int OwnerTrust_GetOwnerKey(int index, ComPublicKey** out) {
  if (out == NULL) return -2;
  uint16_t length = 0;
  const uint8_t* blob = OwnerTrust_OwnerAuthorizingBlob(index, &length);
  if (blob == NULL) {
    *out = NULL;
    return -1;
  }
  return s_ParseBlob(blob, length, out);
}

int OwnerTrust_GetOwnerCert(ComPublicKey** out) {
  if (out == NULL) return -2;
  if (g_OwnerTrust.ownerCount == 0) return -1;
  return s_ParseBlob(g_OwnerTrust.owners[0].cert, g_OwnerTrust.owners[0].certLength, out);
}

int OwnerTrust_GetPendingKey(ComPublicKey** out) {
  if (out == NULL) return -2;
  if (g_OwnerTrust.ownerCount == 0) return -1;
  return s_ParseBlob(g_OwnerTrust.owners[0].key, g_OwnerTrust.owners[0].keyLength, out);
}

void OwnerTrust_GetRights(const uint8_t** bytes, uint16_t* length) {
  if (bytes != NULL) *bytes = g_OwnerTrust.rights;
  if (length != NULL) *length = g_OwnerTrust.rightsLength;
}

int OwnerTrust_GetModuleState(uint8_t out[OWNERTRUST_MODULE_STATE_SIZE]) {
  if (out == NULL) return -1;
  memcpy(out, g_OwnerTrust.moduleState, OWNERTRUST_MODULE_STATE_SIZE);
  return g_OwnerTrust.moduleStateValid ? 1 : 0;
}

int OwnerTrust_NormalizeOwner0(void) {
  if (g_OwnerTrust.ownerCount == 0) return 0;
  OwnerTrustOwner* o = &g_OwnerTrust.owners[0];
  if (o->status == OwnerStatus_Verified) {
    if (o->cert == NULL || o->certLength == 0) {
      o->cert = s_Copy(o->key, o->keyLength);
      if (o->cert == NULL) return -5;
      o->certLength = o->keyLength;
      s_NormalizedCopy = o->cert;
    }
  } else if (o->cert != NULL) {
    s_FreeBlob(&o->cert, o->certLength);
    o->certLength = 0;
  }
  for (int i = 1; i < g_OwnerTrust.ownerCount; i++) {
    s_FreeBlob(&g_OwnerTrust.owners[i].cert, g_OwnerTrust.owners[i].certLength);
    g_OwnerTrust.owners[i].certLength = 0;
  }
  return 0;
}

// The common end of the rolling-back mutators: normalize, save, and either
// keep the change or restore the snapshot. 0, -5 normalization, or the save code.
static int s_SaveOrRollBack(Snapshot* snap, int* saveCode) {
  *saveCode = 0;
  if (OwnerTrust_NormalizeOwner0() != 0) {
    s_Restore(snap);
    return -5;
  }
  int rc = s_Persist();
  if (rc != 0) {
    s_Restore(snap);
    *saveCode = rc;
    return rc;
  }
  return 0;
}

int OwnerTrust_SetPendingOwner(ComPublicKey* key) {
  if (key == NULL || !ComPublicKey_IsValid(key) || uuid_IsEmpty(&key->id)) return -1;
  if (g_OwnerTrust.ownerCount != 0) {
    OLOG_WRN(TAG, "SetPendingOwner refused: the device is already owned (state %i)", OwnerTrust_GetState());
    return -2;
  }
  if (key->isSigned) {
    OLOG_WRN(TAG, "SetPendingOwner refused: the claimed key carries a signature");
    return -4;
  }
  uint32_t status = 0;
  if (s_Admit(key, 1, 0, &status) != 0) return -4;
  uint8_t* blob = NULL;
  uint16_t length = 0;
  if (s_SerializeKey(key, &blob, &length) != 0) return -5;
  Snapshot snap;
  s_Take(&snap);
  OwnerTrustOwner* o = &g_OwnerTrust.owners[0];
  memset(o, 0, sizeof(*o));
  o->id = key->id;
  o->status = OwnerStatus_Pending;
  o->keyType = key->keyType;
  o->key = blob;
  o->keyLength = length;
  g_OwnerTrust.ownerCount = 1;
  int saveCode = 0;
  if (s_SaveOrRollBack(&snap, &saveCode) != 0) {
    s_FreeBlob(&blob, length);
    OLOG_ERR(TAG, "SetPendingOwner could not be persisted — rolled back");
    return saveCode != 0 ? -6 : -5;
  }
  s_Committed();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

int OwnerTrust_AddOwner(ComPublicKey* key) {
  if (key == NULL || !ComPublicKey_IsValid(key) || uuid_IsEmpty(&key->id)) return -1;
  uint32_t status = 0;
  int rc = s_Admit(key, 0, 0, &status);
  if (rc != 0) return rc;
  if (g_OwnerTrust.ownerCount >= OWNERTRUST_MAX_OWNERS) {
    OLOG_WRN(TAG, "AddOwner refused: the owner list is full (%i)", OWNERTRUST_MAX_OWNERS);
    return -7;
  }
  if (OwnerTrust_FindOwner(&key->id) >= 0) {
    OLOG_WRN(TAG, "AddOwner refused: %s is already an owner", key->id.text);
    return -3;
  }
  uint8_t* blob = NULL;
  uint16_t length = 0;
  if (s_SerializeKey(key, &blob, &length) != 0) return -5;
  Snapshot snap;
  s_Take(&snap);
  OwnerTrustOwner* o = &g_OwnerTrust.owners[g_OwnerTrust.ownerCount];
  memset(o, 0, sizeof(*o));
  o->id = key->id;
  o->status = status;
  o->keyType = key->keyType;
  o->key = blob;
  o->keyLength = length;
  g_OwnerTrust.ownerCount++;
  int saveCode = 0;
  if (s_SaveOrRollBack(&snap, &saveCode) != 0) {
    s_FreeBlob(&blob, length);
    if (saveCode == 0) return -5;
    OLOG_ERR(TAG, "AddOwner could not be persisted: %i — rolled back", saveCode);
    return -8;
  }
  s_Committed();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

int OwnerTrust_SetVerifiedOwner(ComPublicKey* cert) {
  if (cert == NULL || !ComPublicKey_IsValid(cert)) return -1;
  if (g_OwnerTrust.ownerCount == 0) {
    OLOG_WRN(TAG, "SetVerifiedOwner refused: not pending (state %i)", OwnerTrust_GetState());
    return -2;
  }
  int index = OwnerTrust_FindOwner(&cert->id);
  if (index < 0) {
    OLOG_WRN(TAG, "SetVerifiedOwner refused: the cert is for another identity");
    return -3;
  }
  if (g_OwnerTrust.owners[index].status != OwnerStatus_Pending) {
    OLOG_WRN(TAG, "SetVerifiedOwner refused: not pending (state %i)", (int)g_OwnerTrust.owners[index].status);
    return -2;
  }
  if (!cert->isSigned) {
    OLOG_WRN(TAG, "SetVerifiedOwner refused: the cert carries no signature");
    return -4;
  }
  uint8_t* blob = NULL;
  uint16_t length = 0;
  if (s_SerializeKey(cert, &blob, &length) != 0) return -5;
  Snapshot snap;
  s_Take(&snap);
  OwnerTrustOwner* o = &g_OwnerTrust.owners[index];
  uint8_t* replaced = index == 0 ? o->cert : o->key;
  uint16_t replacedLength = index == 0 ? o->certLength : o->keyLength;
  if (index == 0) {
    o->cert = blob;
    o->certLength = length;
  } else {
    o->key = blob;
    o->keyLength = length;
  }
  o->status = OwnerStatus_Verified;
  if (cert->keyType != 0) o->keyType = cert->keyType;
  int saveCode = 0;
  if (s_SaveOrRollBack(&snap, &saveCode) != 0) {
    s_FreeBlob(&blob, length);
    if (saveCode == 0) return -5;
    OLOG_ERR(TAG, "SetVerifiedOwner could not be persisted: %i — rolled back", saveCode);
    return -6;
  }
  s_FreeBlob(&replaced, replacedLength);
  s_Committed();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

int OwnerTrust_ReplaceOwnerKey(const uuid* id, ComPublicKey* key) { return OwnerTrust_ReplaceOwnerKeyEx(id, key, 0); }

int OwnerTrust_ReplaceOwnerKeyEx(const uuid* id, ComPublicKey* key, int flags) {
  int index = OwnerTrust_FindOwner(id);
  if (index < 0) return -1;
  uint32_t status = 0;
  int rc = s_Admit(key, 0, flags, &status);
  if (rc != 0) return rc;
  int other = OwnerTrust_FindOwner(&key->id);
  if (other >= 0 && other != index) {
    OLOG_WRN(TAG, "ReplaceOwnerKey refused: %s is already another owner", key->id.text);
    return -3;
  }
  uint8_t* blob = NULL;
  uint16_t length = 0;
  if (s_SerializeKey(key, &blob, &length) != 0) return -5;
  Snapshot snap;
  s_Take(&snap);
  OwnerTrustOwner old = g_OwnerTrust.owners[index];
  OwnerTrustOwner* o = &g_OwnerTrust.owners[index];
  memset(o, 0, sizeof(*o));
  o->id = key->id;
  o->status = status;
  o->keyType = key->keyType;
  o->key = blob;
  o->keyLength = length;
  if (flags & 1) {
    g_OwnerTrust.shares = NULL;
    g_OwnerTrust.sharesLength = 0;
    g_OwnerTrust.rights = NULL;
    g_OwnerTrust.rightsLength = 0;
  }
  int saveCode = 0;
  if (s_SaveOrRollBack(&snap, &saveCode) != 0) {
    s_FreeBlob(&blob, length);
    if (saveCode == 0) return -5;
    OLOG_ERR(TAG, "ReplaceOwnerKey could not be persisted: %i — rolled back", saveCode);
    return -8;
  }
  if (flags & 1) {
    s_FreeBlob(&snap.shares, snap.sharesLength);
    s_FreeBlob(&snap.rights, snap.rightsLength);
  }
  s_FreeOwner(&old);
  s_DropCachedCert(&old.id);
  s_Committed();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

int OwnerTrust_RemoveOwner(const uuid* id) {
  int index = OwnerTrust_FindOwner(id);
  if (index < 0) return -1;
  Snapshot snap;
  s_Take(&snap);
  OwnerTrustOwner old = g_OwnerTrust.owners[index];
  for (int i = index; i + 1 < g_OwnerTrust.ownerCount; i++) g_OwnerTrust.owners[i] = g_OwnerTrust.owners[i + 1];
  g_OwnerTrust.ownerCount--;
  memset(&g_OwnerTrust.owners[g_OwnerTrust.ownerCount], 0, sizeof(OwnerTrustOwner));
  int last = g_OwnerTrust.ownerCount == 0;
  if (last) {
    g_OwnerTrust.shares = NULL;
    g_OwnerTrust.sharesLength = 0;
    g_OwnerTrust.rights = NULL;
    g_OwnerTrust.rightsLength = 0;
  }
  // A former owner 1 that becomes owner 0 keeps its key blob; the certificate
  // copy made for it belongs to the new state only.
  int saveCode = 0;
  if (s_SaveOrRollBack(&snap, &saveCode) != 0) {
    if (saveCode == 0) return -5;
    OLOG_ERR(TAG, "RemoveOwner could not be persisted: %i — rolled back", saveCode);
    return -8;
  }
  uuid removedId = old.id;
  s_FreeOwner(&old);
  if (last) {
    s_FreeBlob(&snap.shares, snap.sharesLength);
    s_FreeBlob(&snap.rights, snap.rightsLength);
  }
  s_Committed();
  if (!last)
    s_DropCachedCert(&removedId);
  else
    OwnerTrust_PurgeForeignCerts();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

// Replaces one region with a copy, saving or rolling back.
static int s_SetRegion(uint8_t** region, uint16_t* regionLength, const uint8_t* bytes, uint16_t length,
                       const char* name) {
  uint8_t* copy = NULL;
  if (length > 0) {
    copy = s_Copy(bytes, length);
    if (copy == NULL) return -5;
  }
  Snapshot snap;
  s_Take(&snap);
  uint8_t* old = *region;
  uint16_t oldLength = *regionLength;
  *region = copy;
  *regionLength = length;
  int rc = s_Persist();
  if (rc != 0) {
    s_Restore(&snap);
    s_FreeBlob(&copy, length);
    OLOG_ERR(TAG, "%s could not be persisted: %i — rolled back", name, rc);
    return -6;
  }
  s_FreeBlob(&old, oldLength);
  s_Committed();
  return 0;
}

int OwnerTrust_SetSharesRegion(const uint8_t* bytes, uint16_t length) {
  if (bytes == NULL && length > 0) return -1;
  return s_SetRegion(&g_OwnerTrust.shares, &g_OwnerTrust.sharesLength, bytes, length, "SetSharesRegion");
}

int OwnerTrust_SetRightsRegion(const uint8_t* bytes, uint16_t length) {
  if (bytes == NULL) return -1;
  if (length > OWNERTRUST_BLOB_MAX) return -2;
  return s_SetRegion(&g_OwnerTrust.rights, &g_OwnerTrust.rightsLength, bytes, length, "SetRightsRegion");
}

int OwnerTrust_DowngradeOwner(const uuid* id) {
  int index = OwnerTrust_FindOwner(id);
  if (index < 0 || g_OwnerTrust.owners[index].status != OwnerStatus_Verified) return -1;
  g_OwnerTrust.owners[index].status = OwnerStatus_Pending;
  OwnerTrust_NormalizeOwner0();
  s_NormalizedCopy = NULL;
  OwnerTrust_Invalidate();
  int rc = s_Persist();
  if (rc != 0)
    OLOG_ERR(TAG, "Could not persist the downgrade of %s (%i) — running Pending from RAM",
             g_OwnerTrust.owners[index].id.text, rc);
  OwnerTrust_Share_NotifyChange(0, 0);
  return rc;
}

int OwnerTrust_SetModuleState(const uint8_t state[OWNERTRUST_MODULE_STATE_SIZE]) {
  if (state == NULL) return -1;
  memcpy(g_OwnerTrust.moduleState, state, OWNERTRUST_MODULE_STATE_SIZE);
  g_OwnerTrust.moduleStateValid = 1;
  return s_Persist();
}

static void s_FreeAll(void) {
  for (int i = 0; i < OWNERTRUST_MAX_OWNERS; i++) s_FreeOwner(&g_OwnerTrust.owners[i]);
  g_OwnerTrust.ownerCount = 0;
  s_FreeBlob(&g_OwnerTrust.shares, g_OwnerTrust.sharesLength);
  g_OwnerTrust.sharesLength = 0;
  s_FreeBlob(&g_OwnerTrust.rights, g_OwnerTrust.rightsLength);
  g_OwnerTrust.rightsLength = 0;
}

int OwnerTrust_Reset(void) {
  int rc = OwnerTrust_Store_Reset();
  if (rc != 0) return rc;
  s_FreeAll();
  OwnerTrust_Rights_GroupsReset();
  memset(g_OwnerTrust.moduleState, 0, OWNERTRUST_MODULE_STATE_SIZE);
  g_OwnerTrust.moduleStateValid = 0;
  g_OwnerTrust.pendingSaveError = 0;
  g_OwnerTrust.pendingSaveDue = 0;
  g_OwnerTrust.pendingSaveFailures = 0;
  g_OwnerTrust.loadError = 0;  // the empty record now stands on disk
  g_OwnerTrust.loadDue = 0;
  g_OwnerTrust.loadFailures = 0;
  OwnerTrust_Invalidate();
  return 0;
}

// 1 when the entry belongs to this device ("<id>." or exactly "<id>") or to
// commissioning; both compared without regard to case.
static int s_KeepCert(const char* name, const char* deviceId) {
  size_t n = strlen(deviceId);
  if (strncasecmp(name, deviceId, n) == 0 && (name[n] == '.' || name[n] == 0)) return 1;
  return strncasecmp(name, "commissioning.", 14) == 0;
}

int OwnerTrust_PurgeForeignCerts(void) {
  const char* deviceId = g_OwnerTrustAttestHooks.deviceIdText ? g_OwnerTrustAttestHooks.deviceIdText() : NULL;
  if (deviceId == NULL || deviceId[0] == 0) return -1;
  char folder[1024];
  snprintf(folder, sizeof(folder), "%s", SystemRoot_Path(CERTS_FOLDER));
  int count = 0;
  for (;;) {
    DIR* dir = opendir(folder);
    if (dir == NULL) return count == 0 ? -2 : count;
    char victim[4096] = "";
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
      const char* name = entry->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (strlen(name) >= 256 || strlen(folder) + 1 + strlen(name) >= sizeof(victim)) continue;
      char path[4096];
      snprintf(path, sizeof(path), "%s/%s", folder, name);
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (s_KeepCert(name, deviceId)) continue;
      snprintf(victim, sizeof(victim), "%s", path);
      break;
    }
    closedir(dir);
    if (victim[0] == 0) return count;
    if (remove(victim) != 0) {
      OLOG_WRN(TAG, "Reset: could not remove \"%s\"", victim);
      return count == 0 ? -3 : count;
    }
    if (++count >= 256) {
      OLOG_WRN(TAG, "Reset: stopped after %i certs — more may remain in %s", count, folder);
      return 256;
    }
  }
}

// Loads owner.trust into the emptied record: 0 adopted, 1 no record on disk,
// negative when a copy could not be read or the record not be adopted (the
// record stays empty then).
static int s_LoadRecord(void) {
  OwnerTrustRecord record;
  void* buffer = NULL;
  int rc = OwnerTrust_Store_Load(&record, &buffer);
  if (rc != 0) {
    if (rc < 0) OLOG_ERR(TAG, "OwnerTrust_Store_Load: %i", rc);
    return rc;
  }
  memcpy(g_OwnerTrust.moduleState, record.moduleState, OWNERTRUST_MODULE_STATE_SIZE);
  int failed = 0;
  uint8_t count = record.ownerCount > OWNERTRUST_MAX_OWNERS ? OWNERTRUST_MAX_OWNERS : record.ownerCount;
  for (int i = 0; i < count && !failed; i++) {
    OwnerTrustOwner* o = &g_OwnerTrust.owners[i];
    if (i == 0) {
      o->status = record.ownerStatus;
      o->id = record.ownerId;
      if (record.key.length > 0 && (o->key = s_Copy(record.key.bytes, record.key.length)) == NULL) failed = 1;
      o->keyLength = o->key != NULL ? record.key.length : 0;
      if (record.cert.length > 0 && (o->cert = s_Copy(record.cert.bytes, record.cert.length)) == NULL) failed = 1;
      o->certLength = o->cert != NULL ? record.cert.length : 0;
    } else {
      const OwnerTrustRecordOwner& r = record.others[i - 1];
      o->status = r.status;
      if ((o->key = s_Copy(r.key.bytes, r.key.length)) == NULL) failed = 1;
      o->keyLength = o->key != NULL ? r.key.length : 0;
      OwnerTrustKeyPeek peek;
      if (o->key != NULL && OwnerTrust_Key_Peek(o->key, o->keyLength, &peek) == 0) o->id = peek.id;
    }
    g_OwnerTrust.ownerCount = (uint8_t)(i + 1);
    uint16_t length = 0;
    const uint8_t* blob = OwnerTrust_OwnerAuthorizingBlob(i, &length);
    o->keyType = s_PeekType(blob, length);
  }
  if (!failed && record.shares.length > 0) {
    g_OwnerTrust.shares = s_Copy(record.shares.bytes, record.shares.length);
    if (g_OwnerTrust.shares == NULL) failed = 1; else g_OwnerTrust.sharesLength = record.shares.length;
  }
  if (!failed && record.rights.length > 0) {
    g_OwnerTrust.rights = s_Copy(record.rights.bytes, record.rights.length);
    if (g_OwnerTrust.rights == NULL) failed = 1; else g_OwnerTrust.rightsLength = record.rights.length;
  }
  OwnerTrust_Store_DisposeBuffer(&buffer);
  if (failed) {
    OLOG_ERR(TAG, "Could not adopt the loaded record");
    s_FreeAll();
    memset(g_OwnerTrust.moduleState, 0, OWNERTRUST_MODULE_STATE_SIZE);
    return -5;
  }
  g_OwnerTrust.moduleStateValid = 1;
  return 0;
}

// Outside g_OwnerTrust, which Initialize clears; Dispose ends it.
static int s_HoldFresh = 0;

void OwnerTrust_HoldFreshRecord(int hold) { s_HoldFresh = hold ? 1 : 0; }

int OwnerTrust_Initialize(void) {
  s_FreeAll();
  memset(&g_OwnerTrust, 0, sizeof(g_OwnerTrust));
  g_OwnerTrust.initialized = 1;
  int rc = s_LoadRecord();
  if (rc == 1 && !s_HoldFresh) {
    g_OwnerTrust.lastSavedSequence = 0;
    g_OwnerTrust.moduleStateValid = 0;
    int save = s_Persist();
    if (save != 0) {
      OLOG_ERR(TAG, "Could not persist the fresh record: %i — running Unowned from RAM", save);
      return -2;
    }
    return 0;
  }
  if (rc != 0) {
    // Not "no record": the owners may be on disk (or still elsewhere, while the
    // fresh record is held back). Nobody is admitted, nothing is claimed and no
    // copy is written until a load succeeds.
    if (rc == 1)
      OLOG_ERR(TAG, "The owner record is missing and a fresh one is held back — failing closed, retrying the load");
    else
      OLOG_ERR(TAG, "The owner record could not be loaded (%i) — failing closed, retrying the load", rc);
    g_OwnerTrust.pendingSaveError = 0;
    g_OwnerTrust.loadError = rc;
    g_OwnerTrust.loadDue = 0;
    g_OwnerTrust.loadFailures = 1;
    return -1;
  }
  return 0;
}

int OwnerTrust_IsRecordUnloaded(void) { return g_OwnerTrust.loadError != 0 ? 1 : 0; }

// The next delay of a retry after `failures` failures: 5 s doubling to 320 s.
static uint64_t s_RetryDelay(uint8_t failures) {
  uint64_t delay = RETRY_FIRST_MS << (failures - 1);
  return delay > RETRY_CAP_MS ? RETRY_CAP_MS : delay;
}

// Retries the load that failed at start: the due time of the next try, or 0
// once the record is loaded.
static uint64_t s_RetryLoad(uint64_t now) {
  if (g_OwnerTrust.loadDue == 0) g_OwnerTrust.loadDue = now + s_RetryDelay(g_OwnerTrust.loadFailures);
  if (now < g_OwnerTrust.loadDue) return g_OwnerTrust.loadDue;
  s_FreeAll();
  int rc = s_LoadRecord();
  if (rc == 0 || (rc == 1 && !s_HoldFresh)) {
    // A record that is gone now (1) was unreadable before: it is not made again.
    if (rc == 1) OLOG_WRN(TAG, "The owner record is missing after a failed load — staying unowned");
    else OLOG_INF(TAG, "The owner record loaded on retry %u", (unsigned)g_OwnerTrust.loadFailures);
    g_OwnerTrust.loadError = 0;
    g_OwnerTrust.loadDue = 0;
    g_OwnerTrust.loadFailures = 0;
    OwnerTrust_Invalidate();
    return g_OwnerTrust.pendingSaveError != 0 ? now : 0;
  }
  if (g_OwnerTrust.loadFailures < RETRY_MAX_FAILURES) g_OwnerTrust.loadFailures++;
  g_OwnerTrust.loadError = rc;
  g_OwnerTrust.loadDue = now + s_RetryDelay(g_OwnerTrust.loadFailures);
  return g_OwnerTrust.loadDue;
}

uint64_t OwnerTrust_Work(uint64_t now) {
  if (!g_OwnerTrust.initialized) return 0;
  if (g_OwnerTrust.loadError != 0) return s_RetryLoad(now);
  if (g_OwnerTrust.pendingSaveError == 0) return 0;
  if (g_OwnerTrust.pendingSaveDue != 0 && now < g_OwnerTrust.pendingSaveDue) return g_OwnerTrust.pendingSaveDue;
  OwnerTrustRecord record;
  s_BuildRecord(&record);
  int rc = OwnerTrust_Store_Save(&record);
  if (rc == 0) {
    g_OwnerTrust.pendingSaveError = 0;
    g_OwnerTrust.pendingSaveDue = 0;
    g_OwnerTrust.pendingSaveFailures = 0;
    return 0;
  }
  if (g_OwnerTrust.pendingSaveFailures < RETRY_MAX_FAILURES) g_OwnerTrust.pendingSaveFailures++;
  g_OwnerTrust.pendingSaveError = rc;
  g_OwnerTrust.pendingSaveDue = now + s_RetryDelay(g_OwnerTrust.pendingSaveFailures);
  return g_OwnerTrust.pendingSaveDue;
}

void OwnerTrust_Dispose(void) {
  s_FreeAll();
  OwnerTrust_Rights_GroupsDispose();
  OwnerTrust_Authorize_InvalidatePin();
  Memory_SetZero(&g_OwnerTrust, sizeof(g_OwnerTrust));
  s_HoldFresh = 0;
}
