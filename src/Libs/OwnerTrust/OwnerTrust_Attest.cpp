// Device attestation state, the device certificate's self-check and install.
#include "OwnerTrust/OwnerTrust_Attest.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "WAllocator.h"

OwnerTrustAttestState g_Attest;
OwnerTrustAttestHooks g_OwnerTrustAttestHooks = {nullptr};

namespace {

const char* const TAG = "OwnerTrust";
constexpr size_t kTranscriptMax = sizeof(OwnerTrust_Attest_Label) + OWNERTRUST_CHALLENGE_MAX + 16;

const char* s_deviceIdText() {
  const char* text = g_OwnerTrustAttestHooks.deviceIdText ? g_OwnerTrustAttestHooks.deviceIdText() : nullptr;
  return text ? text : "";
}

void s_dropCert() {
  WAllocator_Free(g_Attest.cert);
  g_Attest.cert = nullptr;
  g_Attest.certLength = 0;
}

// Loads and soft-unlocks the device key once. 0 or -7.
int s_loadDeviceKey() {
  if (g_Attest.deviceKey && ComPrivateKey_IsUnlocked(g_Attest.deviceKey)) return 0;
  ComPrivateKey_DisposePtr(&g_Attest.deviceKey);
  const char* idText = s_deviceIdText();
  if (!idText[0]) {
    OLOG_ERR(TAG, "Attestation: no device identity — cannot load the device keypair");
    return -7;
  }
  uuid id;
  if (uuid_Parse(&id, idText) != 0) {
    OLOG_ERR(TAG, "Attestation: device id \"%s\" is not a uuid", idText);
    return -7;
  }
  ComPrivateKey* key = nullptr;
  int rc = ComPrivateKey_InitializePtr(id.text, ComKey_KeyType_Device, &key);
  if (rc != 1) {
    OLOG_ERR(TAG, "Attestation: device private key unavailable (%i)", rc);
    ComPrivateKey_DisposePtr(&key);
    return -7;
  }
  if (!ComPrivateKey_SoftUnlock(key)) {
    OLOG_ERR(TAG, "❌ OwnerTrust: device private key will not unlock — manufacturing-grade fault");
    ComPrivateKey_DisposePtr(&key);
    return -7;
  }
  g_Attest.deviceKey = key;
  g_Attest.deviceUuid = id;
  return 0;
}

size_t s_transcript(const uint8_t* challenge, int length, const uint8_t uuid16[16], uint8_t* out) {
  memcpy(out, OwnerTrust_Attest_Label, sizeof(OwnerTrust_Attest_Label));
  size_t at = sizeof(OwnerTrust_Attest_Label);
  memcpy(out + at, challenge, (size_t)length);
  at += (size_t)length;
  memcpy(out + at, uuid16, 16);
  return at + 16;
}

bool s_challengeOk(const uint8_t* challenge, int length) {
  return challenge && length >= OWNERTRUST_CHALLENGE_MIN && length <= OWNERTRUST_CHALLENGE_MAX;
}

void s_certPath(char* out, size_t size) { snprintf(out, size, "%s", ComPublicKey_GetPath(g_Attest.deviceUuid.text)); }

}  // namespace

int OwnerTrust_Attest_VerifyCertCrypto(const uint8_t* bytes, int length) {
  ComPublicKey cert;
  memset(&cert, 0, sizeof(cert));
  ComPublicKey_Initialize(&cert, nullptr, 0);
  size_t n = length > 0 ? (size_t)length : 0;
  int rc = bytes && n ? ComPublicKey_FromBytes(&cert, bytes, &n) : -1;
  int result = 0;
  if (rc < 0 || !ComPublicKey_IsValid(&cert)) {
    OLOG_ERR(TAG, "factory.cert: refused — does not parse (%i)", rc);
    result = -3;
  } else if ((rc = OwnerTrust_VerifyDeviceCert(&cert)) != 0) {
    OLOG_ERR(TAG, "factory.cert: refused — fails the masterkey chain (%i)", rc);
    result = -4;
  } else if (memcmp(cert.id.bytes, g_Attest.deviceUuid.bytes, 16) != 0) {
    OLOG_ERR(TAG, "factory.cert: refused — names %s, this device is %s", cert.id.text, g_Attest.deviceUuid.text);
    result = -5;
  } else {
    uint8_t a[OWNERTRUST_ATTEST_CERT_MAX], b[OWNERTRUST_ATTEST_CERT_MAX];
    size_t la = 0, lb = 0;
    ComKey* open = g_Attest.deviceKey ? ComPrivateKey_SoftUnlock(g_Attest.deviceKey) : nullptr;
    if (ComKey_ToBytes(cert.key, 1, a, sizeof(a), &la) != 0 || !open ||
        ComKey_ToBytes(open, 1, b, sizeof(b), &lb) != 0 || la != lb || memcmp(a, b, la) != 0) {
      OLOG_ERR(TAG, "factory.cert: refused — the cert is not for this device's keypair");
      result = -6;
    }
  }
  ComPublicKey_Dispose(&cert);
  return result;
}

