// The share table: the cache of the owner record's shares region, the owner
// signature checks of the records, install, revoke, transfer and the queries
// that the gates ask. See OwnerTrust_Share.h.
//
// Every operation builds the new table as a copy of the current one and commits
// the copy; the region is the truth and the table only follows it, so a failed
// commit leaves both as they were.
#include "OwnerTrust/OwnerTrust_Share.h"

#include <strings.h>

#include <cstring>

#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "WAllocator.h"
#include "crc.h"
#include "portability.h"
#include "OwnerTrust/OwnerTrust_ShareLabels.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

static const char* const TAG = "OwnerTrust";

OwnerTrustShareHooks g_OwnerTrustShareHooks = {nullptr};

static ShareTable s_Table;
static int s_TableBlobSize = -1;
static uint16_t s_TableBlobCrc = 0;
static uint8_t s_CacheValid = 0;
static uuid s_CacheSigner;
static uuid s_CacheGrantId;
static uint8_t s_CacheFileHash[16];
static void (*s_ChangeFn)(void*, int) = nullptr;
static void* s_ChangeContext = nullptr;

int OwnerTrust_Share_DeviceUuid(uuid* out) {
  const char* text = g_OwnerTrustAttestHooks.deviceIdText ? g_OwnerTrustAttestHooks.deviceIdText() : nullptr;
  if (!out || !text || uuid_Parse(out, text) != 0) return -1;
  return 0;
}

static int s_ClockSet(void) { return g_SystemTimeMS_IsSet ? 1 : 0; }
static uint64_t s_NowSeconds(void) { return SystemTimeMS(nullptr) / 1000; }

// 0 when the expiry is 0 or still ahead; -8 reached; -9 undecidable.
static int s_Expiry(uint64_t expiresAt) {
  if (expiresAt == 0) return 0;
  if (!s_ClockSet()) return OWNERTRUST_SHARE_ERR_CLOCK;
  return s_NowSeconds() >= expiresAt ? OWNERTRUST_SHARE_ERR_EXPIRED : 0;
}

static bool s_Tombstoned(const ShareTable* t, const uuid* id) {
  for (int i = 0; i < t->tombstoneCount; i++)
    if (memcmp(t->tombstones[i].bytes, id->bytes, 16) == 0) return true;
  return false;
}

static int s_FindGrant(const ShareTable* t, const uuid* id) {
  for (int i = 0; i < t->grantCount; i++)
    if (memcmp(t->grants[i].grantId.bytes, id->bytes, 16) == 0) return i;
  return -1;
}

static bool s_Live(const ShareTable* t, const ShareGrant* g) {
  if (g->epoch != t->epoch || s_Tombstoned(t, &g->grantId)) return false;
  if (g->expiresAt != 0 && (!s_ClockSet() || s_NowSeconds() >= g->expiresAt)) return false;
  return g->scope == 1 || g->scope == 3;
}

// ---- loading and committing ----

static void s_Empty(ShareTable* t) {
  memset(t, 0, sizeof *t);
  t->loaded = 1;
}

static void s_Parse(const uint8_t* b, int n) {
  if (!b || n == 0) return;
  if (n < 16 || n > OWNERTRUST_SHARE_REGION_MAX) {
    OLOG_WRN(TAG, "Shares region has an impossible length (%i) — loading empty", n);
    return;
  }
  if (b[0] != 1) {
    OLOG_WRN(TAG, "Shares region version %u is not %u — loading empty", (unsigned)b[0], 1u);
    return;
  }
  uint32_t epoch = 0;
  Memory_ParseUInt32LE(b + 1, &epoch);
  int g = b[5], t = b[6];
  if (g > OWNERTRUST_SHARE_MAX_GRANTS || t > OWNERTRUST_SHARE_MAX_TOMBSTONES) {
    OLOG_WRN(TAG, "Shares region declares %u grants / %u tombstones — over the bound, loading empty", (unsigned)g,
             (unsigned)t);
    return;
  }
  int expected = 16 + OWNERTRUST_SHARE_GRANT_SIZE * g + 16 * t;
  if (n != expected) {
    OLOG_WRN(TAG, "Shares region length %i does not match its counts (%i) — loading empty", n, expected);
    return;
  }
  ShareTable* table = &s_Table;
  for (int i = 0; i < g; i++) {
    if (OwnerTrust_Share_ParseGrant(b + 16 + OWNERTRUST_SHARE_GRANT_SIZE * i, OWNERTRUST_SHARE_GRANT_SIZE,
                                    &table->grants[i]) != 0) {
      OLOG_WRN(TAG, "Shares region grant %i is unparseable — loading empty", i);
      s_Empty(table);
      return;
    }
  }
  const uint8_t* stones = b + 16 + OWNERTRUST_SHARE_GRANT_SIZE * g;
  for (int i = 0; i < t; i++) uuid_Set(&table->tombstones[i], stones + 16 * i);
  table->epoch = epoch;
  table->grantCount = (uint8_t)g;
  table->tombstoneCount = (uint8_t)t;
}

