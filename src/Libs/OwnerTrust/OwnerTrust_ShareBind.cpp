// Binding a recipient's key to its grant, the recipients' verified mails and
// the mail certificates; see OwnerTrust_ShareBind.h.
#include "OwnerTrust/OwnerTrust_ShareBind.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "JSON/JSON.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComKey.h"

static const char* const TAG = "OwnerTrust";

OwnerTrustShareCoreHooks g_OwnerTrustShareCoreHooks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- certificate files ----

static const char* s_MailPath(const char* idText) {
  char path[128];
  snprintf(path, sizeof path, "%s/%s.mail", COMPUBLICKEY_CERTS_FOLDER, idText);
  return SystemRoot_Path(path);
}

// Reads a certificate file whole: 0 with a new certificate (valid or not); 1
// absent; -1 present but unreadable or not 1 to 4096 bytes; -3 no memory.
static int s_LoadCertFile(const char* path, ComPublicKey** out) {
  *out = nullptr;
  FILE* f = nullptr;
  errno = 0;
  if (File_Open(&f, path, "rb") != 0) return errno == ENOENT ? 1 : -1;  // only a missing file is absent
  long size = File_GetSize(f);
  uint8_t* bytes = size >= 1 && size <= OWNERTRUST_SHARE_CERT_FILE_MAX ? (uint8_t*)WAllocator_Alloc((size_t)size) : nullptr;
  int rc = size < 1 || size > OWNERTRUST_SHARE_CERT_FILE_MAX ? -1 : bytes ? 0 : -3;
  if (rc == 0 && File_ReadAll(f, bytes, (size_t)size) != (int)size) rc = -1;
  File_Close(f);
  if (rc == 0) {
    rc = ComPublicKey_InitializePtr(nullptr, 0, out) < 0 || !*out ? -3 : 0;
    if (rc == 0) OwnerTrust_Key_FromBlob(*out, bytes, (int)size);
  }
  WAllocator_Free(bytes);
  return rc;
}

static int s_LoadPublic(const uuid* id, ComPublicKey** out) {
  return s_LoadCertFile(ComPublicKey_GetPath(id->text), out);
}

static bool s_IsMasterSigner(const ComPublicKey* cert) {
  uint8_t master[16];
  return ComPublicKey_GetMasterUUID(master) == 0 && memcmp(master, cert->signerId.bytes, 16) == 0;
}

static bool s_IsIdentityCert(const ComPublicKey* cert, const uuid* recipient) {
  return ComPublicKey_IsValid(cert) && cert->isSigned && cert->version >= 3 && OwnerTrust_Key_IsOwnerType(cert->keyType) &&
         s_IsMasterSigner(cert) && memcmp(cert->id.bytes, recipient->bytes, 16) == 0;
}

static bool s_IsDeviceSigned(const ComPublicKey* cert) {
  uuid device;
  return ComPublicKey_IsValid(cert) && cert->isSigned && cert->version >= 3 && cert->keyType == ComKey_KeyType_Share &&
         OwnerTrust_Share_DeviceUuid(&device) == 0 && memcmp(cert->signerId.bytes, device.bytes, 16) == 0;
}

// Equal public key bytes (at most 512 each).
static bool s_SameKey(ComPublicKey* a, ComPublicKey* b) {
  uint8_t x[512], y[512];
  size_t nx = 0, ny = 0;
  if (!a || !b || !a->key || !b->key) return false;
  if (ComKey_ToBytes(a->key, 1, x, sizeof x, &nx) != 0 || ComKey_ToBytes(b->key, 1, y, sizeof y, &ny) != 0) return false;
  return nx == ny && memcmp(x, y, nx) == 0;
}

// ---- classification and the existing certificate ----

