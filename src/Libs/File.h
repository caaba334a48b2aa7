// Files: whole-file reads, typed big-endian binary I/O, MD5 checks, copying and
// the crash-safe replacement of a file through a scratch copy.
//
// Every path is resolved through Folder_ResolvePath, so it lands in the shared
// g_FolderBuffer: a resolved path is only valid until the next file or folder
// call. Relative paths name files in the data folder (the working directory).
//
// Log tag "File"; only the failures named below are logged.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// errno value File_Read leaves when nothing was read because the end of the
// file was reached; callers compare errno with it to tell the end from an error.
#define FILE_READ_EOF (-7)

// Streams.
int File_Open(FILE** file, const char* path, const char* mode);  // 0 with *file set; -1 cannot be opened
int File_Close(FILE* file);                                      // flushes and closes; 0, -1
int File_Sync(FILE* file);  // flushes and fsyncs the stream (durable writes); 0, -1
int File_SetPosition(FILE* file, long offset);                   // 0, -1
long File_GetSize(FILE* file);                                   // length; position left at 0; -1 on error
// fread of up to n bytes; the count. Nothing read at the end of the file sets
// errno to FILE_READ_EOF.
int File_Read(FILE* file, void* buffer, size_t n);
// From offset 0, at most size bytes, stopping at the length or at an empty read;
// the count (0 for an empty file). A NULL buffer gives 1 (kept: callers test it).
int File_ReadAll(FILE* file, void* buffer, size_t size);
// Whole file ("rb") into a new WAllocator block with a NUL after the last byte;
// NULL (and *outSize 0) for a NULL path, maximum 0, open failure, an empty file,
// one larger than maximum, no memory or a short read.
uint8_t* File_ReadAllToHeap(const char* path, size_t maximum, size_t* outSize);
// Whole file (mode "r") as a new NUL-terminated WAllocator text; NULL when it
// cannot be opened (logged), no memory or a short read.
char* File_ReadPathToString(const char* path);
char* File_LoadString(const char* path);  // the same without the log line
int File_WriteAll(FILE* file, const void* bytes, size_t n);  // n; -1 at a write that writes nothing
// Mode "a" when append is 1, else "w"; the text without its NUL. 0, -1 open failed, -2 short write.
int File_WriteStringToPath(const char* path, const char* text, int append);

// MD5 of a whole file in 8192-byte reads: of the open file from its start (its
// position restored), or with file NULL of path opened "rb". 0; -1 neither file
// nor path (or a path too long), -2 open failed, -3 seek failed, -5 read error.
int File_Hash(FILE* file, const char* path, uint8_t out[16]);
// MD5 of the file against expectedHex (parsed, when not NULL) or expected:
// 0 equal, 1 different, -1 hashing failed.
int File_Validate(FILE* file, const uint8_t expected[16], const char* expectedHex);

// Names. A path that does not fit in g_FolderBuffer is refused by every function
// of this file with its failure result (-1 here, NULL for the readers).
int File_Rename(const char* from, const char* to);  // 0; -1 (logged)
int File_Move(const char* from, const char* to);    // the same
int File_Remove(const char* path);                  // 0, -1
int File_Exist(const char* path);                   // 1 when the path exists, else 0
// 1 when nothing is at the path (stat fails with ENOENT, or the path cannot be
// formed), else 0: a looping link or a failing stat is something that cannot be
// read, not a missing file.
int File_Missing(const char* path);
int File_Executable(const char* path);              // chmod 0700; 0, -1
// fsync of the folder holding the resolved path ("/" or "." when it has no
// folder part): 0, -1 when it could not be opened or synced.
int File_SyncParentDirectory(const char* path);

// Copies source over destination: the old destination is kept as destination +
// ".tmp" until the copy is flushed and synced with its folder, and restored when
// anything fails. 0; -1 source not opened, -2 destination not created, -3 write,
// flush or sync failed, -4 read failed.
int File_Copy(const char* source, const char* destination);

// Crash-safe replacement: writes the bytes under the scratch name followed by
// ".part" (created anew, never through a link), flushes, fsyncs, closes, renames
// it to the scratch name and that over path, and fsyncs the folder: the scratch
// name only ever holds a complete copy. File_WriteAtomic's scratch name replaces
// the extension of the last path segment by ".tmp" (config.json -> config.tmp;
// no extension: path + ".tmp"); File_WriteAtomicTmp's is path + ".tmp".
// 0; -1 bad arguments, -2 scratch not opened, -3 short write, -4 flush or close
// failed, -5 fsync failed, -6 rename failed. On failure the old file is untouched
// and no scratch file is left.
int File_WriteAtomic(const char* path, const void* bytes, long n);
int File_WriteAtomicTmp(const char* path, const void* bytes, long n);
// As File_WriteAtomicTmp, the file readable and writable by its owner only (0600).
int File_WriteAtomicTmpPrivate(const char* path, const void* bytes, long n);
// When path is missing and path + ".tmp" exists, promotes the scratch copy
// (logged as WRN): 1; 0 nothing to do; -1 NULL or not 1 to 1019 characters; -2 rename failed.
int File_RecoverTmp(const char* path);

// Typed binary I/O, big-endian: the byte count (1, 2, 4 or 8), -1 on failure.
int File_WriteUInt8(FILE* file, uint8_t value);
int File_WriteInt8(FILE* file, int8_t value);
int File_WriteUInt16(FILE* file, uint16_t value);
int File_WriteInt16(FILE* file, int16_t value);
int File_WriteUInt32(FILE* file, uint32_t value);
int File_WriteInt32(FILE* file, int32_t value);
int File_WriteFloat(FILE* file, float value);
int File_WriteUInt64(FILE* file, uint64_t value);
int File_WriteInt64(FILE* file, int64_t value);
int File_WriteDouble(FILE* file, double value);
int File_ReadUInt8(FILE* file, uint8_t* out);
int File_ReadInt8(FILE* file, int8_t* out);
int File_ReadUInt16(FILE* file, uint16_t* out);
int File_ReadInt16(FILE* file, int16_t* out);
int File_ReadUInt32(FILE* file, uint32_t* out);
int File_ReadInt32(FILE* file, int32_t* out);
int File_ReadFloat(FILE* file, float* out);
int File_ReadUInt64(FILE* file, uint64_t* out);
int File_ReadInt64(FILE* file, int64_t* out);
int File_ReadDouble(FILE* file, double* out);
int File_WriteString(FILE* file, const char* text);  // text and its NUL: strlen + 1; -1 NULL text or short write
// Up to n bytes into buffer (n + 1 bytes), terminated; the count; -1 NULL buffer or nothing read.
int File_ReadString(FILE* file, char* buffer, size_t n);

// Test seam: the stream and name operations of this file. NULL members keep the
// C library; File_SetHooks(NULL) restores all of them.
struct FileHooks {
  FILE* (*open)(const char* path, const char* mode);
  size_t (*read)(void* buffer, size_t size, size_t count, FILE* file);
  size_t (*write)(const void* bytes, size_t size, size_t count, FILE* file);
  int (*flush)(FILE* file);
  int (*sync)(int fd);  // file and folder descriptors
  int (*close)(FILE* file);
  int (*rename)(const char* from, const char* to);
  int (*remove)(const char* path);
};
void File_SetHooks(const FileHooks* hooks);
