// Private key records, their locks and files.
#include "wCom/Encryption/ComPrivateKey.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Buffer.h"
#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "StringBuffer.h"
#include "WAllocator.h"
#include "crc.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "wCom/Encryption/Tyv_Pbkdf2.h"
#include "wCom/Encryption/md5.h"
#include "wCom/Encryption/wrap_key.h"

namespace {

const char* const TAG = "ComPrivateKey";
constexpr uint16_t kCrcStart = 0xFAFA;
constexpr int kMd5Iterations = 1024;
constexpr size_t kRecordMax = 3 + 23 + COMPUBLICKEY_MAIL_MAX + COMPRIVATEKEY_KEY_MAX + 84 + 2;
constexpr size_t kPathMax = 256;
constexpr size_t kPassphraseMax = 4096;

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  size_t left() const { return (size_t)(end - p); }
  bool take(size_t n, const uint8_t** out) {
    if (left() < n) return false;
    *out = p;
    p += n;
    return true;
  }
};

bool s_isLocked(const ComPrivateKey* key) {
  return key->lockType == ComPrivateKey_Lock_Md5 || key->lockType == ComPrivateKey_Lock_Sha256;
}

bool s_hasTail(uint8_t lockType, size_t* tail) {
  *tail = lockType == ComPrivateKey_Lock_Md5 ? 80 : lockType == ComPrivateKey_Lock_Sha256 ? 84 : 0;
  return *tail != 0;
}

void s_dropOpen(ComPrivateKey* key) { ComKey_DisposePtr(&key->openKey); }

// Imports the clear DER into a new open key.
ComKey* s_importOpen(ComPrivateKey* key, const uint8_t* der, size_t length) {
  s_dropOpen(key);
  ComKey* open = nullptr;
  if (ComKey_InitializePtr(&open) != 0) return nullptr;
  if (ComKey_FromBytes(open, der, length) != 0 || open->kind != ComKey_Kind::Private) {
    ComKey_DisposePtr(&open);
    return nullptr;
  }
  key->openKey = open;
  return open;
}

// Encrypts the clear key bytes under aes (IV set by the caller) into the record.
int s_encryptInto(ComPrivateKey* key, Tyv_AESKey* aes, const uint8_t salt[64], uint8_t lockType) {
  uint8_t cipher[COMPRIVATEKEY_KEY_MAX + 16];
  size_t size = sizeof(cipher);
  int rc = Tyv_AESEncryption_QuickEncrypt(aes, key->key, key->keyLength, cipher, &size);
  if (rc != 0 || size > COMPRIVATEKEY_KEY_MAX) {
    Memory_SetZero(cipher, sizeof(cipher));
    return -5;
  }
  Memory_SetZero(key->key, sizeof(key->key));
  memcpy(key->key, cipher, size);
  key->keyLength = (uint16_t)size;
  memcpy(key->iv, aes->iv, 16);
  memcpy(key->salt, salt, 64);
  key->lockType = lockType;
  Memory_SetZero(cipher, sizeof(cipher));
  s_dropOpen(key);
  return 0;
}

int s_lockChecks(const ComPrivateKey* key) {
  if (!key) return -2;
  if (s_isLocked(key)) return -1;
  if (!key->openKey || key->keyLength == 0) return -2;
  return 0;
}

// Decrypts the key bytes with the derived key and imports them (step 5 of an unlock).
ComKey* s_decryptAndImport(ComPrivateKey* key, Tyv_AESKey* aes, int soft) {
  memcpy(aes->iv, key->iv, 16);
  uint8_t plain[COMPRIVATEKEY_KEY_MAX + 16];
  size_t size = sizeof(plain);
  int rc = Tyv_AESEncryption_QuickDecrypt(aes, key->key, key->keyLength, plain, &size);
  Tyv_AESKey_Clear(aes);
  ComKey* open = nullptr;
  if (rc == 0 && size <= COMPRIVATEKEY_KEY_MAX) open = s_importOpen(key, plain, size);
  if (!open) {
    OLOG_ERR(TAG, "Failed to unlock private key %s!", key->id.text);
  } else if (!soft) {
    Memory_SetZero(key->key, sizeof(key->key));
    memcpy(key->key, plain, size);
    key->keyLength = (uint16_t)size;
    key->lockType = ComPrivateKey_Lock_Open;
  }
  Memory_SetZero(plain, sizeof(plain));
  return open;
}

