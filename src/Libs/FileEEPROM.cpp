// File-backed EEPROM. Every access seeks first: the stream alternates reads and
// writes, which C streams only allow across a positioning call.
#include "FileEEPROM.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "FileEEPROM";

// Empty reads or writes in a row (reads) or in total (writes) before giving up.
#define FILE_EEPROM_STALLS 10

static uint64_t s_FileLength(FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return 0;
  return (uint64_t)st.st_size;
}

int FileEEPROM_SetPosition(FileEEPROM* eeprom, uint64_t offset) {
  if (!eeprom || !eeprom->file) return -1;
  if (fseeko(eeprom->file, (off_t)offset, SEEK_SET) != 0) return -1;
  fgetpos(eeprom->file, &eeprom->position);
  return 0;
}

int FileEEPROM_Open(FileEEPROM* eeprom) {
  if (!eeprom || !eeprom->path) return -1;
  if (eeprom->file) return 0;
  const char* resolved = Folder_ResolvePath(eeprom->path);
  if (resolved) {
    eeprom->file = fopen(resolved, "r+b");
    if (!eeprom->file) eeprom->file = fopen(resolved, "w+b");
  }
  if (!eeprom->file) {
    OLOG_ERR(TAG, "Failed to open %s", eeprom->path);
    return -1;
  }
  eeprom->size = s_FileLength(eeprom->file);
  FileEEPROM_SetPosition(eeprom, 0);
  return eeprom->size > 0 ? 0 : 1;
}

int FileEEPROM_Initialize(FileEEPROM* eeprom, const char* path) {
  if (!eeprom || !path) return -2;
  memset(eeprom, 0, sizeof *eeprom);
  size_t length = strlen(path);
  eeprom->path = (char*)WAllocator_Alloc(length + 1);
  if (!eeprom->path) return -1;
  memcpy(eeprom->path, path, length + 1);
  int rc = FileEEPROM_Open(eeprom);
  return rc < 0 ? -2 : rc;
}

int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out) {
  if (!out) return -2;
  *out = nullptr;
  FileEEPROM* eeprom = (FileEEPROM*)WAllocator_Calloc(sizeof(FileEEPROM));
  if (!eeprom) return -1;
  int rc = FileEEPROM_Initialize(eeprom, path);
  if (rc < 0) {
    FileEEPROM_Dispose(eeprom);
    WAllocator_Free(eeprom);
    return -2;
  }
  *out = eeprom;
  return rc;
}

int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t offset, void* buffer, uint32_t n) {
  if (buffer) memset(buffer, 0, n);
  if (!eeprom || !eeprom->file || !buffer) return -1;
  if (offset >= eeprom->size) {
    eeprom->size = s_FileLength(eeprom->file);  // another writer may have grown it
    if (offset >= eeprom->size) return -2;
  }
  if ((uint64_t)offset + n > eeprom->size) n = (uint32_t)(eeprom->size - offset);
  if (FileEEPROM_SetPosition(eeprom, offset) != 0) return -3;
  uint32_t total = 0;
  int stalls = 0;
  while (total < n) {
    size_t got = fread((uint8_t*)buffer + total, 1, n - total, eeprom->file);
    if (got > 0) {
      total += (uint32_t)got;
      stalls = 0;
      continue;
    }
    if (feof(eeprom->file)) break;
    if (++stalls > FILE_EEPROM_STALLS) return -3;
    clearerr(eeprom->file);
  }
  return (int)total;
}

int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t offset, uint32_t n) {
  if (!eeprom || !eeprom->file) return -1;
  if (FileEEPROM_SetPosition(eeprom, offset) != 0) return -2;
  static const uint8_t zeros[64] = {0};
  uint32_t left = n;
  while (left > 0) {
    size_t chunk = left < sizeof zeros ? left : sizeof zeros;
    if (fwrite(zeros, 1, chunk, eeprom->file) != chunk) return -2;
    left -= (uint32_t)chunk;
  }
  if (fflush(eeprom->file) != 0) return -2;
  uint64_t end = (uint64_t)offset + n;
  if (ftruncate(fileno(eeprom->file), (off_t)end) != 0) {
    OLOG_ERR(TAG, "FileEEPROM_Format: ftruncate(%s, %u) failed", eeprom->path, (unsigned)end);
    return -3;
  }
  eeprom->size = end;
  fsync(fileno(eeprom->file));
  return 0;
}

int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t offset, const void* bytes, uint32_t n) {
  if (!eeprom || !eeprom->file) {
    OLOG_ERR(TAG, "FileEEPROM_Write failed: File not opened!");
    return -1;
  }
  if (eeprom->size < 0x100000000ull && eeprom->size < offset) {
    int rc = FileEEPROM_Format(eeprom, (uint32_t)eeprom->size, offset - (uint32_t)eeprom->size);
    if (rc != 0) return -2;
    eeprom->size = offset;
  }
  if (FileEEPROM_SetPosition(eeprom, offset) != 0) return -2;
  static const uint8_t zeros[16] = {0};
  uint32_t done = 0;
  int stalls = 0;
  while (done < n) {
    const uint8_t* from = bytes ? (const uint8_t*)bytes + done : zeros;
    uint32_t left = n - done;
    size_t chunk = bytes ? left : (left < sizeof zeros ? left : sizeof zeros);
    size_t wrote = fwrite(from, 1, chunk, eeprom->file);
    if (wrote == 0) {
      if (++stalls > FILE_EEPROM_STALLS) return -2;
      clearerr(eeprom->file);
      continue;
    }
    done += (uint32_t)wrote;
  }
  // A failed flush (a full volume) means the bytes may never reach the file.
  if (fflush(eeprom->file) != 0) {
    clearerr(eeprom->file);
    return -3;
  }
  if ((uint64_t)offset + n > eeprom->size) eeprom->size = (uint64_t)offset + n;
  return (int)n;
}

void FileEEPROM_Flush(FileEEPROM* eeprom) {
  if (!eeprom || !eeprom->file) return;
  fflush(eeprom->file);
  fsync(fileno(eeprom->file));
}

void FileEEPROM_Close(FileEEPROM* eeprom) {
  if (!eeprom || !eeprom->file) return;
  FileEEPROM_Flush(eeprom);
  fclose(eeprom->file);
  eeprom->file = nullptr;
}

void FileEEPROM_Dispose(FileEEPROM* eeprom) {
  if (!eeprom) return;
  FileEEPROM_Close(eeprom);
  WAllocator_Free(eeprom->path);
  eeprom->path = nullptr;
}

void FileEEPROM_DisposePtr(FileEEPROM** eeprom) {
  if (!eeprom || !*eeprom) return;
  FileEEPROM_Dispose(*eeprom);
  WAllocator_Free(*eeprom);
  *eeprom = nullptr;
}
