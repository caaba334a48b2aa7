// Hardware file system on the block store; see HWFS.h for the layout and codes.
#include "Hardware/HWFS/HWFS.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "HWFS";

const char* const HWFS_Error_String[22] = {
#define X(name, code, text) text,
    HWFS_ERRORS(X)
#undef X
};

static char s_path[HWFS_PATH_SIZE];

static int s_Fail(int code, int result = -1) {
  errno = code;
  return result;
}

static void s_Put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
static uint16_t s_Get16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
static void s_Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (24 - 8 * i));
}
static uint32_t s_Get32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t s_DataBlocks(const HWFS* fs) {
  uint32_t count = fs->memory->blockCount;
  return count > HWFS_FIRST_DATA_BLOCK ? count - HWFS_FIRST_DATA_BLOCK : 0;
}

// A chain link read from the store may only name a data block.
static bool s_IsDataBlock(const HWFS* fs, uint32_t block) {
  return block >= HWFS_FIRST_DATA_BLOCK && block < fs->memory->blockCount;
}

// The blocks a walk has passed: a chain that comes back to one is a loop.
// Stores above 8192 blocks are bounded by the step count alone.
struct s_Chain {
  uint8_t seen[1024] = {};
  bool Visit(uint32_t block) {
    if (block >= sizeof seen * 8) return true;
    uint8_t bit = (uint8_t)(1u << (block & 7));
    if (seen[block >> 3] & bit) return false;
    seen[block >> 3] |= bit;
    return true;
  }
};

static bool s_ValidHandle(const HWFS* fs, int h) {
  return h >= 0 && h < HWFS_HANDLES && fs->handles[h].entry >= 0 && fs->handles[h].entry < HWFS_ENTRIES;
}

// ---- table ----

static int s_WriteTableBlock(HWFS* fs, int tableBlock) {
  uint8_t* data = HardwareMemory_GetWriteBuffer(fs->memory);
  for (int slot = 0; slot < 3; slot++) {
    const HWFS_Entry* e = &fs->table[tableBlock * 3 + slot];
    uint8_t* p = data + slot * HWFS_ENTRY_SIZE;
    p[0] = e->type;
    s_Put16(p + 1, e->parent);
    s_Put16(p + 3, e->firstBlock);
    memcpy(p + 5, e->name, HWFS_NAME_LENGTH);  // a name of 8 characters has no terminator
    s_Put32(p + 13, e->size);
  }
  return HardwareMemory_WriteBlock(fs->memory, 1 + (uint32_t)tableBlock) == 0 ? 0 : -1;
}

static int s_WriteEntry(HWFS* fs, int entry) { return s_WriteTableBlock(fs, entry / 3); }

static void s_ReadTableBlock(HWFS* fs, int tableBlock, const uint8_t* data) {
  for (int slot = 0; slot < 3; slot++) {
    HWFS_Entry* e = &fs->table[tableBlock * 3 + slot];
    const uint8_t* p = data + slot * HWFS_ENTRY_SIZE;
    e->type = p[0];
    e->parent = s_Get16(p + 1);
    e->firstBlock = s_Get16(p + 3);
    memcpy(e->name, p + 5, HWFS_NAME_LENGTH);
    e->name[HWFS_NAME_LENGTH] = 0;
    e->size = s_Get32(p + 13);
  }
}

static void s_ClearEntry(HWFS_Entry* e) { memset(e, 0, sizeof *e); }

// ---- data blocks ----

// Reads a data block into a private copy: 0; code 11 unreadable, 16 not a data block.
static int s_ReadData(HWFS* fs, uint32_t block, uint8_t copy[HARDWAREMEMORY_DATA_SIZE]) {
  if (!s_IsDataBlock(fs, block)) return s_Fail(HWFS_ERR_BLOCK_TYPE);
  uint8_t* data = NULL;
  if (HardwareMemory_ReadBlock(fs->memory, block, &data) != 0) return s_Fail(HWFS_ERR_READ);
  memcpy(copy, data, HARDWAREMEMORY_DATA_SIZE);
  if (copy[0] != HWFS_DATA_BLOCK_TYPE) return s_Fail(HWFS_ERR_BLOCK_TYPE);
  return 0;
}

