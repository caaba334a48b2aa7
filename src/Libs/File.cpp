// Files over C-library streams. Every stream and name operation goes through
// s_ops so tests can fail any single step (File_SetHooks).
//
// Functions that need more than one path at a time copy the resolved paths out
// of g_FolderBuffer first: any nested file or folder call overwrites it.
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Folder.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "hex.h"
#include "wCom/Encryption/md5.h"

static const char* const TAG = "File";

// Resolved path plus ".tmp.part": the longest name this file builds.
#define FILE_PATH_SIZE (FOLDER_BUFFER_SIZE + 16)
// Suffix of the private name under which the crash-safe writers fill the scratch
// file: the scratch name itself only ever holds a complete, synced copy.
#define FILE_PRIVATE_SUFFIX ".part"

static FILE* s_DefaultOpen(const char* path, const char* mode) { return fopen(path, mode); }

static const FileHooks s_Default = {s_DefaultOpen, fread, fwrite, fflush, fsync, fclose, rename, remove};
static FileHooks s_ops = s_Default;

void File_SetHooks(const FileHooks* hooks) {
  s_ops = s_Default;
  if (!hooks) return;
  if (hooks->open) s_ops.open = hooks->open;
  if (hooks->read) s_ops.read = hooks->read;
  if (hooks->write) s_ops.write = hooks->write;
  if (hooks->flush) s_ops.flush = hooks->flush;
  if (hooks->sync) s_ops.sync = hooks->sync;
  if (hooks->close) s_ops.close = hooks->close;
  if (hooks->rename) s_ops.rename = hooks->rename;
  if (hooks->remove) s_ops.remove = hooks->remove;
}

// Copies the resolved path out of g_FolderBuffer: 0, or -1 for a NULL path or
// one that does not fit (never acted on in a cut form).
static int s_Resolve(const char* path, char* out) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -1;
  strcpy(out, resolved);  // fits: the buffer holds at most 1023 characters
  return 0;
}

// name + ".tmp"; name is a resolved path (at most 1023 characters), so it fits.
static void s_ScratchName(const char* name, char* out) {
  size_t length = strlen(name);
  memcpy(out, name, length);
  memcpy(out + length, ".tmp", 5);
}

static int s_RenameResolved(const char* from, const char* to) {
  if (s_ops.rename(from, to) != 0) {
    OLOG_ERR(TAG, "Rename failed: %s", strerror(errno));
    return -1;
  }
  return 0;
}

// fsync of the folder that holds an already resolved path.
static int s_SyncFolderOf(const char* resolved) {
  char folder[FILE_PATH_SIZE];
  const char* slash = strrchr(resolved, '/');
  if (!slash) {
    strcpy(folder, ".");
  } else if (slash == resolved) {
    strcpy(folder, "/");
  } else {
    size_t len = (size_t)(slash - resolved);
    memcpy(folder, resolved, len);
    folder[len] = 0;
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = s_ops.sync(fd) == 0 ? 0 : -1;
  close(fd);
  return rc;
}

int File_SyncParentDirectory(const char* path) {
  char resolved[FILE_PATH_SIZE];
  if (s_Resolve(path, resolved) != 0) return -1;
  return s_SyncFolderOf(resolved);
}

// ---- streams ----

int File_Open(FILE** file, const char* path, const char* mode) {
  if (!file) return -1;
  *file = nullptr;
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved || !mode) return -1;
  *file = s_ops.open(resolved, mode);
  return *file ? 0 : -1;
}

int File_Close(FILE* file) {
  if (!file) return -1;
  int rc = s_ops.flush(file);
  if (s_ops.close(file) != 0) rc = -1;
  return rc == 0 ? 0 : -1;
}

int File_Sync(FILE* file) {
  if (!file) return -1;
  if (s_ops.flush(file) != 0) return -1;
  return s_ops.sync(fileno(file)) == 0 ? 0 : -1;
}

int File_SetPosition(FILE* file, long offset) {
  if (!file) return -1;
  return fseek(file, offset, SEEK_SET) == 0 ? 0 : -1;
}