// Derives the AES key of lock kind 1 or 2 from a passphrase. 0 or -1.
int s_derivePassphrase(const char* passphrase, uint8_t kind, uint32_t iterations,
                       const uint8_t salt[64], Tyv_AESKey* aes) {
  Tyv_AESKey_Clear(aes);
  if (kind == ComPrivateKey_Lock_Md5) {
    return Tyv_AESKeyGenerateKeyFromPassphrase(passphrase, salt, 64, kMd5Iterations, aes) == 0 ? 0 : -1;
  }
  if (Tyv_Pbkdf2_HmacSha256((const uint8_t*)passphrase, strlen(passphrase), salt, 64, iterations, aes->key, 32) != 0)
    return -1;
  aes->keyLength = 32;
  return 0;
}

// Reads the passphrase file of the key: a new WAllocator text, or NULL (logged).
// *exists tells whether a usable file was there at all.
char* s_readPassphraseFile(const ComPrivateKey* key, bool* exists) {
  *exists = false;
  char path[FOLDER_BUFFER_SIZE];
  snprintf(path, sizeof(path), "%s.pwd", key->id.text);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      *exists = true;
      OLOG_ERR(TAG, "Failed to read passphrase from file: %s", path);
    }
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH))) {
    OLOG_ERR(TAG, "Passphrase file %s is not a regular file that only its owner may read: not used", path);
    close(fd);
    return nullptr;
  }
  *exists = true;
  if (st.st_size <= 0 || (size_t)st.st_size > kPassphraseMax) {
    close(fd);
    OLOG_ERR(TAG, "Failed to read passphrase from file: %s", path);
    return nullptr;
  }
  size_t size = (size_t)st.st_size;
  char* text = (char*)WAllocator_Calloc(size + 1);
  size_t got = 0;
  while (text && got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (!text || got != size) {
    if (text) {
      Memory_SetZero(text, (uint32_t)size);
      WAllocator_Free(text);
    }
    OLOG_ERR(TAG, "Failed to read passphrase from file: %s", path);
    return nullptr;
  }
  // Every byte of the file is the passphrase: one with a NUL cannot be passed on
  // whole, and a cut one would unlock with a shorter secret.
  if (memchr(text, 0, size)) {
    Memory_SetZero(text, (uint32_t)size);
    WAllocator_Free(text);
    OLOG_ERR(TAG, "Passphrase file %s holds a NUL byte: not used", path);
    return nullptr;
  }
  return text;
}

void s_freeSecretText(char* text) {
  if (!text) return;
  Memory_SetZero(text, (uint32_t)strlen(text));
  WAllocator_Free(text);
}