void OwnerTrust_Share_LoadTable(void) {
  const uint8_t* b = g_OwnerTrust.shares;
  int n = b ? g_OwnerTrust.sharesLength : 0;
  uint16_t check = n > 0 ? crc16(1, b, (size_t)n) : 0;
  if (s_Table.loaded && n == s_TableBlobSize && check == s_TableBlobCrc) return;
  s_Empty(&s_Table);
  s_TableBlobSize = n;
  s_TableBlobCrc = check;
  s_CacheValid = 0;
  s_Parse(b, n);
}

const ShareTable* OwnerTrust_Share_Table(void) {
  OwnerTrust_Share_LoadTable();
  return &s_Table;
}

static int s_Pack(const ShareTable* t, uint8_t* out, int size) {
  uint8_t* p = out;
  memset(out, 0, 16);
  p += Memory_WriteUInt8(p, 1);
  p += Memory_UInt32ToBufferLE(&t->epoch, p);
  p += Memory_WriteUInt8(p, t->grantCount);
  p += Memory_WriteUInt8(p, t->tombstoneCount);
  p += 9;
  for (int i = 0; i < t->grantCount; i++) {
    if (OwnerTrust_Share_SerializeGrant(&t->grants[i], p, size - (int)(p - out)) != OWNERTRUST_SHARE_GRANT_SIZE)
      return -2;
    p += OWNERTRUST_SHARE_GRANT_SIZE;
  }
  for (int i = 0; i < t->tombstoneCount; i++) p += Memory_Copy(p, t->tombstones[i].bytes, 16);
  return p - out == size ? 0 : -3;
}

int OwnerTrust_Share_Commit(const ShareTable* t) {
  if (!t) return OWNERTRUST_SHARE_ERR_PERSIST;
  int size = 16 + OWNERTRUST_SHARE_GRANT_SIZE * t->grantCount + 16 * t->tombstoneCount;
  int rc = size > OWNERTRUST_SHARE_REGION_MAX || t->grantCount > OWNERTRUST_SHARE_MAX_GRANTS ||
                   t->tombstoneCount > OWNERTRUST_SHARE_MAX_TOMBSTONES
               ? -1
               : 0;
  uint8_t region[OWNERTRUST_SHARE_REGION_MAX];
  if (rc == 0) rc = s_Pack(t, region, size);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not pack the shares region: %i", rc);
    return OWNERTRUST_SHARE_ERR_PERSIST;
  }
  rc = OwnerTrust_SetSharesRegion(region, (uint16_t)size);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not persist the shares region: %i", rc);
    return OWNERTRUST_SHARE_ERR_PERSIST;
  }
  OwnerTrust_Share_Invalidate();
  OwnerTrust_Share_LoadTable();
  return 0;
}

void OwnerTrust_Share_Invalidate(void) {
  memset(&s_Table, 0, sizeof s_Table);
  s_TableBlobSize = -1;
  s_TableBlobCrc = 0;
  s_CacheValid = 0;
}

void OwnerTrust_Share_DropCache(void) { s_CacheValid = 0; }

void OwnerTrust_Share_NotifyChange(int reserved, int argument) {
  (void)reserved;
  if (g_OwnerTrustShareHooks.accessChanged) g_OwnerTrustShareHooks.accessChanged();
  if (s_ChangeFn) s_ChangeFn(s_ChangeContext, argument);
}

void OwnerTrust_Share_SetChangeCallback(void (*function)(void*, int), void* context) {
  s_ChangeFn = function;
  s_ChangeContext = context;
}

// ---- owner signatures ----

