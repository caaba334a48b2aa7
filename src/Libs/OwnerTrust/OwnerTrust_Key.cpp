// Certificate checks and owner key intake.
#include "OwnerTrust/OwnerTrust_Key.h"

#include <string.h>

#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "crc.h"
#include "portability.h"

namespace {

const char* const TAG = "OwnerTrust";
constexpr size_t kExportMax = 512;

// Expiry of a master-signed certificate, in ms: 0 or -9, -8.
int s_expiryMs(uint64_t expiry) {
  if (expiry == 0) return 0;
  if (!g_SystemTimeMS_IsSet) return -9;
  return expiry < SystemTimeMS(nullptr) ? -8 : 0;
}

// Expiry of a device-signed share certificate, in whole seconds.
int s_expirySeconds(uint64_t expiry) {
  if (expiry == 0) return 0;
  if (!g_SystemTimeMS_IsSet) return -9;
  return SystemTimeMS(nullptr) / 1000u >= expiry ? -8 : 0;
}

int s_sharePreChecks(ComPublicKey* cert, uuid* device) {
  if (!cert || !ComPublicKey_IsValid(cert)) return -1;
  if (!cert->isSigned) return -2;
  if (OwnerTrust_Attest_GetDeviceSigner(nullptr, device) != 0) return -4;
  if (memcmp(cert->signerId.bytes, device->bytes, 16) != 0) return -3;
  if (cert->version < 3) return -6;
  if (!cert->mail[0]) return -7;
  return 0;
}

int s_shareTail(ComPublicKey* cert, ComPublicKey* deviceCert) {
  int rc = ComPublicKey_Verify(cert, deviceCert->key);
  if (rc != 0) {
    OLOG_WRN(TAG, "Share cert %s: device-signature verify rejected (%i)", cert->id.text, rc);
    return -5;
  }
  if (cert->keyType != ComKey_KeyType_Share) {
    OLOG_WRN(TAG, "Share cert %s: keyType %u is not Share", cert->id.text, (unsigned)cert->keyType);
    return -11;
  }
  return s_expirySeconds(cert->time);
}

bool s_publicExport(ComPublicKey* cert, uint8_t* out, size_t* length) {
  return ComKey_ToBytes(cert->key, 1, out, kExportMax, length) == 0 && *length > 0;
}

}  // namespace

int OwnerTrust_VerifyCertChainSet(ComPublicKey* cert, uint32_t mask, const char* predicateName) {
  if (!cert || !ComPublicKey_IsValid(cert)) return -1;
  if (!cert->isSigned) return -2;
  uint8_t masterId[16];
  if (ComPublicKey_GetMasterUUID(masterId) != 0) return -4;
  if (memcmp(cert->signerId.bytes, masterId, 16) != 0) return -3;
  if (cert->version < 3) return -6;
  if (mask == OWNERTRUST_MASK_DEVICE) {
    if (cert->mail[0]) return -10;
  } else if (!cert->mail[0]) {
    return -7;
  }
  char masterText[37];
  uuid_ToString(masterId, masterText);
  ComPublicKey* master = nullptr;
  int rc = ComPublicKey_InitializePtr(masterText, 0, &master);
  if (rc != 1 || !ComPublicKey_IsValid(master)) {
    OLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — cannot verify certs", masterText, rc);
    ComPublicKey_DisposePtr(&master);
    return -4;
  }
  rc = ComPublicKey_Verify(cert, master->key);
  ComPublicKey_DisposePtr(&master);
  if (rc != 0) {
    OLOG_WRN(TAG, "Cert signature rejected: %i", rc);
    return -5;
  }
  if (cert->keyType >= 32 || !(mask & (1u << cert->keyType))) {
    OLOG_WRN(TAG, "Cert %s: keyType %u refused by the %s predicate", cert->id.text, (unsigned)cert->keyType,
             predicateName ? predicateName : "?");
    return -11;
  }
  return s_expiryMs(cert->time);
}

int OwnerTrust_VerifyOwnerCert(ComPublicKey* cert) {
  return OwnerTrust_VerifyCertChainSet(cert, OWNERTRUST_MASK_OWNER_CLASS, "owner-class");
}

int OwnerTrust_VerifyShareMailCert(ComPublicKey* cert) {
  return OwnerTrust_VerifyCertChainSet(cert, OWNERTRUST_MASK_SHARE_MAIL, "share-mail");
}

int OwnerTrust_VerifyDeviceCert(ComPublicKey* cert) {
  return OwnerTrust_VerifyCertChainSet(cert, OWNERTRUST_MASK_DEVICE, "device");
}

int OwnerTrust_VerifyShareCert(ComPublicKey* cert) {
  uuid device;
  int rc = s_sharePreChecks(cert, &device);
  if (rc != 0) return rc;
  ComPublicKey* deviceCert = nullptr;
  rc = ComPublicKey_InitializePtr(device.text, 0, &deviceCert);
  if (rc != 1 || !ComPublicKey_IsValid(deviceCert)) {
    OLOG_ERR(TAG, "Share cert: device public key (%s) unavailable — cannot verify", device.text);
    ComPublicKey_DisposePtr(&deviceCert);
    return -4;
  }
  rc = s_shareTail(cert, deviceCert);
  ComPublicKey_DisposePtr(&deviceCert);
  return rc;
}