int OwnerTrust_Attest_RunCheck(void) {
  s_dropCert();
  if (!g_Attest.deviceKey || !ComPrivateKey_IsUnlocked(g_Attest.deviceKey)) return -7;
  char path[FOLDER_BUFFER_SIZE];
  s_certPath(path, sizeof(path));
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, OWNERTRUST_ATTEST_CERT_MAX, &size);
  if (!bytes) return -2;  // missing, empty or larger than 1024 bytes
  int rc = OwnerTrust_Attest_VerifyCertCrypto(bytes, (int)size);
  if (rc != 0) {
    WAllocator_Free(bytes);
    return rc;
  }
  g_Attest.cert = bytes;
  g_Attest.certLength = (int)size;
  return 0;
}

int OwnerTrust_Attest_Initialize(void) {
  s_dropCert();
  ComPrivateKey* key = g_Attest.deviceKey;  // once loaded, the device key stays for the process
  uuid id = g_Attest.deviceUuid;
  memset(&g_Attest, 0, sizeof(g_Attest));
  g_Attest.deviceKey = key;
  if (key) g_Attest.deviceUuid = id;
  g_Attest.initialized = 1;
  int rc = s_loadDeviceKey();
  if (rc != 0) {
    g_Attest.selfCheckResult = rc;
    OLOG_ERR(TAG, "❌ OwnerTrust: device attestation cert missing/invalid — unit is outside assurance");
    return rc;
  }
  rc = OwnerTrust_Attest_RunCheck();
  g_Attest.selfCheckResult = rc;
  g_Attest.valid = rc == 0 ? 1 : 0;
  if (rc != 0) OLOG_ERR(TAG, "❌ OwnerTrust: device attestation cert missing/invalid (%i) — unit is outside assurance", rc);
  return rc;
}

int OwnerTrust_Attest_GetDeviceSigner(ComKey** key, uuid* id) {
  if (!key && !id) return -1;
  if (s_loadDeviceKey() != 0) return -7;
  ComKey* open = ComPrivateKey_SoftUnlock(g_Attest.deviceKey);
  if (!open) return -7;
  if (key) *key = open;
  if (id) *id = g_Attest.deviceUuid;
  return 0;
}

int OwnerTrust_Attest_GetCertBytes(void** bytes, int* length) {
  if (!bytes || !length) return -1;
  if (!g_Attest.valid || !g_Attest.cert) return -2;
  *bytes = g_Attest.cert;
  *length = g_Attest.certLength;
  return 0;
}

int OwnerTrust_Attest_SignChallenge(const uint8_t* challenge, int length, uint8_t* signature, int* capacity) {
  if (!s_challengeOk(challenge, length) || !signature || !capacity || *capacity <= 0) return -1;
  ComKey* key = nullptr;
  uuid id;
  if (OwnerTrust_Attest_GetDeviceSigner(&key, &id) != 0) return -7;
  uint8_t transcript[kTranscriptMax];
  size_t n = s_transcript(challenge, length, id.bytes, transcript);
  size_t size = (size_t)*capacity;
  int rc = ComKey_CreateSignature(key, transcript, n, signature, &size);
  if (rc != 0) {
    OLOG_WRN(TAG, "Attestation challenge: signing failed (%i)", rc);
    return -8;
  }
  *capacity = (int)size;
  return 0;
}

int OwnerTrust_Attest_VerifyChallenge(ComPublicKey* deviceCert, const uuid* deviceUuid, const uint8_t* challenge,
                                      int length, const uint8_t* signature, int signatureLength) {
  if (!deviceCert || !ComPublicKey_IsValid(deviceCert) || !deviceUuid || !s_challengeOk(challenge, length) ||
      !signature || signatureLength <= 0)
    return -1;
  uint8_t transcript[kTranscriptMax];
  size_t n = s_transcript(challenge, length, deviceUuid->bytes, transcript);
  return ComKey_VerifySignature(deviceCert->key, transcript, n, signature, (size_t)signatureLength) == 0 ? 0 : -8;
}

