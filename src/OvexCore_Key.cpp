// The device's own RSA key pair: loaded and unlocked with the wrap key at
// start-up, or generated when there is none or the stored one is known bad.
//
// A new pair is a new device identity that owners and the cloud must learn
// again, so only evidence that the stored key is unusable leads to one: a record
// the key code refuses (bad CRC, does not parse, empty), a key that is not
// 2048 bits, or three unlocks that fail with the wrap key read at start-up. A
// read that fails for any other reason (permissions, I/O, something that is not
// a file in its place), of the wrap key or the key file, starts without a device
// key and leaves the files as they are for the next start.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/wrap_key.h"

static const char* const TAG = "OvexCore";

namespace {

constexpr int kAttempts = 3;
constexpr size_t kPathMax = 256;

enum class LoadOutcome : uint8_t { Usable, Absent, Unusable, Unreadable };

// One read of the private-key file into a record that then holds the file's key.
int s_LoadOnce(ComPrivateKey* key, const char* id) {
  int rc = ComPrivateKey_Initialize(key, nullptr, 1);
  if (rc < 0) return -3;
  if (uuid_Parse(&key->id, id) != 0) return -3;
  return ComPrivateKey_Load(key);
}

// Up to three attempts; *code is the last failure's code. The unlock uses the
// wrap key read once at start-up, so a later failing read of its file never
// looks like a key that does not unlock. A usable key stays loaded and unlocked
// in *out (cleared otherwise); the caller disposes it.
LoadOutcome s_LoadStoredKey(const char* id, const uint8_t wrap[WRAP_KEY_SIZE], ComPrivateKey* out, int* code) {
  memset(out, 0, sizeof *out);
  LoadOutcome outcome = LoadOutcome::Unreadable;
  for (int attempt = 1; attempt <= kAttempts; attempt++) {
    ComPrivateKey key;
    int rc = s_LoadOnce(&key, id);
    if (rc == -1) {  // no such file
      ComPrivateKey_Dispose(&key);
      return LoadOutcome::Absent;
    }
    if (rc == 0) {
      if (ComKey_KeyType_Reconcile(&key.keyType, 1) != 0) {
        *code = -4;
        outcome = LoadOutcome::Unusable;
      } else if (!ComPrivateKey_SoftUnlockWithWrapKey(&key, wrap)) {
        *code = -100;
        outcome = LoadOutcome::Unusable;
      } else if (key.keySize != 2) {
        ComPrivateKey_Dispose(&key);
        OLOG_ERR(TAG, "Private key is not 2048 bits. Regenerating key pair.");
        *code = 0;
        return LoadOutcome::Unusable;
      } else {
        *out = key;  // the open key moves with the record
        return LoadOutcome::Usable;
      }
    } else {
      *code = rc;
      // -2 empty and -5 refused say what the file holds; the rest say nothing about it.
      outcome = (rc == -2 || rc == -5) ? LoadOutcome::Unusable : LoadOutcome::Unreadable;
    }
    ComPrivateKey_Dispose(&key);
    if (attempt < kAttempts) OLOG_WRN(TAG, "Device key did not load (%i), attempt %i of %i", *code, attempt + 1, kAttempts);
  }
  if (outcome == LoadOutcome::Unusable) {
    if (*code == -100)
      OLOG_ERR(TAG, "Failed to unlock private key. Wrong wrap key or corrupted key file.");
    else
      OLOG_ERR(TAG, "ComPrivateKey_InitializePtr failed with error code: %i", *code);
  }
  return outcome;
}

// The certificate of a usable private key: kept when it loads; exported again
// from the key and saved when it is missing, empty or refused (the loader has
// removed such a file). A certificate that cannot be read is left as it is.
int s_EnsureCertificate(const char* id, ComPrivateKey* priv) {
  ComPublicKey cert;
  if (ComPublicKey_Initialize(&cert, nullptr, 1) < 0 || uuid_Parse(&cert.id, id) != 0) {
    ComPublicKey_Dispose(&cert);
    return -5;
  }
  errno = 0;
  int rc = ComPublicKey_Load(&cert);
  int err = errno;
  ComPublicKey_Dispose(&cert);
  if (rc == 0) return 0;
  if (!(rc == -2 || rc == -5 || (rc == -1 && (err == ENOENT || err == ENOTDIR)))) {
    OLOG_ERR(TAG, "Device certificate could not be read (%i) - left as it is", rc);
    return -7;
  }
  OLOG_WRN(TAG, "Device certificate missing or refused (%i) - exporting it again from the private key", rc);
  int result = 0;
  if (ComPublicKey_Initialize(&cert, nullptr, 1) < 0 || uuid_Parse(&cert.id, id) != 0) {
    result = -5;
  } else if ((rc = ComPrivateKey_ExportPublicKey(priv, &cert)) != 0) {
    OLOG_ERR(TAG, "ComPrivateKey_ExportPublicKey failed with error code: %i", rc);
    result = -6;
  } else {
    ComPublicKey_SetMail(&cert, "");
    rc = ComPublicKey_Save(&cert);
    if (rc != 0) {
      OLOG_ERR(TAG, "ComPublicKey_Save failed with error code: %i", rc);
      result = -8;
    }
  }
  ComPublicKey_Dispose(&cert);
  return result;
}

// A new pair, locked with the wrap key; the private key reaches the disk only locked.
int s_Generate(const char* id, const uint8_t wrap[WRAP_KEY_SIZE]) {
  char path[kPathMax];
  snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(id));
  if (File_Exist(path)) OvexCore_SetAsideKeyFiles(id);
  ComPrivateKey* priv = nullptr;
  ComPublicKey* pub = nullptr;
  int result = 0;
  int rc = ComPrivateKey_InitializePtr(nullptr, 1, &priv);
  if (rc < 0) {
    OLOG_ERR(TAG, "ComPrivateKey_Initialize failed with error code: %i", rc);
    return -3;
  }
  rc = ComPrivateKey_Generate(priv, 2, id, 1);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComPrivateKey_Generate failed with error code: %i", rc);
    result = -4;
    goto done;
  }
  rc = ComPublicKey_InitializePtr(id, 1, &pub);
  if (rc < 0) {
    snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(id));
    File_Remove(path);
    OLOG_ERR(TAG, "ComPublicKey_InitializePtr failed with error code: %i", rc);
    if (ComPublicKey_InitializePtr(nullptr, 1, &pub) < 0) {
      result = -5;
      goto done;
    }
    uuid_Parse(&pub->id, id);
  }
  rc = ComPrivateKey_ExportPublicKey(priv, pub);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComPrivateKey_ExportPublicKey failed with error code: %i", rc);
    result = -6;
    goto done;
  }
  ComPrivateKey_SetMail(priv, "");
  ComPublicKey_SetMail(pub, "");
  rc = wrap_key_write(id, wrap);
  if (rc < 0) {
    OLOG_ERR(TAG, "Failed to write wrap key: %i", rc);
    result = -9;
    goto done;
  }
  rc = ComPrivateKey_Lock(priv);
  if (rc == 0) rc = ComPrivateKey_Save(priv);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComPrivateKey_Save failed with error code: %i", rc);
    result = -10;
    goto done;
  }
  rc = ComPublicKey_Save(pub);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComPublicKey_Save failed with error code: %i", rc);
    result = -8;
  }