static int s_WriteData(HWFS* fs, uint32_t block, const uint8_t copy[HARDWAREMEMORY_DATA_SIZE]) {
  memcpy(HardwareMemory_GetWriteBuffer(fs->memory), copy, HARDWAREMEMORY_DATA_SIZE);
  return HardwareMemory_WriteBlock(fs->memory, block) == 0 ? 0 : s_Fail(HWFS_ERR_WRITE);
}

// A free data block written as an empty chain end; 0 with code 4 or 10.
static uint32_t s_NewDataBlock(HWFS* fs, uint32_t searchFrom) {
  uint32_t block = HardwareMemory_GetFreeBlock(fs->memory, searchFrom);
  // Free table or start blocks (a damaged store) are never handed to a chain.
  for (uint32_t tries = 0; block != 0 && !s_IsDataBlock(fs, block) && tries < fs->memory->blockCount; tries++)
    block = HardwareMemory_GetFreeBlock(fs->memory, HWFS_FIRST_DATA_BLOCK > block + 1 ? HWFS_FIRST_DATA_BLOCK : block + 1);
  if (block == 0 || !s_IsDataBlock(fs, block)) {
    errno = HWFS_ERR_NO_SPACE;
    return 0;
  }
  uint8_t empty[HARDWAREMEMORY_DATA_SIZE] = {HWFS_DATA_BLOCK_TYPE};
  if (s_WriteData(fs, block, empty) != 0) return 0;
  return block;
}

// Clears every block of a chain; at most one pass over the data blocks, so a
// loop ends, and a link outside the data blocks (a table block) is never cleared.
static int s_FreeChain(HWFS* fs, uint16_t first) {
  uint32_t block = first;
  s_Chain chain;
  for (uint32_t steps = 0; block != 0; steps++) {
    if (steps > s_DataBlocks(fs) || !s_IsDataBlock(fs, block) || !chain.Visit(block)) return s_Fail(HWFS_ERR_BLOCK_TYPE);
    uint8_t copy[HARDWAREMEMORY_DATA_SIZE];
    uint8_t* data = NULL;
    if (HardwareMemory_ReadBlock(fs->memory, block, &data) != 0) return s_Fail(HWFS_ERR_READ);
    memcpy(copy, data, sizeof copy);
    HardwareMemory_ClearBlock(fs->memory, block);
    block = s_Get16(copy + 1);
  }
  return 0;
}

// ---- mount and format ----

int HWFS_Format(HWFS* fs) {
  HardwareMemory_Format(fs->memory);
  fs->version = HWFS_VERSION;
  fs->magic = HWFS_MAGIC;
  uint8_t* data = HardwareMemory_GetWriteBuffer(fs->memory);
  data[0] = HWFS_VERSION;
  s_Put32(data + 1, HWFS_MAGIC);
  (void)HardwareMemory_WriteBlock(fs->memory, 0);
  for (int i = 0; i < HWFS_ENTRIES; i++) s_ClearEntry(&fs->table[i]);
  for (int h = 0; h < HWFS_HANDLES; h++) fs->handles[h] = HWFS_Handle{-1, 0, 0, 0};
  fs->table[0].type = HWFS_TYPE_DIRECTORY;
  strcpy(fs->table[0].name, "/");
  for (int b = 0; b < HWFS_TABLE_BLOCKS; b++)
    if (s_WriteTableBlock(fs, b) != 0) return s_Fail(HWFS_ERR_WRITE);
  return 0;
}