long File_GetSize(FILE* file) {
  if (!file || fseek(file, 0, SEEK_END) != 0) return -1;
  long size = ftell(file);
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

int File_Read(FILE* file, void* buffer, size_t n) {
  if (!file || !buffer) return 0;
  size_t got = s_ops.read(buffer, 1, n, file);
  if (got == 0 && feof(file)) errno = FILE_READ_EOF;
  return (int)got;
}

int File_ReadAll(FILE* file, void* buffer, size_t size) {
  if (!buffer) return 1;
  long length = File_GetSize(file);
  if (length <= 0) return 0;
  size_t want = (size_t)length < size ? (size_t)length : size;
  size_t total = 0;
  while (total < want) {
    size_t got = s_ops.read((uint8_t*)buffer + total, 1, want - total, file);
    if (got == 0) break;
    total += got;
  }
  return (int)total;
}

uint8_t* File_ReadAllToHeap(const char* path, size_t maximum, size_t* outSize) {
  if (outSize) *outSize = 0;
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved || maximum == 0) return nullptr;
  FILE* file = s_ops.open(resolved, "rb");
  if (!file) return nullptr;
  long length = File_GetSize(file);
  uint8_t* block = nullptr;
  if (length > 0 && (size_t)length <= maximum) {
    block = (uint8_t*)WAllocator_Alloc((size_t)length + 1);
    if (block) {
      if (File_ReadAll(file, block, (size_t)length) != (int)length) {
        WAllocator_Free(block);
        block = nullptr;
      } else {
        block[length] = 0;
        if (outSize) *outSize = (size_t)length;
      }
    }
  }
  s_ops.close(file);
  return block;
}

static char* s_LoadString(const char* path, bool logFailure) {
  if (!path) return nullptr;
  const char* resolved = Folder_ResolvePath(path);
  FILE* file = resolved ? s_ops.open(resolved, "r") : nullptr;
  if (!file) {
    if (logFailure) OLOG_ERR(TAG, "Failed to open file: \"%s\"", path);
    return nullptr;
  }
  char* text = nullptr;
  long length = File_GetSize(file);
  if (length >= 0) {
    text = (char*)WAllocator_Alloc((size_t)length + 1);
    if (text) {
      if (length > 0 && File_ReadAll(file, text, (size_t)length) != (int)length) {
        WAllocator_Free(text);
        text = nullptr;
      } else {
        text[length] = 0;
      }
    }
  }
  s_ops.close(file);
  return text;
}

char* File_ReadPathToString(const char* path) { return s_LoadString(path, true); }
char* File_LoadString(const char* path) { return s_LoadString(path, false); }

int File_WriteAll(FILE* file, const void* bytes, size_t n) {
  if (!file || (!bytes && n > 0)) return -1;
  size_t done = 0;
  while (done < n) {
    size_t wrote = s_ops.write((const uint8_t*)bytes + done, 1, n - done, file);
    if (wrote == 0) return -1;
    done += wrote;
  }
  return (int)n;
}

int File_WriteStringToPath(const char* path, const char* text, int append) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved || !text) return -1;
  FILE* file = s_ops.open(resolved, append == 1 ? "a" : "w");
  if (!file) return -1;
  size_t n = strlen(text);
  int rc = File_WriteAll(file, text, n) == (int)n ? 0 : -2;
  if (File_Close(file) != 0) rc = -2;
  return rc;
}

// ---- digests ----

static int s_HashStream(FILE* file, uint8_t out[16]) {
  static uint8_t chunk[8192];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (;;) {
    size_t got = s_ops.read(chunk, 1, sizeof chunk, file);
    if (got > 0) MD5_Update(&ctx, chunk, got);
    if (got < sizeof chunk) break;
  }
  int rc = ferror(file) ? -5 : 0;
  MD5_Final(out, &ctx);
  return rc;
}

