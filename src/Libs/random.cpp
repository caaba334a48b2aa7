#include "random.h"

#include <stdlib.h>
#include <string.h>

#include "portability.h"
#include "uuid.h"

uint64_t g_LastRandomSeedNumber = 0;

namespace {

void s_seedOnce() {
  if (g_LastRandomSeedNumber != 0) return;
  g_LastRandomSeedNumber = SystemMonotonicMS(nullptr);
  srand((unsigned int)(g_LastRandomSeedNumber & 0xFFFFFFFFu));
}

// max == min would take a remainder by zero: the empty range gives min.
int s_range(int min, int max) {
  s_seedOnce();
  int r = rand();
  if (max == min) return min;
  return min + r % (max - min);
}

}  // namespace

uint8_t getRandomUInt8(uint8_t min, uint8_t max) { return (uint8_t)s_range(min, max); }

uint16_t getRandomUInt16(uint16_t min, uint16_t max) { return (uint16_t)s_range(min, max); }

float getRandomFloat(float min, float max) {
  if (max == min) return min;
  if (max < min) return 0;
  return min + (float)((double)rand() * (1.0 / 2147483648.0) * (double)(max - min));
}

void generateRandom(uint8_t* output, size_t n) {
  uint8_t id[16];
  while (n > 0) {
    uuid_RandomBytes(id);
    size_t take = n < 15 ? n : 15;
    memcpy(output, id, take);
    output += take;
    n -= take;
  }
}

int Random_Buffer(uint8_t* output, size_t n) {
  for (size_t i = 0; i < n; i++) output[i] = (uint8_t)(rand() & 0xFF);
  return 0;
}

void GenerateUniqueID(uint8_t output[8]) {
  // Bytes 0 to 3 fold the whole monotonic clock (its high half XOR its low half),
  // so the id still changes with time while the high half alone stays 0.
  uint64_t ms = SystemMonotonicMS(nullptr);
  uint32_t t = (uint32_t)(ms >> 32) ^ (uint32_t)ms;
  uint16_t a = getRandomUInt16(0, 0xFFFF);
  uint16_t b = getRandomUInt16(0, 0xFFFF);
  output[0] = (uint8_t)(t >> 24);
  output[1] = (uint8_t)(t >> 16);
  output[2] = (uint8_t)(t >> 8);
  output[3] = (uint8_t)t;
  output[4] = (uint8_t)(a >> 8);
  output[5] = (uint8_t)a;
  output[6] = (uint8_t)(b >> 8);
  output[7] = (uint8_t)b;
}