int OwnerTrust_Share_ClassifySubmittedKey(ComPublicKey* cert, const uuid* recipient) {
  bool ownerClass = cert && ComPublicKey_IsValid(cert) && cert->isSigned && OwnerTrust_Key_IsOwnerType(cert->keyType);
  if (ownerClass && recipient && !uuid_IsEmpty(recipient) && memcmp(cert->id.bytes, recipient->bytes, 16) == 0) {
    int rc = OwnerTrust_VerifyOwnerCert(cert);
    if (rc == 0) return 1;
    if (rc == -9) return OWNERTRUST_SHARE_ERR_CLOCK;
    if (rc == -8) {
      OLOG_WRN(TAG, "Share bind refused: identity cert %s has expired", cert->id.text);
      return OWNERTRUST_SHARE_ERR_EXPIRED;
    }
    OLOG_WRN(TAG, "Share bind refused: identity cert %s does not chain to the root (%i)", cert->id.text, rc);
    return OWNERTRUST_SHARE_ERR_SIGNATURE;
  }
  if (ownerClass) {
    OLOG_WRN(TAG, "Share bind refused: a signed owner-class key for %s was submitted under %s", cert->id.text,
             recipient && !uuid_IsEmpty(recipient) ? recipient->text : "(none)");
    return OWNERTRUST_SHARE_ERR_FORMAT;
  }
  return 0;
}

// 0 not bound; -19 bound; -15 the file cannot be judged (fail closed).
static int s_ExistingCertIsBound(const uuid* recipient, bool submittedIsIdentity, bool* identityOnFile) {
  *identityOnFile = false;
  ComPublicKey* cert = nullptr;
  int rc = s_LoadPublic(recipient, &cert);
  if (rc == 1) return 0;
  if (rc == -3) return OWNERTRUST_SHARE_ERR_PERSIST;
  if (rc < 0) {
    // A read error is no absent file: never replace what cannot be read.
    OLOG_ERR(TAG, "Share bind: certs/%s.public cannot be read — refusing to replace it", recipient->text);
    return OWNERTRUST_SHARE_ERR_PERSIST;
  }
  int result = 0;
  if (!ComPublicKey_IsValid(cert)) {
    result = 0;
  } else if (s_IsDeviceSigned(cert)) {
    ComPublicKey* device = nullptr;
    uuid deviceId;
    int check = -4;
    if (OwnerTrust_Share_DeviceUuid(&deviceId) == 0 && s_LoadPublic(&deviceId, &device) == 0 && ComPublicKey_IsValid(device))
      check = OwnerTrust_VerifyShareCertWith(cert, device);
    ComPublicKey_DisposePtr(&device);
    if (check == 0) {
      result = OWNERTRUST_SHARE_ERR_ENROLLED;
    } else if (check == -9 || check == -4) {
      OLOG_WRN(TAG,
               "Share bind: certs/%s.public looks device-signed but cannot be verified now (%i) — treating it as "
               "bound (fail closed)",
               recipient->text, check);
      result = OWNERTRUST_SHARE_ERR_ENROLLED;
    }
  } else if (s_IsIdentityCert(cert, recipient)) {
    *identityOnFile = true;
    if (!submittedIsIdentity) result = OWNERTRUST_SHARE_ERR_ENROLLED;
  }
  ComPublicKey_DisposePtr(&cert);
  return result;
}

// The possession proof: the submitted key's signature over the recipient uuid and its public bytes.
static int s_Possession(ComPublicKey* cert, const uuid* recipient, const uint8_t* sig, int sigLength) {
  uint8_t message[16 + 512];
  size_t n = 0;
  if (!cert->key || ComKey_ToBytes(cert->key, 1, message + 16, 512, &n) != 0) return OWNERTRUST_SHARE_ERR_FORMAT;
  memcpy(message, recipient->bytes, 16);
  return ComKey_VerifySignature(cert->key, message, 16 + n, sig, (size_t)sigLength) == 0 ? 0 : OWNERTRUST_SHARE_ERR_SIGNATURE;
}

// A pinned grant binds only the certificate whose hash is the pin.
static bool s_PinFits(const ShareGrant* grant, ComPublicKey* cert) {
  static const uint8_t zero[16] = {};
  if (memcmp(grant->keyPin, zero, 16) == 0) return true;
  uint8_t hash[16];
  return ComPublicKey_GetHash(cert, hash) == 0 && memcmp(hash, grant->keyPin, 16) == 0;
}

