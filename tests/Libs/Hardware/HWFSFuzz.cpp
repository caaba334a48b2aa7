// Any hardware.dat: mount, list, read every file the table names, rewrite one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Hardware/HWFS/HWFS.h"

static std::vector<uint8_t> g_image;

static int s_Read(void*, uint32_t offset, void* buffer, uint32_t n) {
  if ((size_t)offset + n > g_image.size()) return -1;
  memcpy(buffer, g_image.data() + offset, n);
  return 0;
}
static int s_Write(void*, uint32_t offset, const void* data, uint32_t n) {
  if ((size_t)offset + n > 32768) return -1;
  if (g_image.size() < (size_t)offset + n) g_image.resize((size_t)offset + n);
  memcpy(g_image.data() + offset, data, n);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_image.assign(data, data + (size < 32768 ? size : 32768));
  HardwareMemory memory;
  HardwareMemory_Initialize(&memory, nullptr, 32768, s_Read, s_Write);
  HWFS fs;
  if (HWFS_Initialize(&fs, &memory) != 0) return 0;
  int root = HWFS_Open(&fs, "/", "d");
  HWFS_LS(&fs, root);
  HWFS_Close(&fs, root);
  for (int i = 1; i < HWFS_ENTRIES; i++) {
    if (fs.table[i].type != HWFS_TYPE_FILE) continue;
    int h = HWFS_Open(&fs, "/", "d");
    if (h < 0) break;
    fs.handles[h].entry = i;
    fs.handles[h].directory = 0;
    char path[HWFS_PATH_SIZE];
    strcpy(path, HWFS_GetPath(&fs, h));
    HWFS_Close(&fs, h);
    h = HWFS_Open(&fs, path, "r");
    if (h < 0) continue;
    uint8_t buffer[512];
    HWFS_Read(&fs, h, buffer, sizeof buffer);
    HWFS_Close(&fs, h);
  }
  int h = HWFS_Open(&fs, "/PIO/0.pio", "w");
  if (h >= 0) {
    uint8_t bytes[120] = {3};
    HWFS_Write(&fs, h, bytes, sizeof bytes);
    HWFS_Close(&fs, h);
  }
  return 0;
}
