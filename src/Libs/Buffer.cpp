// Byte buffer over WAllocator storage or caller memory.
#include "Buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Memory.h"
#include "WAllocator.h"
#include "wCom/Encryption/md5.h"

#define BUFFER_DEFAULT_EXPAND 64u
#define BUFFER_FILE_CHUNK 255u

// Makes room for n more bytes at the write pointer: 0; -1 full and not growable;
// -2 growth failed (including a growable buffer that is not owned).
static int s_Reserve(Buffer* b, uint32_t n) {
  if ((uint64_t)b->length + n <= b->capacity) return 0;
  if (!b->growable) return -1;
  return Buffer_Expand(b, n) == 0 ? 0 : -2;
}

static void s_Advance(Buffer* b, uint32_t n) {
  b->length += n;
  b->unread += n;
  b->write = b->data + b->length;
}

static int s_Append(Buffer* b, const void* bytes, uint32_t n) {
  if (n == 0) return 0;
  int rc = s_Reserve(b, n);
  if (rc != 0) return rc;
  memcpy(b->write, bytes, n);
  s_Advance(b, n);
  return 0;
}

int Buffer_Allocate(Buffer* b, uint32_t size, uint8_t growable) {
  memset(b, 0, sizeof(*b));
  b->growable = growable;
  b->expandSize = BUFFER_DEFAULT_EXPAND;
  b->data = static_cast<uint8_t*>(WAllocator_Alloc(size));
  if (!b->data) return -1;
  b->owned = 1;
  b->capacity = size;
  b->write = b->data;
  b->read = b->data;
  return 0;
}

int Buffer_Set(Buffer* b, void* memory, uint32_t capacity) {
  if (!memory) return -2;
  memset(b, 0, sizeof(*b));
  b->data = static_cast<uint8_t*>(memory);
  b->capacity = capacity;
  b->write = b->data;
  b->read = b->data;
  return 0;
}

void Buffer_Free(Buffer* b) {
  if (b->owned) WAllocator_Free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  b->length = 0;
  b->unread = 0;
  b->write = nullptr;
  b->read = nullptr;
}

void Buffer_Reset(Buffer* b) {
  b->length = 0;
  b->unread = 0;
  b->write = b->data;
  b->read = b->data;
}

void Buffer_ResetRead(Buffer* b) {
  b->read = b->data;
  b->unread = b->length;
}

int Buffer_Expand(Buffer* b, uint32_t n) {
  if (!b->owned) return -2;
  uint32_t add = n > b->expandSize ? n : b->expandSize;
  uint64_t wanted = (uint64_t)b->capacity + add;
  if (wanted > UINT32_MAX) return -1;
  uint8_t* grown = static_cast<uint8_t*>(WAllocator_Alloc((size_t)wanted));
  if (!grown) return -1;
  // The whole old block moves, not only the length: bytes placed beyond the
  // length by the Write functions (or before Buffer_ForwardWrite) survive.
  if (b->data && b->capacity) memcpy(grown, b->data, b->capacity);
  uint32_t readOffset = (uint32_t)(b->read - b->data);
  WAllocator_Free(b->data);
  b->data = grown;
  b->capacity = (uint32_t)wanted;
  b->write = grown + b->length;
  b->read = grown + readOffset;
  return 0;
}

int Buffer_ExpandTo(Buffer* b, uint32_t capacity) {
  if (b->capacity >= capacity) return 0;
  return Buffer_Expand(b, capacity - b->capacity);
}

void Buffer_SetExandSize(Buffer* b, uint32_t step) { b->expandSize = step; }

int Buffer_ValidateSize(Buffer* b, uint32_t offset, uint32_t n) {
  uint64_t end = (uint64_t)offset + n;
  if (end <= b->capacity) return 0;
  if (!b->growable || end > UINT32_MAX) return -1;
  return Buffer_Expand(b, (uint32_t)(end - b->capacity)) == 0 ? 0 : -1;
}

