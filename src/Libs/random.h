// Pseudo-random numbers from the C library generator, seeded once from the
// monotonic clock: jitter and test data only, never secrets (those come from
// s_read_Tyv_ChosenRandomFunc).
#pragma once

#include <cstddef>
#include <cstdint>

// 0 until the first seeding, then the monotonic milliseconds used as the seed.
extern uint64_t g_LastRandomSeedNumber;

// min + rand() % (max - min), cut to 8 or 16 bits: [min, max); min when max equals min.
uint8_t getRandomUInt8(uint8_t min, uint8_t max);
uint16_t getRandomUInt16(uint16_t min, uint16_t max);
// [min, max); min when max equals min; 0 when max is below min.
float getRandomFloat(float min, float max);

void generateRandom(uint8_t* output, size_t n);  // bytes 0 to 14 of successive version-4 ids
int Random_Buffer(uint8_t* output, size_t n);    // the low byte of one rand() per byte; 0
void GenerateUniqueID(uint8_t output[8]);        // monotonic clock and two pseudo-random 16-bit numbers