static int s_ParseKey(const uint8_t* key, int length, ComPublicKey** out) {
  *out = nullptr;
  if (ComPublicKey_InitializePtr(nullptr, 0, out) < 0 || !*out) return OWNERTRUST_SHARE_ERR_PERSIST;
  if (OwnerTrust_Key_FromBlob(*out, key, length) <= 0 || !ComPublicKey_IsValid(*out)) {
    ComPublicKey_DisposePtr(out);
    return OWNERTRUST_SHARE_ERR_FORMAT;
  }
  return 0;
}

// A bare key becomes the recipient's share certificate.
static void s_MakeShareCert(ComPublicKey* cert, const ShareGrant* grant) {
  uuid_Set(&cert->id, grant->recipientId.bytes);
  cert->version = 3;
  cert->keyType = ComKey_KeyType_Share;
  ComPublicKey_SetMail(cert, grant->mail);
}

// Checks possession and the pin, signs a bare key with the device key and saves it: 0 or a code.
static int s_Bind(ComPublicKey* cert, int kind, const ShareGrant* grant, const uint8_t* selfSig, int selfSigLength,
                  const char* who) {
  if (s_Possession(cert, &grant->recipientId, selfSig, selfSigLength) != 0) {
    OLOG_WRN(TAG, "%s refused: not self-signed by the submitted key (possession)", who);
    return OWNERTRUST_SHARE_ERR_SIGNATURE;
  }
  if (kind == 0) {
    ComKey* deviceKey = nullptr;
    uuid device;
    if (OwnerTrust_Attest_GetDeviceSigner(&deviceKey, &device) != 0 || !deviceKey) {
      OLOG_ERR(TAG, "%s: no device signer — cannot bind (fail closed)", who);
      return OWNERTRUST_SHARE_ERR_PERSIST;
    }
    if (ComPublicKey_Sign(cert, grant->expiresAt, device.bytes, deviceKey) != 0) {
      OLOG_ERR(TAG, "%s: device signature over the recipient key failed", who);
      return OWNERTRUST_SHARE_ERR_PERSIST;
    }
  }
  if (!s_PinFits(grant, cert)) {
    OLOG_WRN(TAG, "%s refused: the grant %s is pinned to another certificate", who, grant->grantId.text);
    return OWNERTRUST_SHARE_ERR_SIGNATURE;
  }
  if (ComPublicKey_Save(cert) != 0) {
    OLOG_ERR(TAG, "%s: could not persist the bound cert", who);
    return OWNERTRUST_SHARE_ERR_PERSIST;
  }
  return 0;
}

static void s_Bound(int kind) {
  OwnerTrust_Share_DropCache();
  OwnerTrust_Share_NotifyChange(0, 0);
  if (kind == 0) OwnerTrust_CloudSync_KickShareSync();
}

int OwnerTrust_Share_Enroll(const uuid* recipient, const uint8_t* key, int keyLength, const uint8_t* selfSig,
                            int selfSigLength) {
  if (!recipient || uuid_IsEmpty(recipient) || !key || keyLength <= 0 || !selfSig || selfSigLength <= 0)
    return OWNERTRUST_SHARE_ERR_FORMAT;
  ComPublicKey* cert = nullptr;
  int rc = s_ParseKey(key, keyLength, &cert);
  if (rc == OWNERTRUST_SHARE_ERR_FORMAT) OLOG_WRN(TAG, "Share enroll refused: the recipient public key does not parse");
  if (rc) return rc;
  int kind = OwnerTrust_Share_ClassifySubmittedKey(cert, recipient);
  int index = kind < 0 ? -1 : OwnerTrust_Share_FindLiveInvite(recipient);
  ShareGrant grant;
  bool identityOnFile = false;
  if (kind < 0) {
    rc = kind;
  } else if (index < 0 || OwnerTrust_Share_GetByIndex(index, &grant) != 0) {
    rc = OWNERTRUST_SHARE_ERR_NO_INVITE;
  } else if (OwnerTrust_IsOwnerUuid(recipient)) {
    OLOG_WRN(TAG, "Share enroll refused: %s is an owner of this device (a self-share)", recipient->text);
    rc = OWNERTRUST_SHARE_ERR_IS_OWNER;
  } else if (!g_SystemTimeMS_IsSet || SystemTimeMS(nullptr) / 1000 >= grant.issuedAt + OWNERTRUST_SHARE_INVITE_SECONDS) {
    rc = OWNERTRUST_SHARE_ERR_INVITE_EXPIRED;
  } else if ((rc = s_ExistingCertIsBound(recipient, kind == 1, &identityOnFile)) == 0) {
    if (kind == 0) s_MakeShareCert(cert, &grant);
    rc = s_Bind(cert, kind, &grant, selfSig, selfSigLength, "Share enroll");
  }
  ComPublicKey_DisposePtr(&cert);
  if (rc == 0) s_Bound(kind);
  return rc;
}