uint8_t* Buffer_GetReadPtr(const Buffer* b) { return b->read; }

uint32_t Buffer_GetReadAddress(const Buffer* b) { return (uint32_t)(b->read - b->data); }

uint32_t Buffer_GetWriteAddress(const Buffer* b) { return b->length; }

int Buffer_SetReadPtr(Buffer* b, const uint8_t* p) {
  if (p < b->data) return -1;
  if (b->length == 0 && p != b->data) return -3;
  if (p > b->data + b->length) return -2;
  b->read = const_cast<uint8_t*>(p);
  b->unread = b->length - (uint32_t)(p - b->data);
  return 0;
}

int Buffer_SetReadAddress(Buffer* b, uint32_t offset) {
  // Beyond the written data the unread count would wrap around: refused.
  if (offset > b->length) return -2;
  b->read = b->data + offset;
  b->unread = b->length - offset;
  return 0;
}

int Buffer_ForwardRead(Buffer* b, uint32_t n) {
  if (b->unread < n) return 1;
  b->read += n;
  b->unread -= n;
  return 0;
}

int Buffer_ReverseRead(Buffer* b, uint32_t n) {
  uint32_t offset = (uint32_t)(b->read - b->data);
  uint32_t back = n < offset ? n : offset;
  b->read -= back;
  b->unread += back;
  return 0;
}

int Buffer_ForwardWrite(Buffer* b, uint32_t n) {
  if ((uint64_t)b->length + n > b->capacity) return -1;
  s_Advance(b, n);
  return 0;
}

int Buffer_ReverseWrite(Buffer* b, uint32_t n) {
  if (b->length < n) return -1;
  b->length -= n;
  b->write = b->data + b->length;
  // The dropped bytes should be unread; if some were read, the read pointer is
  // pulled back to the new end so the unread count cannot wrap.
  if (b->unread >= n) {
    b->unread -= n;
  } else {
    b->unread = 0;
    b->read = b->write;
  }
  return 0;
}

int Buffer_PushDataForward(Buffer* b, uint32_t n) {
  if (n == 0) return 0;
  int rc = s_Reserve(b, n);
  if (rc != 0) return rc;
  memmove(b->data + n, b->data, b->length);
  memset(b->data, 0, n);
  s_Advance(b, n);
  return 0;
}

int Buffer_EndsWith(const Buffer* b, const void* bytes, uint32_t n) {
  if (n == 0) return 1;
  if (n > b->length) return 0;
  return memcmp(b->data + b->length - n, bytes, n) == 0 ? 1 : 0;
}

uint8_t* Buffer_FindString(Buffer* b, const char* text) {
  size_t n = strlen(text);
  if (n > b->unread) return nullptr;
  uint32_t last = b->unread - (uint32_t)n;
  for (uint32_t i = 0; i <= last; i++) {
    if (memcmp(b->read + i, text, n) == 0) {
      b->read += i;
      b->unread -= i;
      return b->read;
    }
  }
  return nullptr;
}

void Buffer_GetHash(const Buffer* b, uint8_t out[16]) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  if (b->length) MD5_Update(&ctx, b->data, b->length);
  MD5_Final(out, &ctx);
}

int Buffer_WriteToFile(const Buffer* b, const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return -1;
  size_t written = b->length ? fwrite(b->data, 1, b->length, f) : 0;
  int closed = fclose(f);
  if (written != b->length) return -3;
  return closed == 0 ? 0 : -2;
}

int Buffer_ReadFromFile(Buffer* b, const char* path) {
  // "r+b" is kept: callers only read files they may also write.
  FILE* f = fopen(path, "r+b");
  if (!f) return -1;
  uint8_t chunk[BUFFER_FILE_CHUNK];
  int rc = 0;
  for (;;) {
    size_t got = fread(chunk, 1, sizeof(chunk), f);
    if (got > 0 && s_Append(b, chunk, (uint32_t)got) != 0) {
      rc = -3;
      break;
    }
    if (got < sizeof(chunk)) {
      if (ferror(f)) rc = -3;
      break;
    }
  }
  if (fclose(f) != 0 && rc == 0) rc = -2;
  return rc;
}

