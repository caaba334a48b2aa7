// Module delivery: a module given as base64 text, optionally with the hex text
// of its SHA-256 digest, becomes module bytes. Only exact standard base64 is
// accepted (no whitespace, at most two trailing '=', zero padding bits).
//
// Result codes (WasmMcuBlob_CodeText): 0 ok, -1 argument, -2 empty module, -3
// malformed base64, -4 module too large, -5 sha256 mismatch, -6 out of memory.
// Texts begin "blob: "; the error offset is the position in the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "WasmModule.h"

// 0 with the bytes (allocated through the allocator) and their length; the
// outputs are set to NULL and 0 first. sha256Hex NULL: no digest check.
int WasmMcuBlob_Decode(const WasmAllocator* allocator, const char* text, size_t length, const char* sha256Hex,
                       size_t cap, uint8_t** bytes, size_t* byteLength, WasmError* error);
void WasmMcuBlob_Free(const WasmAllocator* allocator, uint8_t* bytes);  // NULL ignored
// length / 4 x 3 less the trailing '=' (two at most); -1 NULL, -2 length 0, -3
// length not a multiple of 4 (size 0).
int WasmMcuBlob_DecodedSize(const char* text, size_t length, size_t* size);
void WasmMcuBlob_Sha256Hex(const uint8_t* bytes, size_t length, char text[65]);  // lower case
const char* WasmMcuBlob_CodeText(int code);
