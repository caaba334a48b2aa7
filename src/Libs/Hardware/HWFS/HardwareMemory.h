// The board's block store: 64-byte blocks in a byte-addressed backing store
// (the FileEEPROM of "hardware.dat"), each with the sanity bytes "OC", a flag
// byte, 59 data bytes and a crc16 checksum; block allocation by flag byte.
// The read and write functions are the one seam to the backing store.
#pragma once

#include <cstdint>

#define HARDWAREMEMORY_BLOCK_SIZE 64
#define HARDWAREMEMORY_DATA_SIZE 59
#define HARDWAREMEMORY_SANITY 0x4F43
#define HARDWAREMEMORY_CRC_START 1337
#define HARDWAREMEMORY_FLAG_VALID 0x40
#define HARDWAREMEMORY_FLAG_USED 0x20
#define HARDWAREMEMORY_FLAG_BAD 0x10

// (context, byte offset, buffer, length): 0 on success, non-zero otherwise.
typedef int (*HardwareMemory_ReadFunction)(void* context, uint32_t offset, void* buffer, uint32_t length);
typedef int (*HardwareMemory_WriteFunction)(void* context, uint32_t offset, const void* buffer, uint32_t length);
// (user, block number counted from 1, block count)
typedef void (*HardwareMemory_ProgressCallback)(void* user, uint32_t block, uint32_t count);

struct HardwareMemory {
  void* context;
  uint32_t size;
  HardwareMemory_ReadFunction read;
  HardwareMemory_WriteFunction write;
  uint32_t blockCount;
  // Shared by every block operation: pointers into it stay valid only until the next one.
  uint8_t block[HARDWAREMEMORY_BLOCK_SIZE];
  uint16_t sanity;  // header of the last block whose header was read
  uint8_t flags;
  HardwareMemory_ProgressCallback progress;
  void* progressUser;
};

// Result codes of HardwareMemory_ReadBlock and HardwareMemory_WriteBlock.
enum : int {
  HARDWAREMEMORY_ERR_READ = -1,
  HARDWAREMEMORY_ERR_WRITE = -2,
  HARDWAREMEMORY_ERR_CHECKSUM = -3,
  HARDWAREMEMORY_ERR_FLAGS = -4,
  HARDWAREMEMORY_ERR_SANITY = -5,
  HARDWAREMEMORY_ERR_RANGE = -6,
  HARDWAREMEMORY_ERR_UNUSED = -7,
  HARDWAREMEMORY_ERR_BAD = -8,
  HARDWAREMEMORY_ERR_READBACK = -10,
};

// Fills the record, block count = size / 64, no progress callback; 0.
int HardwareMemory_Initialize(HardwareMemory* memory, void* context, uint32_t size, HardwareMemory_ReadFunction read,
                              HardwareMemory_WriteFunction write);
int HardwareMemory_InitializePtr(void* context, uint32_t size, HardwareMemory_ReadFunction read,
                                 HardwareMemory_WriteFunction write, HardwareMemory** out);  // 0, -1 no memory
// Reads the 3 header bytes into sanity and flags (no range check); NULL with errno -1 on a failed read.
HardwareMemory* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint32_t block);
// 0 and *data = the 59 data bytes in the block buffer; -6 range, -1 read, -3 checksum,
// -5 sanity, -4 flag bits not 01, -8 bad, -7 unused (checked in this order).
int HardwareMemory_ReadBlock(HardwareMemory* memory, uint32_t block, uint8_t** data);
uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory);  // zeroed; its data area
// Writes the block buffer as a used block and reads it back: 0, -2 write, -10 read-back.
int HardwareMemory_WriteBlock(HardwareMemory* memory, uint32_t block);
int HardwareMemory_ClearBlock(HardwareMemory* memory, uint32_t block);  // zeroed valid unused block: 0, -2
int HardwareMemory_Format(HardwareMemory* memory);                      // clears every block; 0
// First block from start (0 or past the end: 1) whose flags have neither used nor
// bad, wrapping to 1; block 0 is never returned; 0 when there is none.
uint32_t HardwareMemory_GetFreeBlock(HardwareMemory* memory, uint32_t start);
uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory);
void HardwareMemory_Dispose(HardwareMemory* memory);
void HardwareMemory_DisposePtr(HardwareMemory** memory);
