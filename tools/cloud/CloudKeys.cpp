// Key files, certificates and the key hand-over of the local cloud's tools.
#include "CloudKeys.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "WAllocator.h"
#include "uuid.h"
#include "StateMachineWorker.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/wrap_key.h"

static constexpr size_t s_KeyFileMax = 4096;

int CloudKeys_LoadPrivate(const char* path, ComKey** out) {
  *out = nullptr;
  size_t size = 0;
  uint8_t* der = File_ReadAllToHeap(path, s_KeyFileMax, &size);
  if (!der) return -1;
  ComKey* key = nullptr;
  if (ComKey_InitializePtr(&key) != 0) {
    Memory_SetZero(der, size);
    WAllocator_Free(der);
    return -2;
  }
  int rc = ComKey_FromBytes(key, der, size);
  Memory_SetZero(der, size);
  WAllocator_Free(der);
  if (rc != 0 || key->kind != ComKey_Kind::Private) {
    ComKey_DisposePtr(&key);
    return -3;
  }
  *out = key;
  return 0;
}

int CloudKeys_SavePrivate(ComKey* key, const char* path) {
  uint8_t der[2400];
  size_t length = 0;
  if (ComKey_ToBytes(key, 2, der, sizeof(der), &length) != 0) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Memory_SetZero(der, sizeof(der));
    return -2;
  }
  ssize_t n = write(fd, der, length);
  Memory_SetZero(der, sizeof(der));
  bool synced = fsync(fd) == 0;
  close(fd);
  return n == (ssize_t)length && synced ? 0 : -3;
}

int CloudKeys_Generate(ComKey** out) {
  *out = nullptr;
  ComKey* key = nullptr;
  if (ComKey_InitializePtr(&key) != 0) return -1;
  if (ComKey_Generate(key, 2) != 0) {
    ComKey_DisposePtr(&key);
    return -2;
  }
  *out = key;
  return 0;
}

int CloudKeys_MakeCert(ComKey* key, const uint8_t id[16], uint8_t keyType, ComPublicKey* cert) {
  ComPublicKey_Initialize(cert, nullptr, 0);
  uint8_t der[1024];
  size_t length = 0;
  if (ComKey_ToBytes(key, 1, der, sizeof(der), &length) != 0) return -1;
  if (ComKey_InitializePtr(&cert->key) != 0 || ComKey_FromBytes(cert->key, der, length) != 0) {
    ComPublicKey_Dispose(cert);
    return -2;
  }
  uuid_Set(&cert->id, id);
  cert->version = 3;
  cert->keyType = keyType;
  cert->keySize = ComKey_ModulusBits(key) >= 2048 ? 2 : 1;
  cert->keyLength = (uint16_t)length;
  return 0;
}

int CloudKeys_SignByMaster(ComPublicKey* cert, const uint8_t masterId[16], ComKey* masterKey) {
  return ComPublicKey_Sign(cert, 0, masterId, masterKey) == 0 ? 0 : -1;
}

int CloudKeys_IsMasterSigned(ComPublicKey* cert) {
  uint8_t masterId[16];
  if (!cert || !cert->isSigned || cert->isSelfSigned || ComPublicKey_GetMasterUUID(masterId) != 0) return 0;
  if (memcmp(cert->signerId.bytes, masterId, 16) != 0) return 0;
  ComPublicKey* master = nullptr;
  uuid id;
  uuid_Set(&id, masterId);
  if (ComPublicKey_InitializePtr(id.text, 0, &master) != 1 || !master) {
    if (master) ComPublicKey_DisposePtr(&master);
    return 0;
  }
  int verified = ComPublicKey_Verify(cert, master->key) == 0 ? 1 : 0;
  ComPublicKey_DisposePtr(&master);
  return verified;
}

int CloudKeys_Initialize(void) {
  if (g_AuthClient) return 0;
  StateMachineWorker_Initialize();
  Auth_Client* client = nullptr;
  if (Auth_Client_InitializePtr(&client) != 0) return -1;
  g_AuthClient = client;
  return 0;
}

static char s_TemporaryRoot[PATH_MAX];

static void s_RemoveTemporaryRoot(void) {
  if (s_TemporaryRoot[0]) Folder_Remove(s_TemporaryRoot);
}

int CloudKeys_InitializeTemporaryRoot(const char* prefix, char* root, size_t size) {
  if (root && size) root[0] = '\0';
  if (s_TemporaryRoot[0]) return -2;
  const char* tmp = getenv("TMPDIR");
  char made[PATH_MAX];
  snprintf(made, sizeof(made), "%s/%s-XXXXXX", tmp && tmp[0] ? tmp : "/tmp", prefix);
  if (!mkdtemp(made)) return -1;
  if (!realpath(made, s_TemporaryRoot)) {
    s_TemporaryRoot[0] = '\0';
    Folder_Remove(made);
    return -1;
  }
  atexit(s_RemoveTemporaryRoot);
  if (root && size) snprintf(root, size, "%s", s_TemporaryRoot);
  return SystemRoot_Set(s_TemporaryRoot) == 0 && CloudKeys_Initialize() == 0 ? 0 : -2;
}

void CloudKeys_Dispose(void) {
  if (!g_AuthClient) return;
  Auth_Client_DisposePtr(&g_AuthClient);
  g_AuthClient = nullptr;
  StateMachineWorker_Dispose();
}

int CloudKeys_SetOwnKey(const uint8_t id[16], ComKey* key) {
  uuid u;
  uuid_Set(&u, id);
  if (!key) {
    Auth_Client_RemoveKey(u.text);
    return 0;
  }
  uint8_t wrap[WRAP_KEY_SIZE];
  int made = wrap_key_generate(u.text, wrap);
  bool ok = made == 0 || (made == 1 && wrap_key_write(u.text, wrap) == 0);
  Memory_SetZero(wrap, sizeof(wrap));
  if (!ok) return -1;
  ComPrivateKey* record = nullptr;
  if (ComPrivateKey_InitializePtr(nullptr, ComKey_KeyType_Device, &record) != 0) return -1;
  record->id = u;
  record->keyType = ComKey_KeyType_Device;
  record->keySize = ComKey_ModulusBits(key) >= 2048 ? 2 : 1;
  size_t length = 0;
  ok = ComKey_ToBytes(key, 2, record->key, sizeof(record->key), &length) == 0;
  record->keyLength = (uint16_t)length;
  ok = ok && ComPrivateKey_SoftUnlock(record) != nullptr && ComPrivateKey_Lock(record) == 0 &&
       ComPrivateKey_Save(record) == 0;
  ComPrivateKey_DisposePtr(&record);
  Auth_ClientKey* entry = nullptr;
  return ok && Auth_Client_AddKey(u.text, 0, &entry) == 0 ? 0 : -1;
}

int CloudKeys_AddKnownCert(ComPublicKey* cert) {
  Auth_ClientKey* entry = nullptr;
  if (ComPublicKey_Save(cert) != 0) return -1;
  return Auth_Client_AddKey(cert->id.text, 0, &entry) == 0 ? 0 : -1;
}

void CloudKeys_ForgetKnownCert(ComPublicKey* cert) { Auth_Client_RemoveKey(cert->id.text); }