int OwnerTrust_Share_RegisterShare(const uint8_t* grantBytes, int grantLength, const uint8_t* key, int keyLength,
                                   const uint8_t* selfSig, int selfSigLength) {
  ShareGrant grant;
  if (grantLength != OWNERTRUST_SHARE_GRANT_SIZE || !key || keyLength <= 0 || !selfSig || selfSigLength <= 0 ||
      OwnerTrust_Share_ParseGrant(grantBytes, grantLength, &grant) != 0)
    return OWNERTRUST_SHARE_ERR_FORMAT;
  int rc = OwnerTrust_Share_ValidateGrant(&grant);
  if (rc) return rc;
  if (uuid_IsEmpty(&grant.recipientId)) return OWNERTRUST_SHARE_ERR_FORMAT;
  if (OwnerTrust_IsOwnerUuid(&grant.recipientId)) {
    OLOG_WRN(TAG, "RegisterShare refused: recipient %s is an owner of this device (a self-share)", grant.recipientId.text);
    return OWNERTRUST_SHARE_ERR_IS_OWNER;
  }
  const ShareTable* table = OwnerTrust_Share_Table();
  for (int i = 0; i < table->tombstoneCount; i++)
    if (memcmp(table->tombstones[i].bytes, grant.grantId.bytes, 16) == 0) return OWNERTRUST_SHARE_ERR_REVOKED;
  if (grant.epoch != table->epoch) return OWNERTRUST_SHARE_ERR_EPOCH;
  bool stored = false;
  for (int i = 0; i < table->grantCount; i++)
    if (memcmp(table->grants[i].grantId.bytes, grant.grantId.bytes, 16) == 0) stored = true;
  if (!stored && table->grantCount >= OWNERTRUST_SHARE_MAX_GRANTS) {
    OLOG_WRN(TAG, "RegisterShare: table is full (%i grants) — refusing (never evicting)", (int)table->grantCount);
    return OWNERTRUST_SHARE_ERR_TABLE_FULL;
  }
  ComPublicKey* cert = nullptr;
  rc = s_ParseKey(key, keyLength, &cert);
  if (rc == OWNERTRUST_SHARE_ERR_FORMAT) OLOG_WRN(TAG, "RegisterShare refused: the recipient public key does not parse");
  if (rc) return rc;
  int kind = OwnerTrust_Share_ClassifySubmittedKey(cert, &grant.recipientId);
  bool identityOnFile = false;
  if (kind < 0) {
    rc = kind;
  } else if ((rc = s_ExistingCertIsBound(&grant.recipientId, kind == 1, &identityOnFile)) == 0) {
    if (kind == 0) s_MakeShareCert(cert, &grant);
    rc = s_Bind(cert, kind, &grant, selfSig, selfSigLength, "RegisterShare");
  }
  ComPublicKey_DisposePtr(&cert);
  if (rc) return rc;
  if (!stored) {
    ShareTable copy = *OwnerTrust_Share_Table();
    copy.grants[copy.grantCount++] = grant;
    rc = OwnerTrust_Share_Commit(&copy);
    if (rc != 0) {
      if (!identityOnFile) {
        File_Remove(ComPublicKey_GetPath(grant.recipientId.text));
        OLOG_ERR(TAG, "RegisterShare: grant commit failed (%i) — rolled back the bound cert", rc);
      } else {
        OLOG_ERR(TAG, "RegisterShare: grant commit failed (%i) — the identity cert for %s stays on file (it may back another grant)",
                 rc, grant.recipientId.text);
      }
      return rc;
    }
  }
  s_Bound(kind);
  return 0;
}

