// Certificates: record codec, files under the certs folder, signatures and the
// built-in master record.
#include "wCom/Encryption/ComPublicKey.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "Buffer.h"
#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "StringBuffer.h"
#include "WAllocator.h"
#include "crc.h"
#include "wCom/Encryption/ComPublicKey_Master.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "wCom/Encryption/md5.h"

namespace {

const char* const TAG = "ComPublicKey";
constexpr uint16_t kCrcStart = 0xAFAF;
constexpr size_t kDerMax = 1024;   // a 2048-bit RSAPublicKey is 270 bytes
constexpr size_t kPathMax = 256;   // SaveToFile refuses longer paths

// Bounded reader over the body [p, end).
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool take(size_t n, const uint8_t** out) {
    if ((size_t)(end - p) < n) return false;
    *out = p;
    p += n;
    return true;
  }
  bool u8(uint8_t* v) {
    const uint8_t* q;
    if (!take(1, &q)) return false;
    *v = q[0];
    return true;
  }
  bool u16(uint16_t* v) {
    const uint8_t* q;
    if (!take(2, &q)) return false;
    Memory_ParseUInt16(q, v);
    return true;
  }
  bool u64(uint64_t* v) {
    const uint8_t* q;
    if (!take(8, &q)) return false;
    Memory_ParseUInt64(q, v);
    return true;
  }
};

uint8_t s_version(const ComPublicKey* cert) { return cert->version == 3 ? 3 : 2; }

int s_exportDer(ComPublicKey* cert, uint8_t* der, size_t* derLength) {
  if (ComKey_ToBytes(cert->key, 1, der, kDerMax, derLength) != 0 || *derLength == 0 || *derLength > 0xFFFF)
    return -1;
  return 0;
}

size_t s_bodyLength(const ComPublicKey* cert, size_t derLength) {
  size_t m = strlen(cert->mail);
  size_t sig = cert->signatureSize == 1 || cert->signatureSize == 2 ? ComKey_Sign_Size_Value[cert->signatureSize] : 0;
  size_t n = 31 + m + derLength + (sig ? 16 + sig : 0);
  if (s_version(cert) == 3) n += 1;
  return n;
}

// The bytes a signature covers.
size_t s_covered(const ComPublicKey* cert, const uint8_t* der, size_t derLength, uint8_t* out) {
  size_t at = 0;
  memcpy(out, cert->id.bytes, 16);
  at += 16;
  if (s_version(cert) == 3) {
    size_t m = strlen(cert->mail);
    out[at++] = (uint8_t)m;
    memcpy(out + at, cert->mail, m);
    at += m;
    out[at++] = cert->keyType;
  }
  at += Memory_UInt64ToBuffer(&cert->time, out + at);
  memcpy(out + at, der, derLength);
  return at + derLength;
}

void s_clearSignature(ComPublicKey* cert) {
  cert->signatureSize = 0;
  memset(cert->signature, 0, sizeof(cert->signature));
  uuid_Clear(&cert->signerId);
  cert->isSigned = cert->isVerified = cert->isSelfSigned = 0;
}

void s_dropKey(ComPublicKey* cert) {
  ComKey_DisposePtr(&cert->key);
  cert->keyLength = 0;
}

int s_masterId(uint8_t out[16]) {
  if (g_ComPublicKey_MasterRecordSize < 19) return -1;
  memcpy(out, g_ComPublicKey_MasterRecord + 3, 16);
  return 0;
}

}  // namespace

int ComKey_KeyType_Reconcile(uint8_t* field, uint8_t expected) {
  if (!field) return -1;
  if (*field == expected || expected == 0) return 0;
  if (*field == 0) {
    *field = expected;
    return 0;
  }
  return -1;
}

