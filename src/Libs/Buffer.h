// Byte buffer: a byte array with a write position (always data + length) and a
// separate read position, with typed append, write-at-offset and read functions
// over the codecs of Memory.h.
//
// Two kinds are in use: owned growable buffers from Buffer_Allocate, and
// wrappers of fixed caller memory from Buffer_Set, which never grow. Reading
// never removes bytes, it moves the read pointer; bytes appended after a read
// are read next (unread = length - (read - data)).
//
// Every writer is big-endian. The little-endian flag only changes the 16-, 32-
// and 64-bit integer reads and Buffer_ReadFloat (never Buffer_ReadDouble).
//
// Growth replaces the storage: pointers obtained earlier (Buffer_GetReadPtr,
// Buffer_FindString) are invalid after an append or write that grows.
#pragma once

#include <cstdint>

struct Buffer {
  uint8_t* data;         // the storage
  uint32_t capacity;     // bytes of storage
  uint8_t* write;        // next appended byte: data + length
  uint8_t* read;         // next byte to read
  uint32_t length;       // bytes written
  uint32_t unread;       // bytes between read and the end of the written data
  uint8_t owned;         // storage from Buffer_Allocate: freed by Buffer_Free, replaceable
  uint8_t growable;      // appends and writes may grow the storage
  int32_t littleEndian;  // not 0: integer reads and Buffer_ReadFloat decode little-endian
  uint32_t expandSize;   // least bytes added by one growth (64 after Buffer_Allocate)
};

// Life cycle and positions.
int Buffer_Allocate(Buffer* b, uint32_t size, uint8_t growable);  // 0; -1 no memory (data NULL)
int Buffer_Set(Buffer* b, void* memory, uint32_t capacity);       // 0; -2 memory NULL
void Buffer_Free(Buffer* b);       // frees owned storage; the buffer is empty with no storage
void Buffer_Reset(Buffer* b);      // empty, storage kept
void Buffer_ResetRead(Buffer* b);  // read from the start again
int Buffer_Expand(Buffer* b, uint32_t n);  // capacity += max(expandSize, n); 0, -1 no memory (unchanged), -2 not owned
int Buffer_ExpandTo(Buffer* b, uint32_t capacity);  // Buffer_Expand by the shortfall, 0 when none
void Buffer_SetExandSize(Buffer* b, uint32_t step);
int Buffer_ValidateSize(Buffer* b, uint32_t offset, uint32_t n);  // offset + n bytes of storage: 0, -1
uint8_t* Buffer_GetReadPtr(const Buffer* b);
uint32_t Buffer_GetReadAddress(const Buffer* b);   // read offset from the start
uint32_t Buffer_GetWriteAddress(const Buffer* b);  // = length
// Read pointer to p inside the written data (its end included): 0; -1 before the
// start, -2 beyond the written data, -3 any pointer but the start of an empty buffer.
int Buffer_SetReadPtr(Buffer* b, const uint8_t* p);
int Buffer_SetReadAddress(Buffer* b, uint32_t offset);  // 0; -2 offset above the length (nothing changed)
int Buffer_ForwardRead(Buffer* b, uint32_t n);   // 0; 1 fewer than n unread (nothing skipped)
int Buffer_ReverseRead(Buffer* b, uint32_t n);   // back by n, not before the start; 0
int Buffer_ForwardWrite(Buffer* b, uint32_t n);  // accepts n bytes the caller put at the write pointer; 0, -1 beyond capacity
int Buffer_ReverseWrite(Buffer* b, uint32_t n);  // drops the last n written bytes; 0, -1 fewer written
// Inserts n zero bytes at the start (the read pointer stays): 0, -1 full and not
// growable, -2 growth failed.
int Buffer_PushDataForward(Buffer* b, uint32_t n);
int Buffer_EndsWith(const Buffer* b, const void* bytes, uint32_t n);  // 1 or 0 (1 for n = 0)
// First match of text (without its NUL) in the unread bytes: the read pointer
// moves there and it is returned; NULL when absent (nothing moves).
uint8_t* Buffer_FindString(Buffer* b, const char* text);
void Buffer_GetHash(const Buffer* b, uint8_t out[16]);  // MD5 of the written bytes
int Buffer_WriteToFile(const Buffer* b, const char* path);  // 0, -1 open, -2 close, -3 short write
int Buffer_ReadFromFile(Buffer* b, const char* path);      // appends the file: 0, -1 open, -2 close, -3 read or append
void Buffer_Print(const Buffer* b);  // debug dump; no output