int OwnerTrust_Share_VerifyByOwner(const uint8_t* body, int length, const uint8_t* signature, int signatureLength,
                                   int verifiedOnly, uuid* signer) {
  bool anyKey = false;
  for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) != 0) continue;
    ComKey* key = OwnerTrust_GetPinnedSignerKey(&info.id);
    if (!key) continue;
    anyKey = true;
    if (ComKey_VerifySignature(key, body, (size_t)length, signature, (size_t)signatureLength) != 0) continue;
    if (verifiedOnly && info.status != OwnerStatus_Verified) return -3;
    if (signer) uuid_Set(signer, info.id.bytes);
    return 0;
  }
  return anyKey ? -2 : -1;
}

static int s_SignatureLength(uint8_t kind) { return kind == 1 || kind == 2 ? ComKey_Sign_Size_Value[kind] : 0; }

static int s_DeviceMatches(const uuid* id) {
  uuid device;
  return OwnerTrust_Share_DeviceUuid(&device) == 0 && memcmp(device.bytes, id->bytes, 16) == 0;
}

int OwnerTrust_Share_ValidateGrant(const ShareGrant* g) {
  if (!g || g->version != 1) return OWNERTRUST_SHARE_ERR_FORMAT;
  if (OwnerTrust_GetState() != OwnershipState_Owned) return OWNERTRUST_SHARE_ERR_NOT_VERIFIED;
  if (!s_DeviceMatches(&g->deviceId)) return OWNERTRUST_SHARE_ERR_DEVICE;
  if (g->scope < 1 || g->scope > 3) return OWNERTRUST_SHARE_ERR_SCOPE;
  if (!g->mail[0] || uuid_IsEmpty(&g->grantId)) return OWNERTRUST_SHARE_ERR_FORMAT;
  if (!s_SignatureLength(g->signatureKind)) return OWNERTRUST_SHARE_ERR_FORMAT;
  int rc = s_Expiry(g->expiresAt);
  if (rc) return rc;
  uint8_t body[OwnerTrust_Share_GrantLabelLength + 154];
  int n = OwnerTrust_Share_GrantSignBody(g, body, sizeof body);
  if (n < 0) return OWNERTRUST_SHARE_ERR_FORMAT;
  rc = OwnerTrust_Share_VerifyByOwner(body, n, g->signature, s_SignatureLength(g->signatureKind), 1, nullptr);
  if (rc == -1) return OWNERTRUST_SHARE_ERR_NO_OWNER_KEY;
  if (rc == -3) return OWNERTRUST_SHARE_ERR_NOT_VERIFIED;
  if (rc != 0) {
    OLOG_WRN(TAG, "Share grant refused: no verified owner's signature covers it");
    return OWNERTRUST_SHARE_ERR_SIGNATURE;
  }
  return 0;
}

// ---- record operations ----

int OwnerTrust_Share_Install(const uint8_t* bytes, int length) {
  ShareGrant g;
  if (length != OWNERTRUST_SHARE_GRANT_SIZE || OwnerTrust_Share_ParseGrant(bytes, length, &g) != 0)
    return OWNERTRUST_SHARE_ERR_FORMAT;
  int rc = OwnerTrust_Share_ValidateGrant(&g);
  if (rc) return rc;
  OwnerTrust_Share_LoadTable();
  if (s_Tombstoned(&s_Table, &g.grantId)) return OWNERTRUST_SHARE_ERR_REVOKED;
  if (g.epoch != s_Table.epoch) return OWNERTRUST_SHARE_ERR_EPOCH;
  if (s_FindGrant(&s_Table, &g.grantId) >= 0) return 0;
  if (s_Table.grantCount >= OWNERTRUST_SHARE_MAX_GRANTS) {
    OLOG_WRN(TAG, "Share table is full (%i grants) — refusing the install (never evicting)", (int)s_Table.grantCount);
    return OWNERTRUST_SHARE_ERR_TABLE_FULL;
  }
  ShareTable copy = s_Table;
  copy.grants[copy.grantCount++] = g;
  rc = OwnerTrust_Share_Commit(&copy);
  // The alert mail list follows: the recipient may have a verified mail already.
  if (rc == 0) OwnerTrust_Share_NotifyChange(0, 0);
  return rc;
}