ComKey* s_unlock(ComPrivateKey* key, int soft) {
  if (!key) return nullptr;
  if (key->openKey) {
    if (soft || key->lockType == ComPrivateKey_Lock_Open) return key->openKey;
    s_dropOpen(key);
  }
  if (key->lockType == ComPrivateKey_Lock_Open || key->lockType == ComPrivateKey_Lock_Unset)
    return s_importOpen(key, key->key, key->keyLength);
  if (key->lockType == ComPrivateKey_Lock_Sha256) {
    bool exists = false;
    char* passphrase = s_readPassphraseFile(key, &exists);
    if (!passphrase) {
      if (!exists)
        OLOG_ERR(TAG, "Private key %s is passphrase-locked (type 2) and no passphrase file %s.pwd exists",
                 key->id.text, key->id.text);
      return nullptr;
    }
    ComKey* open = ComPrivateKey_UnlockWithPassphrase(key, passphrase, soft);
    s_freeSecretText(passphrase);
    return open;
  }
  // Kind 1 and any unknown kind: the wrap key, else the passphrase file.
  Tyv_AESKey aes;
  Tyv_AESKey_Clear(&aes);
  uint8_t wrap[WRAP_KEY_SIZE];
  int rc = wrap_key_read(key->id.text, wrap);
  int derived;
  if (rc != 0) {
    Memory_SetZero(wrap, sizeof(wrap));
    OLOG_ERR(TAG, "Failed to get wrap key: %i", rc);
    bool exists = false;
    char* passphrase = s_readPassphraseFile(key, &exists);
    if (!passphrase) return nullptr;
    derived = Tyv_AESKeyGenerateKeyFromPassphrase(passphrase, key->salt, 64, kMd5Iterations, &aes);
    s_freeSecretText(passphrase);
  } else {
    derived = Tyv_AESKeyGenerateKey(wrap, key->salt, 64, kMd5Iterations, &aes);
    Memory_SetZero(wrap, sizeof(wrap));
  }
  if (derived != 0) {
    Tyv_AESKey_Clear(&aes);
    OLOG_ERR(TAG, "Failed to unlock private key %s!", key->id.text);
    return nullptr;
  }
  return s_decryptAndImport(key, &aes, soft);
}

}  // namespace

int ComPrivateKey_Initialize(ComPrivateKey* key, const char* idText, uint8_t expectedType) {
  if (!key) return -1;
  Memory_SetZero(key, sizeof(*key));  // caller storage: whatever it held is not ours to free
  key->lockType = ComPrivateKey_Lock_Unset;
  uuid_Update(&key->id);
  if (Tyv_RSA_InitializeLib() != 0) return -1;
  key->keyType = expectedType;
  if (!idText) return 0;
  if (uuid_Parse(&key->id, idText) != 0) {
    OLOG_ERR(TAG, "uuid_Parse failed for id: \"%s\"", idText);
    uuid_Clear(&key->id);
    return -2;
  }
  if (ComPrivateKey_LoadFromFile(key, nullptr) != 0) return 0;
  uint8_t stored = key->keyType;
  if (ComKey_KeyType_Reconcile(&key->keyType, expectedType) != 0) {
    OLOG_ERR(TAG, "Key %s is type %u, caller expected %u", key->id.text, (unsigned)stored, (unsigned)expectedType);
    s_dropOpen(key);
    return -4;
  }
  return 1;
}

int ComPrivateKey_InitializePtr(const char* idText, uint8_t expectedType, ComPrivateKey** out) {
  if (!out) return -2;
  *out = nullptr;
  ComPrivateKey* key = (ComPrivateKey*)WAllocator_Calloc(sizeof(ComPrivateKey));
  if (!key) return -1;
  int rc = ComPrivateKey_Initialize(key, idText, expectedType);
  key->isHeap = 1;
  if (rc < 0) {
    ComPrivateKey_Dispose(key);
    return -2;
  }
  *out = key;
  return rc;
}

