/* Shared by the benchmark kernels (also compiled small, SCALE 1, by the engine's
   differential tests). No libc; everything static. */
#ifndef KERNEL_H
#define KERNEL_H

#ifndef SCALE
#define SCALE 1
#endif

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef short i16;
typedef int i32;
typedef long long i64;

static inline u32 crc16(u32 crc, u32 byte) {
  crc ^= byte & 0xFF;
  for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
  return crc & 0xFFFF;
}

#endif