int File_Hash(FILE* file, const char* path, uint8_t out[16]) {
  if (!out || (!file && !path)) return -1;
  if (file) {
    long position = ftell(file);
    if (position < 0 || fseek(file, 0, SEEK_SET) != 0) return -3;
    int rc = s_HashStream(file, out);
    clearerr(file);
    if (fseek(file, position, SEEK_SET) != 0 && rc == 0) rc = -3;
    return rc;
  }
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -1;
  FILE* own = s_ops.open(resolved, "rb");
  if (!own) return -2;
  int rc = s_HashStream(own, out);
  s_ops.close(own);
  return rc;
}

int File_Validate(FILE* file, const uint8_t expected[16], const char* expectedHex) {
  uint8_t digest[16];
  if (File_Hash(file, nullptr, digest) != 0) return -1;
  uint8_t want[16];
  if (expectedHex) {
    if (hex_parse(expectedHex, (int)strlen(expectedHex), want, 16) != 16) return 1;
  } else {
    if (!expected) return 1;
    memcpy(want, expected, 16);
  }
  return memcmp(digest, want, 16) == 0 ? 0 : 1;
}

// ---- names ----

int File_Rename(const char* from, const char* to) {
  if (!from || !to) return -1;
  char source[FILE_PATH_SIZE];
  const char* target = s_Resolve(from, source) == 0 ? Folder_ResolvePath(to) : nullptr;
  if (!target) {
    OLOG_ERR(TAG, "Rename failed: %s", strerror(ENAMETOOLONG));
    return -1;
  }
  return s_RenameResolved(source, target);
}

int File_Move(const char* from, const char* to) { return File_Rename(from, to); }

int File_Remove(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -1;
  return s_ops.remove(resolved) == 0 ? 0 : -1;
}

int File_Exist(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return 0;
  struct stat st;
  return stat(resolved, &st) == 0 ? 1 : 0;
}

int File_Missing(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return 1;
  struct stat st;
  return stat(resolved, &st) != 0 && errno == ENOENT ? 1 : 0;
}

int File_Executable(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -1;
  return chmod(resolved, 0700) == 0 ? 0 : -1;
}

// ---- copy ----

int File_Copy(const char* source, const char* destination) {
  char src[FILE_PATH_SIZE], dst[FILE_PATH_SIZE], backup[FILE_PATH_SIZE];
  if (s_Resolve(source, src) != 0) return -1;
  if (s_Resolve(destination, dst) != 0) return -2;
  s_ScratchName(dst, backup);

  FILE* in = s_ops.open(src, "r");
  if (!in) return -1;

  // Only an existing non-folder destination is set aside; without one there is
  // no backup to restore or remove (a stale dst.tmp is somebody else's file).
  bool haveBackup = false;
  struct stat st;
  if (lstat(dst, &st) == 0 && !S_ISDIR(st.st_mode)) haveBackup = s_RenameResolved(dst, backup) == 0;

  int rc = 0;
  FILE* out = s_ops.open(dst, "w");
  if (!out) {
    rc = -2;
  } else {
    long remaining = File_GetSize(in);
    long copied = 0;
    if (remaining < 0) rc = -4;
    uint8_t chunk[8];
    while (rc == 0 && remaining > 0) {
      size_t want = remaining < (long)sizeof chunk ? (size_t)remaining : sizeof chunk;
      size_t got = s_ops.read(chunk, 1, want, in);
      if (got == 0) {
        OLOG_ERR(TAG, "Read from file \"%s\" failed! (%i)", src, (int)copied);
        rc = -4;
      } else if (File_WriteAll(out, chunk, got) != (int)got) {
        OLOG_ERR(TAG, "Write to file \"%s\" failed! (%i)", dst, (int)copied);
        rc = -3;
      } else {
        remaining -= (long)got;
        copied += (long)got;
      }
    }
    // The program update relies on the copy being on disk before the old file goes.
    if (rc == 0 && (s_ops.flush(out) != 0 || s_ops.sync(fileno(out)) != 0)) rc = -3;
    if (s_ops.close(out) != 0 && rc == 0) rc = -3;
    if (rc == 0 && s_SyncFolderOf(dst) != 0) rc = -3;
  }
  s_ops.close(in);

  if (rc != 0) {
    OLOG_ERR(TAG, "File_Copy failed, attempting to remove incomplete destination file: \"%s\"", dst);
    if (out) s_ops.remove(dst);
    if (haveBackup) s_RenameResolved(backup, dst);
    return rc;
  }
  if (haveBackup) s_ops.remove(backup);
  return 0;
}