int ComPublicKey_Initialize(ComPublicKey* cert, const char* idText, uint8_t expectedType) {
  if (!cert) return -1;
  memset(cert, 0, sizeof(*cert));  // caller storage: whatever it held is not ours to free
  if (Tyv_RSA_InitializeLib() != 0) return -1;
  cert->keyType = expectedType;
  cert->version = 2;
  uuid_Update(&cert->id);
  uuid_Update(&cert->signerId);
  if (!idText) return 0;
  if (uuid_Parse(&cert->id, idText) != 0) {
    OLOG_ERR(TAG, "uuid_Parse failed for id: \"%s\"", idText);
    uuid_Clear(&cert->id);
    return -2;
  }
  uint8_t master[16];
  if (s_masterId(master) == 0 && memcmp(master, cert->id.bytes, 16) == 0) {
    size_t length = g_ComPublicKey_MasterRecordSize;
    int rc = ComPublicKey_FromBytes(cert, g_ComPublicKey_MasterRecord, &length);
    if (rc < 0) {
      OLOG_ERR(TAG, "ComPublicKey_FromBytes(masterkey): %i", rc);
      s_dropKey(cert);
      return -3;
    }
  } else if (ComPublicKey_LoadFromFile(cert, nullptr) != 0) {
    s_dropKey(cert);
    return 0;
  }
  uint8_t stored = cert->keyType;
  if (ComKey_KeyType_Reconcile(&cert->keyType, expectedType) != 0) {
    OLOG_ERR(TAG, "Key %s is type %u, caller expected %u", cert->id.text, (unsigned)stored, (unsigned)expectedType);
    s_dropKey(cert);
    return -4;
  }
  return 1;
}

int ComPublicKey_InitializePtr(const char* idText, uint8_t expectedType, ComPublicKey** out) {
  if (!out) return -2;
  *out = nullptr;
  ComPublicKey* cert = (ComPublicKey*)WAllocator_Calloc(sizeof(ComPublicKey));
  if (!cert) return -1;
  int rc = ComPublicKey_Initialize(cert, idText, expectedType);
  cert->isHeap = 1;
  if (rc < 0) {
    ComPublicKey_Dispose(cert);
    return -2;
  }
  *out = cert;
  return rc;
}

int ComPublicKey_LoadFromFile(ComPublicKey* cert, const char* path) {
  if (!cert) return -1;
  char target[FOLDER_BUFFER_SIZE];
  const char* source = path ? path : ComPublicKey_GetPath(cert->id.text);
  if (!source || strlen(source) >= sizeof(target)) return -1;
  strcpy(target, source);
  File_RecoverTmp(target);
  FILE* file = nullptr;
  if (File_Open(&file, target, "r+b") != 0) return -1;
  long size = File_GetSize(file);
  if (size <= 0) {
    File_Close(file);
    File_Remove(target);
    return -2;
  }
  uint8_t bytes[COMPUBLICKEY_RECORD_MAX];
  size_t want = size > (long)sizeof(bytes) ? sizeof(bytes) : (size_t)size;
  int got = File_ReadAll(file, bytes, want);
  File_Close(file);
  if (got < 0 || (size_t)got != want) return -4;
  size_t length = want;
  if (ComPublicKey_FromBytes(cert, bytes, &length) < 0) {
    if (File_Remove(target) != 0) OLOG_ERR(TAG, "Failed to remove file: %s", target);
    return -5;
  }
  return 0;
}

int ComPublicKey_Load(ComPublicKey* cert) { return ComPublicKey_LoadFromFile(cert, nullptr); }

int ComPublicKey_SaveToFile(ComPublicKey* cert, const char* path) {
  if (!cert) return -2;
  char target[kPathMax];
  const char* source = path ? path : ComPublicKey_GetPath(cert->id.text);
  if (!source || strlen(source) >= kPathMax) return -4;
  strcpy(target, source);
  uint8_t bytes[COMPUBLICKEY_RECORD_MAX];
  size_t size = sizeof(bytes);
  int n = ComPublicKey_ToBytes(cert, bytes, &size);
  if (n <= 0) return -2;
  return File_WriteAtomicTmp(target, bytes, n) == 0 ? 0 : -3;
}

int ComPublicKey_Save(ComPublicKey* cert) { return ComPublicKey_SaveToFile(cert, nullptr); }