int ComPrivateKey_LoadFromFile(ComPrivateKey* key, const char* path) {
  if (!key) return -1;
  char target[FOLDER_BUFFER_SIZE];
  const char* source = path ? path : ComPrivateKey_GetPath(key->id.text);
  if (!source || strlen(source) >= sizeof(target)) return -6;
  strcpy(target, source);
  File_RecoverTmp(target);
  FILE* file = nullptr;
  errno = 0;
  if (File_Open(&file, target, "rb") != 0) return (errno == ENOENT || errno == ENOTDIR) ? -1 : -6;
  struct stat st;
  long size = (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) ? File_GetSize(file) : -1;
  if (size < 0) {
    File_Close(file);
    return -6;
  }
  if (size == 0) {
    File_Close(file);
    return -2;
  }
  size_t want = (size_t)size > kRecordMax ? kRecordMax : (size_t)size;
  uint8_t* bytes = (uint8_t*)WAllocator_Alloc(want);
  if (!bytes) {
    File_Close(file);
    return -3;
  }
  int got = File_ReadAll(file, bytes, want);
  File_Close(file);
  int rc = 0;
  if (got < 0 || (size_t)got != want) {
    rc = -4;
  } else {
    size_t length = want;
    if (ComPrivateKey_FromBytes(key, bytes, &length) < 0) rc = -5;
  }
  Memory_SetZero(bytes, (uint32_t)want);
  WAllocator_Free(bytes);
  return rc;
}

int ComPrivateKey_Load(ComPrivateKey* key) { return ComPrivateKey_LoadFromFile(key, nullptr); }

int ComPrivateKey_SaveToFile(ComPrivateKey* key, const char* path) {
  if (!key) return -2;
  char target[kPathMax];
  const char* source = path ? path : ComPrivateKey_GetPath(key->id.text);
  if (!source || strlen(source) >= kPathMax) return -4;
  strcpy(target, source);
  if (!s_isLocked(key)) {
    OLOG_ERR(TAG, "Refusing to store private key %s unencrypted (lock type %u)", key->id.text,
             (unsigned)key->lockType);
    return -5;
  }
  uint8_t bytes[kRecordMax];
  size_t size = sizeof(bytes);
  int n = ComPrivateKey_ToBytes(key, bytes, &size);
  int rc = n <= 0 ? -2 : (File_WriteAtomicTmpPrivate(target, bytes, n) == 0 ? 0 : -3);
  Memory_SetZero(bytes, sizeof(bytes));
  return rc;
}

int ComPrivateKey_Save(ComPrivateKey* key) { return ComPrivateKey_SaveToFile(key, nullptr); }

int ComPrivateKey_GetBytesSize(const ComPrivateKey* key) {
  if (!key) return 0;
  size_t tail = 0;
  s_hasTail(key->lockType, &tail);
  return (int)(23 + strlen(key->mail) + key->keyLength + tail);
}

int ComPrivateKey_ToBytes(ComPrivateKey* key, uint8_t* out, size_t* size) {
  if (!key || (key->keySize != 1 && key->keySize != 2)) return -1;
  if (!out || !size) return -3;
  size_t m = strlen(key->mail);
  if (m > COMPUBLICKEY_MAIL_MAX || key->keyLength > COMPRIVATEKEY_KEY_MAX) return -4;
  size_t n = (size_t)ComPrivateKey_GetBytesSize(key);
  size_t total = n + 5;
  if (*size < total) return -3;
  uint8_t* p = out;
  *p++ = 3;
  uint16_t n16 = (uint16_t)n;
  p += Memory_UInt16ToBuffer(&n16, p);
  uint8_t* body = p;
  memcpy(p, key->id.bytes, 16);
  p += 16;
  *p++ = (uint8_t)m;
  memcpy(p, key->mail, m);
  p += m;
  *p++ = key->keyType;
  *p++ = key->lockType;
  uint16_t bits = (uint16_t)ComKey_Size_Value[key->keySize];
  p += Memory_UInt16ToBuffer(&bits, p);
  p += Memory_UInt16ToBuffer(&key->keyLength, p);
  memcpy(p, key->key, key->keyLength);
  p += key->keyLength;
  size_t tail = 0;
  if (s_hasTail(key->lockType, &tail)) {
    memcpy(p, key->iv, 16);
    p += 16;
    memcpy(p, key->salt, 64);
    p += 64;
    if (key->lockType == ComPrivateKey_Lock_Sha256) p += Memory_UInt32ToBuffer(&key->iterations, p);
  }
  if ((size_t)(p - body) != n) return -4;
  uint16_t crc = crc16(kCrcStart, body, n);
  p += Memory_UInt16ToBuffer(&crc, p);
  if ((size_t)(p - out) != total) return -4;
  return (int)total;
}