// ---- crash-safe replacement ----

// Steps after the argument checks; target and scratch are resolved. The bytes
// go to a private name first, opened exclusively after removing whatever stood
// there, so a link planted at either name is never written through; only the
// complete, synced file is renamed to the scratch name (which File_RecoverTmp
// may promote) and then over the target.
static int File_WriteAtomicAs(const char* target, const char* scratch, const void* bytes, long n,
                              bool ownerOnly = false) {
  char part[FILE_PATH_SIZE];
  snprintf(part, sizeof part, "%s%s", scratch, FILE_PRIVATE_SUFFIX);
  s_ops.remove(part);  // a leftover of an interrupted write, or a planted link
  FILE* file = s_ops.open(part, "wbx");
  if (!file) {
    OLOG_ERR(TAG, "File_WriteAtomic: could not open \"%s\": %s", part, strerror(errno));
    return -2;
  }
  if (ownerOnly && fchmod(fileno(file), 0600) != 0) {
    OLOG_ERR(TAG, "File_WriteAtomic: chmod(\"%s\") failed: %s", part, strerror(errno));
    s_ops.close(file);
    s_ops.remove(part);
    return -2;
  }
  if (n > 0 && File_WriteAll(file, bytes, (size_t)n) != (int)n) {
    OLOG_ERR(TAG, "File_WriteAtomic: short write to \"%s\"", part);
    s_ops.close(file);
    s_ops.remove(part);
    return -3;
  }
  if (s_ops.flush(file) != 0) {
    OLOG_ERR(TAG, "File_WriteAtomic: fflush(\"%s\") failed: %s", part, strerror(errno));
    s_ops.close(file);
    s_ops.remove(part);
    return -4;
  }
  if (s_ops.sync(fileno(file)) != 0) {
    OLOG_ERR(TAG, "File_WriteAtomic: fsync(\"%s\") failed: %s", part, strerror(errno));
    s_ops.close(file);
    s_ops.remove(part);
    return -5;
  }
  if (s_ops.close(file) != 0) {
    s_ops.remove(part);
    return -4;
  }
  if (s_RenameResolved(part, scratch) != 0) {
    s_ops.remove(part);
    return -6;
  }
  if (s_RenameResolved(scratch, target) != 0) {
    s_ops.remove(scratch);
    return -6;
  }
  s_SyncFolderOf(target);  // failures ignored: the rename has happened
  return 0;
}

int File_WriteAtomic(const char* path, const void* bytes, long n) {
  if (!path || n < 0 || (!bytes && n > 0)) return -1;
  size_t length = strlen(path);
  if (length < 1 || length > 1019) return -1;
  char target[FILE_PATH_SIZE], scratch[FILE_PATH_SIZE];
  if (s_Resolve(path, target) != 0) return -1;
  const char* slash = strrchr(target, '/');
  const char* dot = strrchr(target, '.');
  size_t stem = (dot && (!slash || dot > slash)) ? (size_t)(dot - target) : strlen(target);
  memcpy(scratch, target, stem);
  strcpy(scratch + stem, ".tmp");
  if (strcmp(scratch, target) == 0) return -1;
  return File_WriteAtomicAs(target, scratch, bytes, n);
}