int HWFS_Initialize(HWFS* fs, HardwareMemory* memory) {
  memset(fs, 0, sizeof *fs);
  fs->memory = memory;
  for (int h = 0; h < HWFS_HANDLES; h++) fs->handles[h].entry = -1;
  int code = 0;
  uint8_t* data = NULL;
  if (memory->blockCount <= HWFS_FIRST_DATA_BLOCK) {
    code = HWFS_ERR_GENERAL;
  } else if (HardwareMemory_ReadBlock(memory, 0, &data) != 0) {
    code = HWFS_ERR_GENERAL;
  } else if (data[0] != HWFS_VERSION) {
    code = HWFS_ERR_VERSION;
  } else if (s_Get32(data + 1) != HWFS_MAGIC) {
    code = HWFS_ERR_SANITY;
  }
  if (code != 0) {
    OLOG_WRN(TAG, "mount: %s, formatting", HWFS_Error_String[code]);
    return HWFS_Format(fs) == 0 ? 0 : -1;
  }
  fs->version = data[0];
  fs->magic = s_Get32(data + 1);
  for (int b = 0; b < HWFS_TABLE_BLOCKS; b++) {
    if (HardwareMemory_ReadBlock(memory, 1 + (uint32_t)b, &data) == 0) {
      s_ReadTableBlock(fs, b, data);
    } else {
      (void)s_WriteTableBlock(fs, b);  // its three entries become free
    }
  }
  // The root is entry 0 whatever the table says.
  fs->table[0].type = HWFS_TYPE_DIRECTORY;
  fs->table[0].parent = 0;
  return 0;
}

int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out) {
  HWFS* fs = (HWFS*)WAllocator_Calloc(sizeof(HWFS));
  if (!fs) return s_Fail(HWFS_ERR_NO_MEMORY);
  if (HWFS_Initialize(fs, memory) != 0) {
    int code = errno;
    WAllocator_Free(fs);
    return s_Fail(code);
  }
  *out = fs;
  return 0;
}

void HWFS_Dispose(HWFS* fs) {
  if (fs) fs->memory = NULL;
}

void HWFS_DisposePtr(HWFS** fs) {
  if (!fs || !*fs) return;
  HWFS_Dispose(*fs);
  WAllocator_Free(*fs);
  *fs = NULL;
}

// ---- entries and paths ----

static int s_CreateEntry(HWFS* fs, int parent, const char* name, size_t length, bool directory) {
  if (parent < 0) return s_Fail(HWFS_ERR_PARENT, -1);
  if (length > HWFS_NAME_LENGTH) return s_Fail(HWFS_ERR_NAME_TOO_LONG, -2);
  for (int i = 0; i < HWFS_ENTRIES; i++) {
    HWFS_Entry* e = &fs->table[i];
    if (e->type != HWFS_TYPE_FREE) continue;
    s_ClearEntry(e);
    e->type = directory ? HWFS_TYPE_DIRECTORY : HWFS_TYPE_FILE;
    e->parent = (uint16_t)parent;
    memcpy(e->name, name, length);
    if (s_WriteEntry(fs, i) != 0) {
      s_ClearEntry(e);
      return s_Fail(HWFS_ERR_WRITE, -4);
    }
    return i;
  }
  return s_Fail(HWFS_ERR_TABLE_FULL, -3);
}

static int s_FindChild(HWFS* fs, int parent, const char* name, size_t length) {
  for (int i = 1; i < HWFS_ENTRIES; i++) {
    const HWFS_Entry* e = &fs->table[i];
    if (e->type == HWFS_TYPE_FREE || e->parent != parent) continue;
    if (strlen(e->name) == length && memcmp(e->name, name, length) == 0) return i;
  }
  return -1;
}

// The entry of a path; -1 with errno when missing (without create) or invalid.
static int s_Lookup(HWFS* fs, const char* path, bool create, bool lastIsDirectory) {
  if (!path || !*path) return s_Fail(HWFS_ERR_PATH);
  int current = 0;
  const char* p = path;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    const char* end = strchr(p, '/');
    size_t length = end ? (size_t)(end - p) : strlen(p);
    if (length > HWFS_NAME_LENGTH) return s_Fail(HWFS_ERR_NAME_TOO_LONG);
    const char* rest = p + length;
    while (*rest == '/') rest++;
    bool last = *rest == 0;
    int child = s_FindChild(fs, current, p, length);
    if (child < 0) {
      if (!create) return s_Fail(HWFS_ERR_NOT_FOUND);
      child = s_CreateEntry(fs, current, p, length, last ? lastIsDirectory : true);
      if (child < 0) return -1;
    }
    current = child;
    p = rest;
  }
  return current;
}

// ---- open, close ----

