// owner.trust: byte form, save through scratch file and backup, best-copy load.
#include "OwnerTrust/OwnerTrust_Store.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "WAllocator.h"
#include "crc.h"

static const char* const TAG = "OwnerTrust";

OwnerTrustStoreHooks g_OwnerTrustStoreHooks = {NULL, NULL, NULL, NULL};

#define CHECK_START 0x5A5A

static size_t s_Write(const void* bytes, size_t n, FILE* file) {
  return g_OwnerTrustStoreHooks.write ? g_OwnerTrustStoreHooks.write(bytes, n, file) : fwrite(bytes, 1, n, file);
}
static int s_Flush(FILE* file) { return g_OwnerTrustStoreHooks.flush ? g_OwnerTrustStoreHooks.flush(file) : fflush(file); }
static int s_Sync(int fd) { return g_OwnerTrustStoreHooks.sync ? g_OwnerTrustStoreHooks.sync(fd) : fsync(fd); }
static int s_Rename(const char* from, const char* to) {
  return g_OwnerTrustStoreHooks.rename ? g_OwnerTrustStoreHooks.rename(from, to) : File_Rename(from, to);
}

namespace {
struct Paths {
  char primary[1024];
  char backup[1024];
  char scratch[1024];
};

void s_Paths(Paths* p) {
  snprintf(p->primary, sizeof(p->primary), "%s", SystemRoot_Path(OWNERTRUST_STORE_PATH));
  snprintf(p->backup, sizeof(p->backup), "%s", SystemRoot_Path(OWNERTRUST_STORE_BACKUP));
  snprintf(p->scratch, sizeof(p->scratch), "%s", SystemRoot_Path(OWNERTRUST_STORE_SCRATCH));
}

void s_Put16(uint8_t*& p, uint16_t v) {
  *p++ = (uint8_t)(v >> 8);
  *p++ = (uint8_t)v;
}
uint16_t s_Get16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
void s_PutBlob(uint8_t*& p, const OwnerTrustRecordBlob& b) {
  if (b.length > 0) memcpy(p, b.bytes, b.length);
  p += b.length;
}
int s_HeaderSize(int version) { return version == 1 ? 40 : version == 2 ? 42 : 44; }
}  // namespace

void OwnerTrust_Store_RecordDefault(OwnerTrustRecord* record) {
  if (record == NULL) return;
  memset(record, 0, sizeof(*record));
  uuid_Clear(&record->ownerId);
}

int OwnerTrust_Store_VersionFor(const OwnerTrustRecord* record) {
  if (record == NULL) return 2;
  if (record->ownerCount >= 2) return 3;
  if (record->ownerCount == 0) return 2;
  const OwnerTrustRecordBlob& a = record->cert.length > 0 ? record->cert : record->key;
  OwnerTrustKeyPeek peek;
  if (a.bytes != NULL && OwnerTrust_Key_Peek(a.bytes, a.length, &peek) == 0 && peek.version == 3 &&
      peek.keyType != 0 && peek.keyType != 2)
    return 3;
  return 2;
}

int OwnerTrust_Store_ValidateOwners(const OwnerTrustRecord* record) {
  if (record->ownerCount > OWNERTRUST_MAX_OWNERS) return -20;
  if (record->ownerCount > 0 && record->state == 0) return -21;
  uuid seen[OWNERTRUST_MAX_OWNERS];
  int seenCount = 0;
  seen[seenCount++] = record->ownerId;
  for (int i = 0; i + 1 < record->ownerCount; i++) {
    const OwnerTrustRecordOwner& o = record->others[i];
    if (o.status != 1 && o.status != 2) return -22;
    if (o.key.bytes == NULL || o.key.length < 1 || o.key.length > OWNERTRUST_BLOB_MAX) return -23;
    OwnerTrustKeyPeek peek;
    if (OwnerTrust_Key_Peek(o.key.bytes, o.key.length, &peek) != 0) return -24;
    if (peek.version < 3 || !OwnerTrust_Key_IsOwnerType(peek.keyType) || uuid_IsEmpty(&peek.id)) return -25;
    for (int j = 0; j < seenCount; j++)
      if (memcmp(seen[j].bytes, peek.id.bytes, 16) == 0) return -26;
    seen[seenCount++] = peek.id;
  }
  return 0;
}

