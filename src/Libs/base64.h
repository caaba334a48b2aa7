// Base64 text (RFC 4648 standard alphabet, '=' padding) and the URL form used in
// file names and tokens ('+' '-', '/' '.', '=' '_').
#pragma once

#include <cstddef>
#include <cstdint>

extern const char global_base64_chars[65];

int base64_length(int n);  // padded text length for n bytes (no NUL counted)
int base64_encode_s(const uint8_t* bytes, int n, char* output, int size);  // text length; -1 does not fit (size 0: unchecked)
int base64_encode_w(const uint8_t* bytes, int n, char* output);
int base64_decode_s(const char* text, int length, uint8_t* output, int size);  // bytes written; -1 would exceed size
int base64_decode_w(const char* text, int length, uint8_t* output);
int base64_is_base64(char c);
int base64_findChar(char c);
char* base64_escape_url(char* output, const char* text);
char* base64_unescape_url(char* output, const char* text);