// ---- enrolled recipients and their mails ----

// The recipient's bound certificate (device-signed or identity), or NULL; *identity tells which.
static ComPublicKey* s_LoadEnrolledCert(const uuid* recipient, bool* identity) {
  if (!recipient || uuid_IsEmpty(recipient)) return nullptr;
  ComPublicKey* cert = nullptr;
  if (s_LoadPublic(recipient, &cert) != 0 || !cert) return nullptr;
  bool isIdentity = s_IsIdentityCert(cert, recipient);
  if (!isIdentity && !(s_IsDeviceSigned(cert) && memcmp(cert->id.bytes, recipient->bytes, 16) == 0)) {
    ComPublicKey_DisposePtr(&cert);
    return nullptr;
  }
  if (identity) *identity = isIdentity;
  return cert;
}

int OwnerTrust_Share_IsEnrolled(const ShareGrant* grant) {
  if (!grant) return 0;
  ComPublicKey* cert = s_LoadEnrolledCert(&grant->recipientId, nullptr);
  int enrolled = cert ? 1 : 0;
  ComPublicKey_DisposePtr(&cert);
  return enrolled;
}

static int s_CopyMail(const char* mail, char* buffer, int size) {
  if (!mail[0]) return 0;
  if ((int)strlen(mail) >= size) return -2;
  strcpy(buffer, mail);
  return 1;
}

int OwnerTrust_Share_GetVerifiedMail(const ShareGrant* grant, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  if (!grant) return 0;
  bool identity = false;
  ComPublicKey* bound = s_LoadEnrolledCert(&grant->recipientId, &identity);
  if (!bound) return 0;
  int rc = 0;
  if (identity) {
    rc = s_CopyMail(bound->mail, buffer, size);
  } else {
    ComPublicKey* mail = nullptr;
    int loaded = s_LoadCertFile(s_MailPath(grant->recipientId.text), &mail);
    if (loaded == -3) {
      rc = -3;
    } else if (loaded == 0 && ComPublicKey_IsValid(mail) && OwnerTrust_VerifyShareMailCert(mail) == 0 &&
               memcmp(mail->id.bytes, grant->recipientId.bytes, 16) == 0 && s_SameKey(mail, bound)) {
      rc = s_CopyMail(mail->mail, buffer, size);
    }
    ComPublicKey_DisposePtr(&mail);
  }
  ComPublicKey_DisposePtr(&bound);
  return rc;
}

static bool s_Unexpired(const ShareGrant* g) {
  return g->expiresAt == 0 || (g_SystemTimeMS_IsSet && SystemTimeMS(nullptr) / 1000 < g->expiresAt);
}

int OwnerTrust_Share_GetVerifiedMailList(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  int used = 0;
  for (int i = 0; i < OwnerTrust_Share_Count(); i++) {
    ShareGrant g;
    if (OwnerTrust_Share_GetByIndex(i, &g) != 0 || !s_Unexpired(&g)) continue;
    char mail[OWNERTRUST_SHARE_MAIL_MAX + 1];
    if (OwnerTrust_Share_GetVerifiedMail(&g, mail, sizeof mail) != 1) continue;
    int need = (used ? 1 : 0) + (int)strlen(mail);
    if (used + need >= size) {
      buffer[0] = 0;
      return -2;
    }
    used += snprintf(buffer + used, (size_t)(size - used), "%s%s", used ? ";" : "", mail);
  }
  return 0;
}

int OwnerTrust_Share_HasMailCert(const uuid* recipient) {
  if (!recipient) return 0;
  if (File_Exist(s_MailPath(recipient->text))) return 1;
  size_t n = 0;
  uint8_t* bytes = File_ReadAllToHeap(ComPublicKey_GetPath(recipient->text), OWNERTRUST_SHARE_CERT_FILE_MAX, &n);
  OwnerTrustKeyPeek peek;
  int result = bytes && OwnerTrust_Key_Peek(bytes, (int)n, &peek) == 0 && peek.isSigned && peek.version >= 3 &&
                       OwnerTrust_Key_IsOwnerType(peek.keyType) && memcmp(peek.id.bytes, recipient->bytes, 16) == 0
                   ? 1
                   : 0;
  WAllocator_Free(bytes);
  return result;
}