int OwnerTrust_Store_RecordSize(const OwnerTrustRecord* record) {
  if (record == NULL) return -1;
  if (record->key.length > OWNERTRUST_BLOB_MAX) return -2;
  if (record->cert.length > OWNERTRUST_BLOB_MAX) return -3;
  if (record->rights.length > OWNERTRUST_BLOB_MAX) return -5;
  int rc = OwnerTrust_Store_ValidateOwners(record);
  if (rc != 0) return rc;
  int version = OwnerTrust_Store_VersionFor(record);
  long size = s_HeaderSize(version) + record->key.length + record->cert.length + OWNERTRUST_MODULE_STATE_SIZE +
              record->shares.length + record->rights.length + 2;
  if (version == 3)
    for (int i = 0; i + 1 < record->ownerCount; i++) size += 4 + record->others[i].key.length;
  if (size > OWNERTRUST_FILE_MAX) return -4;
  return (int)size;
}

int OwnerTrust_Store_Serialize(const OwnerTrustRecord* record, uint8_t* buffer, int capacity) {
  if (record == NULL || buffer == NULL) return -1;
  int size = OwnerTrust_Store_RecordSize(record);
  if (size < 0) return -2;
  if (capacity < size) return -3;
  if (record->state > 2) return -4;
  const OwnerTrustRecordBlob* blobs[] = {&record->key, &record->cert, &record->shares, &record->rights};
  for (const OwnerTrustRecordBlob* b : blobs)
    if (b->length > 0 && b->bytes == NULL) return -5;
  int version = OwnerTrust_Store_VersionFor(record);
  uint8_t* p = buffer;
  memcpy(p, "OTR1", 4);
  p += 4;
  *p++ = (uint8_t)version;
  *p++ = (uint8_t)record->state;
  *p++ = 0;
  *p++ = 0;
  for (int i = 7; i >= 0; i--) *p++ = (uint8_t)(record->sequence >> (8 * i));
  memcpy(p, record->ownerId.bytes, 16);
  p += 16;
  s_Put16(p, record->key.length);
  s_Put16(p, record->cert.length);
  s_Put16(p, OWNERTRUST_MODULE_STATE_SIZE);
  s_Put16(p, record->shares.length);
  s_Put16(p, record->rights.length);
  if (version == 3) {
    *p++ = record->ownerCount;
    *p++ = 0;
  }
  s_PutBlob(p, record->key);
  s_PutBlob(p, record->cert);
  memcpy(p, record->moduleState, OWNERTRUST_MODULE_STATE_SIZE);
  p += OWNERTRUST_MODULE_STATE_SIZE;
  s_PutBlob(p, record->shares);
  s_PutBlob(p, record->rights);
  if (version == 3) {
    for (int i = 0; i + 1 < record->ownerCount; i++) {
      *p++ = 0;
      *p++ = record->others[i].status;
      s_Put16(p, record->others[i].key.length);
      s_PutBlob(p, record->others[i].key);
    }
  }
  uint16_t check = crc16(CHECK_START, buffer + 4, (size_t)(p - buffer - 4));
  s_Put16(p, check);
  int written = (int)(p - buffer);
  if (written != size) {
    OLOG_ERR(TAG, "Serialize length mismatch: %i vs %i", written, size);
    return -6;
  }
  return written;
}

// Owner 0's blob must pass its own check (the file's check value keeps 8 bits).
static int s_BlobChecks(const OwnerTrustRecordBlob& b) {
  if (b.length == 0) return 1;
  OwnerTrustKeyPeek peek;
  return OwnerTrust_Key_Peek(b.bytes, b.length, &peek) == 0 ? 1 : 0;
}

