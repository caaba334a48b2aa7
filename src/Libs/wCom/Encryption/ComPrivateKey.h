// ComPrivateKey: the private half of a key pair, kept in /etc/ovex/certs/<id>.private
// beside its certificate. At rest the DER RSAPrivateKey is locked: AES-256-CBC
// under a key derived from the wrap key or a passphrase.
//
// Lock kinds: 0 open (clear DER), 1 PBKDF2-HMAC-MD5 (wrap key or passphrase,
// 1024 iterations; stored keys were made so), 2 PBKDF2-HMAC-SHA-256 from a
// passphrase with a stored iteration count, 255 not yet set (clear DER).
//
// Record (big-endian): version u8 (written 3; read 1..3), n u16, body, CRC-16 of
// the body (crc16 with start 0xFAFA). Body: id 16; mail length u8 and mail
// (versions 2, 3); key type u8 (version 3); lock kind u8; key size in bits u16;
// L u16 (at most 1224); key bytes; IV 16 and salt 64 (kinds 1, 2); iterations
// u32 (kind 2, at least 10000).
//
// A soft unlock decrypts into memory only (the open key, owned by the record);
// a hard unlock also makes the record open. Key bytes, derived keys, the wrap
// key and passphrases are wiped after use and never logged.
// Passphrase file: "<id>.pwd" in the data folder, a regular file that neither
// group nor others may read; its whole content is the passphrase.
// Log tag "ComPrivateKey".
#pragma once

#include <cstddef>
#include <cstdint>

#include "uuid.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

struct Buffer;

#define COMPRIVATEKEY_KEY_MAX 1224
#define COMPRIVATEKEY_MIN_ITERATIONS 10000u
#define COMPRIVATEKEY_DEFAULT_ITERATIONS 200000u

enum : uint8_t {
  ComPrivateKey_Lock_Open = 0,
  ComPrivateKey_Lock_Md5 = 1,
  ComPrivateKey_Lock_Sha256 = 2,
  ComPrivateKey_Lock_Unset = 255,
};

struct ComPrivateKey {
  uint8_t isHeap;
  uuid id;
  char mail[COMPUBLICKEY_MAIL_MAX + 1];
  uint8_t keyType;
  uint8_t lockType;
  uint8_t keySize;     // size index 1 or 2
  uint16_t keyLength;  // at most 1224
  uint8_t key[COMPRIVATEKEY_KEY_MAX];  // clear DER (kinds 0, 255) or its ciphertext (1, 2)
  uint8_t iv[16];
  uint8_t salt[64];
  ComKey* openKey;  // owned, while unlocked in memory
  uint32_t iterations;  // kind 2
};

// 1 key file loaded and of the expected type; 0 no id, or no readable file;
// -1 library set-up failed; -2 bad id text; -4 key type conflict (open key dropped).
// A new record has lock kind 255.
int ComPrivateKey_Initialize(ComPrivateKey* key, const char* idText, uint8_t expectedType);
// The initialise's result (0 or 1) with *out; -1 no memory; -2 initialise failed.
int ComPrivateKey_InitializePtr(const char* idText, uint8_t expectedType, ComPrivateKey** out);

// Path NULL: its key path. The file is never removed. 0; -1 no such file
// (ENOENT); -2 empty; -3 no memory; -4 short read; -5 record refused; -6 the
// file exists but cannot be opened (any failure other than ENOENT).
int ComPrivateKey_LoadFromFile(ComPrivateKey* key, const char* path);
int ComPrivateKey_Load(ComPrivateKey* key);
// Through File_WriteAtomicTmp. 0; -4 path of 256 characters or more; -2 cannot
// serialise; -3 write failed; -5 refused: the key bytes are clear (lock kind
// not 1 or 2), and a key is never stored unencrypted.
int ComPrivateKey_SaveToFile(ComPrivateKey* key, const char* path);
int ComPrivateKey_Save(ComPrivateKey* key);

