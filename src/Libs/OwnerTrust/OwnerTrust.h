// The owner record: the single in-memory truth about who owns the device (up to
// eight owners with their keys), its share grants region, its root ACL and the
// ownership module's saved state. The ownership state is derived from the owner
// list on every read. Every change is saved at once to owner.trust; mutators take
// a snapshot, change, save and roll back when the save fails. Downgrade, module
// state and the fresh record at start keep their change and retry the save from
// the main loop (5 s doubling to 320 s). Log tag "OwnerTrust".
#pragma once

#include <cstdint>

#include "uuid.h"
#include "wCom/Encryption/ComPublicKey.h"

#define OWNERTRUST_MAX_OWNERS 8
#define OWNERTRUST_MODULE_STATE_SIZE 64
#define OWNERTRUST_BLOB_MAX 1024

enum OwnershipState { OwnershipState_Unowned = 0, OwnershipState_Pending = 1, OwnershipState_Owned = 2 };
enum OwnerStatus { OwnerStatus_Pending = 1, OwnerStatus_Verified = 2 };

struct OwnerTrustOwner {
  uuid id;
  uint32_t status;  // OwnerStatus
  uint8_t keyType;  // of the authorizing blob; 0 when it does not peek
  uint8_t* key;     // ComPublicKey byte form, owned
  uint16_t keyLength;
  uint8_t* cert;  // owner 0 only, once verified
  uint16_t certLength;
};

struct OwnerTrustState {
  uint8_t initialized;
  uint64_t lastSavedSequence;
  uint8_t moduleStateValid;
  uint8_t moduleState[OWNERTRUST_MODULE_STATE_SIZE];
  uint8_t ownerCount;
  OwnerTrustOwner owners[OWNERTRUST_MAX_OWNERS];
  uint8_t* shares;
  uint16_t sharesLength;
  uint8_t* rights;  // the root ACL with its NUL
  uint16_t rightsLength;
  int pendingSaveError;  // 0 nothing pending
  uint64_t pendingSaveDue;  // monotonic ms, 0 at once
  uint8_t pendingSaveFailures;  // at most 7
  int loadError;                // 0 loaded; else the failed load's code (fail closed)
  uint64_t loadDue;             // next load retry, monotonic ms; 0 not yet scheduled
  uint8_t loadFailures;         // at most 7
};

// Saves refused while the stored record is not loaded.
#define OWNERTRUST_ERR_NOT_LOADED -9

extern OwnerTrustState g_OwnerTrust;

struct OwnerInfo {
  uuid id;
  uint32_t status;
  uint8_t keyType;
  char mail[COMPUBLICKEY_MAIL_MAX + 1];
};

// 0; -1 a copy could not be read or the record not be adopted, or no record
// exists while the fresh record is held back: nobody is admitted, no save is
// made, and the load is retried (OwnerTrust_Work); -2 the fresh record could not
// be saved (unowned, save retried).
int OwnerTrust_Initialize(void);
// While held (from the call until OwnerTrust_Dispose), a missing record is not
// a first start: Initialize and its load retries fail closed instead of
// writing a fresh unowned record. For a record whose copy is known to exist
// but could not be brought into place.
void OwnerTrust_HoldFreshRecord(int hold);
// 1 while the stored record is not loaded (after a load that failed).
int OwnerTrust_IsRecordUnloaded(void);
// Retries a failed load or a pending save when due (5 s doubling to 320 s):
// the due time of the next retry, or 0.
uint64_t OwnerTrust_Work(uint64_t now);
void OwnerTrust_Dispose(void);

int OwnerTrust_GetState(void);  // OwnershipState
int OwnerTrust_IsOwned(void);   // 1 when there is an owner
int OwnerTrust_OwnerCount(void);
int OwnerTrust_FindOwner(const uuid* id);  // index; -1 NULL, nil or not an owner
int OwnerTrust_GetOwnerId(uuid* out);      // 0 with owner 0's id; -1 NULL or none
int OwnerTrust_GetOwner(int index, OwnerInfo* out);  // 0; -1 bad index or NULL
// The certificate blob of a verified owner when it has one, else the key blob.
const uint8_t* OwnerTrust_OwnerAuthorizingBlob(int index, uint16_t* length);
// 0 with a new certificate parsed from the authorizing blob (caller disposes);
// -2 NULL output; -1 bad index or no blob; -3 no memory; -4 does not parse.
int OwnerTrust_GetOwnerKey(int index, ComPublicKey** out);
int OwnerTrust_GetOwnerCert(ComPublicKey** out);   // owner 0's certificate blob
int OwnerTrust_GetPendingKey(ComPublicKey** out);  // owner 0's key blob
void OwnerTrust_GetRights(const uint8_t** bytes, uint16_t* length);  // borrowed
// Copies the module state: 1 valid, 0 not, -1 NULL.
int OwnerTrust_GetModuleState(uint8_t out[OWNERTRUST_MODULE_STATE_SIZE]);

// Mutators; each saves before it returns. The first seven roll back on a failed
// save; downgrade and module state keep the change and retry.
// SetPendingOwner: 0; -1 NULL, no key or nil id; -2 owners exist; -4 signed or
// refused type; -5 not serializable; -6 not saved.
// AddOwner: 0; -1; -3 already an owner; -4 type; -5; -6 signature does not
// chain; -7 list full; -8 not saved.
// SetVerifiedOwner: 0; -1; -2 no owner or not pending; -3 no owner with that id;
// -4 unsigned; -5; -6 not saved.
// ReplaceOwnerKeyEx (flag bit 0 detaches shares and rights, bit 1 lands a
// signature that does not verify as pending): 0; -1; -3 id of another owner;
// -4; -5; -6; -8 not saved.
// RemoveOwner: 0; -1; -5; -8. SetSharesRegion: 0; -1; -5; -6.
// SetRightsRegion: 0; -1; -2 above 1024; -5; -6.
// DowngradeOwner: 0; -1 no such verified owner; else the save error (kept).
// SetModuleState: 0; -1 NULL; else the save error (kept). Reset: 0 or the
// save error with nothing changed.
int OwnerTrust_SetPendingOwner(ComPublicKey* key);
int OwnerTrust_AddOwner(ComPublicKey* key);
int OwnerTrust_SetVerifiedOwner(ComPublicKey* cert);
int OwnerTrust_ReplaceOwnerKeyEx(const uuid* id, ComPublicKey* key, int flags);
int OwnerTrust_ReplaceOwnerKey(const uuid* id, ComPublicKey* key);
int OwnerTrust_RemoveOwner(const uuid* id);
int OwnerTrust_SetSharesRegion(const uint8_t* bytes, uint16_t length);
int OwnerTrust_SetRightsRegion(const uint8_t* bytes, uint16_t length);
int OwnerTrust_DowngradeOwner(const uuid* id);
int OwnerTrust_SetModuleState(const uint8_t state[OWNERTRUST_MODULE_STATE_SIZE]);
int OwnerTrust_Reset(void);

// Files removed from /etc/ovex/certs that belong neither to this device nor to
// commissioning; -1 no device id; -2 folder unreadable; -3 first removal failed.
int OwnerTrust_PurgeForeignCerts(void);
// Restores owner 0's invariant (certificate blob exactly when verified): 0, -5.
int OwnerTrust_NormalizeOwner0(void);
// Drops the pinned keys and the share cache.
void OwnerTrust_Invalidate(void);
