// Block store over a byte-addressed backing store; see HardwareMemory.h.
#include "Hardware/HWFS/HardwareMemory.h"

#include <cerrno>
#include <cstring>

#include "WAllocator.h"
#include "crc.h"

int HardwareMemory_Initialize(HardwareMemory* memory, void* context, uint32_t size, HardwareMemory_ReadFunction read,
                              HardwareMemory_WriteFunction write) {
  memset(memory, 0, sizeof *memory);
  memory->context = context;
  memory->size = size;
  memory->read = read;
  memory->write = write;
  memory->blockCount = size / HARDWAREMEMORY_BLOCK_SIZE;
  return 0;
}

int HardwareMemory_InitializePtr(void* context, uint32_t size, HardwareMemory_ReadFunction read,
                                 HardwareMemory_WriteFunction write, HardwareMemory** out) {
  HardwareMemory* memory = (HardwareMemory*)WAllocator_Calloc(sizeof(HardwareMemory));
  if (!memory) return -1;
  HardwareMemory_Initialize(memory, context, size, read, write);
  *out = memory;
  return 0;
}

HardwareMemory* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint32_t block) {
  uint8_t header[3];
  if (!memory->read || memory->read(memory->context, block * HARDWAREMEMORY_BLOCK_SIZE, header, 3) != 0) {
    errno = -1;
    return NULL;
  }
  memory->sanity = (uint16_t)(header[0] << 8 | header[1]);
  memory->flags = header[2];
  return memory;
}

static uint16_t s_Checksum(const uint8_t* block) {
  return crc16(HARDWAREMEMORY_CRC_START, block, HARDWAREMEMORY_BLOCK_SIZE - 2);
}

int HardwareMemory_ReadBlock(HardwareMemory* memory, uint32_t block, uint8_t** data) {
  if (block >= memory->blockCount) return HARDWAREMEMORY_ERR_RANGE;
  uint8_t* b = memory->block;
  if (!memory->read || memory->read(memory->context, block * HARDWAREMEMORY_BLOCK_SIZE, b, HARDWAREMEMORY_BLOCK_SIZE) != 0)
    return HARDWAREMEMORY_ERR_READ;
  memory->sanity = (uint16_t)(b[0] << 8 | b[1]);
  memory->flags = b[2];
  uint16_t stored = (uint16_t)(b[62] << 8 | b[63]);
  if (stored != s_Checksum(b)) return HARDWAREMEMORY_ERR_CHECKSUM;
  if (memory->sanity != HARDWAREMEMORY_SANITY) return HARDWAREMEMORY_ERR_SANITY;
  if ((memory->flags & 0xC0) != HARDWAREMEMORY_FLAG_VALID) return HARDWAREMEMORY_ERR_FLAGS;
  if (memory->flags & HARDWAREMEMORY_FLAG_BAD) return HARDWAREMEMORY_ERR_BAD;
  if (!(memory->flags & HARDWAREMEMORY_FLAG_USED)) return HARDWAREMEMORY_ERR_UNUSED;
  if (data) *data = b + 3;
  return 0;
}

uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory) {
  memset(memory->block, 0, sizeof memory->block);
  return memory->block + 3;
}

static int s_Put(HardwareMemory* memory, uint32_t block, uint8_t flags) {
  uint8_t* b = memory->block;
  b[0] = HARDWAREMEMORY_SANITY >> 8;
  b[1] = HARDWAREMEMORY_SANITY & 0xFF;
  b[2] = flags;
  uint16_t sum = s_Checksum(b);
  b[62] = (uint8_t)(sum >> 8);
  b[63] = (uint8_t)sum;
  if (block >= memory->blockCount || !memory->write ||
      memory->write(memory->context, block * HARDWAREMEMORY_BLOCK_SIZE, b, HARDWAREMEMORY_BLOCK_SIZE) != 0)
    return HARDWAREMEMORY_ERR_WRITE;
  return 0;
}

int HardwareMemory_WriteBlock(HardwareMemory* memory, uint32_t block) {
  int rc = s_Put(memory, block, HARDWAREMEMORY_FLAG_VALID | HARDWAREMEMORY_FLAG_USED);
  if (rc != 0) return rc;
  return HardwareMemory_ReadBlock(memory, block, NULL) == 0 ? 0 : HARDWAREMEMORY_ERR_READBACK;
}

int HardwareMemory_ClearBlock(HardwareMemory* memory, uint32_t block) {
  memset(memory->block, 0, sizeof memory->block);
  return s_Put(memory, block, HARDWAREMEMORY_FLAG_VALID);
}

int HardwareMemory_Format(HardwareMemory* memory) {
  for (uint32_t i = 0; i < memory->blockCount; i++) {
    if (memory->progress) memory->progress(memory->progressUser, i + 1, memory->blockCount);
    (void)HardwareMemory_ClearBlock(memory, i);
  }
  return 0;
}

static bool s_IsFree(HardwareMemory* memory, uint32_t block) {
  return HardwareMemory_ReadBlockHeader(memory, block) &&
         !(memory->flags & (HARDWAREMEMORY_FLAG_USED | HARDWAREMEMORY_FLAG_BAD));
}

uint32_t HardwareMemory_GetFreeBlock(HardwareMemory* memory, uint32_t start) {
  uint32_t count = memory->blockCount;
  if (count < 2) return 0;
  if (start == 0 || start >= count) start = 1;
  for (uint32_t b = start; b < count; b++)
    if (s_IsFree(memory, b)) return b;
  for (uint32_t b = 1; b < start; b++)
    if (s_IsFree(memory, b)) return b;
  return 0;
}

uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory) {
  uint32_t n = 0;
  for (uint32_t b = 0; b < memory->blockCount; b++)
    if (s_IsFree(memory, b)) n++;
  return n;
}

void HardwareMemory_Dispose(HardwareMemory* memory) {
  memory->context = NULL;
  memory->size = 0;
  memory->read = NULL;
  memory->write = NULL;
  memory->blockCount = 0;
}

void HardwareMemory_DisposePtr(HardwareMemory** memory) {
  if (!memory || !*memory) return;
  HardwareMemory_Dispose(*memory);
  WAllocator_Free(*memory);
  *memory = NULL;
}