int HWFS_Open(HWFS* fs, const char* path, const char* mode) {
  if (!mode) return s_Fail(HWFS_ERR_MODE);
  bool writable = strchr(mode, 'w') || strchr(mode, 'a');
  bool directory = strchr(mode, 'd') != NULL;
  if (!writable && !strchr(mode, 'r') && !directory) return s_Fail(HWFS_ERR_MODE);
  int entry = s_Lookup(fs, path, false, directory);
  if (entry < 0) {
    if (!writable || errno != HWFS_ERR_NOT_FOUND) return -1;
    entry = s_Lookup(fs, path, true, directory);
    if (entry < 0) return -1;
  }
  int handle = -1;
  for (int h = 0; h < HWFS_HANDLES; h++) {
    const HWFS_Handle* hd = &fs->handles[h];
    if (hd->entry < 0) {
      handle = h;
    } else if (hd->entry == entry && hd->writable && writable) {
      return s_Fail(HWFS_ERR_OPEN);
    }
  }
  if (handle < 0) return s_Fail(HWFS_ERR_TOO_MANY);
  HWFS_Handle* hd = &fs->handles[handle];
  *hd = HWFS_Handle{entry, (uint8_t)directory, (uint8_t)writable, 0};
  HWFS_Entry* e = &fs->table[entry];
  if (e->type == HWFS_TYPE_FILE && strchr(mode, 'w')) {
    // The entry is emptied on the store before its old chain is cleared and
    // before a new first block is linked, so a crash at any point leaves an
    // empty file or an unreadable one, never old size over new blocks.
    uint16_t old = e->firstBlock;
    e->firstBlock = 0;
    e->size = 0;
    if (old != 0 && s_WriteEntry(fs, entry) != 0) {
      hd->entry = -1;
      return s_Fail(HWFS_ERR_WRITE);
    }
    // A damaged chain is dropped (its blocks stay marked used): the file can
    // always be written anew, which is how a sync repairs it.
    if (old != 0) (void)s_FreeChain(fs, old);
    uint32_t block = s_NewDataBlock(fs, 1);
    if (block == 0) {
      hd->entry = -1;
      return -1;
    }
    e->firstBlock = (uint16_t)block;
    if (s_WriteEntry(fs, entry) != 0) {
      hd->entry = -1;
      return s_Fail(HWFS_ERR_WRITE);
    }
  }
  hd->offset = strchr(mode, 'a') ? e->size : 0;
  return handle;
}

int HWFS_Close(HWFS* fs, int handle) {
  if (handle < 0 || handle >= HWFS_HANDLES) return s_Fail(HWFS_ERR_INDEX);
  fs->handles[handle] = HWFS_Handle{-1, 0, 0, 0};
  return 0;
}

// ---- chains ----

// Walks index links from the entry's first block. With extend, a chain end gets a
// new block linked behind it. The block number, or 0 with errno.
static uint32_t s_Walk(HWFS* fs, HWFS_Entry* e, uint32_t index, bool extend, s_Chain* chain) {
  if (index > s_DataBlocks(fs)) {
    errno = extend ? HWFS_ERR_NO_SPACE : HWFS_ERR_BLOCK_TYPE;
    return 0;
  }
  uint32_t block = e->firstBlock;
  if (block == 0) {
    errno = HWFS_ERR_BLOCK_TYPE;
    return 0;
  }
  for (uint32_t i = 0; i < index; i++) {
    uint8_t copy[HARDWAREMEMORY_DATA_SIZE];
    if (!chain->Visit(block)) {
      errno = HWFS_ERR_BLOCK_TYPE;
      return 0;
    }
    if (s_ReadData(fs, block, copy) != 0) return 0;
    uint32_t next = s_Get16(copy + 1);
    if (next == 0) {
      if (!extend) {
        errno = HWFS_ERR_BLOCK_TYPE;  // the chain ends early
        return 0;
      }
      next = s_NewDataBlock(fs, block);
      if (next == 0) return 0;
      s_Put16(copy + 1, (uint16_t)next);
      if (s_WriteData(fs, block, copy) != 0) return 0;
    } else if (!s_IsDataBlock(fs, next)) {
      errno = HWFS_ERR_BLOCK_TYPE;
      return 0;
    }
    block = next;
  }
  return block;
}

uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset) { return offset / HWFS_BLOCK_PAYLOAD; }

uint16_t HWFS_GetBlockByIndex(HWFS* fs, int handle, uint32_t index, int extend) {
  if (!s_ValidHandle(fs, handle)) {
    errno = HWFS_ERR_INDEX;
    return 0;
  }
  s_Chain chain;
  return (uint16_t)s_Walk(fs, &fs->table[fs->handles[handle].entry], index, extend != 0, &chain);
}

// ---- read, write ----

int HWFS_Write(HWFS* fs, int handle, const void* bytes, uint32_t count) {
  if (!s_ValidHandle(fs, handle)) return s_Fail(HWFS_ERR_INDEX);
  HWFS_Handle* hd = &fs->handles[handle];
  HWFS_Entry* e = &fs->table[hd->entry];
  if (hd->directory || !hd->writable || e->type != HWFS_TYPE_FILE) return s_Fail(HWFS_ERR_OPERATION);
  if (count == 0) return 0;
  uint64_t end = (uint64_t)hd->offset + count;
  if (end > (uint64_t)s_DataBlocks(fs) * HWFS_BLOCK_PAYLOAD) return s_Fail(HWFS_ERR_NO_SPACE);
  if (e->firstBlock == 0) {  // created by an "a" open
    uint32_t block = s_NewDataBlock(fs, 1);
    if (block == 0) return -1;
    e->firstBlock = (uint16_t)block;
    if (s_WriteEntry(fs, hd->entry) != 0) return s_Fail(HWFS_ERR_WRITE);
  }
  s_Chain chain;
  uint32_t block = s_Walk(fs, e, hd->offset / HWFS_BLOCK_PAYLOAD, true, &chain);
  if (block == 0) return -1;
  const uint8_t* src = (const uint8_t*)bytes;
  uint32_t remaining = count;
  uint32_t p = hd->offset % HWFS_BLOCK_PAYLOAD;
  for (uint32_t steps = 0; remaining > 0; steps++) {
    if (steps > s_DataBlocks(fs) || !chain.Visit(block)) return s_Fail(HWFS_ERR_BLOCK_TYPE);  // a loop
    uint8_t copy[HARDWAREMEMORY_DATA_SIZE];
    if (s_ReadData(fs, block, copy) != 0) return -1;
    uint32_t next = s_Get16(copy + 1);
    if (next == 0 && p + remaining > HWFS_BLOCK_PAYLOAD) {
      next = s_NewDataBlock(fs, block);
      if (next == 0) return -1;
    } else if (next != 0 && !s_IsDataBlock(fs, next)) {
      return s_Fail(HWFS_ERR_BLOCK_TYPE);
    }
    uint32_t n = HWFS_BLOCK_PAYLOAD - p < remaining ? HWFS_BLOCK_PAYLOAD - p : remaining;
    copy[0] = HWFS_DATA_BLOCK_TYPE;
    s_Put16(copy + 1, (uint16_t)next);
    memcpy(copy + 3 + p, src, n);
    if (s_WriteData(fs, block, copy) != 0) return -1;
    src += n;
    remaining -= n;
    hd->offset += n;
    block = next;
    p = 0;
  }
  // The size grows only once the bytes are in their blocks: a crash before
  // this leaves the file at its old size.
  if (end > e->size) {
    e->size = (uint32_t)end;
    if (s_WriteEntry(fs, hd->entry) != 0) return s_Fail(HWFS_ERR_WRITE);
  }
  return 0;
}