int OwnerTrust_Store_Deserialize(OwnerTrustRecord* out, const uint8_t* bytes, int length) {
  if (out == NULL || bytes == NULL) return -1;
  if (length < OWNERTRUST_FILE_MIN || length > OWNERTRUST_FILE_MAX) return -2;
  if (memcmp(bytes, "OTR1", 4) != 0) return -3;
  int version = bytes[4];
  if (version < 1 || version > 3) return -4;
  uint32_t state = bytes[5];
  if (state > 2) return -5;
  uint64_t sequence = 0;
  for (int i = 0; i < 8; i++) sequence = (sequence << 8) | bytes[8 + i];
  uint16_t K = s_Get16(bytes + 32), C = s_Get16(bytes + 34), M = s_Get16(bytes + 36), S = s_Get16(bytes + 38);
  uint16_t R = version >= 2 ? s_Get16(bytes + 40) : 0;
  uint8_t count = 0;
  if (version == 3) {
    if (length < 44) return -8;
    count = bytes[42];
    if (count > OWNERTRUST_MAX_OWNERS) return -12;
    if ((count == 0) != (state == 0)) return -13;
  }
  if (M > OWNERTRUST_MODULE_STATE_SIZE) return -6;
  if (K > OWNERTRUST_BLOB_MAX || C > OWNERTRUST_BLOB_MAX) return -7;
  if (R > OWNERTRUST_BLOB_MAX) return -10;
  long fixed = s_HeaderSize(version) + (long)K + C + M + S + R + 2;
  if (version < 3 ? fixed != length : fixed > length) return -8;
  uint16_t check = crc16(CHECK_START, bytes + 4, (size_t)length - 6);
  if (check != s_Get16(bytes + length - 2)) return -9;

  OwnerTrustRecord r;
  OwnerTrust_Store_RecordDefault(&r);
  r.state = state;
  r.sequence = sequence;
  uuid_Set(&r.ownerId, bytes + 16);
  const uint8_t* p = bytes + s_HeaderSize(version);
  auto take = [&p](OwnerTrustRecordBlob& b, uint16_t n) {
    b.bytes = n > 0 ? p : NULL;
    b.length = n;
    p += n;
  };
  take(r.key, K);
  take(r.cert, C);
  memcpy(r.moduleState, p, M);
  p += M;
  take(r.shares, S);
  take(r.rights, R);
  if (!s_BlobChecks(r.key) || !s_BlobChecks(r.cert)) return -24;
  if (version < 3) {
    if (state != 0) {
      if (K == 0 && C == 0) return -14;
      r.ownerCount = 1;
      r.ownerStatus = (uint8_t)state;
    }
  } else {
    r.ownerCount = count;
    if (count > 0) {
      if (K == 0 && C == 0) return -14;
      if (uuid_IsEmpty(&r.ownerId)) return -15;
      r.ownerStatus = C > 0 ? 2 : 1;
    }
    const uint8_t* end = bytes + length - 2;
    uuid seen[OWNERTRUST_MAX_OWNERS];
    int seenCount = 0;
    seen[seenCount++] = r.ownerId;
    int anyVerified = r.ownerStatus == 2;
    for (int i = 0; i + 1 < count; i++) {
      if (end - p < 4) return -16;
      if (p[0] != 0) return -17;
      uint8_t status = p[1];
      if (status != 1 && status != 2) return -18;
      uint16_t L = s_Get16(p + 2);
      if (L < 1 || L > OWNERTRUST_BLOB_MAX) return -19;
      p += 4;
      if (end - p < L) return -16;
      OwnerTrustKeyPeek peek;
      if (OwnerTrust_Key_Peek(p, L, &peek) != 0) return -24;
      if (peek.version < 3 || !OwnerTrust_Key_IsOwnerType(peek.keyType) || uuid_IsEmpty(&peek.id)) return -25;
      for (int j = 0; j < seenCount; j++)
        if (memcmp(seen[j].bytes, peek.id.bytes, 16) == 0) return -26;
      seen[seenCount++] = peek.id;
      r.others[i].status = status;
      r.others[i].key.bytes = p;
      r.others[i].key.length = L;
      if (status == 2) anyVerified = 1;
      p += L;
    }
    if (p != end) return -8;
    uint32_t derived = count == 0 ? 0 : anyVerified ? 2 : 1;
    if (derived != state) return -13;
  }
  r.authorizing = r.cert.length > 0 ? r.cert : r.key;
  *out = r;
  return 0;
}