int OwnerTrust_Attest_GetDevicePublicKey(uint8_t* buffer, int* capacity) {
  if (!buffer || !capacity || *capacity <= 0) return -1;
  const char* idText = s_deviceIdText();
  ComPublicKey* cert = nullptr;
  int rc = idText[0] ? ComPublicKey_InitializePtr(idText, ComKey_KeyType_Device, &cert) : 0;
  if (rc != 1 || !ComPublicKey_IsValid(cert)) {
    OLOG_ERR(TAG, "factory.pubkey: device public key unavailable (%i)", rc);
    ComPublicKey_DisposePtr(&cert);
    return -7;
  }
  size_t size = (size_t)*capacity;
  rc = ComPublicKey_ToBytes(cert, buffer, &size);
  ComPublicKey_DisposePtr(&cert);
  if (rc <= 0) return -3;
  *capacity = rc;
  return 0;
}

int OwnerTrust_Attest_StoreCert(const uint8_t* bytes, int length) {
  if (!bytes || length < 1 || length > OWNERTRUST_ATTEST_CERT_MAX) return -1;
  if (!g_Attest.initialized || !g_Attest.deviceKey) return -7;
  int rc = OwnerTrust_Attest_VerifyCertCrypto(bytes, length);
  if (rc != 0) return rc;
  Folder_CreateRecursive(SystemRoot_Path(COMPUBLICKEY_CERTS_FOLDER));
  char path[FOLDER_BUFFER_SIZE];
  s_certPath(path, sizeof(path));
  // Written through the crash-safe writer, renamed over the old certificate: a
  // crash leaves the old or the new one, never none, and never a torn scratch copy.
  rc = File_WriteAtomicTmp(path, bytes, length);
  if (rc != 0) {
    OLOG_ERR(TAG, "factory.cert: File_WriteAtomicTmp failed (%i) - the old certificate is kept", rc);
    return -9;
  }
  rc = OwnerTrust_Attest_RunCheck();
  g_Attest.selfCheckResult = rc;
  g_Attest.valid = rc == 0 ? 1 : 0;
  if (rc != 0) OLOG_ERR(TAG, "❌ factory.cert stored but the self-check refused it (%i)", rc);
  return rc;
}

int OwnerTrust_Attest_LoadCert(ComPublicKey* cert) {
  if (!cert) return -1;
  const char* idText = s_deviceIdText();
  uuid id;
  if (!idText[0] || uuid_Parse(&id, idText) != 0) return -2;
  char path[FOLDER_BUFFER_SIZE];
  snprintf(path, sizeof(path), "%s", ComPublicKey_GetPath(id.text));
  FILE* file = nullptr;
  if (File_Open(&file, path, "rb") != 0) return -2;
  long size = File_GetSize(file);
  if (size < 1 || size > OWNERTRUST_ATTEST_CERT_MAX) {
    File_Close(file);
    OLOG_ERR(TAG, "Device cert has an impossible size (%u bytes)", (unsigned)(size < 0 ? 0 : size));
    return -3;
  }
  uint8_t bytes[OWNERTRUST_ATTEST_CERT_MAX];
  int got = File_ReadAll(file, bytes, (size_t)size);
  File_Close(file);
  if (got != (int)size) {
    OLOG_ERR(TAG, "Short read on the device cert (%i of %u)", got, (unsigned)size);
    return -3;
  }
  size_t n = (size_t)size;
  int rc = ComPublicKey_FromBytes(cert, bytes, &n);
  if (rc < 0) {
    OLOG_ERR(TAG, "Device cert does not parse (%i)", rc);
    return -3;
  }
  return 0;
}

int OwnerTrust_Attest_IsValid(void) { return g_Attest.valid; }

int OwnerTrust_Attest_SelfCheckResult(void) { return g_Attest.initialized ? g_Attest.selfCheckResult : -2; }

void OwnerTrust_Attest_Dispose(void) {
  s_dropCert();
  ComPrivateKey_DisposePtr(&g_Attest.deviceKey);
  memset(&g_Attest, 0, sizeof(g_Attest));
}
