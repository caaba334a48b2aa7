// The build's device-type id: its first four bytes prefix the device id, and the
// ownership module must name it. The running version of the program, which the
// software update compares with the configured target.
#pragma once

#define OVEXCORE_DEVICE_TYPE "6f766578-c0de-4a11-9e00-4f5645580001"
#define OVEXCORE_DEFAULT_SOFTWARE_VERSION 132609  // 0x020601