done:
  ComPublicKey_DisposePtr(&pub);
  ComPrivateKey_DisposePtr(&priv);
  return result;
}

unsigned s_HeldIdentity = 0;

// A key file missing while its old copy is held: nothing is generated in its place.
int s_HeldBack(const char* what) {
  OLOG_ERR(TAG, "%s missing while its old copy could not be moved in - starting without a device key, none is generated",
           what);
  return -2;
}

}  // namespace

void OvexCore_HoldIdentity(unsigned kinds) { s_HeldIdentity = kinds; }
unsigned OvexCore_HeldIdentity(void) { return s_HeldIdentity; }

int OvexCore_InitializeKey(void) {
  char id[40];
  snprintf(id, sizeof id, "%s", ComID_ToString(&g_OvexCore.deviceId));
  uint8_t wrap[WRAP_KEY_SIZE];
  int result = 0;
  bool generate = false;
  bool held = (s_HeldIdentity & (OvexCoreIdentity_WrapKey | OvexCoreIdentity_DeviceKey)) != 0;
  int rc = wrap_key_read(id, wrap);
  if (rc < 0) {
    OLOG_ERR(TAG, "Failed to get wrap key: %i", rc);
    result = -1;
  } else if (rc == 1 && held) {
    result = s_HeldBack("Wrap key");
  } else if (rc == 1) {
    rc = wrap_key_generate(id, wrap);
    if (rc < 0) {
      OLOG_ERR(TAG, "Failed to get wrap key: %i", rc);
      result = -1;
    } else {
      generate = true;
    }
  } else if (rc != 0) {
    OLOG_WRN(TAG, "wrap_key_read returned unexpected value: %i", rc);
    result = -11;
  } else {
    int code = 0;
    ComPrivateKey stored;
    switch (s_LoadStoredKey(id, wrap, &stored, &code)) {
      case LoadOutcome::Usable:
        result = s_EnsureCertificate(id, &stored);
        ComPrivateKey_Dispose(&stored);
        break;
      case LoadOutcome::Absent:
        if (held)
          result = s_HeldBack("Device key");
        else
          generate = true;
        break;
      case LoadOutcome::Unusable:
        OvexCore_SetAsideKeyFiles(id);
        generate = true;
        break;
      case LoadOutcome::Unreadable:
        OLOG_ERR(TAG, "Device key could not be read (%i) - starting without a device key, none is generated", code);
        result = -2;
        break;
    }
  }
  if (generate) result = s_Generate(id, wrap);
  Auth_Client_AddKey(id, 1, nullptr);
  Memory_SetZero(wrap, sizeof wrap);
  return result;
}