int32_t HWFS_Read(HWFS* fs, int handle, void* buffer, uint32_t count) {
  if (!s_ValidHandle(fs, handle)) return s_Fail(HWFS_ERR_INDEX);
  HWFS_Handle* hd = &fs->handles[handle];
  HWFS_Entry* e = &fs->table[hd->entry];
  if (hd->directory || hd->writable || e->type != HWFS_TYPE_FILE) return s_Fail(HWFS_ERR_OPERATION);
  if (hd->offset >= e->size) return s_Fail(HWFS_ERR_END);
  s_Chain chain;
  uint32_t block = s_Walk(fs, e, hd->offset / HWFS_BLOCK_PAYLOAD, false, &chain);
  if (block == 0) return -1;
  uint8_t* out = (uint8_t*)buffer;
  uint32_t copied = 0;
  uint32_t p = hd->offset % HWFS_BLOCK_PAYLOAD;
  for (uint32_t steps = 0; copied < count && block != 0; steps++) {
    if (steps > s_DataBlocks(fs) || !chain.Visit(block)) return s_Fail(HWFS_ERR_BLOCK_TYPE);
    uint8_t copy[HARDWAREMEMORY_DATA_SIZE];
    if (s_ReadData(fs, block, copy) != 0) return -1;
    uint32_t n = HWFS_BLOCK_PAYLOAD - p < count - copied ? HWFS_BLOCK_PAYLOAD - p : count - copied;
    memcpy(out + copied, copy + 3 + p, n);
    copied += n;
    p = 0;
    block = s_Get16(copy + 1);
    if (block != 0 && !s_IsDataBlock(fs, block)) block = 0;  // a damaged link ends the read here
  }
  hd->offset += copied;
  return (int32_t)copied;
}

int HWFS_Fill(HWFS* fs, int handle, uint8_t value, uint32_t count) {
  uint8_t piece[HWFS_BLOCK_PAYLOAD];
  memset(piece, value, sizeof piece);
  while (count > 0) {
    uint32_t n = count < HWFS_BLOCK_PAYLOAD ? count : HWFS_BLOCK_PAYLOAD;
    if (HWFS_Write(fs, handle, piece, n) != 0) return -1;
    count -= n;
  }
  return 0;
}

int HWFS_Seek(HWFS* fs, int handle, uint32_t distance) {
  if (!s_ValidHandle(fs, handle)) return s_Fail(HWFS_ERR_INDEX);
  HWFS_Handle* hd = &fs->handles[handle];
  if (hd->directory) return s_Fail(HWFS_ERR_OPERATION);
  uint64_t target = (uint64_t)hd->offset + distance;
  uint32_t size = fs->table[hd->entry].size;
  if (target > size) {
    hd->offset = size;
    return s_Fail(HWFS_ERR_END);
  }
  hd->offset = (uint32_t)target;
  return 0;
}

int HWFS_Delete(HWFS* fs, int handle) {
  if (!s_ValidHandle(fs, handle)) return s_Fail(HWFS_ERR_INDEX);
  HWFS_Handle* hd = &fs->handles[handle];
  int entry = hd->entry;
  HWFS_Entry* e = &fs->table[entry];
  if (entry == 0) return s_Fail(HWFS_ERR_OPERATION);  // the root stays
  if (e->type == HWFS_TYPE_FILE) {
    if (!hd->writable) return s_Fail(HWFS_ERR_OPERATION);
    if (e->firstBlock != 0) (void)s_FreeChain(fs, e->firstBlock);  // a damaged chain keeps its blocks
  }
  s_ClearEntry(e);
  hd->entry = -1;
  if (s_WriteEntry(fs, entry) != 0) return s_Fail(HWFS_ERR_WRITE);
  return 0;
}

int HWFS_MakeDir(HWFS* fs, const char* path) { return s_Lookup(fs, path, true, true) < 0 ? -1 : 0; }

uint32_t HWFS_GetSize(HWFS* fs, int handle) {
  return s_ValidHandle(fs, handle) ? fs->table[fs->handles[handle].entry].size : 0;
}
uint32_t HWFS_GetOffset(HWFS* fs, int handle) { return s_ValidHandle(fs, handle) ? fs->handles[handle].offset : 0; }
uint16_t HWFS_GetStartBlock(HWFS* fs, int handle) {
  return s_ValidHandle(fs, handle) ? fs->table[fs->handles[handle].entry].firstBlock : 0;
}
int HWFS_IsRoot(HWFS* fs, int handle) { return s_ValidHandle(fs, handle) && fs->handles[handle].entry == 0; }

