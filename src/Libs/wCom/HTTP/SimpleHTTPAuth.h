// Authorization header values for the HTTP client: Basic, and Digest with MD5
// (RFC 7616 in its MD5 form, qop "auth" when the server offers a qop).
#pragma once

#include <cstdint>

// "Basic " and the Base64 of "user:password" (the pair cut to 159 characters):
// 0; -1 the value does not fit capacity (or 255 characters of Base64).
int SimpleHTTPAuth_BuildBasic(const char* user, const char* password, char* out, uint32_t capacity);

// The Digest value answering challenge (the www-authenticate header) for method
// and uri with the nonce count: 0; -1 no realm; -2 no nonce; -3 it does not fit
// capacity; -4 a challenge value holding CR or LF.
int SimpleHTTPAuth_BuildDigest(const char* user, const char* password, const char* method, const char* uri,
                               const char* challenge, uint32_t nonceCount, char* out, uint32_t capacity);