// The record length n + 5; -1 size index not 1 or 2; -3 capacity too small; -4 internal length mismatch.
int ComPrivateKey_ToBytes(ComPrivateKey* key, uint8_t* out, size_t* size);
// 0; -1 size failed; -2 no room; -3 growth failed; -4 bad write address;
// -5 serialise failed; -6 advance failed.
int ComPrivateKey_ToBuffer(ComPrivateKey* key, Buffer* buffer, uint32_t* outSize);
// *length: available in, used out. The bytes used; -1 fewer than 5 bytes;
// -2 version; -3 n beyond the bytes; -4 CRC; -5 key size; -6 L above 1224;
// -7 a clear key does not import; -8 a field reaches past the body; -9 kind 2
// with fewer than 10000 iterations.
int ComPrivateKey_FromBytes(ComPrivateKey* key, const uint8_t* bytes, size_t* length);
int ComPrivateKey_FromBuffer(ComPrivateKey* key, Buffer* buffer);  // 0; -1 refused; -2 advance failed

// New key pair; id from idText, or a random one when idText is NULL and the id is
// nil. The lock kind stays as it was. 0; -1 size index above 2 or bad id text;
// -5 key type 0; -2 no memory; -3 generation failed; -4 export failed.
int ComPrivateKey_Generate(ComPrivateKey* key, int sizeIndex, const char* idText, uint8_t keyType);
// Fills the certificate with the id, size index, key type (version 3 when set)
// and public key. 0; -1 cannot unlock; -2 public export failed; -3 no memory; -4 import failed.
int ComPrivateKey_ExportPublicKey(ComPrivateKey* key, ComPublicKey* cert);

// With the wrap key. 0; -1 already locked; -2 no open key; -3 no wrap key;
// -4 derivation failed; -5 encryption failed.
int ComPrivateKey_Lock(ComPrivateKey* key);
// Kind 1 from a passphrase. 0; -1 already locked; -2 no open key; -3 empty
// passphrase; -4 derivation failed; -5 encryption failed.
int ComPrivateKey_LockWithPassphrase(ComPrivateKey* key, const char* passphrase);
// Kind 1: as above. Kind 2 (iterations 0 = 200000): 0; -6 kind not 1 or 2, or
// iterations 1 to 9999; -1 already locked; -2 no open key; -3 empty passphrase;
// -7 derivation failed; -5 encryption failed.
int ComPrivateKey_LockWithPassphraseType(ComPrivateKey* key, const char* passphrase, uint8_t kind,
                                         uint32_t iterations);

ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* key);  // the open key or NULL; the record stays locked
// A soft unlock of a wrap-key lock with the given wrap key instead of the file's
// (other lock kinds unlock as ComPrivateKey_SoftUnlock does).
ComKey* ComPrivateKey_SoftUnlockWithWrapKey(ComPrivateKey* key, const uint8_t wrap[32]);
ComKey* ComPrivateKey_Unlock(ComPrivateKey* key);      // the open key or NULL; the record becomes open (kind 0)
ComKey* ComPrivateKey_UnlockWithPassphrase(ComPrivateKey* key, const char* passphrase, int soft);
void ComPrivateKey_SoftLock(ComPrivateKey* key);  // forgets the open key
int ComPrivateKey_IsUnlocked(const ComPrivateKey* key);
int ComPrivateKey_IsValid(const ComPrivateKey* key);
int ComPrivateKey_SetMail(ComPrivateKey* key, const char* mail);  // 0; -1 above 64 characters
int ComPrivateKey_GetBytesSize(const ComPrivateKey* key);         // n
char* ComPrivateKey_GetPath(const char* idText);  // "<certs folder>/<id>.private" in g_StringBuffer
int ComPrivateKey_GetHash(ComPrivateKey* key, uint8_t out[16]);  // 0; -1 cannot be serialised
int ComPrivateKey_GetHashFromFile(const char* idText, uint8_t out[16]);
int ComPrivateKey_ValidateHashFromFile(const char* idText, const uint8_t digest[16]);  // 0 match; -1

// Frees the open key and wipes the record (freed when allocated).
void ComPrivateKey_Dispose(ComPrivateKey* key);
void ComPrivateKey_DisposePtr(ComPrivateKey** key);