int ComPrivateKey_ToBuffer(ComPrivateKey* key, Buffer* buffer, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  if (!key || !buffer || (key->keySize != 1 && key->keySize != 2)) return -1;
  uint32_t total = (uint32_t)ComPrivateKey_GetBytesSize(key) + 5;
  if (buffer->capacity - buffer->length < total) {
    if (!buffer->growable || !buffer->owned) return -2;
    if (Buffer_ExpandTo(buffer, buffer->length + total) != 0) return -3;
  }
  if (!buffer->write || buffer->write != buffer->data + buffer->length) return -4;
  size_t room = buffer->capacity - buffer->length;
  int written = ComPrivateKey_ToBytes(key, buffer->write, &room);
  if (written <= 0) return -5;
  if (Buffer_ForwardWrite(buffer, (uint32_t)written) != 0) return -6;
  if (outSize) *outSize = (uint32_t)written;
  return 0;
}

int ComPrivateKey_FromBytes(ComPrivateKey* key, const uint8_t* bytes, size_t* length) {
  if (!key || !bytes || !length || *length < 5) return -1;
  const size_t given = *length;
  const uint8_t version = bytes[0];
  if (version == 0 || version > 3) return -2;
  uint16_t n = 0;
  Memory_ParseUInt16(bytes + 1, &n);
  if ((size_t)n > given - 5) return -3;
  uint16_t stored = 0;
  Memory_ParseUInt16(bytes + 3 + n, &stored);
  if (crc16(kCrcStart, bytes + 3, n) != stored) return -4;

  Reader r{bytes + 3, bytes + 3 + n};
  const uint8_t* q;
  if (!r.take(16, &q)) return -8;
  uuid_Set(&key->id, q);
  key->mail[0] = 0;
  if (version >= 2) {
    if (!r.take(1, &q)) return -8;
    uint8_t m = q[0];
    if (!r.take(m, &q)) return -8;
    if (m <= COMPUBLICKEY_MAIL_MAX) {
      memcpy(key->mail, q, m);
      key->mail[m] = 0;
    }
  }
  key->keyType = 0;
  if (version == 3) {
    if (!r.take(1, &q)) return -8;
    key->keyType = q[0];
  }
  if (!r.take(1, &q)) return -8;
  const uint8_t lockType = q[0];
  uint16_t bits, l;
  if (!r.take(2, &q)) return -8;
  Memory_ParseUInt16(q, &bits);
  if (bits != 1024 && bits != 2048) return -5;
  if (!r.take(2, &q)) return -8;
  Memory_ParseUInt16(q, &l);
  if (l > COMPRIVATEKEY_KEY_MAX) return -6;
  if (!r.take(l, &q)) return -8;
  key->lockType = lockType;
  key->keySize = bits == 1024 ? 1 : 2;
  Memory_SetZero(key->key, sizeof(key->key));
  memcpy(key->key, q, l);
  key->keyLength = l;
  if (lockType == ComPrivateKey_Lock_Md5 || lockType == ComPrivateKey_Lock_Sha256) {
    s_dropOpen(key);
    size_t tail = lockType == ComPrivateKey_Lock_Md5 ? 80 : 84;
    if (r.left() < tail) return -8;
    r.take(16, &q);
    memcpy(key->iv, q, 16);
    r.take(64, &q);
    memcpy(key->salt, q, 64);
    if (lockType == ComPrivateKey_Lock_Sha256) {
      r.take(4, &q);
      Memory_ParseUInt32(q, &key->iterations);
      if (key->iterations < COMPRIVATEKEY_MIN_ITERATIONS) {
        OLOG_WRN(TAG, "Refusing private key %s: lock type 2 with %u iterations (< %u)", key->id.text,
                 (unsigned)key->iterations, (unsigned)COMPRIVATEKEY_MIN_ITERATIONS);
        return -9;
      }
    }
  } else {
    memset(key->iv, 0, sizeof(key->iv));
    memset(key->salt, 0, sizeof(key->salt));
    if (!s_importOpen(key, key->key, key->keyLength)) return -7;
  }
  *length = (size_t)n + 5;
  return (int)*length;
}

