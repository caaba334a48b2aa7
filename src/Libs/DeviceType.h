// The build's device-type id: its first four bytes prefix the device id, and the
// ownership module must name it.
#pragma once

#define OVEXCORE_DEVICE_TYPE "6f766578-c0de-4a11-9e00-4f5645580001"