int OwnerTrust_Share_Revoke(const uint8_t* bytes, int length) {
  ShareRevoke r;
  if (length != OWNERTRUST_SHARE_REVOKE_SIZE || OwnerTrust_Share_ParseRevoke(bytes, length, &r) != 0 ||
      r.version != 1)
    return OWNERTRUST_SHARE_ERR_FORMAT;
  if (OwnerTrust_OwnerCount() == 0) return OWNERTRUST_SHARE_ERR_NOT_VERIFIED;
  if (!s_DeviceMatches(&r.deviceId)) return OWNERTRUST_SHARE_ERR_DEVICE;
  if (!s_SignatureLength(r.signatureKind)) return OWNERTRUST_SHARE_ERR_FORMAT;
  uint8_t body[OwnerTrust_Share_RevokeLabelLength + 45];
  int n = OwnerTrust_Share_RevokeSignBody(&r, body, sizeof body);
  if (n < 0) return OWNERTRUST_SHARE_ERR_FORMAT;
  int rc = OwnerTrust_Share_VerifyByOwner(body, n, r.signature, s_SignatureLength(r.signatureKind), 0, nullptr);
  if (rc == -1) return OWNERTRUST_SHARE_ERR_NO_OWNER_KEY;
  if (rc != 0) {
    OLOG_WRN(TAG, "Revocation refused: no owner's signature covers it");
    return OWNERTRUST_SHARE_ERR_SIGNATURE;
  }
  OwnerTrust_Share_LoadTable();
  ShareTable copy = s_Table;
  if (uuid_IsEmpty(&r.grantId)) {
    if (s_Table.epoch < r.epoch) {
      copy.epoch = r.epoch;
      copy.grantCount = 0;
      copy.tombstoneCount = 0;
    } else if (s_Table.epoch == r.epoch && s_Table.grantCount == 0 && s_Table.tombstoneCount == 0) {
      return 0;
    } else {
      return OWNERTRUST_SHARE_ERR_EPOCH;
    }
  } else {
    if (s_Tombstoned(&s_Table, &r.grantId)) return 0;
    if (s_Table.tombstoneCount >= OWNERTRUST_SHARE_MAX_TOMBSTONES) {
      OLOG_WRN(TAG, "Tombstone ring is full (%i) — refusing; the escape is revoke-all", (int)s_Table.tombstoneCount);
      return OWNERTRUST_SHARE_ERR_TOMBSTONES_FULL;
    }
    int at = s_FindGrant(&copy, &r.grantId);
    if (at >= 0) {
      memmove(&copy.grants[at], &copy.grants[at + 1], sizeof(ShareGrant) * (copy.grantCount - at - 1));
      copy.grantCount--;
    }
    uuid_Set(&copy.tombstones[copy.tombstoneCount++], r.grantId.bytes);
  }
  rc = OwnerTrust_Share_Commit(&copy);
  if (rc == 0) OwnerTrust_Share_NotifyChange(0, 0);
  return rc;
}

// The public key bytes of a certificate (DER, public form): the length, or -1.
static int s_PublicBytes(ComPublicKey* cert, uint8_t* out, size_t capacity) {
  if (!cert || !cert->key) return -1;
  size_t n = 0;
  if (ComKey_ToBytes(cert->key, 1, out, capacity, &n) != 0) return -1;
  return (int)n;
}

