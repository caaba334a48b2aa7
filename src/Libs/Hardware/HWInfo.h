// The board information shared by the board link, the firmware updater and the
// factory reset.
#pragma once

#include <cstdint>

#define HARDWARE_CHANNEL_MAX 16
#define HARDWARE_MODEL_NAME_MAX 32

struct HWInfo {
  uint8_t mode;  // 0 unknown, 1 bootloader, 2 application
  uint8_t modelID;
  char modelName[HARDWARE_MODEL_NAME_MAX + 1];
  uint8_t hwVersion;
  uint8_t hwBeta;
  uint32_t fwVersion;
  int32_t fwTarget;
  uint32_t fwLatest;
  char channel[HARDWARE_CHANNEL_MAX + 1];
};
