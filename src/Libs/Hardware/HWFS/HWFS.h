// The hardware file system: a start block, a table of 126 entries in blocks 1
// to 42 and files as chains of data blocks (43 and up) on a HardwareMemory.
// Failing operations return -1 (or the negative values below) and leave a code
// 0..21 in errno (HWFS_Error_String). Paths are "/"-separated components of 1
// to 8 characters. Every link and parent read from the store is checked against
// the table and block counts: a link out of range or a loop is damage (code 16).
// Log tag "HWFS".
#pragma once

#include <cstdint>

#include "Hardware/HWFS/HardwareMemory.h"

#define HWFS_VERSION 1
#define HWFS_MAGIC 0x4F564558u  // "OVEX"
#define HWFS_ENTRIES 126
#define HWFS_TABLE_BLOCKS 42
#define HWFS_FIRST_DATA_BLOCK 43
#define HWFS_ENTRY_SIZE 17
#define HWFS_NAME_LENGTH 8
#define HWFS_BLOCK_PAYLOAD 56
#define HWFS_DATA_BLOCK_TYPE 3
#define HWFS_HANDLES 16
#define HWFS_PATH_SIZE 257

#define HWFS_ERRORS(X)                    \
  X(OK, 0, "OK")                          \
  X(GENERAL, 1, "General error")          \
  X(TABLE_FULL, 2, "Out of table")        \
  X(NOT_FOUND, 3, "No such file or directory") \
  X(NO_SPACE, 4, "Out of space")          \
  X(NAME_TOO_LONG, 5, "Name too long")    \
  X(MODE, 6, "Invalid mode")              \
  X(PATH, 7, "Invalid path")              \
  X(PARENT, 8, "Invalid parent")          \
  X(NO_MEMORY, 9, "Out of memory")        \
  X(WRITE, 10, "IO write error")          \
  X(READ, 11, "IO read error")            \
  X(VERSION, 12, "Unknown block version") \
  X(SANITY, 13, "Wrong sanity bytes")     \
  X(OPEN, 14, "File already open")        \
  X(OPERATION, 15, "Invalid operation")   \
  X(BLOCK_TYPE, 16, "Invalid block type") \
  X(END, 17, "End of file")               \
  X(START, 18, "Start of file")           \
  X(ROOT, 19, "Root not found")           \
  X(TOO_MANY, 20, "Too many files")       \
  X(INDEX, 21, "Index out of range")

enum : int {
#define X(name, code, text) HWFS_ERR_##name = code,
  HWFS_ERRORS(X)
#undef X
};

extern const char* const HWFS_Error_String[22];

enum : uint8_t { HWFS_TYPE_FREE = 0, HWFS_TYPE_DIRECTORY = 1, HWFS_TYPE_FILE = 2 };

struct HWFS_Entry {
  uint8_t type;
  uint16_t parent;
  uint16_t firstBlock;
  char name[HWFS_NAME_LENGTH + 1];
  uint32_t size;
};

struct HWFS_Handle {
  int32_t entry;  // -1 free
  uint8_t directory;
  uint8_t writable;
  uint32_t offset;
};

struct HWFS {
  HardwareMemory* memory;
  uint8_t version;
  uint32_t magic;
  HWFS_Entry table[HWFS_ENTRIES];
  HWFS_Handle handles[HWFS_HANDLES];
};

// Mounts, formatting a store whose start block is unreadable or foreign; 0, -1 with errno.
int HWFS_Initialize(HWFS* fs, HardwareMemory* memory);
int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out);  // 0; -1 (code 9 no memory, or the mount's code)
int HWFS_Format(HWFS* fs);                                   // 0, -1 (code 10)
// Mode letters: r read, w truncate/create, a append/create, d directory. Handle 0..15 or -1.
int HWFS_Open(HWFS* fs, const char* path, const char* mode);
int HWFS_Close(HWFS* fs, int handle);  // 0; -1 (code 21) above 15
int32_t HWFS_Read(HWFS* fs, int handle, void* buffer, uint32_t count);  // bytes copied or -1
int HWFS_Write(HWFS* fs, int handle, const void* data, uint32_t count);  // 0 or -1
int HWFS_Fill(HWFS* fs, int handle, uint8_t value, uint32_t count);     // 0 or -1
int HWFS_Seek(HWFS* fs, int handle, uint32_t distance);  // 0; -1 code 17 clamped at the size, code 15 directory
int HWFS_Delete(HWFS* fs, int handle);                   // 0 or -1; the handle is freed on success
int HWFS_MakeDir(HWFS* fs, const char* path);            // 0 or -1
uint32_t HWFS_GetSize(HWFS* fs, int handle);
uint32_t HWFS_GetOffset(HWFS* fs, int handle);
uint16_t HWFS_GetStartBlock(HWFS* fs, int handle);
int HWFS_IsRoot(HWFS* fs, int handle);
// The entry's absolute path, its parent's path, or its name, in one shared buffer
// valid until the next of these calls; "" for a bad handle.
const char* HWFS_GetPath(HWFS* fs, int handle);
const char* HWFS_GetParentPath(HWFS* fs, int handle);
const char* HWFS_GetName(HWFS* fs, int handle);
// Walks the tree below the entry building the " │   ", " ├──", " └──" prefixes;
// emits nothing. The number of entries walked.
int HWFS_LS(HWFS* fs, int handle);
uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset);  // offset / 56
// The block n links down the handle's chain, extended with free blocks when
// extend is set; 0 with code 4, 11, 16 or 17 on failure.
uint16_t HWFS_GetBlockByIndex(HWFS* fs, int handle, uint32_t index, int extend);
void HWFS_Dispose(HWFS* fs);
void HWFS_DisposePtr(HWFS** fs);

// The debug shell (nothing in the system starts it).
struct HWFS_GUI {
  HWFS* fs;
  int directory;  // handle of the current directory
  int file;       // handle of the open file, -1 none (0 is a valid handle)
};
int HWFS_NewGUI(HWFS* fs, HWFS_GUI* gui);  // 0; -1 (code 19) when "/" cannot be opened
// -1 empty line, 1 "q"/"quit"/"exit", else 0.
int HWFS_GUI_RunCommand(HWFS_GUI* gui, const char* line);
