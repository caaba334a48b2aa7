// Share records and the share table. Owners share list and read access (and
// alarm mails) through records signed with an owner key: a grant names a
// recipient and a scope, a revocation withdraws one grant or all of them, a
// transfer rotates an owner's key. Accepted grants and the ids of revoked ones
// live in the owner record's shares region; the table is its parsed cache,
// reloaded when the region changes. All integers of the records and the region
// are little-endian. Log tag "OwnerTrust".
//
// Grant 416 bytes: version, grant id, epoch, device id, recipient id (nil: by
// mail only), mail[65], key pin (MD5 of the recipient certificate; zero:
// unpinned), scope, issued at, expires at (s, 0 never), signature kind (1: 128,
// 2: 256 bytes), signature[256], 5 zero. Signed body: grant label + bytes 0..153.
// Revocation 302 bytes: version, device id, grant id (nil: all), epoch, stamp,
// kind, signature. Signed body: revocation label + bytes 0..44.
// Transfer 389 + n bytes: version, transfer id, device id, new owner id,
// mail[65], n u16, key[n], issued at, expires at, kind, signature. Signed body:
// transfer label + bytes 0..131+n.
// Region: version 1, epoch u32, g (<= 8), t (<= 16), 9 zero, g grants, t
// tombstone ids; exactly 16 + 416 g + 16 t bytes, at most 3600.
#pragma once

#include <cstdint>

#include "uuid.h"

#define OWNERTRUST_SHARE_GRANT_SIZE 416
#define OWNERTRUST_SHARE_REVOKE_SIZE 302
#define OWNERTRUST_SHARE_TRANSFER_MIN 389
#define OWNERTRUST_SHARE_TRANSFER_KEY_MAX 1024
#define OWNERTRUST_SHARE_MAX_GRANTS 8
#define OWNERTRUST_SHARE_MAX_TOMBSTONES 16
#define OWNERTRUST_SHARE_REGION_MAX 3600
#define OWNERTRUST_SHARE_MAIL_MAX 64

// The result codes of every share operation, with the channel's texts.
#define OWNERTRUST_SHARE_ERRORS(X)                                                                          \
  X(FORMAT, -1, "bad format") X(DEVICE, -2, "wrong device") X(SCOPE, -3, "unknown scope")                   \
  X(SIGNATURE, -4, "bad signature") X(NOT_VERIFIED, -5, "not verified") X(REVOKED, -6, "revoked")           \
  X(EPOCH, -7, "stale epoch") X(EXPIRED, -8, "expired") X(CLOCK, -9, "clock unknown")                       \
  X(TABLE_FULL, -10, "table full") X(TOMBSTONES_FULL, -11, "tombstones full") X(NO_OWNER_KEY, -12, "no owner key") \
  X(BAD_OWNER_KEY, -13, "bad owner key") X(SAME_OWNER, -14, "same owner") X(PERSIST, -15, "persist failed")  \
  X(CLOUD, -16, "cloud required") X(NO_INVITE, -17, "no invite") X(INVITE_EXPIRED, -18, "invite expired")   \
  X(ENROLLED, -19, "already enrolled") X(TRANSFER, -20, "transfer unsupported") X(IS_OWNER, -21, "is owner") \
  X(SAME_NETWORK, -22, "same network")
enum : int {
#define X(name, code, text) OWNERTRUST_SHARE_ERR_##name = code,
  OWNERTRUST_SHARE_ERRORS(X)
#undef X
};
const char* OwnerTrust_Share_ErrorText(int code);  // the table's text, "refused" for any other non-zero code

struct ShareGrant {
  uint8_t version;
  uuid grantId;
  uint32_t epoch;
  uuid deviceId;
  uuid recipientId;
  char mail[OWNERTRUST_SHARE_MAIL_MAX + 1];
  uint8_t keyPin[16];
  uint32_t scope;
  uint64_t issuedAt;
  uint64_t expiresAt;
  uint8_t signatureKind;
  uint8_t signature[256];
};

struct ShareRevoke {
  uint8_t version;
  uuid deviceId;
  uuid grantId;
  uint32_t epoch;
  uint64_t stamp;
  uint8_t signatureKind;
  uint8_t signature[256];
};