void OvexCore_OnCertSaved(const uuid* id) {
  if (!id || OwnerTrust_Attest_IsValid()) return;
  uuid device;
  if (uuid_Parse(&device, ComID_ToString(&g_OvexCore.deviceId)) != 0 || memcmp(device.bytes, id->bytes, 16) != 0)
    return;
  // The master-signed certificate of a first boot arrives after the start-up check.
  int rc = OwnerTrust_Attest_Initialize();
  if (rc == 0) OLOG_INF(TAG, "Device attestation holds with the certificate from the auth server");
}

void OvexCore_SetAsideKeyFile(const char* path) {
  if (!path || strlen(path) >= kPathMax) return;
  char file[kPathMax];
  char from[kPathMax + 8];
  char to[kPathMax + 8];
  snprintf(file, sizeof file, "%s", path);
  snprintf(from, sizeof from, "%s.tmp", file);
  File_Remove(from);
  if (!File_Exist(file)) return;
  // The newest copy is ".bad.1"; the oldest beyond the last one kept goes.
  snprintf(to, sizeof to, "%s.bad.%d", file, OVEXCORE_KEY_SET_ASIDE_COPIES);
  File_Remove(to);
  for (int n = OVEXCORE_KEY_SET_ASIDE_COPIES - 1; n >= 1; n--) {
    snprintf(from, sizeof from, "%s.bad.%d", file, n);
    snprintf(to, sizeof to, "%s.bad.%d", file, n + 1);
    if (File_Exist(from)) File_Rename(from, to);
  }
  snprintf(to, sizeof to, "%s.bad.1", file);
  if (File_Rename(file, to) == 0) {
    OLOG_WRN(TAG, "Set the unreadable key aside as \"%s\"", to);
    return;
  }
  OLOG_ERR(TAG, "Could not set \"%s\" aside; removing it", file);
  File_Remove(file);
}

void OvexCore_SetAsideKeyFiles(const char* id) {
  if (!id) return;
  char path[kPathMax];
  snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(id));
  OvexCore_SetAsideKeyFile(path);
  snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(id));
  OvexCore_SetAsideKeyFile(path);
}