int ComPublicKey_ToBytes(ComPublicKey* cert, uint8_t* out, size_t* size) {
  if (!cert || !cert->key || cert->key->kind == ComKey_Kind::None) return -1;
  if (!out || !size) return -3;
  uint8_t der[kDerMax];
  size_t derLength = 0;
  if (s_exportDer(cert, der, &derLength) != 0) return -4;
  size_t m = strlen(cert->mail);
  if (m > COMPUBLICKEY_MAIL_MAX) return -5;
  cert->keyLength = (uint16_t)derLength;
  size_t n = s_bodyLength(cert, derLength);
  size_t total = n + 5;
  if (n > 0xFFFF) return -5;
  if (*size < total) return -3;
  const uint8_t version = s_version(cert);
  uint8_t* p = out;
  *p++ = version;
  uint16_t n16 = (uint16_t)n;
  p += Memory_UInt16ToBuffer(&n16, p);
  uint8_t* body = p;
  memcpy(p, cert->id.bytes, 16);
  p += 16;
  *p++ = (uint8_t)m;
  memcpy(p, cert->mail, m);
  p += m;
  if (version == 3) *p++ = cert->keyType;
  p += Memory_UInt64ToBuffer(&cert->time, p);
  uint16_t bits = (uint16_t)ComKey_Size_Value[cert->keySize <= 2 ? cert->keySize : 0];
  if (bits == 0) bits = ComKey_ModulusBits(cert->key) > 1024 ? 2048 : 1024;
  p += Memory_UInt16ToBuffer(&bits, p);
  uint16_t l16 = (uint16_t)derLength;
  p += Memory_UInt16ToBuffer(&l16, p);
  memcpy(p, der, derLength);
  p += derLength;
  if (cert->signatureSize == 1 || cert->signatureSize == 2) {
    uint16_t sigBits = (uint16_t)ComKey_Size_Value[cert->signatureSize];
    p += Memory_UInt16ToBuffer(&sigBits, p);
    memcpy(p, cert->signerId.bytes, 16);
    p += 16;
    size_t sig = (size_t)ComKey_Sign_Size_Value[cert->signatureSize];
    memcpy(p, cert->signature, sig);
    p += sig;
  } else {
    uint16_t zero = 0;
    p += Memory_UInt16ToBuffer(&zero, p);
  }
  if ((size_t)(p - body) != n) return -5;
  uint16_t crc = crc16(kCrcStart, body, n);
  p += Memory_UInt16ToBuffer(&crc, p);
  if ((size_t)(p - out) != total) return -5;
  return (int)total;
}

int ComPublicKey_ToBuffer(ComPublicKey* cert, Buffer* buffer, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  if (!cert || !cert->key || cert->key->kind == ComKey_Kind::None) return -1;
  if (!buffer) return -5;
  int n = ComPublicKey_GetBytesSize(cert);
  if (n < 0) return -5;
  uint32_t total = (uint32_t)n + 5;
  if (buffer->capacity - buffer->length < total) {
    if (!buffer->growable || !buffer->owned) return -3;
    if (Buffer_ExpandTo(buffer, buffer->length + total) != 0) return -4;
  }
  size_t room = buffer->capacity - buffer->length;
  int written = ComPublicKey_ToBytes(cert, buffer->write, &room);
  if (written <= 0) return -5;
  if (Buffer_ForwardWrite(buffer, (uint32_t)written) != 0) return -6;
  if (outSize) *outSize = (uint32_t)written;
  return 0;
}

int ComPublicKey_FromBytes(ComPublicKey* cert, const uint8_t* bytes, size_t* length) {
  if (!cert || !bytes || !length || *length < 5) return -1;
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
  if (!r.take(16, &q)) return -10;
  uuid_Set(&cert->id, q);
  cert->mail[0] = 0;
  if (version >= 2) {
    uint8_t m;
    if (!r.u8(&m)) return -10;
    if (m > COMPUBLICKEY_MAIL_MAX && version == 3) return -11;
    if (!r.take(m, &q)) return -10;
    if (m <= COMPUBLICKEY_MAIL_MAX) {
      memcpy(cert->mail, q, m);
      cert->mail[m] = 0;
    }
  }
  cert->keyType = 0;
  if (version == 3 && !r.u8(&cert->keyType)) return -10;
  cert->version = version == 3 ? 3 : 2;
  if (!r.u64(&cert->time)) return -10;
  uint16_t bits;
  if (!r.u16(&bits)) return -10;
  if (bits != 1024 && bits != 2048) return -5;
  cert->keySize = bits == 1024 ? 1 : 2;
  uint16_t l;
  if (!r.u16(&l) || !r.take(l, &q)) return -10;
  if (!cert->key && ComKey_InitializePtr(&cert->key) != 0) return -6;
  if (ComKey_FromBytes(cert->key, q, l) != 0) return -7;
  cert->keyLength = l;
  s_clearSignature(cert);
  uint16_t sigBits;
  if (!r.u16(&sigBits)) return -10;
  if (sigBits != 0) {
    if (sigBits != 1024 && sigBits != 2048) return -8;
    uint8_t index = sigBits == 1024 ? 1 : 2;
    size_t sig = (size_t)ComKey_Sign_Size_Value[index];
    if (!r.take(16, &q)) return -10;
    uuid_Set(&cert->signerId, q);
    if (!r.take(sig, &q)) return -10;
    memcpy(cert->signature, q, sig);
    cert->signatureSize = index;
    cert->isSigned = 1;
    // A self-signature that fails still loads, neither verified nor self-signed.
    if (memcmp(cert->signerId.bytes, cert->id.bytes, 16) == 0 && ComPublicKey_Verify(cert, cert->key) != 0) {
      cert->isVerified = cert->isSelfSigned = 0;
    }
  }
  *length = (size_t)n + 5;
  return (int)*length;
}