void Buffer_Print(const Buffer* b) { (void)b; }

// --- appending ---

static int s_AddFixed(Buffer* b, const uint8_t* bytes, uint32_t n) { return s_Append(b, bytes, n) == 0 ? 0 : -1; }

int Buffer_AddUInt8(Buffer* b, uint8_t value) { return s_AddFixed(b, &value, 1); }

int Buffer_AddInt8(Buffer* b, int8_t value) { return Buffer_AddUInt8(b, (uint8_t)value); }

int Buffer_AddUChar(Buffer* b, unsigned char value) { return Buffer_AddUInt8(b, value); }

int Buffer_AddChar(Buffer* b, char value) { return Buffer_AddUInt8(b, (uint8_t)value); }

int Buffer_AddBool(Buffer* b, uint8_t value) { return Buffer_AddUInt8(b, value == 1 ? 1 : 0); }

int Buffer_AddUInt16(Buffer* b, uint16_t value) {
  uint8_t bytes[2];
  Memory_UInt16ToBuffer(&value, bytes);
  return s_AddFixed(b, bytes, 2);
}

int Buffer_AddInt16(Buffer* b, int16_t value) { return Buffer_AddUInt16(b, (uint16_t)value); }

int Buffer_AddUInt32(Buffer* b, uint32_t value) {
  uint8_t bytes[4];
  Memory_UInt32ToBuffer(&value, bytes);
  return s_AddFixed(b, bytes, 4);
}

int Buffer_AddInt32(Buffer* b, int32_t value) { return Buffer_AddUInt32(b, (uint32_t)value); }

int Buffer_AddUInt64(Buffer* b, uint64_t value) {
  uint8_t bytes[8];
  Memory_UInt64ToBuffer(&value, bytes);
  return s_AddFixed(b, bytes, 8);
}

int Buffer_AddInt64(Buffer* b, int64_t value) { return Buffer_AddUInt64(b, (uint64_t)value); }

int Buffer_AddFloat(Buffer* b, float value) {
  uint8_t bytes[4];
  Memory_Float32ToBuffer(&value, bytes);
  return s_AddFixed(b, bytes, 4);
}

int Buffer_AddDouble(Buffer* b, double value) {
  uint8_t bytes[8];
  Memory_Double64ToBuffer(&value, bytes);
  return s_AddFixed(b, bytes, 8);
}

int Buffer_AddBuffer(Buffer* b, const void* bytes, uint32_t n) { return s_Append(b, bytes, n); }

int Buffer_AddString(Buffer* b, const char* text) {
  size_t n = strlen(text) + 1;
  if (n > UINT32_MAX) return -1;
  return s_Append(b, text, (uint32_t)n);
}

int Buffer_AddBuffer_Debug(Buffer* b, const void* bytes, uint32_t n, const char* where) {
  (void)where;
  return Buffer_AddBuffer(b, bytes, n);
}

int Buffer_AddString_Debug(Buffer* b, const char* text, const char* where) {
  (void)where;
  return Buffer_AddString(b, text);
}

int Buffer_Addsprintf(Buffer* b, const char* format, ...) {
  // First pass measures, so a text that does not fit leaves the storage untouched.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  uint32_t need = (uint32_t)n + 1;  // the NUL must fit as well
  if ((uint64_t)b->length + need > b->capacity) {
    if (!b->growable) {
      va_end(again);
      return -2;
    }
    if (Buffer_Expand(b, need) != 0) {
      va_end(again);
      return -3;
    }
  }
  int m = vsnprintf(reinterpret_cast<char*>(b->write), b->capacity - b->length, format, again);
  va_end(again);
  if (m != n) {
    if (b->capacity > b->length) b->write[0] = '\0';
    return -4;
  }
  s_Advance(b, (uint32_t)n);
  return n;
}

