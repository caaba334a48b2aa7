// Single bits of bytes, 16-bit and 32-bit values.
#pragma once

#include <cstdint>

uint8_t BitHelper_GetBit(uint32_t value, uint8_t n);    // bit n (taken modulo 32): 0 or 1
void BitHelper_SetBit(uint8_t* byte, uint8_t n, uint8_t v);  // n 0..7: set when v is 1, cleared otherwise; other n ignored
uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n);  // bit n (0..15): 0 or 1; 0 for other n
void BitHelper_SetBit16(uint16_t* value, uint8_t n, uint8_t v);  // n 0..15, same rule as BitHelper_SetBit

// The byte order the system's formats assume: always 0, the device is big-endian.
int isLittleEndian(void);

// Debug dump of the low `bits` bits of value; produces no output.
void BitHelper_printfBits(uint32_t value, uint8_t bits);