int ComPublicKey_FromBuffer(ComPublicKey* cert, Buffer* buffer) {
  if (!buffer) return -1;
  size_t length = buffer->unread;
  int used = ComPublicKey_FromBytes(cert, Buffer_GetReadPtr(buffer), &length);
  if (used < 0) return -1;
  if (Buffer_ForwardRead(buffer, (uint32_t)used) != 0) return -2;
  return 0;
}

int ComPublicKey_Sign(ComPublicKey* cert, uint64_t time, const uint8_t signerId[16], ComKey* signerKey) {
  if (!cert || !cert->key || cert->key->kind == ComKey_Kind::None) return -1;
  if (!signerId) return -3;
  uint8_t der[kDerMax];
  size_t derLength = 0;
  if (s_exportDer(cert, der, &derLength) != 0) return -2;
  cert->time = time;
  uint8_t covered[16 + 1 + COMPUBLICKEY_MAIL_MAX + 1 + 8 + kDerMax];
  size_t coveredLength = s_covered(cert, der, derLength, covered);
  uint8_t signature[512];
  size_t sigLength = sizeof(signature);
  if (ComKey_CreateSignature(signerKey, covered, coveredLength, signature, &sigLength) != 0) return -3;
  if (sigLength != 128 && sigLength != 256) return -4;
  memcpy(cert->signature, signature, sigLength);
  cert->signatureSize = sigLength == 128 ? 1 : 2;
  uuid_Set(&cert->signerId, signerId);
  cert->isSigned = 1;
  cert->isVerified = 0;
  cert->isSelfSigned = memcmp(signerId, cert->id.bytes, 16) == 0 ? 1 : 0;
  cert->keyLength = (uint16_t)derLength;
  return 0;
}

int ComPublicKey_Verify(ComPublicKey* cert, ComKey* signerKey) {
  if (!cert || !cert->key || cert->key->kind == ComKey_Kind::None) return -1;
  uint8_t der[kDerMax];
  size_t derLength = 0;
  if (s_exportDer(cert, der, &derLength) != 0) return -2;
  if (!cert->isSigned || (cert->signatureSize != 1 && cert->signatureSize != 2)) return -5;
  uint8_t covered[16 + 1 + COMPUBLICKEY_MAIL_MAX + 1 + 8 + kDerMax];
  size_t coveredLength = s_covered(cert, der, derLength, covered);
  if (ComKey_VerifySignature(signerKey, covered, coveredLength, cert->signature,
                             (size_t)ComKey_Sign_Size_Value[cert->signatureSize]) != 0)
    return -6;
  cert->isVerified = 1;
  if (memcmp(cert->signerId.bytes, cert->id.bytes, 16) == 0) cert->isSelfSigned = 1;
  return 0;
}

int ComPublicKey_GetHash(ComPublicKey* cert, uint8_t out[16]) {
  if (!out) return -1;
  uint8_t bytes[COMPUBLICKEY_RECORD_MAX];
  size_t size = sizeof(bytes);
  int n = ComPublicKey_ToBytes(cert, bytes, &size);
  if (n <= 0) {
    memset(out, 0, 16);
    return -1;
  }
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, bytes, (size_t)n);
  MD5_Final(out, &ctx);
  return 0;
}

// Only a uuid text names a key file: other text could walk out of the folder.
int ComPublicKey_GetHashFromFile(const char* idText, uint8_t out[16]) {
  if (!idText || !out || !uuid_Validate(idText)) return -1;
  char path[FOLDER_BUFFER_SIZE];
  int n = snprintf(path, sizeof(path), "%s", ComPublicKey_GetPath(idText));
  if (n < 0 || (size_t)n >= sizeof(path)) return -1;
  return File_Hash(nullptr, path, out);
}