uint32_t Buffer_AddBufferFill(Buffer* b, const void* bytes, uint32_t n) {
  uint32_t room = b->capacity - b->length;
  uint32_t count = n < room ? n : room;
  if (count) {
    memcpy(b->write, bytes, count);
    s_Advance(b, count);
  }
  return count;
}

// --- writing at an offset ---

static int s_WriteAt(Buffer* b, uint32_t offset, const void* bytes, uint32_t n) {
  if (Buffer_ValidateSize(b, offset, n) != 0) return -1;
  if (n) memcpy(b->data + offset, bytes, n);
  return (int)n;
}

int Buffer_WriteUInt8(Buffer* b, uint32_t offset, uint8_t value) { return s_WriteAt(b, offset, &value, 1); }

int Buffer_WriteInt8(Buffer* b, uint32_t offset, int8_t value) { return Buffer_WriteUInt8(b, offset, (uint8_t)value); }

int Buffer_WriteUChar(Buffer* b, uint32_t offset, unsigned char value) { return Buffer_WriteUInt8(b, offset, value); }

int Buffer_WriteChar(Buffer* b, uint32_t offset, char value) { return Buffer_WriteUInt8(b, offset, (uint8_t)value); }

int Buffer_WriteBool(Buffer* b, uint32_t offset, uint8_t value) {
  return Buffer_WriteUInt8(b, offset, value == 1 ? 1 : 0);
}

int Buffer_WriteUInt16(Buffer* b, uint32_t offset, uint16_t value) {
  uint8_t bytes[2];
  Memory_UInt16ToBuffer(&value, bytes);
  return s_WriteAt(b, offset, bytes, 2);
}

int Buffer_WriteInt16(Buffer* b, uint32_t offset, int16_t value) {
  return Buffer_WriteUInt16(b, offset, (uint16_t)value);
}

int Buffer_WriteUInt32(Buffer* b, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  Memory_UInt32ToBuffer(&value, bytes);
  return s_WriteAt(b, offset, bytes, 4);
}

int Buffer_WriteInt32(Buffer* b, uint32_t offset, int32_t value) {
  return Buffer_WriteUInt32(b, offset, (uint32_t)value);
}

int Buffer_WriteUInt64(Buffer* b, uint32_t offset, uint64_t value) {
  uint8_t bytes[8];
  Memory_UInt64ToBuffer(&value, bytes);
  return s_WriteAt(b, offset, bytes, 8);
}

int Buffer_WriteInt64(Buffer* b, uint32_t offset, int64_t value) {
  return Buffer_WriteUInt64(b, offset, (uint64_t)value);
}

int Buffer_WriteFloat(Buffer* b, uint32_t offset, float value) {
  uint8_t bytes[4];
  Memory_Float32ToBuffer(&value, bytes);
  return s_WriteAt(b, offset, bytes, 4);
}

int Buffer_WriteDouble(Buffer* b, uint32_t offset, double value) {
  uint8_t bytes[8];
  Memory_Double64ToBuffer(&value, bytes);
  return s_WriteAt(b, offset, bytes, 8);
}

int Buffer_WriteBuffer(Buffer* b, uint32_t offset, const void* bytes, uint32_t n) {
  return s_WriteAt(b, offset, bytes, n);
}

int Buffer_WriteString(Buffer* b, uint32_t offset, const char* text) {
  size_t n = strlen(text) + 1;
  if (n > UINT32_MAX) return -1;
  return s_WriteAt(b, offset, text, (uint32_t)n);
}

// --- reading ---

// Consumes n bytes and returns where they start, or NULL (nothing consumed)
// when fewer are unread.
static const uint8_t* s_Take(Buffer* b, uint32_t n) {
  if (b->unread < n) return nullptr;
  const uint8_t* p = b->read;
  b->read += n;
  b->unread -= n;
  return p;
}

int Buffer_ReadUInt8(Buffer* b, uint8_t* out) {
  const uint8_t* p = s_Take(b, 1);
  if (!p) return 1;
  *out = p[0];
  return 0;
}