int OwnerTrust_Share_NextUnverifiedMail(int* cursor, uuid* out) {
  if (!cursor || !out) return -1;
  int count = OwnerTrust_Share_Count();
  if (*cursor < 0) *cursor = 0;
  while (*cursor < count) {
    ShareGrant g;
    int i = (*cursor)++;
    if (OwnerTrust_Share_GetByIndex(i, &g) != 0 || uuid_IsEmpty(&g.recipientId) || !s_Unexpired(&g)) continue;
    if (!File_Exist(ComPublicKey_GetPath(g.recipientId.text))) continue;
    if (OwnerTrust_Share_HasMailCert(&g.recipientId) == 1) continue;
    uuid_Set(out, g.recipientId.bytes);
    return 1;
  }
  return 0;
}

// Tells the first owner that a recipient's mail is confirmed.
static void s_NotifyOwnerMailVerified(const ShareGrant* grant) {
  if (!g_AuthClient || OwnerTrust_GetState() != OwnershipState_Owned) return;
  ComPublicKey* owner = nullptr;
  if (OwnerTrust_GetOwnerCert(&owner) != 0 || !owner) return;
  char to[COMPUBLICKEY_MAIL_MAX + 1];
  snprintf(to, sizeof to, "%s", owner->mail);
  ComPublicKey_DisposePtr(&owner);
  if (!to[0]) return;
  const char* who = grant->mail[0] ? grant->mail : "A shared user";
  const char* name = g_OwnerTrustShareCoreHooks.deviceName ? g_OwnerTrustShareCoreHooks.deviceName() : nullptr;
  char text[512];
  if (name && name[0])
    snprintf(text, sizeof text,
             "\"%s\" has confirmed their email address and will now also receive alarm notifications from your "
             "device \"%s\".",
             who, name);
  else
    snprintf(text, sizeof text,
             "\"%s\" has confirmed their email address and will now also receive alarm notifications from your device.",
             who);
  int rc = Auth_Client_SendMail(g_AuthClient, to, "A shared user now receives alarms", text);
  if (rc != 0)
    OLOG_WRN(TAG, "Share %s: could not mail the owner about the confirmed recipient (%i) — continuing",
             grant->recipientId.text, rc);
}

int OwnerTrust_Share_StoreMailCert(ComPublicKey* cert) {
  if (!cert || !ComPublicKey_IsValid(cert)) return OWNERTRUST_SHARE_ERR_FORMAT;
  ShareGrant grant;
  bool found = false;
  for (int i = 0; i < OwnerTrust_Share_Count() && !found; i++)
    found = OwnerTrust_Share_GetByIndex(i, &grant) == 0 && memcmp(grant.recipientId.bytes, cert->id.bytes, 16) == 0;
  bool identity = false;
  ComPublicKey* bound = found ? s_LoadEnrolledCert(&grant.recipientId, &identity) : nullptr;
  if (!bound) return OWNERTRUST_SHARE_ERR_NO_INVITE;
  int rc = 0;
  if (identity) {
    rc = 1;
  } else if ((rc = OwnerTrust_VerifyShareMailCert(cert)) != 0) {
    OLOG_WRN(TAG, "Share mail cert %s rejected by the masterkey chain check: %i", cert->id.text, rc);
    rc = OWNERTRUST_SHARE_ERR_SIGNATURE;
  } else if (!s_SameKey(cert, bound)) {
    OLOG_WRN(TAG, "Share mail cert %s carries a DIFFERENT key than the one enrolled — refused", cert->id.text);
    rc = OWNERTRUST_SHARE_ERR_SIGNATURE;
  } else if (ComPublicKey_SaveToFile(cert, s_MailPath(cert->id.text)) != 0) {
    rc = OWNERTRUST_SHARE_ERR_PERSIST;
  }
  ComPublicKey_DisposePtr(&bound);
  if (rc == 1) return 0;  // an identity certificate vouches for its mail itself
  if (rc != 0) return rc;
  OwnerTrust_Share_NotifyChange(0, 0);
  s_NotifyOwnerMailVerified(&grant);
  return 0;
}