int ComPublicKey_ValidateHashFromFile(const char* idText, const uint8_t digest[16]) {
  uint8_t actual[16];
  if (!digest || ComPublicKey_GetHashFromFile(idText, actual) != 0) return -1;
  return memcmp(actual, digest, 16) == 0 ? 0 : -1;
}

char* ComPublicKey_GetPath(const char* idText) {
  snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s/%s.public", SystemRoot_Path(COMPUBLICKEY_CERTS_FOLDER),
           idText ? idText : "");
  return g_StringBuffer;
}

int ComPublicKey_GetMasterUUID(uint8_t out[16]) {
  if (!out) return -1;
  return s_masterId(out);
}

int ComPublicKey_IsValid(const ComPublicKey* cert) {
  return cert && cert->key && cert->key->kind != ComKey_Kind::None ? 1 : 0;
}

ComKey* ComPublicKey_GetKey(ComPublicKey* cert) { return ComPublicKey_IsValid(cert) ? cert->key : nullptr; }

int ComPublicKey_SetVersion(ComPublicKey* cert, uint8_t version) {
  if (!cert || (version != 2 && version != 3)) return -1;
  cert->version = version;
  return 0;
}

int ComPublicKey_SetMail(ComPublicKey* cert, const char* mail) {
  if (!cert) return -1;
  if (!mail) mail = "";
  size_t m = strlen(mail);
  if (m > COMPUBLICKEY_MAIL_MAX) return -1;
  memcpy(cert->mail, mail, m + 1);
  return 0;
}

int ComPublicKey_GetBytesSize(ComPublicKey* cert) {
  if (!ComPublicKey_IsValid(cert)) return -1;
  uint8_t der[kDerMax];
  size_t derLength = 0;
  if (s_exportDer(cert, der, &derLength) != 0) return -1;
  return (int)s_bodyLength(cert, derLength);
}

int ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source) {
  if (!destination || !source) return -1;
  Buffer buffer;
  if (Buffer_Allocate(&buffer, 1024, 1) != 0) return -2;
  int rc = 0;
  if (ComPublicKey_ToBuffer(source, &buffer, nullptr) != 0) {
    rc = -1;
  } else if (ComPublicKey_FromBuffer(destination, &buffer) != 0) {
    rc = -3;
  } else {
    destination->keyType = source->keyType;
  }
  Buffer_Free(&buffer);
  return rc;
}

int ComPublicKey_MailToID(const char* mail, uint8_t out[16]) {
  if (!mail || !out) return -1;
  ComPublicKey scratch;
  memset(&scratch, 0, sizeof(scratch));
  if (ComPublicKey_Initialize(&scratch, nullptr, 0) != 0) return -1;
  FolderIterator it;
  char folder[FOLDER_BUFFER_SIZE];
  int n = snprintf(folder, sizeof(folder), "%s", SystemRoot_Path(COMPUBLICKEY_CERTS_FOLDER));
  int result = 1;
  if (n > 0 && (size_t)n < sizeof(folder) && Folder_Open(&it, folder) == 0) {
    static FolderItem s_item;  // 8 KiB: kept off the stack
    for (; Folder_HasNext(&it); Folder_Next(&it)) {
      if (Folder_ReadItem(&it, &s_item) != 0 || s_item.isDirectory) continue;
      size_t len = strlen(s_item.name);
      if (len < 8 || strcmp(s_item.name + len - 7, ".public") != 0) continue;
      if (ComPublicKey_LoadFromFile(&scratch, s_item.path) != 0) continue;
      if (strcmp(scratch.mail, mail) == 0) {
        memcpy(out, scratch.id.bytes, 16);
        result = 0;
        break;
      }
    }
    Folder_Close(&it);
  }
  ComPublicKey_Dispose(&scratch);
  return result;
}

void ComPublicKey_Dispose(ComPublicKey* cert) {
  if (!cert) return;
  s_dropKey(cert);
  if (cert->isHeap) WAllocator_Free(cert);
}

void ComPublicKey_DisposePtr(ComPublicKey** cert) {
  if (!cert) return;
  ComPublicKey_Dispose(*cert);
  *cert = nullptr;
}