int Buffer_ReadInt8(Buffer* b, int8_t* out) {
  const uint8_t* p = s_Take(b, 1);
  if (!p) return 1;
  *out = (int8_t)p[0];
  return 0;
}

int Buffer_ReadBool(Buffer* b, bool* out) {
  const uint8_t* p = s_Take(b, 1);
  if (!p) return 1;
  *out = p[0] == 1;
  return 0;
}

int Buffer_ReadUInt16(Buffer* b, uint16_t* out) {
  const uint8_t* p = s_Take(b, 2);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseUInt16LE(p, out);
  } else {
    Memory_ParseUInt16(p, out);
  }
  return 0;
}

int Buffer_ReadInt16(Buffer* b, int16_t* out) {
  const uint8_t* p = s_Take(b, 2);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseInt16LE(p, out);
  } else {
    Memory_ParseInt16(p, out);
  }
  return 0;
}

int Buffer_ReadUInt32(Buffer* b, uint32_t* out) {
  const uint8_t* p = s_Take(b, 4);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseUInt32LE(p, out);
  } else {
    Memory_ParseUInt32(p, out);
  }
  return 0;
}

int Buffer_ReadInt32(Buffer* b, int32_t* out) {
  const uint8_t* p = s_Take(b, 4);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseInt32LE(p, out);
  } else {
    Memory_ParseInt32(p, out);
  }
  return 0;
}

int Buffer_ReadUInt64(Buffer* b, uint64_t* out) {
  const uint8_t* p = s_Take(b, 8);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseUInt64LE(p, out);
  } else {
    Memory_ParseUInt64(p, out);
  }
  return 0;
}

int Buffer_ReadInt64(Buffer* b, int64_t* out) {
  const uint8_t* p = s_Take(b, 8);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseInt64LE(p, out);
  } else {
    Memory_ParseInt64(p, out);
  }
  return 0;
}

int Buffer_ReadFloat(Buffer* b, float* out) {
  const uint8_t* p = s_Take(b, 4);
  if (!p) return 1;
  if (b->littleEndian) {
    Memory_ParseRealFloat32LE(p, out);
  } else {
    Memory_ParseFloat32(p, out);
  }
  return 0;
}

// No little-endian double exists in any format: the flag is deliberately ignored.
int Buffer_ReadDouble(Buffer* b, double* out) {
  const uint8_t* p = s_Take(b, 8);
  if (!p) return 1;
  Memory_ParseDouble64(p, out);
  return 0;
}

uint32_t Buffer_ReadBuffer_Peek(Buffer* b, void* dst, uint32_t n) {
  uint32_t count = n < b->unread ? n : b->unread;
  if (count) memcpy(dst, b->read, count);
  return count;
}

uint32_t Buffer_ReadBuffer(Buffer* b, void* dst, uint32_t n) {
  uint32_t count = Buffer_ReadBuffer_Peek(b, dst, n);
  b->read += count;
  b->unread -= count;
  return count;
}

int Buffer_ReadString(Buffer* b, char** text) {
  const void* nul = b->unread ? memchr(b->read, 0, b->unread) : nullptr;
  if (!nul) {
    b->read += b->unread;
    b->unread = 0;
    *text = nullptr;
    return 1;
  }
  uint32_t n = (uint32_t)(static_cast<const uint8_t*>(nul) - b->read) + 1;
  *text = reinterpret_cast<char*>(b->read);
  b->read += n;
  b->unread -= n;
  return 0;
}

int Buffer_ReadStringBuffer(Buffer* b, char* dst, uint32_t size) {
  if (!dst || size == 0) return 1;
  uint32_t copied = 0;
  while (size - copied >= 2 && b->unread > 0) {
    char c = (char)*b->read;
    b->read++;
    b->unread--;
    dst[copied++] = c;
    if (c == '\0') return 0;
  }
  dst[copied] = '\0';
  return 1;
}