int ComPrivateKey_FromBuffer(ComPrivateKey* key, Buffer* buffer) {
  if (!buffer) return -1;
  size_t length = buffer->unread;
  int used = ComPrivateKey_FromBytes(key, Buffer_GetReadPtr(buffer), &length);
  if (used < 0) return -1;
  if (Buffer_ForwardRead(buffer, (uint32_t)used) != 0) return -2;
  return 0;
}

int ComPrivateKey_Generate(ComPrivateKey* key, int sizeIndex, const char* idText, uint8_t keyType) {
  if (!key || sizeIndex > 2) return -1;
  if (keyType == 0) {
    OLOG_ERR(TAG, "ComPrivateKey_Generate without a keyType");
    return -5;
  }
  if (idText) {
    uuid parsed;
    if (uuid_Parse(&parsed, idText) != 0) return -1;
    key->id = parsed;
  } else if (uuid_IsEmpty(&key->id)) {
    uuid_Generate(&key->id);
  }
  ComKey* open = nullptr;
  if (ComKey_InitializePtr(&open) != 0) return -2;
  if (ComKey_Generate(open, sizeIndex) != 0) {
    ComKey_DisposePtr(&open);
    return -3;
  }
  uint8_t der[COMPRIVATEKEY_KEY_MAX];
  size_t derLength = 0;
  if (ComKey_ToBytes(open, 2, der, sizeof(der), &derLength) != 0) {
    ComKey_DisposePtr(&open);
    return -4;
  }
  s_dropOpen(key);
  Memory_SetZero(key->key, sizeof(key->key));
  memcpy(key->key, der, derLength);
  Memory_SetZero(der, sizeof(der));
  key->keyLength = (uint16_t)derLength;
  key->keySize = (uint8_t)sizeIndex;
  key->keyType = keyType;
  key->openKey = open;
  return 0;
}

int ComPrivateKey_ExportPublicKey(ComPrivateKey* key, ComPublicKey* cert) {
  if (!key || !cert) return -1;
  ComKey* open = ComPrivateKey_SoftUnlock(key);
  if (!open) return -1;
  uint8_t der[1024];
  size_t derLength = 0;
  if (ComKey_ToBytes(open, 1, der, sizeof(der), &derLength) != 0) return -2;
  if (!cert->key && ComKey_InitializePtr(&cert->key) != 0) return -3;
  if (ComKey_FromBytes(cert->key, der, derLength) != 0) return -4;
  cert->id = key->id;
  cert->keySize = key->keySize;
  cert->keyType = key->keyType;
  if (key->keyType != 0) cert->version = 3;
  cert->keyLength = (uint16_t)derLength;
  return 0;
}

int ComPrivateKey_Lock(ComPrivateKey* key) {
  int rc = s_lockChecks(key);
  if (rc != 0) return rc;
  uint8_t salt[64];
  s_read_Tyv_ChosenRandomFunc(salt, sizeof(salt));
  uint8_t wrap[WRAP_KEY_SIZE];
  rc = wrap_key_read(key->id.text, wrap);
  if (rc != 0) {
    Memory_SetZero(wrap, sizeof(wrap));
    OLOG_ERR(TAG, "Failed to get wrap key: %i", rc);
    return -3;
  }
  Tyv_AESKey aes;
  Tyv_AESKey_Clear(&aes);
  rc = Tyv_AESKeyGenerateKey(wrap, salt, sizeof(salt), kMd5Iterations, &aes);
  Memory_SetZero(wrap, sizeof(wrap));
  if (rc != 0) return -4;
  s_read_Tyv_ChosenRandomFunc(aes.iv, sizeof(aes.iv));
  rc = s_encryptInto(key, &aes, salt, ComPrivateKey_Lock_Md5);
  Tyv_AESKey_Clear(&aes);
  return rc;
}

