// Hexadecimal text: lower-case output into the shared text buffer, and parsers
// that read pairs of digits and skip separators.
#pragma once

#include <cstddef>
#include <cstdint>

// Two lower-case digits per byte in g_StringBuffer, which it returns; NULL for
// more than 2047 bytes. The text lasts until the next user of the buffer.
char* hex_toString(const uint8_t* bytes, size_t n);

// The lower-case digits, and the value 0 to 15 of one digit of either case (-1 for another character).
extern const char hex_digits[17];
int hex_nibble(char c);

// Pairs of digits into output, skipping ':' (hex_parse_ex: ':' and '-'). The parse
// ends at a NUL, at a last single character, at length rounded down to even
// (length below 2: only the NUL limits) or after size bytes. Bytes stored; -1 at
// a pair that is not hexadecimal (bytes stored so far stay).
int hex_parse(const char* text, int length, uint8_t* output, int size);
int hex_parse_ex(const char* text, int length, uint8_t* output, int size);
// hex_parse up to the NUL; on success *consumed (when given) receives the
// characters read.
int hex_parse_string(const char* text, uint8_t* output, int size, int* consumed);

// Debug dumps; they produce no output.
void hex_printf(const uint8_t* bytes, size_t n);
void hex_printf2(const char* name, const uint8_t* bytes, size_t n);
void hex_printf_ex(const uint8_t* bytes, size_t n);
