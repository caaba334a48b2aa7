// Byte-order codecs and memory block helpers.
//
// Every binary format of the system crosses files and wires big-endian (most
// significant byte at the lowest address) unless the format says otherwise; the
// LE forms exist only for the formats that do. Codecs work byte by byte, so any
// address inside a frame is fine (no alignment). Parse functions take the source
// address and an out pointer, store functions a pointer to the value and the
// destination address; both return the number of bytes used. Nothing is checked:
// the caller guarantees the room.
//
// Floating-point values travel as their IEEE-754 bit patterns.
#pragma once

#include <cstdint>

// 8-bit
int Memory_ParseUInt8(const void* src, uint8_t* out);
int Memory_ParseInt8(const void* src, int8_t* out);
int Memory_UInt8ToBuffer(const uint8_t* value, void* dst);
int Memory_Int8ToBuffer(const int8_t* value, void* dst);
int Memory_WriteUInt8(void* dst, uint8_t value);  // 1

// 16-bit
int Memory_ParseUInt16(const void* src, uint16_t* out);
int Memory_ParseUInt16LE(const void* src, uint16_t* out);
int Memory_ParseInt16(const void* src, int16_t* out);
int Memory_ParseInt16LE(const void* src, int16_t* out);
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst);
int Memory_UInt16ToBufferLE(const uint16_t* value, void* dst);
int Memory_Int16ToBuffer(const int16_t* value, void* dst);
int Memory_Int16ToBufferLE(const int16_t* value, void* dst);

// 24-bit: the low 24 bits of a 32-bit value (store only).
int Memory_UInt24ToBuffer(const uint32_t* value, void* dst);
int Memory_UInt24ToBufferLE(const uint32_t* value, void* dst);

// 32-bit
int Memory_ParseUInt32(const void* src, uint32_t* out);
int Memory_ParseUInt32LE(const void* src, uint32_t* out);
int Memory_ParseInt32(const void* src, int32_t* out);
int Memory_ParseInt32LE(const void* src, int32_t* out);
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst);
int Memory_UInt32ToBufferLE(const uint32_t* value, void* dst);
int Memory_Int32ToBuffer(const int32_t* value, void* dst);
int Memory_Int32ToBufferLE(const int32_t* value, void* dst);

// 64-bit
int Memory_ParseUInt64(const void* src, uint64_t* out);
int Memory_ParseUInt64LE(const void* src, uint64_t* out);
int Memory_ParseInt64(const void* src, int64_t* out);
int Memory_ParseInt64LE(const void* src, int64_t* out);
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst);
int Memory_UInt64ToBufferLE(const uint64_t* value, void* dst);
int Memory_Int64ToBuffer(const int64_t* value, void* dst);
int Memory_Int64ToBufferLE(const int64_t* value, void* dst);

// IEEE-754 single and double. The single has a little-endian form for parsing
// only, the double one for both directions.
int Memory_ParseFloat32(const void* src, float* out);
int Memory_ParseRealFloat32LE(const void* src, float* out);
int Memory_Float32ToBuffer(const float* value, void* dst);
int Memory_ParseDouble64(const void* src, double* out);
int Memory_Double64ToBuffer(const double* value, void* dst);
int Memory_ParseDouble64LE(const void* src, double* out);
int Memory_Double64ToBufferLE(const double* value, void* dst);

// Block functions. Memory_SetZero is the one to wipe secrets with: the compiler
// may not drop it even when the memory is freed right after.
int Memory_SetZero(void* address, uint32_t n);                // n
int Memory_Set(void* address, uint8_t byte, uint32_t n);      // n
int Memory_Copy(void* dst, const void* src, uint32_t n);      // n; overlapping ranges allowed
int Memory_CopyS(void* dst, uint32_t dstOffset, const void* src, uint32_t srcOffset, uint32_t n);  // n
int Memory_Find(const void* address, uint8_t byte, uint32_t n);  // index of the first byte, -1 absent