struct ShareTransfer {
  uint8_t version;
  uuid transferId;
  uuid deviceId;
  uuid newOwnerId;
  char mail[OWNERTRUST_SHARE_MAIL_MAX + 1];
  uint16_t keyLength;
  const uint8_t* key;  // borrowed: inside the parsed bytes
  uint64_t issuedAt;
  uint64_t expiresAt;
  uint8_t signatureKind;
  uint8_t signature[256];
};

struct ShareTable {
  uint8_t loaded;
  uint32_t epoch;
  uint8_t grantCount;
  uint8_t tombstoneCount;
  ShareGrant grants[OWNERTRUST_SHARE_MAX_GRANTS];
  uuid tombstones[OWNERTRUST_SHARE_MAX_TOMBSTONES];
};

// Record operations: 0 or a code above.
int OwnerTrust_Share_Install(const uint8_t* bytes, int length);
int OwnerTrust_Share_Revoke(const uint8_t* bytes, int length);
int OwnerTrust_Share_Transfer(const uint8_t* bytes, int length);
int OwnerTrust_Share_ValidateGrant(const ShareGrant* grant);

// Codecs. Parse: 0; -1 bad length or NULL. Serialize: bytes written; -1 NULL;
// -2 (grant) length mismatch. SignBody: the body length; -1 NULL; -2 buffer too
// small; -3 serialisation failed.
int OwnerTrust_Share_ParseGrant(const uint8_t* bytes, int length, ShareGrant* out);
int OwnerTrust_Share_SerializeGrant(const ShareGrant* grant, uint8_t* out, int capacity);
int OwnerTrust_Share_GrantSignBody(const ShareGrant* grant, uint8_t* out, int capacity);  // 169
int OwnerTrust_Share_ParseRevoke(const uint8_t* bytes, int length, ShareRevoke* out);
int OwnerTrust_Share_SerializeRevoke(const ShareRevoke* revoke, uint8_t* out, int capacity);
int OwnerTrust_Share_RevokeSignBody(const ShareRevoke* revoke, uint8_t* out, int capacity);  // 61
// -1 below 389 bytes; -2 n above 1024; -3 length not 389 + n.
int OwnerTrust_Share_ParseTransfer(const uint8_t* bytes, int length, ShareTransfer* out);
// -2 n above 1024; -3 n without key bytes; -4 buffer too small; -5 length mismatch.
int OwnerTrust_Share_SerializeTransfer(const ShareTransfer* transfer, uint8_t* out, int capacity);
int OwnerTrust_Share_TransferSignBody(const ShareTransfer* transfer, uint8_t* out, int capacity);  // 146 + n

// Queries; each reloads the table when the region changed.
int OwnerTrust_Share_Count(void);
uint32_t OwnerTrust_Share_GetEpoch(void);
int OwnerTrust_Share_GetByIndex(int index, ShareGrant* out);  // 0; -1 bad index or NULL
int OwnerTrust_Share_IsLive(const ShareGrant* grant);         // 1 live in the current table
int OwnerTrust_Share_RecipientHasLiveGrant(const uuid* recipient);
// 1 when the signer may list and read by a live grant; a non-zero flag gives 0.
int OwnerTrust_Share_ResolveForAuthorize(const uuid* signer, int flag);
int OwnerTrust_Share_FindLiveInvite(const uuid* recipient);  // index of the first live grant, -1

// The owner signature over a body: 0 with the signer; -1 no owner key; -2 none
// verifies; -3 (verified only) the signer is pending.
int OwnerTrust_Share_VerifyByOwner(const uint8_t* body, int length, const uint8_t* signature, int signatureLength,
                                   int verifiedOnly, uuid* signer);

void OwnerTrust_Share_LoadTable(void);
const ShareTable* OwnerTrust_Share_Table(void);  // the loaded table (borrowed)
int OwnerTrust_Share_Commit(const ShareTable* table);  // 0; -15
void OwnerTrust_Share_Invalidate(void);
void OwnerTrust_Share_DropCache(void);
void OwnerTrust_Share_NotifyChange(int reserved, int argument);
void OwnerTrust_Share_SetChangeCallback(void (*function)(void* context, int argument), void* context);

// The calls of the share code that reach above the ownership library; the core
// fills them at start-up (NULL: skipped).
struct OwnerTrustShareHooks {
  void (*accessChanged)(void);  // OvexCore_OnAccessChanged
};
extern OwnerTrustShareHooks g_OwnerTrustShareHooks;

// This device's uuid (from the attestation's device id text): 0; -1 none.
int OwnerTrust_Share_DeviceUuid(uuid* out);
