// Helpers shared by the block types: port tables for the two lookup slots and
// reads through input slots. An input slot is a void* cell holding the address
// of the connected output's value (NULL while unconnected); blocks keep their
// slots as void* members so the engine writes them through their own type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "WAllocator.h"
#include "wString.h"

// One named port: its type text, its name and the offset of its value (an
// output) or of its slot (an input) in the block's record.
struct LogicPort {
  const char* type;
  const char* name;
  size_t offset;
};

// 1 and *out = the port's address in instance when type and name match an entry; else 0.
template <size_t N>
inline int LogicPort_Find(const LogicPort (&ports)[N], void* instance, const char* type, const char* name,
                          void** out) {
  if (!instance || !type || !name || !out) return 0;
  for (const LogicPort& port : ports) {
    if (strcmp(port.type, type) == 0 && strcmp(port.name, name) == 0) {
      *out = static_cast<uint8_t*>(instance) + port.offset;
      return 1;
    }
  }
  return 0;
}

// "true" is the byte 1; an unconnected input reads as false.
inline uint8_t LogicPort_IsTrue(const void* slot) { return slot && *static_cast<const uint8_t*>(slot) == 1; }
inline uint8_t LogicPort_Bool(const void* slot) { return *static_cast<const uint8_t*>(slot); }
inline double LogicPort_Dec(const void* slot) { return *static_cast<const double*>(slot); }
inline const char* LogicPort_Text(const void* slot) {
  const char* text = static_cast<const wString*>(slot)->data;
  return text ? text : "";
}

// A zero-filled record of the block type, or NULL.
template <typename T>
inline T* LogicPort_New() {
  return static_cast<T*>(WAllocator_Calloc(sizeof(T)));
}