int OwnerTrust_Store_PromoteTmp(void) {
  Paths paths;
  s_Paths(&paths);
  if (File_Exist(paths.primary)) {
    File_Remove(paths.backup);
    if (s_Rename(paths.primary, paths.backup) != 0) {
      OLOG_ERR(TAG, "Could not demote the primary record: %s", strerror(errno));
      return -6;
    }
  }
  if (s_Rename(paths.scratch, paths.primary) != 0) {
    OLOG_ERR(TAG, "Could not promote the scratch record: %s", strerror(errno));
    return -7;
  }
  File_SyncParentDirectory(paths.primary);
  return 0;
}

// Writes the scratch file: 0, or -1 after logging the failing step.
static int s_WriteScratch(const char* path, const uint8_t* bytes, size_t n) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) {
    OLOG_ERR(TAG, "Could not open \"%s\" for writing: %s", path, strerror(errno));
    return -1;
  }
  int rc = 0;
  if (s_Write(bytes, n, file) != n) {
    OLOG_ERR(TAG, "Short write to \"%s\"", path);
    rc = -1;
  } else if (s_Flush(file) != 0) {
    OLOG_ERR(TAG, "fflush(\"%s\") failed: %s", path, strerror(errno));
    rc = -1;
  } else if (s_Sync(fileno(file)) != 0) {
    OLOG_ERR(TAG, "fsync(\"%s\") failed: %s", path, strerror(errno));
    rc = -1;
  }
  if (fclose(file) != 0 && rc == 0) rc = -1;
  return rc;
}

int OwnerTrust_Store_Save(const OwnerTrustRecord* record) {
  if (record == NULL) return -1;
  OwnerTrustRecord copy = *record;
  copy.sequence = g_OwnerTrust.lastSavedSequence + 1;
  int size = OwnerTrust_Store_RecordSize(&copy);
  if (size < 0) {
    OLOG_ERR(TAG, "Record refused by the size caps: %i", size);
    return -2;
  }
  uint8_t* buffer = (uint8_t*)WAllocator_Alloc((size_t)size);
  if (buffer == NULL) return -3;
  int n = OwnerTrust_Store_Serialize(&copy, buffer, size);
  if (n < 0) {
    OLOG_ERR(TAG, "OwnerTrust_Store_Serialize: %i", n);
    Memory_SetZero(buffer, (size_t)size);
    WAllocator_Free(buffer);
    return -4;
  }
  Paths paths;
  s_Paths(&paths);
  Folder_Create(SystemRoot_Path("/etc/ovex"));
  int rc = s_WriteScratch(paths.scratch, buffer, (size_t)n);
  Memory_SetZero(buffer, (size_t)size);
  WAllocator_Free(buffer);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not write the scratch record: %i", -5);
    rc = -5;
  } else {
    rc = OwnerTrust_Store_PromoteTmp();
  }
  if (rc != 0) {
    // A scratch file left behind would carry a higher sequence than the files
    // and bring back, at the next start, the change that the caller rolled back.
    remove(paths.scratch);
    return rc;
  }
  g_OwnerTrust.lastSavedSequence = copy.sequence;
  g_OwnerTrust.pendingSaveError = 0;
  return 0;
}