int OwnerTrust_Share_Transfer(const uint8_t* bytes, int length) {
  ShareTransfer t;
  if (length <= OWNERTRUST_SHARE_TRANSFER_MIN - 1 || OwnerTrust_Share_ParseTransfer(bytes, length, &t) != 0 ||
      t.version != 1)
    return OWNERTRUST_SHARE_ERR_FORMAT;
  if (OwnerTrust_GetState() != OwnershipState_Owned) return OWNERTRUST_SHARE_ERR_NOT_VERIFIED;
  if (!s_DeviceMatches(&t.deviceId)) return OWNERTRUST_SHARE_ERR_DEVICE;
  if (uuid_IsEmpty(&t.newOwnerId) || !t.mail[0]) return OWNERTRUST_SHARE_ERR_FORMAT;
  int rc = s_Expiry(t.expiresAt);
  if (rc) return rc;
  if (!s_SignatureLength(t.signatureKind)) return OWNERTRUST_SHARE_ERR_FORMAT;
  if (t.keyLength < 1) return OWNERTRUST_SHARE_ERR_BAD_OWNER_KEY;

  ComPublicKey* key = nullptr;
  if (ComPublicKey_InitializePtr(nullptr, 0, &key) < 0 || !key) return OWNERTRUST_SHARE_ERR_PERSIST;
  bool parsed = OwnerTrust_Key_FromBlob(key, t.key, t.keyLength) > 0 && ComPublicKey_IsValid(key);
  // The same key again is no rotation.
  ComKey* current = OwnerTrust_FindOwner(&t.newOwnerId) >= 0 ? OwnerTrust_GetPinnedSignerKey(&t.newOwnerId) : nullptr;
  if (current && parsed) {
    uint8_t a[1024], b[1024];
    size_t na = 0;
    int nb = s_PublicBytes(key, b, sizeof b);
    if (nb > 0 && ComKey_ToBytes(current, 1, a, sizeof a, &na) == 0 && na == (size_t)nb && memcmp(a, b, na) == 0) {
      ComPublicKey_DisposePtr(&key);
      return OWNERTRUST_SHARE_ERR_SAME_OWNER;
    }
  }
  rc = OWNERTRUST_SHARE_ERR_BAD_OWNER_KEY;
  uuid signer;
  uint8_t body[OwnerTrust_Share_TransferLabelLength + 132 + OWNERTRUST_SHARE_TRANSFER_KEY_MAX];
  int n = OwnerTrust_Share_TransferSignBody(&t, body, sizeof body);
  int v = n < 0 ? -2 : OwnerTrust_Share_VerifyByOwner(body, n, t.signature, s_SignatureLength(t.signatureKind), 1, &signer);
  if (v == -1) {
    rc = OWNERTRUST_SHARE_ERR_NO_OWNER_KEY;
  } else if (v == -3) {
    rc = OWNERTRUST_SHARE_ERR_NOT_VERIFIED;
  } else if (v != 0) {
    OLOG_WRN(TAG, "Owner transfer refused: no verified owner's signature covers it");
    rc = OWNERTRUST_SHARE_ERR_SIGNATURE;
  } else if (!parsed) {
    OLOG_WRN(TAG, "Owner transfer refused: the embedded owner key does not parse");
  } else if (key->version < 3 || !OwnerTrust_Key_IsOwnerType(key->keyType)) {
    OLOG_WRN(TAG, "Owner transfer refused: the embedded key is not an owner-class key (v%u type %u)",
             (unsigned)key->version, (unsigned)key->keyType);
  } else if (memcmp(key->id.bytes, t.newOwnerId.bytes, 16) != 0) {
    OLOG_WRN(TAG, "Owner transfer refused: the embedded key is not newOwnerId's");
  } else if (strcasecmp(key->mail, t.mail) != 0) {
    OLOG_WRN(TAG, "Owner transfer refused: newOwnerMail does not match the embedded key's mail");
  } else if (OwnerTrust_FindOwner(&t.newOwnerId) < 0) {
    OLOG_WRN(TAG,
             "Owner transfer to %s refused: owner transfer is disabled on every module — only a same-uuid key "
             "rotation is accepted. Ownership changes by factory reset (single-owner) or at the device with "
             "UnsafeMode open (multi-owner).",
             t.newOwnerId.text);
    rc = OWNERTRUST_SHARE_ERR_TRANSFER;
  } else if (memcmp(signer.bytes, t.newOwnerId.bytes, 16) != 0) {
    OLOG_WRN(TAG, "Owner transfer refused: %s is a co-owner's identity — an owner may not replace another owner's key",
             signer.text);
    rc = OWNERTRUST_SHARE_ERR_SAME_OWNER;
  } else {
    int r = OwnerTrust_ReplaceOwnerKeyEx(&signer, key, 2);
    if (r != 0) {
      OLOG_ERR(TAG, "Owner transfer could not be applied (%i) — nothing changed", r);
      rc = r == -3 ? OWNERTRUST_SHARE_ERR_SAME_OWNER : r == -4 ? OWNERTRUST_SHARE_ERR_BAD_OWNER_KEY
                                                              : OWNERTRUST_SHARE_ERR_PERSIST;
    } else {
      OwnerTrust_Authorize_InvalidatePin();
      OwnerTrust_Share_Invalidate();
      OwnerTrust_Share_NotifyChange(0, 0);
      rc = 0;
    }
  }
  ComPublicKey_DisposePtr(&key);
  return rc;
}

// ---- queries ----

int OwnerTrust_Share_Count(void) {
  OwnerTrust_Share_LoadTable();
  return s_Table.grantCount;
}