// Appending. A growable buffer grows first when the value does not fit; otherwise,
// or when growth fails, nothing is written. 0; -1 does not fit.
int Buffer_AddUInt8(Buffer* b, uint8_t value);
int Buffer_AddInt8(Buffer* b, int8_t value);
int Buffer_AddUChar(Buffer* b, unsigned char value);
int Buffer_AddChar(Buffer* b, char value);
int Buffer_AddBool(Buffer* b, uint8_t value);  // stores 1 only for the value 1
int Buffer_AddUInt16(Buffer* b, uint16_t value);
int Buffer_AddInt16(Buffer* b, int16_t value);
int Buffer_AddUInt32(Buffer* b, uint32_t value);
int Buffer_AddInt32(Buffer* b, int32_t value);
int Buffer_AddUInt64(Buffer* b, uint64_t value);
int Buffer_AddInt64(Buffer* b, int64_t value);
int Buffer_AddFloat(Buffer* b, float value);
int Buffer_AddDouble(Buffer* b, double value);
int Buffer_AddBuffer(Buffer* b, const void* bytes, uint32_t n);  // 0; -1 full and not growable, -2 growth failed
int Buffer_AddString(Buffer* b, const char* text);               // text and its NUL; as Buffer_AddBuffer
int Buffer_AddBuffer_Debug(Buffer* b, const void* bytes, uint32_t n, const char* where);  // where is ignored
int Buffer_AddString_Debug(Buffer* b, const char* text, const char* where);
// printf output without its NUL (a NUL follows in storage, uncounted, so calls
// join): the text length; -1 format error, -2 full and not growable, -3 growth
// failed, -4 format error on the second pass.
int Buffer_Addsprintf(Buffer* b, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t Buffer_AddBufferFill(Buffer* b, const void* bytes, uint32_t n);  // as many as fit, never grows: the count

// Writing at an offset from the start: grows a growable buffer, never moves the
// pointers, length or unread count. The bytes written; -1 does not fit.
int Buffer_WriteUInt8(Buffer* b, uint32_t offset, uint8_t value);
int Buffer_WriteInt8(Buffer* b, uint32_t offset, int8_t value);
int Buffer_WriteUChar(Buffer* b, uint32_t offset, unsigned char value);
int Buffer_WriteChar(Buffer* b, uint32_t offset, char value);
int Buffer_WriteBool(Buffer* b, uint32_t offset, uint8_t value);
int Buffer_WriteUInt16(Buffer* b, uint32_t offset, uint16_t value);
int Buffer_WriteInt16(Buffer* b, uint32_t offset, int16_t value);
int Buffer_WriteUInt32(Buffer* b, uint32_t offset, uint32_t value);
int Buffer_WriteInt32(Buffer* b, uint32_t offset, int32_t value);
int Buffer_WriteUInt64(Buffer* b, uint32_t offset, uint64_t value);
int Buffer_WriteInt64(Buffer* b, uint32_t offset, int64_t value);
int Buffer_WriteFloat(Buffer* b, uint32_t offset, float value);
int Buffer_WriteDouble(Buffer* b, uint32_t offset, double value);
int Buffer_WriteBuffer(Buffer* b, uint32_t offset, const void* bytes, uint32_t n);
int Buffer_WriteString(Buffer* b, uint32_t offset, const char* text);  // text and its NUL

// Reading at the read pointer: 0 and the value stored; 1 when too few bytes are
// unread, and then nothing is consumed or stored.
int Buffer_ReadUInt8(Buffer* b, uint8_t* out);
int Buffer_ReadInt8(Buffer* b, int8_t* out);
int Buffer_ReadBool(Buffer* b, bool* out);  // true only for the byte 1
int Buffer_ReadUInt16(Buffer* b, uint16_t* out);
int Buffer_ReadInt16(Buffer* b, int16_t* out);
int Buffer_ReadUInt32(Buffer* b, uint32_t* out);
int Buffer_ReadInt32(Buffer* b, int32_t* out);
int Buffer_ReadUInt64(Buffer* b, uint64_t* out);
int Buffer_ReadInt64(Buffer* b, int64_t* out);
int Buffer_ReadFloat(Buffer* b, float* out);
int Buffer_ReadDouble(Buffer* b, double* out);  // always big-endian

// Reads of variable length.
uint32_t Buffer_ReadBuffer(Buffer* b, void* dst, uint32_t n);       // copies and consumes min(n, unread): the count
uint32_t Buffer_ReadBuffer_Peek(Buffer* b, void* dst, uint32_t n);  // the same without consuming
// *text = the NUL-terminated text at the read pointer, consumed with its NUL: 0.
// No NUL in the unread bytes: all of them are consumed, *text = NULL, 1.
int Buffer_ReadString(Buffer* b, char** text);
// Copies (and consumes) bytes up to and including a NUL while two bytes of room
// are left: 0 when the NUL was copied; 1 when room or bytes ran out first (the
// destination then ends with a NUL after the bytes copied).
int Buffer_ReadStringBuffer(Buffer* b, char* dst, uint32_t size);
