// The WasmError helpers of the MCU layer (internal): clear, and record the first
// failure with a text cut at 95 characters.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "WasmModule.h"

inline void WasmMcuError_Clear(WasmError* error) {
  if (error) memset(error, 0, sizeof(*error));
}

inline int WasmMcuError_SetV(WasmError* error, int code, uint32_t offset, const char* format, va_list args) {
  if (error && error->code == 0) {
    error->code = code;
    error->offset = offset;
    vsnprintf(error->text, sizeof(error->text), format, args);
  }
  return code;
}

__attribute__((format(printf, 4, 5))) inline int WasmMcuError_Set(WasmError* error, int code, uint32_t offset,
                                                                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  WasmMcuError_SetV(error, code, offset, format, args);
  va_end(args);
  return code;
}