// The absolute path of an entry into s_path; parents are bounded by the table,
// so a loop or a parent outside it ends the walk.
static const char* s_PathOf(HWFS* fs, int entry) {
  int chain[HWFS_ENTRIES];
  int n = 0;
  while (entry > 0 && entry < HWFS_ENTRIES && n < HWFS_ENTRIES) {
    chain[n++] = entry;
    entry = fs->table[entry].parent;
  }
  size_t at = 0;
  s_path[0] = 0;
  for (int i = n - 1; i >= 0; i--) {
    int w = snprintf(s_path + at, sizeof s_path - at, "/%s", fs->table[chain[i]].name);
    if (w < 0 || (size_t)w >= sizeof s_path - at) break;
    at += (size_t)w;
  }
  if (at == 0) strcpy(s_path, "/");
  return s_path;
}

const char* HWFS_GetPath(HWFS* fs, int handle) {
  if (!s_ValidHandle(fs, handle)) return "";
  return s_PathOf(fs, fs->handles[handle].entry);
}

const char* HWFS_GetParentPath(HWFS* fs, int handle) {
  if (!s_ValidHandle(fs, handle)) return "";
  uint16_t parent = fs->table[fs->handles[handle].entry].parent;
  return s_PathOf(fs, parent < HWFS_ENTRIES ? parent : 0);
}

const char* HWFS_GetName(HWFS* fs, int handle) {
  if (!s_ValidHandle(fs, handle)) return "";
  snprintf(s_path, sizeof s_path, "%s", fs->table[fs->handles[handle].entry].name);
  return s_path;
}

static int s_LS(HWFS* fs, int entry, char* prefix, size_t length, int depth) {
  if (depth > HWFS_ENTRIES) return 0;
  int walked = 0;
  int last = -1;
  for (int i = 1; i < HWFS_ENTRIES; i++)
    if (fs->table[i].type != HWFS_TYPE_FREE && fs->table[i].parent == entry && i != entry) last = i;
  for (int i = 1; i < HWFS_ENTRIES && walked < HWFS_ENTRIES; i++) {
    const HWFS_Entry* e = &fs->table[i];
    if (e->type == HWFS_TYPE_FREE || e->parent != entry || i == entry) continue;
    walked++;
    char line[HWFS_PATH_SIZE * 2];
    snprintf(line, sizeof line, "%s%s %s", prefix, i == last ? " └──" : " ├──", e->name);
    if (e->type == HWFS_TYPE_DIRECTORY && length + 8 < HWFS_PATH_SIZE * 4) {
      size_t add = (size_t)snprintf(prefix + length, HWFS_PATH_SIZE * 4 - length, "%s", i == last ? "     " : " │   ");
      walked += s_LS(fs, i, prefix, length + add, depth + 1);
      prefix[length] = 0;
    }
  }
  return walked;
}

int HWFS_LS(HWFS* fs, int handle) {
  if (!s_ValidHandle(fs, handle)) return s_Fail(HWFS_ERR_INDEX);
  char prefix[HWFS_PATH_SIZE * 4] = "";
  return s_LS(fs, fs->handles[handle].entry, prefix, 0, 0);
}

// ---- debug shell ----

int HWFS_NewGUI(HWFS* fs, HWFS_GUI* gui) {
  int h = HWFS_Open(fs, "/", "d");
  if (h < 0) return s_Fail(HWFS_ERR_ROOT);
  gui->fs = fs;
  gui->directory = h;
  gui->file = -1;
  return 0;
}

// Splits at spaces outside double quotes (quotes dropped); the word count.
static int s_Words(const char* line, char words[][HWFS_PATH_SIZE], int max) {
  int n = 0;
  const char* p = line;
  while (*p && n < max) {
    while (*p == ' ') p++;
    if (!*p) break;
    size_t at = 0;
    bool quoted = false;
    while (*p && (quoted || *p != ' ')) {
      if (*p == '"') {
        quoted = !quoted;
      } else if (at + 1 < HWFS_PATH_SIZE) {
        words[n][at++] = *p;
      }
      p++;
    }
    words[n++][at] = 0;
  }
  return n;
}

