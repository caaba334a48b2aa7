// Makes a byte text valid UTF-8 in place: a byte that starts no sequence, a
// sequence that would run past the end, or a multi-byte sequence that fails the
// full check (overlong forms, surrogates, code points above U+10FFFF) is
// replaced by '?' one byte at a time; the walk goes on at the next byte.
#pragma once

#include <cstddef>

// The number of bytes replaced.
size_t Utf8_Repair(char* text, size_t length);