int OwnerTrust_Store_Load(OwnerTrustRecord* out, void** buffer) {
  if (out == NULL || buffer == NULL) return -1;
  *buffer = NULL;
  uint8_t* readBuffer = (uint8_t*)WAllocator_Alloc(OWNERTRUST_FILE_MAX);
  if (readBuffer == NULL) return -2;
  uint8_t* best = (uint8_t*)WAllocator_Alloc(OWNERTRUST_FILE_MAX);
  if (best == NULL) {
    WAllocator_Free(readBuffer);
    return -3;
  }
  Paths paths;
  s_Paths(&paths);
  const char* candidates[3] = {paths.primary, paths.backup, paths.scratch};
  int bestIndex = -1;
  OwnerTrustRecord bestRecord;
  int unreadable = 0;
  for (int i = 0; i < 3; i++) {
    FILE* file = NULL;
    errno = 0;
    if (File_Open(&file, candidates[i], "rb") != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        OLOG_ERR(TAG, "Could not open \"%s\": %s", candidates[i], strerror(errno));
        unreadable = 1;
      }
      continue;
    }
    // A folder in a copy's place opens and reads nothing: an unreadable copy.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      OLOG_ERR(TAG, "Could not read \"%s\": not a regular file", candidates[i]);
      unreadable = 1;
      File_Close(file);
      continue;
    }
    long size = File_GetSize(file);
    int ok = size >= OWNERTRUST_FILE_MIN && size <= OWNERTRUST_FILE_MAX;
    if (size < 0 || (ok && File_ReadAll(file, readBuffer, (size_t)size) != (int)size)) {
      OLOG_ERR(TAG, "Could not read \"%s\"", candidates[i]);
      unreadable = 1;
      ok = 0;
    }
    File_Close(file);
    if (!ok) continue;
    OwnerTrustRecord candidate;
    int rc = OwnerTrust_Store_Deserialize(&candidate, readBuffer, (int)size);
    if (rc != 0) {
      OLOG_WRN(TAG, "Discarding \"%s\": invalid record (%i)", candidates[i], rc);
      continue;
    }
    if (bestIndex < 0 || candidate.sequence > bestRecord.sequence) {
      memcpy(best, readBuffer, (size_t)size);
      OwnerTrust_Store_Deserialize(&bestRecord, best, (int)size);
      bestIndex = i;
    }
  }
  Memory_SetZero(readBuffer, OWNERTRUST_FILE_MAX);
  WAllocator_Free(readBuffer);
  if (unreadable) {
    Memory_SetZero(best, OWNERTRUST_FILE_MAX);
    WAllocator_Free(best);
    return -4;
  }
  if (bestIndex < 0) {
    WAllocator_Free(best);
    return 1;
  }
  g_OwnerTrust.lastSavedSequence = bestRecord.sequence;
  int keepScratch = 0;
  if (bestIndex != 0) {
    OLOG_WRN(TAG, "Recovering the store from \"%s\" (sequence %llu)", candidates[bestIndex],
             (unsigned long long)bestRecord.sequence);
    int rc = bestIndex == 2 ? OwnerTrust_Store_PromoteTmp() : OwnerTrust_Store_Save(&bestRecord);
    if (rc != 0) {
      if (bestIndex == 2) keepScratch = 1;
      OLOG_ERR(TAG, "Self-heal failed: %i — scheduling a retry", rc);
      g_OwnerTrust.pendingSaveError = rc;
      g_OwnerTrust.pendingSaveDue = 0;
    }
  }
  if (!keepScratch) remove(paths.scratch);
  *out = bestRecord;
  *buffer = best;
  return 0;
}

int OwnerTrust_Store_Reset(void) {
  OwnerTrustRecord empty;
  OwnerTrust_Store_RecordDefault(&empty);
  int rc = OwnerTrust_Store_Save(&empty);
  if (rc != 0) OLOG_ERR(TAG, "Reset could not be persisted: %i", rc);
  return rc;
}

void OwnerTrust_Store_DisposeBuffer(void** buffer) {
  if (buffer == NULL || *buffer == NULL) return;
  Memory_SetZero(*buffer, OWNERTRUST_FILE_MAX);
  WAllocator_Free(*buffer);
  *buffer = NULL;
}
