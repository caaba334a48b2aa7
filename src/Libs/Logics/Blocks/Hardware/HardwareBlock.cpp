// The reservation shared by the hardware I/O blocks; see HardwareBlocks.h.
#include "Logics/Blocks/Hardware/HardwareBlocks.h"

#include "Logics/Logic.h"
#include "WAllocator.h"
#include "wString.h"

const uint8_t Logics_AIN_STYPE_TO_MTYPE[22] = {0, 1, 2, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static bool s_StillThere(const HardwareBlockHold* hold) {
  return hold->hardware == g_Hardware && g_Hardware &&
         Hardware_GetPeripheral(g_Hardware, hold->peripheral->index) == hold->peripheral;
}

int HardwareBlock_Reserve(HardwareBlockHold* hold, void* owner, uint8_t type, uint8_t channel, uint8_t direction,
                          const char* name) {
  if (hold->peripheral && !s_StillThere(hold)) {
    hold->peripheral = nullptr;  // freed with its board link or its list
    hold->typeObject = nullptr;
  }
  if (!g_Hardware) return HardwareBlock_NoHardware;
  if (hold->peripheral) return HardwareBlock_Held;
  Peripheral* p = name ? Hardware_SearchPeripheralByName(g_Hardware, name)
                       : Hardware_SearchPeripheral(g_Hardware, type, channel, direction);
  if (!p) return HardwareBlock_NotFound;
  void* typeObject = nullptr;
  int rc = Peripheral_TakeOwnership(p, &typeObject, owner);
  if (rc < 0) return HardwareBlock_Refused;
  hold->hardware = g_Hardware;
  hold->peripheral = p;
  if (rc == 0) hold->typeObject = typeObject;
  return HardwareBlock_Held;
}

void HardwareBlock_Release(HardwareBlockHold* hold, void* owner) {
  if (hold->peripheral && s_StillThere(hold)) Peripheral_ReleaseOwnership(hold->peripheral, nullptr, owner);
  hold->peripheral = nullptr;
  hold->typeObject = nullptr;
}

int HardwareBlock_ReadDescription(LogicBlock* block, wString* text) {
  const char* description = "";
  LogicBlock_GetConstant_STRING(block, "Description", &description);
  if (wString_Initialize(text, 16) == 0 && wString_Set(text, description) == 0) return 0;
  wString_Dispose(text);
  return -1;
}

void HardwareBlock_Free(HardwareBlockHold* hold, wString* description, void* instance) {
  HardwareBlock_Release(hold, instance);
  if (description) wString_Dispose(description);
  WAllocator_Free(instance);
}
