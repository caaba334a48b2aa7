#include "Snapshots/SnapshotsChunker.h"

#include <cerrno>
#include <cstring>

#include "File.h"
#include "WAllocator.h"
#include "hex.h"

const uint32_t SnapshotsChunker_Gear[256] = {
    0xA61EFCF6, 0x22B1DEDB, 0x8DA00BEC, 0xBF5684DF, 0xB6E4D3F7, 0x598B0C68,
    0x2B21BFCF, 0x8EACDFE9, 0x9EF86EE7, 0xC942092D, 0x2AC1BC2E, 0xF16D29E5,
    0xE8218ACA, 0xA1FB9E9B, 0x80EEDEB9, 0x83F12332, 0xDA1A4F21, 0x8CAEB6E3,
    0xB7117403, 0x83820246, 0x18C37E0A, 0x6D8CEBA4, 0xF069FF39, 0xEC48B80A,
    0xCDE732B6, 0xD567365F, 0x5A71013E, 0xFADAC95D, 0x4650CF44, 0x87BB74B1,
    0xB927D651, 0x2D56B562, 0x2B6A0FAC, 0x14245422, 0x08C89E61, 0xF1EC0B28,
    0x3A92FC12, 0x7B6707F9, 0x9D4910CE, 0x4C4D6073, 0x32DF03BD, 0x383BB967,
    0xCA352A0B, 0xBD0C474D, 0x46DA7948, 0xED52338E, 0x2E0809A5, 0xCE0CAB22,
    0xDFF464FF, 0x65A85C90, 0x1320FE3C, 0xB693A65A, 0x27BB40DC, 0xB3EEFEF0,
    0x8363CEF1, 0x54F84313, 0x08E84847, 0xD6CA9518, 0xBB10377C, 0x9069FDD2,
    0xF067A9E9, 0x0382F2C1, 0x6244AF84, 0x4B1B7F8D, 0xD1366C8F, 0xCF120E22,
    0x7C1297AA, 0x9DFACADF, 0xF07CE5CD, 0xA82F634D, 0x87F7F31F, 0xA5B72D19,
    0x4AE49B3F, 0x9FA15C7E, 0xF09EB253, 0xE02F6B21, 0xD09F8842, 0xE141187C,
    0x22EA796D, 0x878E7603, 0x600C07D4, 0x1577F16C, 0x16BF423D, 0x89A117AF,
    0x87FA7F44, 0x83F28015, 0x83F7E2A4, 0x95A0A52D, 0xA24ACBA8, 0x370372B9,
    0xF4930DF1, 0xB9C8D388, 0x1F447A55, 0x9927ED32, 0x2D5B02F3, 0x284715F6,
    0xFEBED3FF, 0x2D0B938A, 0x66E17AE5, 0x8B7E8B86, 0xF8029D37, 0x1423FE85,
    0x64484EC2, 0x35E29FA4, 0x1E12AD94, 0x3CBF5A66, 0x3714DD9D, 0x605B0483,
    0x101F073D, 0x6858EA5E, 0x761F8112, 0xE9A78A2F, 0x49CA2754, 0xB5C59963,
    0x1811D1DB, 0xD545636E, 0xDA68C6A2, 0xB4CA9BEC, 0xC3F3A133, 0x9C524003,
    0x349B9BD1, 0x8554D42F, 0x2B757DB7, 0x9B1FC748, 0xFA4ACA68, 0x287A0DE9,
    0x6D367319, 0xA2F00F6C, 0x9656C3DA, 0x440BEC2C, 0xF0F8DEA2, 0x92865217,
    0xE4B62879, 0x54752A64, 0x69467585, 0xDC3820AA, 0x82661D97, 0x4B826BAC,
    0x5033CFCF, 0x3808E46F, 0x00DBC39B, 0x527BCD50, 0xF86AAACD, 0x64E3D6A3,
    0x143C4B65, 0xF82E0A2F, 0xBB322AA6, 0x455A8A3B, 0xAC604D1F, 0x4507F2DC,
    0xEC285C96, 0x446710BE, 0xD797E307, 0x1816E3C5, 0x6F87B6CB, 0x46F91229,
    0xDF61061E, 0x14CB581A, 0x2795D39C, 0xF05842C6, 0x6049F913, 0xF28FE4B3,
    0x3B698C6E, 0xD82F83CF, 0x07A84931, 0x439849EE, 0x3020965A, 0x84487582,
    0x935BEB6B, 0x07D02DCE, 0xEA6FE81F, 0x972F1DF7, 0xDD482A53, 0xF74578FF,
    0xFD224E54, 0xB557AA93, 0x7839AB91, 0x7B633BF7, 0xEB0B3BE9, 0xC6B96F75,
    0x9E47B5A5, 0x9C7D3663, 0x1F6CE72B, 0x75A1E205, 0x0D9EE780, 0x9C8C1054,
    0x36E012C4, 0x09AA01F4, 0x3AC274A0, 0x029A5CE9, 0x82CF17EA, 0xA090ED6D,
    0xABB06A37, 0x0F3BF336, 0xB602A788, 0x2E52E723, 0xC1CA754C, 0xC60449FB,
    0xB96082C9, 0x30BA65D5, 0xA0CD3970, 0x51C6D1CA, 0xB6126C97, 0xFE0A20C4,
    0x09DD3576, 0x8DF73243, 0x2797DC3A, 0x5681C4D5, 0x0F57A138, 0xC7CFFA55,
    0xDE8EE967, 0xAB57269F, 0x0A1F8768, 0xAF990024, 0x29FC52B6, 0x1492EA10,
    0x5586DCFF, 0xAA2D4455, 0xB8BF7565, 0x7AA8716B, 0x0A10796C, 0x2E9456DF,
    0x8147FA3A, 0x3DB99B83, 0xB35B6824, 0x4D22D53D, 0xD89D5C41, 0x156EAC87,
    0xC94E4DC9, 0xBDAF2DEA, 0x88AD6457, 0x240C723F, 0x92D037FE, 0x39EFC0A0,
    0x2E2AF3D8, 0xE0A38176, 0xCE55730A, 0xA101D564, 0x91F0DA4E, 0x603EBD11,
    0x394D828B, 0x385CCE1A, 0xCE210FEE, 0x7A21AA98, 0xE5B17A36, 0xFD458833,
    0x93F18864, 0x6D4A0629, 0xE5DBCBED, 0x3E6CCA2B, 0x82DEAF1D, 0x9DECA86E,
    0x187A109D, 0x9A5A33BF, 0xA976EDE6, 0x81BDD572,
};