static int s_WriteAtomicTmp(const char* path, const void* bytes, long n, bool ownerOnly) {
  if (!path || n < 0 || (!bytes && n > 0)) return -1;
  size_t length = strlen(path) + 4;
  if (length < 5 || length > 1023) return -1;
  char target[FILE_PATH_SIZE], scratch[FILE_PATH_SIZE];
  if (s_Resolve(path, target) != 0) return -1;
  s_ScratchName(target, scratch);
  return File_WriteAtomicAs(target, scratch, bytes, n, ownerOnly);
}

int File_WriteAtomicTmp(const char* path, const void* bytes, long n) { return s_WriteAtomicTmp(path, bytes, n, false); }

int File_WriteAtomicTmpPrivate(const char* path, const void* bytes, long n) {
  return s_WriteAtomicTmp(path, bytes, n, true);
}

int File_RecoverTmp(const char* path) {
  if (!path) return -1;
  size_t length = strlen(path);
  if (length < 1 || length > 1019) return -1;
  char target[FILE_PATH_SIZE], scratch[FILE_PATH_SIZE];
  if (s_Resolve(path, target) != 0) return -1;
  s_ScratchName(target, scratch);
  struct stat st;
  if (lstat(target, &st) == 0) return 0;
  if (lstat(scratch, &st) != 0) return 0;
  if (s_RenameResolved(scratch, target) != 0) return -2;
  s_SyncFolderOf(target);
  OLOG_WRN(TAG, "File_RecoverTmp: \"%s\" was missing — promoted its complete scratch copy", path);
  return 1;
}

// ---- typed binary I/O ----

static int s_WriteBytes(FILE* file, const uint8_t* bytes, int n) {
  return File_WriteAll(file, bytes, (size_t)n) == n ? n : -1;
}

static int s_ReadBytes(FILE* file, uint8_t* bytes, int n) {
  if (!file) return -1;
  return s_ops.read(bytes, 1, (size_t)n, file) == (size_t)n ? n : -1;
}

#define FILE_TYPED(Name, Type, Size, ToBuffer, Parse)           \
  int File_Write##Name(FILE* file, Type value) {                \
    uint8_t bytes[Size];                                         \
    ToBuffer(&value, bytes);                                     \
    return s_WriteBytes(file, bytes, Size);                      \
  }                                                              \
  int File_Read##Name(FILE* file, Type* out) {                   \
    uint8_t bytes[Size];                                         \
    if (!out || s_ReadBytes(file, bytes, Size) != Size) return -1; \
    Parse(bytes, out);                                           \
    return Size;                                                 \
  }

FILE_TYPED(UInt8, uint8_t, 1, Memory_UInt8ToBuffer, Memory_ParseUInt8)
FILE_TYPED(Int8, int8_t, 1, Memory_Int8ToBuffer, Memory_ParseInt8)
FILE_TYPED(UInt16, uint16_t, 2, Memory_UInt16ToBuffer, Memory_ParseUInt16)
FILE_TYPED(Int16, int16_t, 2, Memory_Int16ToBuffer, Memory_ParseInt16)
FILE_TYPED(UInt32, uint32_t, 4, Memory_UInt32ToBuffer, Memory_ParseUInt32)
FILE_TYPED(Int32, int32_t, 4, Memory_Int32ToBuffer, Memory_ParseInt32)
FILE_TYPED(Float, float, 4, Memory_Float32ToBuffer, Memory_ParseFloat32)
FILE_TYPED(UInt64, uint64_t, 8, Memory_UInt64ToBuffer, Memory_ParseUInt64)
FILE_TYPED(Int64, int64_t, 8, Memory_Int64ToBuffer, Memory_ParseInt64)
FILE_TYPED(Double, double, 8, Memory_Double64ToBuffer, Memory_ParseDouble64)

int File_WriteString(FILE* file, const char* text) {
  if (!text) return -1;
  size_t n = strlen(text) + 1;
  return File_WriteAll(file, text, n) == (int)n ? (int)n : -1;
}

int File_ReadString(FILE* file, char* buffer, size_t n) {
  if (!buffer || !file) return -1;
  size_t got = s_ops.read(buffer, 1, n, file);
  buffer[got] = 0;
  return got == 0 ? -1 : (int)got;
}
