// Any board message body under each method the board link reads ("Device",
// "Peripheral", "Firmware", "Heartbeat" and value frames without a method), on
// a link with eight peripherals over an in-memory file store, no device manager.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Hardware/Hardware.h"

static std::vector<uint8_t> g_image(32768, 0);
static size_t g_written = 0;

static int s_Read(void*, uint32_t offset, void* buffer, uint32_t n) {
  if ((size_t)offset + n > g_written) return -1;
  memcpy(buffer, g_image.data() + offset, n);
  return 0;
}
static int s_Write(void*, uint32_t offset, const void* data, uint32_t n) {
  if ((size_t)offset + n > g_image.size()) return -1;
  memcpy(g_image.data() + offset, data, n);
  if (offset + n > g_written) g_written = offset + n;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HardwareMemory memory;
  static HWFS fs;
  static Hardware* hw = nullptr;
  if (!hw) {
    HardwareMemory_Initialize(&memory, nullptr, 32768, s_Read, s_Write);
    HWFS_Initialize(&fs, &memory);
    if (Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &fs, &hw) != 0) return 0;
    hw->record.peripheralCount = 8;
    Hardware_ConfigurePeripherals(hw);
  }
  if (size < 1) return 0;
  static const char* const kMethods[] = {nullptr, "Device", "Peripheral", "Firmware", "Heartbeat"};
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = (data[0] & 0x80) ? ComMessage_Type_Request : ComMessage_Type_UnAck;
  const char* method = kMethods[(data[0] & 0x7F) % 5];
  if (method) ComMessage_SetMethodString(&m, method);
  Buffer_Allocate(&m.body, (uint32_t)size + 1, 0);
  Buffer_AddBuffer(&m.body, data + 1, (uint32_t)(size - 1));
  Hardware_MessageReceived(hw, &m, 1000);
  Hardware_Work(hw, 2000);
  Buffer_Free(&m.body);
  if (hw->peripherals.count > HARDWARE_PERIPHERALS_MAX) __builtin_trap();
  return 0;
}