static void s_Below(HWFS_GUI* gui, const char* name, char* out) {
  const char* base = HWFS_GetPath(gui->fs, gui->directory);
  snprintf(out, HWFS_PATH_SIZE, "%s/%s", strcmp(base, "/") == 0 ? "" : base, name);
}

int HWFS_GUI_RunCommand(HWFS_GUI* gui, const char* line) {
  char words[4][HWFS_PATH_SIZE];
  int n = s_Words(line ? line : "", words, 4);
  if (n == 0) return -1;
  const char* c = words[0];
  if (!strcmp(c, "q") || !strcmp(c, "quit") || !strcmp(c, "exit")) return 1;
  HWFS* fs = gui->fs;
  int rc = 0;
  char path[HWFS_PATH_SIZE];
  if (!strcmp(c, "format")) {
    rc = HWFS_Format(fs);
  } else if (!strcmp(c, "ls")) {
    rc = HWFS_LS(fs, gui->directory) < 0 ? -1 : 0;
  } else if (!strcmp(c, "cd")) {
    if (n < 2) {
      strcpy(path, "/");
    } else if (!strcmp(words[1], "..")) {
      snprintf(path, sizeof path, "%s", HWFS_GetParentPath(fs, gui->directory));
    } else {
      s_Below(gui, words[1], path);
    }
    int h = HWFS_Open(fs, path, "d");
    if (h < 0) {
      rc = -1;
    } else {
      HWFS_Close(fs, gui->directory);
      gui->directory = h;
    }
  } else if (!strcmp(c, "mkdir") && n >= 2) {
    s_Below(gui, words[1], path);
    rc = HWFS_MakeDir(fs, path);
  } else if (!strcmp(c, "open") && n >= 3) {
    if (gui->file < 0) {
      s_Below(gui, words[1], path);
      int h = HWFS_Open(fs, path, words[2]);
      if (h < 0) rc = -1; else gui->file = h;
    }
  } else if (!strcmp(c, "write") && n >= 2) {
    rc = HWFS_Write(fs, gui->file, words[1], (uint32_t)strlen(words[1]));
  } else if (!strcmp(c, "read") && n >= 2) {
    uint32_t want = (uint32_t)strtoul(words[1], NULL, 10);
    uint32_t size = HWFS_GetSize(fs, gui->file);
    if (want > size) want = size;
    uint8_t* bytes = (uint8_t*)WAllocator_Alloc(want + 1);
    if (!bytes) {
      rc = s_Fail(HWFS_ERR_NO_MEMORY);
    } else {
      int32_t got = HWFS_Read(fs, gui->file, bytes, want);
      if (got < 0) rc = -1;
      for (int32_t i = 0; i < got; i++) printf("%02x%s", bytes[i], i + 1 == got ? "\n" : " ");
      WAllocator_Free(bytes);
    }
  } else if (!strcmp(c, "seek") && n >= 2) {
    rc = HWFS_Seek(fs, gui->file, (uint32_t)strtoul(words[1], NULL, 10));
  } else if (!strcmp(c, "fill") && n >= 3) {
    rc = HWFS_Fill(fs, gui->file, (uint8_t)strtoul(words[1], NULL, 0), (uint32_t)strtoul(words[2], NULL, 10));
  } else if (!strcmp(c, "delete")) {
    rc = HWFS_Delete(fs, gui->file);
    if (rc == 0) gui->file = -1;
  } else if (!strcmp(c, "close")) {
    if (gui->file >= 0) HWFS_Close(fs, gui->file);
    gui->file = -1;
  } else if (!strcmp(c, "free")) {
    printf("%u\n", HardwareMemory_CountFreeBlocks(fs->memory));
  } else if (!strcmp(c, "offset") || !strcmp(c, "size") || !strcmp(c, "block") || !strcmp(c, "file") ||
             !strcmp(c, "directory")) {
  } else {
    OLOG_ERR(TAG, "Unknown command \"%s\"", c);
    return 0;
  }
  if (rc < 0) {
    int code = errno;
    OLOG_ERR(TAG, "error: %s", code >= 0 && code <= 21 ? HWFS_Error_String[code] : "General error");
  }
  return 0;
}
