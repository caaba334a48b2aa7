// A byte-addressed EEPROM kept in one file of the data folder. Writes past the
// end zero-fill the gap; reads past the end return fewer bytes. Writes are
// flushed, never synced: callers choose durability points with FileEEPROM_Flush.
// Log tag "FileEEPROM".
#pragma once

#include <cstdint>
#include <cstdio>

struct FileEEPROM {
  char* path;         // WAllocator copy
  FILE* file;         // NULL when closed
  uint64_t size;      // bytes in use, at most the file's length
  fpos_t position;    // set before every access
};

// Copies the path and opens the file: 0 it has content, 1 new or empty; -1 no
// memory, -2 cannot be opened or created.
int FileEEPROM_Initialize(FileEEPROM* eeprom, const char* path);
// The same on a new record (freed again on failure): 0 or 1; -1 no memory for
// the record, -2 the path could not be kept or the file opened.
int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out);
// "r+b", or created with "w+b": 0 has content (also when open), 1 empty, -1 failed (logged).
int FileEEPROM_Open(FileEEPROM* eeprom);
int FileEEPROM_SetPosition(FileEEPROM* eeprom, uint64_t offset);  // 0, -1
// Zeroes buffer, then reads up to n bytes at offset (clipped at the end): the
// count; -1 not open, -2 offset at or beyond the end, -3 reads stall.
int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t offset, void* buffer, uint32_t n);
// Writes n bytes (NULL: zero bytes) at offset, zero-filling any gap after the
// end: n; -1 not open (logged), -2 writes stall or the gap could not be filled,
// -3 the flush failed (the bytes may not be in the file; the size is unchanged).
int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t offset, const void* bytes, uint32_t n);
// n zero bytes at offset; offset + n becomes the size and the file is cut there;
// flushed and synced. 0; -1 not open, -2 write failed, -3 truncation failed (logged).
int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t offset, uint32_t n);
void FileEEPROM_Flush(FileEEPROM* eeprom);  // fflush and fsync when open
void FileEEPROM_Close(FileEEPROM* eeprom);
void FileEEPROM_Dispose(FileEEPROM* eeprom);
void FileEEPROM_DisposePtr(FileEEPROM** eeprom);