long SnapshotsChunker_Cut(const uint8_t* data, long length) {
  if (length <= 0) return 0;
  if (length <= SNAPSHOTS_CHUNK_MIN) return length;
  long limit = length < SNAPSHOTS_CHUNK_MAX ? length : SNAPSHOTS_CHUNK_MAX;
  long normal = limit < SNAPSHOTS_CHUNK_NORMAL ? limit : SNAPSHOTS_CHUNK_NORMAL;
  uint32_t h = 0;
  long i = SNAPSHOTS_CHUNK_MIN;
  for (; i < normal; i++) {
    h = (h << 1) + SnapshotsChunker_Gear[data[i]];
    if ((h & 0xFFFE0000u) == 0) return i + 1;
  }
  for (; i < limit; i++) {
    h = (h << 1) + SnapshotsChunker_Gear[data[i]];
    if ((h & 0xFFE00000u) == 0) return i + 1;
  }
  return limit;
}

void SnapshotsChunker_Sha256(const void* data, long length, uint8_t out32[32]) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  if (length > 0 && data) sha256_hash_update(&ctx, (const uint8_t*)data, (size_t)length);
  sha256_hash_final(&ctx, out32);
}

void SnapshotsChunker_Hex(const uint8_t id32[32], char out65[65]) {
  for (int i = 0; i < 32; i++) {
    out65[2 * i] = hex_digits[id32[i] >> 4];
    out65[2 * i + 1] = hex_digits[id32[i] & 15];
  }
  out65[64] = 0;
}

static int s_Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int SnapshotsChunker_ParseHex(const char* text, uint8_t out32[32]) {
  if (!text) return -1;
  uint8_t bytes[32];
  for (int i = 0; i < 32; i++) {
    int hi = s_Digit(text[2 * i]);
    if (hi < 0) return -1;
    int lo = s_Digit(text[2 * i + 1]);
    if (lo < 0) return -1;
    bytes[i] = (uint8_t)(hi << 4 | lo);
  }
  if (text[64] != 0) return -1;
  if (out32) memcpy(out32, bytes, 32);
  return 0;
}

int SnapshotsChunker_Open(SnapshotsChunker* chunker, const char* path) {
  memset(chunker, 0, sizeof(*chunker));
  chunker->buffer = (uint8_t*)WAllocator_Alloc(SNAPSHOTS_CHUNK_MAX);
  if (!chunker->buffer) return -2;
  if (!path || File_Open(&chunker->file, path, "rb") != 0) {
    WAllocator_Free(chunker->buffer);
    chunker->buffer = nullptr;
    chunker->file = nullptr;
    return -1;
  }
  sha256_hash_init(&chunker->fileHash);
  return 0;
}

int SnapshotsChunker_Next(SnapshotsChunker* chunker, uint8_t outId32[32], uint32_t* outLength) {
  if (!chunker || !chunker->file || !chunker->buffer) return -1;
  while (!chunker->eof && chunker->filled < SNAPSHOTS_CHUNK_MAX) {
    errno = 0;
    int got = File_Read(chunker->file, chunker->buffer + chunker->filled, SNAPSHOTS_CHUNK_MAX - chunker->filled);
    if (got <= 0) {
      if (ferror(chunker->file)) return -2;
      chunker->eof = 1;
      break;
    }
    chunker->filled += (size_t)got;
  }
  if (chunker->filled == 0) return 0;
  long cut = SnapshotsChunker_Cut(chunker->buffer, (long)chunker->filled);
  if (cut <= 0 || (size_t)cut > chunker->filled) return -3;
  SnapshotsChunker_Sha256(chunker->buffer, cut, outId32);
  sha256_hash_update(&chunker->fileHash, chunker->buffer, (size_t)cut);
  chunker->total += (uint64_t)cut;
  memmove(chunker->buffer, chunker->buffer + cut, chunker->filled - (size_t)cut);
  chunker->filled -= (size_t)cut;
  if (outLength) *outLength = (uint32_t)cut;
  return 1;
}

void SnapshotsChunker_FileHash(const SnapshotsChunker* chunker, uint8_t out32[32]) {
  sha256_hash_ctx copy = chunker->fileHash;
  sha256_hash_final(&copy, out32);
}

void SnapshotsChunker_Close(SnapshotsChunker* chunker) {
  if (!chunker) return;
  if (chunker->file) File_Close(chunker->file);
  chunker->file = nullptr;
  WAllocator_Free(chunker->buffer);
  chunker->buffer = nullptr;
}
