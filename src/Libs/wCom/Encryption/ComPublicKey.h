// ComPublicKey: a public-key certificate: a ComKey with its id, an optional mail,
// a key type, an expiry time and an optional signature by another key. The same
// bytes are the file /etc/ovex/certs/<id>.public and the record in messages.
//
// Record (big-endian): version u8 (1..3), n u16 (body length), body, CRC-16 of
// the body (crc16 with start 0xAFAF). Body: id 16; mail length u8 and mail
// (versions 2, 3); key type u8 (version 3); time u64; key size in bits u16
// (1024, 2048); L u16; DER RSAPublicKey; signature size in bits u16 (0, 1024,
// 2048); when signed: signer id 16 and the signature.
//
// A signature covers: id; for version 3 only the mail length, the mail and the
// key type; the time; the DER public key.
//
// The built-in master record (a build input, see ComPublicKey_Master.h) stands
// in for the file of the master id. Log tag "ComPublicKey".
#pragma once

#include <cstddef>
#include <cstdint>

#include "uuid.h"
#include "wCom/Encryption/ComKey.h"

struct Buffer;

#define COMPUBLICKEY_MAIL_MAX 64
#define COMPUBLICKEY_CERTS_FOLDER "/etc/ovex/certs"  // under the system root
#define COMPUBLICKEY_RECORD_MAX 4096

// Key types; their use is the ownership code's.
enum : uint8_t {
  ComKey_KeyType_None = 0,
  ComKey_KeyType_Device = 1,
  ComKey_KeyType_Owner = 2,
  ComKey_KeyType_Account = 3,
  ComKey_KeyType_Share = 4,
  ComKey_KeyType_Team = 5,
  ComKey_KeyType_Master = 255,
};

struct ComPublicKey {
  uint8_t isHeap;
  uint8_t version;  // 2 or 3 (a record read as version 1 is held as 2; 0 counts as 2)
  uuid id;
  char mail[COMPUBLICKEY_MAIL_MAX + 1];  // empty when none
  uint8_t keyType;
  uint64_t time;       // expiry, 0 never: ms for master-signed, s for device-signed certificates
  uint8_t keySize;     // size index 1 or 2
  uint16_t keyLength;  // bytes of the DER public key
  ComKey* key;         // owned; NULL when the record holds no key
  uuid signerId;
  uint8_t signatureSize;  // index 0 none, 1 (128 bytes), 2 (256 bytes)
  uint8_t signature[256];
  uint8_t isSigned;      // a signature is held
  uint8_t isVerified;    // it was checked against a signer's key
  uint8_t isSelfSigned;  // signer id is the id and the record's own key verified it
};

// 1 key loaded and of the expected type (0 = any); 0 no id, or no readable file
// (no key then); -1 library set-up failed; -2 the id text is not a uuid; -3 the
// built-in master record cannot be read; -4 the stored key type differs from the
// expected one (the key is dropped).
int ComPublicKey_Initialize(ComPublicKey* cert, const char* idText, uint8_t expectedType);
// The initialise's result (0 or 1) with *out a new record; -1 no memory; -2 initialise failed.
int ComPublicKey_InitializePtr(const char* idText, uint8_t expectedType, ComPublicKey** out);

// Path NULL: its certificate path. Promotes a complete ".tmp" first. 0; -1 cannot
// open ("r+b"); -2 empty file (removed); -4 short read; -5 record refused (removed).
int ComPublicKey_LoadFromFile(ComPublicKey* cert, const char* path);
int ComPublicKey_Load(ComPublicKey* cert);
// Through File_WriteAtomicTmp. 0; -4 path of 256 characters or more; -2 cannot serialise; -3 write failed.
int ComPublicKey_SaveToFile(ComPublicKey* cert, const char* path);
int ComPublicKey_Save(ComPublicKey* cert);

// *size: capacity in. The record length; -1 no key; -3 capacity below the record
// length; -4 key export failed; -5 internal length mismatch.
int ComPublicKey_ToBytes(ComPublicKey* cert, uint8_t* out, size_t* size);
// 0; -1 no key; -3 no room in a fixed buffer; -4 growth failed; -5 serialise
// failed; -6 write position not advanced. *outSize (may be NULL) the bytes added.
int ComPublicKey_ToBuffer(ComPublicKey* cert, Buffer* buffer, uint32_t* outSize);
// *length: bytes available in, bytes used out. The bytes used (through the CRC);
// -1 fewer than 5 bytes; -2 version 0 or above 3; -3 n beyond the bytes; -4 CRC;
// -5 key size not 1024 or 2048; -6 no memory for the key; -7 DER refused;
// -8 signature size not 0, 1024 or 2048; -10 a field reaches past the body;
// -11 a version-3 mail above 64 characters.
int ComPublicKey_FromBytes(ComPublicKey* cert, const uint8_t* bytes, size_t* length);
int ComPublicKey_FromBuffer(ComPublicKey* cert, Buffer* buffer);  // 0; -1 refused; -2 read position not advanced

// Signs with the signer's private key: stores time, signature, its size index and
// the signer id; sets signed (and self-signed when the signer id is the id).
// 0; -1 no key; -2 key export failed; -3 signing failed; -4 signature neither 128 nor 256 bytes.
int ComPublicKey_Sign(ComPublicKey* cert, uint64_t time, const uint8_t signerId[16], ComKey* signerKey);
// 0 (sets verified, and self-signed when the ids match); -1 no key; -2 key export
// failed; -5 not signed; -6 the signature does not verify with that key.
int ComPublicKey_Verify(ComPublicKey* cert, ComKey* signerKey);

// MD5 of the serialised record: 0; -1 cannot be serialised (out zeroed).
int ComPublicKey_GetHash(ComPublicKey* cert, uint8_t out[16]);
// File_Hash (MD5) of the certificate file of the id; -1 when the text is no uuid.
int ComPublicKey_GetHashFromFile(const char* idText, uint8_t out[16]);
// 0 when the certificate file of the id has that MD5; -1 otherwise.
int ComPublicKey_ValidateHashFromFile(const char* idText, const uint8_t digest[16]);
// "<certs folder>/<id>.public" in g_StringBuffer (until its next user).
char* ComPublicKey_GetPath(const char* idText);
int ComPublicKey_GetMasterUUID(uint8_t out[16]);  // 0; the built-in master record's id

int ComPublicKey_IsValid(const ComPublicKey* cert);  // 1 holds a key
ComKey* ComPublicKey_GetKey(ComPublicKey* cert);
int ComPublicKey_SetVersion(ComPublicKey* cert, uint8_t version);  // 0; -1 unless 2 or 3
int ComPublicKey_SetMail(ComPublicKey* cert, const char* mail);    // 0; -1 above 64 characters
int ComPublicKey_GetBytesSize(ComPublicKey* cert);                 // n, the body length; -1 no key
// Serialises the source and parses it into the destination, then copies the key
// type. 0; -1 the source cannot be serialised; -2 no memory; -3 parse refused.
int ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source);
// Id of the first certificate in the certs folder whose mail equals the text
// exactly: 0; 1 none; -1 scratch record failed.
int ComPublicKey_MailToID(const char* mail, uint8_t out[16]);

void ComPublicKey_Dispose(ComPublicKey* cert);
void ComPublicKey_DisposePtr(ComPublicKey** cert);  // *cert = NULL

// 0 agree; a field of 0 takes the expected type (0); -1 both set and different,
// unless the expected type is 0.
int ComKey_KeyType_Reconcile(uint8_t* field, uint8_t expected);