uint32_t OwnerTrust_Share_GetEpoch(void) {
  OwnerTrust_Share_LoadTable();
  return s_Table.epoch;
}

int OwnerTrust_Share_GetByIndex(int index, ShareGrant* out) {
  OwnerTrust_Share_LoadTable();
  if (!out || index < 0 || index >= s_Table.grantCount) return -1;
  *out = s_Table.grants[index];
  return 0;
}

int OwnerTrust_Share_IsLive(const ShareGrant* grant) {
  OwnerTrust_Share_LoadTable();
  return grant && s_Live(&s_Table, grant) ? 1 : 0;
}

int OwnerTrust_Share_FindLiveInvite(const uuid* recipient) {
  if (!recipient || uuid_IsEmpty(recipient)) return -1;
  OwnerTrust_Share_LoadTable();
  for (int i = 0; i < s_Table.grantCount; i++) {
    const ShareGrant* g = &s_Table.grants[i];
    if (memcmp(g->recipientId.bytes, recipient->bytes, 16) == 0 && s_Live(&s_Table, g)) return i;
  }
  return -1;
}

int OwnerTrust_Share_RecipientHasLiveGrant(const uuid* recipient) {
  return OwnerTrust_Share_FindLiveInvite(recipient) >= 0 ? 1 : 0;
}

int OwnerTrust_Share_ResolveForAuthorize(const uuid* signer, int flag) {
  if (flag != 0 || !signer || uuid_IsEmpty(signer)) return 0;
  if (OwnerTrust_GetState() != OwnershipState_Owned || OwnerTrust_FindOwner(signer) >= 0) return 0;
  OwnerTrust_Share_LoadTable();
  if (s_Table.grantCount == 0) return 0;
  uint8_t fileHash[16];
  bool haveFileHash = ComPublicKey_GetHashFromFile(signer->text, fileHash) == 0;
  if (s_CacheValid && haveFileHash && memcmp(s_CacheSigner.bytes, signer->bytes, 16) == 0 &&
      memcmp(s_CacheFileHash, fileHash, 16) == 0) {
    int at = s_FindGrant(&s_Table, &s_CacheGrantId);
    if (at >= 0 && s_Live(&s_Table, &s_Table.grants[at])) return 1;
  }
  ComPublicKey* cert = nullptr;
  if (ComPublicKey_InitializePtr(signer->text, 0, &cert) < 0 || !cert) return 0;
  int result = 0;
  uint8_t certHash[16];
  int owner = -1, share = -1;
  if (ComPublicKey_IsValid(cert) && memcmp(cert->id.bytes, signer->bytes, 16) == 0) {
    owner = OwnerTrust_VerifyOwnerCert(cert);
    if (owner != 0) share = OwnerTrust_VerifyShareCert(cert);
    if (owner != 0 && share != 0) {
      OLOG_WRN(TAG, "Share resolve: %s chains to neither the masterkey (%i) nor this device (%i) — denying",
               signer->text, owner, share);
    } else if (ComPublicKey_GetHash(cert, certHash) == 0) {
      // The first live grant with a fitting pin admits: a match that is not live
      // (expired, scope 2, older epoch) must not hide a later live grant.
      for (int i = 0; i < s_Table.grantCount && !result; i++) {
        const ShareGrant* g = &s_Table.grants[i];
        bool match = uuid_IsEmpty(&g->recipientId)
                         ? g->mail[0] && cert->mail[0] && strcasecmp(g->mail, cert->mail) == 0
                         : memcmp(g->recipientId.bytes, signer->bytes, 16) == 0;
        if (!match) continue;
        static const uint8_t zero[16] = {};
        if (memcmp(g->keyPin, zero, 16) != 0 && memcmp(g->keyPin, certHash, 16) != 0) {
          OLOG_WRN(TAG, "Share grant %s matched %s but its key pin does not — refusing", g->grantId.text,
                   signer->text);
          continue;
        }
        if (!s_Live(&s_Table, g)) continue;
        result = 1;
        if (haveFileHash) {
          s_CacheValid = 1;
          uuid_Set(&s_CacheSigner, signer->bytes);
          uuid_Set(&s_CacheGrantId, g->grantId.bytes);
          memcpy(s_CacheFileHash, fileHash, 16);
        }
      }
    }
  }
  ComPublicKey_DisposePtr(&cert);
  return result;
}