int ComPrivateKey_LockWithPassphrase(ComPrivateKey* key, const char* passphrase) {
  int rc = s_lockChecks(key);
  if (rc != 0) return rc;
  if (!passphrase || !*passphrase) return -3;
  uint8_t salt[64];
  s_read_Tyv_ChosenRandomFunc(salt, sizeof(salt));
  Tyv_AESKey aes;
  if (s_derivePassphrase(passphrase, ComPrivateKey_Lock_Md5, 0, salt, &aes) != 0) {
    Tyv_AESKey_Clear(&aes);
    return -4;
  }
  s_read_Tyv_ChosenRandomFunc(aes.iv, sizeof(aes.iv));
  rc = s_encryptInto(key, &aes, salt, ComPrivateKey_Lock_Md5);
  Tyv_AESKey_Clear(&aes);
  return rc;
}

int ComPrivateKey_LockWithPassphraseType(ComPrivateKey* key, const char* passphrase, uint8_t kind,
                                         uint32_t iterations) {
  if (kind == ComPrivateKey_Lock_Md5) return ComPrivateKey_LockWithPassphrase(key, passphrase);
  if (kind != ComPrivateKey_Lock_Sha256 || (iterations >= 1 && iterations < COMPRIVATEKEY_MIN_ITERATIONS))
    return -6;
  int rc = s_lockChecks(key);
  if (rc != 0) return rc;
  if (!passphrase || !*passphrase) return -3;
  if (iterations == 0) iterations = COMPRIVATEKEY_DEFAULT_ITERATIONS;
  const uint8_t previousKind = key->lockType;
  const uint32_t previousIterations = key->iterations;
  uint8_t salt[64];
  s_read_Tyv_ChosenRandomFunc(salt, sizeof(salt));
  Tyv_AESKey aes;
  if (s_derivePassphrase(passphrase, ComPrivateKey_Lock_Sha256, iterations, salt, &aes) != 0) {
    Tyv_AESKey_Clear(&aes);
    return -7;
  }
  s_read_Tyv_ChosenRandomFunc(aes.iv, sizeof(aes.iv));
  key->iterations = iterations;
  rc = s_encryptInto(key, &aes, salt, ComPrivateKey_Lock_Sha256);
  Tyv_AESKey_Clear(&aes);
  Memory_SetZero(salt, sizeof(salt));
  if (rc != 0) {
    key->lockType = previousKind;
    key->iterations = previousIterations;
  }
  return rc;
}

ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* key) { return s_unlock(key, 1); }

ComKey* ComPrivateKey_SoftUnlockWithWrapKey(ComPrivateKey* key, const uint8_t wrap[WRAP_KEY_SIZE]) {
  if (!key || !wrap) return nullptr;
  if (key->openKey) return key->openKey;
  if (key->lockType != ComPrivateKey_Lock_Md5) return s_unlock(key, 1);
  Tyv_AESKey aes;
  Tyv_AESKey_Clear(&aes);
  if (Tyv_AESKeyGenerateKey(wrap, key->salt, 64, kMd5Iterations, &aes) != 0) {
    Tyv_AESKey_Clear(&aes);
    OLOG_ERR(TAG, "Failed to unlock private key %s!", key->id.text);
    return nullptr;
  }
  return s_decryptAndImport(key, &aes, 1);
}

ComKey* ComPrivateKey_Unlock(ComPrivateKey* key) { return s_unlock(key, 0); }