int OwnerTrust_VerifyShareCertWith(ComPublicKey* cert, ComPublicKey* deviceCert) {
  uuid device;
  int rc = s_sharePreChecks(cert, &device);
  if (rc != 0) return rc;
  if (!deviceCert || !ComPublicKey_IsValid(deviceCert) || memcmp(deviceCert->id.bytes, device.bytes, 16) != 0) {
    OLOG_ERR(TAG, "Share cert: device public key (%s) not supplied — cannot verify", device.text);
    return -4;
  }
  return s_shareTail(cert, deviceCert);
}

int OwnerTrust_CertMatchesPending(ComPublicKey* cert, ComPublicKey* pending) {
  if (!cert || !pending || !ComPublicKey_IsValid(cert) || !ComPublicKey_IsValid(pending)) return 0;
  if (memcmp(cert->id.bytes, pending->id.bytes, 16) != 0 || strcmp(cert->mail, pending->mail) != 0) return 0;
  uint8_t a[kExportMax], b[kExportMax];
  size_t la = 0, lb = 0;
  if (!s_publicExport(cert, a, &la) || !s_publicExport(pending, b, &lb)) return 0;
  return la == lb && memcmp(a, b, la) == 0 ? 1 : 0;
}

int OwnerTrust_Key_IsOwnerType(uint8_t type) {
  return type == ComKey_KeyType_Owner || type == ComKey_KeyType_Account || type == ComKey_KeyType_Team ? 1 : 0;
}

int OwnerTrust_Key_ParseOwnerKey(ComPublicKey* cert, const uint8_t* bytes, int length, int allowSigned) {
  if (!cert || !bytes || length <= 0) return -1;
  size_t n = (size_t)length;
  int rc = ComPublicKey_FromBytes(cert, bytes, &n);
  if (rc < 0) {
    OLOG_WRN(TAG, "Owner key intake: parse refused (%i)", rc);
    return -2;
  }
  if (!ComPublicKey_IsValid(cert)) return -1;
  if (cert->version < 3) return -3;
  if (!OwnerTrust_Key_IsOwnerType(cert->keyType)) {
    OLOG_WRN(TAG, "Owner key intake: keyType %u is not owner-class (Owner/Account/Team)", (unsigned)cert->keyType);
    return -8;
  }
  if (cert->isSigned && !allowSigned) return -4;
  if (!cert->mail[0]) return -5;
  // The modulus itself: a small key labelled 2048 in its size field does not pass.
  if (ComKey_ModulusBits(cert->key) < 2048) return -6;
  uint8_t masterId[16];
  if (uuid_IsEmpty(&cert->id) || (ComPublicKey_GetMasterUUID(masterId) == 0 && memcmp(masterId, cert->id.bytes, 16) == 0))
    return -7;
  return 0;
}

int OwnerTrust_Key_ParseUnsignedOwnerKey(ComPublicKey* cert, const uint8_t* bytes, int length) {
  return OwnerTrust_Key_ParseOwnerKey(cert, bytes, length, 0);
}

int OwnerTrust_Key_Peek(const uint8_t* bytes, int length, OwnerTrustKeyPeek* peek) {
  if (!bytes || !peek || length < 5) return -1;
  const uint8_t version = bytes[0];
  if (version < 1 || version > 3) return -2;
  uint16_t n = 0;
  Memory_ParseUInt16(bytes + 1, &n);
  if ((int)n >= length - 4) return -3;
  uint16_t stored = 0;
  Memory_ParseUInt16(bytes + 3 + n, &stored);
  if (crc16(0xAFAF, bytes + 3, n) != stored) return -4;
  memset(peek, 0, sizeof(*peek));
  peek->version = version;
  const uint8_t* p = bytes + 3;
  const uint8_t* end = p + n;
  auto left = [&]() { return (size_t)(end - p); };
  if (left() < 16) return -10;
  uuid_Set(&peek->id, p);
  p += 16;
  if (version >= 2) {
    if (left() < 1) return -10;
    uint8_t m = *p++;
    if (m > COMPUBLICKEY_MAIL_MAX && version == 3) return -11;
    if (left() < m) return -10;
    if (m <= COMPUBLICKEY_MAIL_MAX) {
      memcpy(peek->mail, p, m);
      peek->mail[m] = 0;
    }
    p += m;
  }
  if (version == 3) {
    if (left() < 1) return -10;
    peek->keyType = *p++;
  }
  if (left() < 12) return -10;  // time, key size, key length
  uint16_t l = 0;
  Memory_ParseUInt16(p + 10, &l);
  p += 12;
  if (left() < l) return -10;
  p += l;
  if (left() < 2) return -10;
  uint16_t sigBits = 0;
  Memory_ParseUInt16(p, &sigBits);
  peek->isSigned = sigBits != 0 ? 1 : 0;
  return 0;
}

int OwnerTrust_Key_FromBlob(ComPublicKey* cert, const uint8_t* bytes, int length) {
  if (!cert || !bytes || length <= 0) return -1;
  size_t n = (size_t)length;
  return ComPublicKey_FromBytes(cert, bytes, &n);
}

int OwnerTrust_Key_ToBlob(ComPublicKey* cert, uint8_t* buffer, int* length) {
  if (!cert || !buffer || !length || *length < 0) return -1;
  size_t size = (size_t)*length;
  int rc = ComPublicKey_ToBytes(cert, buffer, &size);
  if (rc > 0) *length = rc;
  return rc;
}