ComKey* ComPrivateKey_UnlockWithPassphrase(ComPrivateKey* key, const char* passphrase, int soft) {
  if (!key || !passphrase) return nullptr;
  if (key->openKey) {
    if (soft || key->lockType == ComPrivateKey_Lock_Open) return key->openKey;
    s_dropOpen(key);
  }
  if (key->lockType == ComPrivateKey_Lock_Open || key->lockType == ComPrivateKey_Lock_Unset)
    return s_importOpen(key, key->key, key->keyLength);
  if (key->lockType == ComPrivateKey_Lock_Sha256 && key->iterations < COMPRIVATEKEY_MIN_ITERATIONS) return nullptr;
  if (!s_isLocked(key)) return nullptr;
  Tyv_AESKey aes;
  if (s_derivePassphrase(passphrase, key->lockType, key->iterations, key->salt, &aes) != 0) {
    Tyv_AESKey_Clear(&aes);
    OLOG_ERR(TAG, "Failed to unlock private key %s!", key->id.text);
    return nullptr;
  }
  return s_decryptAndImport(key, &aes, soft);
}

void ComPrivateKey_SoftLock(ComPrivateKey* key) {
  if (key) s_dropOpen(key);
}

int ComPrivateKey_IsUnlocked(const ComPrivateKey* key) { return key && key->openKey ? 1 : 0; }

int ComPrivateKey_IsValid(const ComPrivateKey* key) { return key && (key->keySize == 1 || key->keySize == 2); }

int ComPrivateKey_SetMail(ComPrivateKey* key, const char* mail) {
  if (!key) return -1;
  if (!mail) mail = "";
  size_t m = strlen(mail);
  if (m > COMPUBLICKEY_MAIL_MAX) return -1;
  memcpy(key->mail, mail, m + 1);
  return 0;
}

char* ComPrivateKey_GetPath(const char* idText) {
  snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s/%s.private", SystemRoot_Path(COMPUBLICKEY_CERTS_FOLDER),
           idText ? idText : "");
  return g_StringBuffer;
}

int ComPrivateKey_GetHash(ComPrivateKey* key, uint8_t out[16]) {
  if (!out) return -1;
  uint8_t bytes[kRecordMax];
  size_t size = sizeof(bytes);
  int n = ComPrivateKey_ToBytes(key, bytes, &size);
  if (n <= 0) {
    memset(out, 0, 16);
    Memory_SetZero(bytes, sizeof(bytes));
    return -1;
  }
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, bytes, (size_t)n);
  MD5_Final(out, &ctx);
  Memory_SetZero(bytes, sizeof(bytes));
  return 0;
}

// Only a uuid text names a key file: other text could walk out of the folder.
int ComPrivateKey_GetHashFromFile(const char* idText, uint8_t out[16]) {
  if (!idText || !out || !uuid_Validate(idText)) return -1;
  char path[FOLDER_BUFFER_SIZE];
  int n = snprintf(path, sizeof(path), "%s", ComPrivateKey_GetPath(idText));
  if (n < 0 || (size_t)n >= sizeof(path)) return -1;
  return File_Hash(nullptr, path, out);
}

int ComPrivateKey_ValidateHashFromFile(const char* idText, const uint8_t digest[16]) {
  uint8_t actual[16];
  if (!digest || ComPrivateKey_GetHashFromFile(idText, actual) != 0) return -1;
  return memcmp(actual, digest, 16) == 0 ? 0 : -1;
}

void ComPrivateKey_Dispose(ComPrivateKey* key) {
  if (!key) return;
  s_dropOpen(key);
  uint8_t heap = key->isHeap;
  Memory_SetZero(key, sizeof(*key));
  if (heap) WAllocator_Free(key);
}

void ComPrivateKey_DisposePtr(ComPrivateKey** key) {
  if (!key) return;
  ComPrivateKey_Dispose(*key);
  *key = nullptr;
}
