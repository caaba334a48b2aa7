// Basic and Digest Authorization values. The Digest hash is MD5 whatever the
// challenge's algorithm parameter says; that parameter is echoed unchanged.
#include "wCom/HTTP/SimpleHTTPAuth.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Memory.h"
#include "base64.h"
#include "wCom/Encryption/md5.h"

namespace {

// Mixed into the client nonce; any fixed 10 characters, the same on every device.
const char* const DIGEST_CNONCE_LABEL = "OvexClient";

void s_Md5Hex(std::string_view text, char out[33]) {
  MD5_CTX ctx;
  uint8_t digest[16];
  MD5_Init(&ctx);
  MD5_Update(&ctx, text.data(), text.size());
  MD5_Final(digest, &ctx);
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[32] = '\0';
}

// The value of parameter name in the challenge: at the start or after a space or
// a comma, then optional spaces, '=', optional spaces, a quoted value or one up
// to the next space, comma, CR, LF or end; cut to capacity - 1. 1 found, 0 not.
int s_Param(std::string_view challenge, const char* name, char* out, size_t capacity) {
  size_t nameLength = strlen(name);
  for (size_t at = 0; (at = challenge.find(name, at)) != std::string_view::npos; at++) {
    if (at > 0 && challenge[at - 1] != ' ' && challenge[at - 1] != ',') continue;
    size_t p = at + nameLength;
    while (p < challenge.size() && challenge[p] == ' ') p++;
    if (p >= challenge.size() || challenge[p] != '=') continue;
    p++;
    while (p < challenge.size() && challenge[p] == ' ') p++;
    size_t start = p, end;
    if (p < challenge.size() && challenge[p] == '"') {
      start = p + 1;
      end = challenge.find('"', start);
      if (end == std::string_view::npos) end = challenge.size();
    } else {
      end = challenge.find_first_of(" ,\r\n", start);
      if (end == std::string_view::npos) end = challenge.size();
    }
    size_t n = end - start;
    if (n > capacity - 1) n = capacity - 1;
    memcpy(out, challenge.data() + start, n);
    out[n] = '\0';
    return 1;
  }
  out[0] = '\0';
  return 0;
}

bool s_HasLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// Appends text at *used when all of it fits (the NUL included): 1, else 0 and nothing written.
int s_Append(char* out, uint32_t capacity, uint32_t* used, const char* text) {
  size_t n = strlen(text);
  if (*used + n + 1 > capacity) return 0;
  memcpy(out + *used, text, n + 1);
  *used += (uint32_t)n;
  return 1;
}

}  // namespace

int SimpleHTTPAuth_BuildBasic(const char* user, const char* password, char* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0) return -1;
  char pair[160];
  snprintf(pair, sizeof(pair), "%s:%s", user ? user : "", password ? password : "");
  char encoded[256];
  int n = base64_encode_s((const uint8_t*)pair, (int)strlen(pair), encoded, sizeof(encoded));
  Memory_SetZero(pair, sizeof(pair));
  if (n < 0 || (uint32_t)n + 7 > capacity) {
    Memory_SetZero(encoded, sizeof(encoded));
    return -1;
  }
  snprintf(out, capacity, "Basic %.*s", n, encoded);
  Memory_SetZero(encoded, sizeof(encoded));
  return 0;
}

int SimpleHTTPAuth_BuildDigest(const char* user, const char* password, const char* method, const char* uri,
                               const char* challenge, uint32_t nonceCount, char* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0 || challenge == nullptr) return -1;
  out[0] = '\0';
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  if (method == nullptr) method = "GET";
  if (uri == nullptr) uri = "/";
  std::string_view params(challenge);
  if (params.starts_with("Digest ") || params.starts_with("digest ")) params.remove_prefix(7);
  char realm[160], nonce[300], qop[48], opaque[300], algorithm[32];
  if (!s_Param(params, "realm", realm, sizeof(realm))) return -1;
  if (!s_Param(params, "nonce", nonce, sizeof(nonce))) return -2;
  int hasQop = s_Param(params, "qop", qop, sizeof(qop));
  int hasOpaque = s_Param(params, "opaque", opaque, sizeof(opaque));
  int hasAlgorithm = s_Param(params, "algorithm", algorithm, sizeof(algorithm));
  // Values the server chose are echoed into our request: no line breaks.
  if (s_HasLineBreak(realm) || s_HasLineBreak(nonce) || s_HasLineBreak(opaque) || s_HasLineBreak(algorithm))
    return -4;

  char nc[9];
  snprintf(nc, sizeof(nc), "%08x", nonceCount == 0 ? 1u : nonceCount);
  char seed[400];
  snprintf(seed, sizeof(seed), "%s:%s:%s", challenge, nc, DIGEST_CNONCE_LABEL);
  char cnonce[33];
  s_Md5Hex(seed, cnonce);
  cnonce[16] = '\0';

  char text[1024];
  char ha1[33], ha2[33], response[33];
  snprintf(text, sizeof(text), "%s:%s:%s", user, realm, password);
  s_Md5Hex(text, ha1);
  Memory_SetZero(text, sizeof(text));
  snprintf(text, sizeof(text), "%s:%s", method, uri);
  s_Md5Hex(text, ha2);
  if (hasQop)
    snprintf(text, sizeof(text), "%s:%s:%s:%s:auth:%s", ha1, nonce, nc, cnonce, ha2);
  else
    snprintf(text, sizeof(text), "%s:%s:%s", ha1, nonce, ha2);
  s_Md5Hex(text, response);
  Memory_SetZero(ha1, sizeof(ha1));

  int n = snprintf(out, capacity, "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"",
                   user, realm, nonce, uri, response);
  if (n < 0 || (uint32_t)n >= capacity) {
    out[0] = '\0';
    return -3;
  }
  uint32_t used = (uint32_t)n;
  char part[400];
  if (hasQop) {
    snprintf(part, sizeof(part), ", qop=auth, nc=%s, cnonce=\"%s\"", nc, cnonce);
    s_Append(out, capacity, &used, part);
  }
  if (hasOpaque) {
    snprintf(part, sizeof(part), ", opaque=\"%s\"", opaque);
    s_Append(out, capacity, &used, part);
  }
  if (hasAlgorithm) {
    snprintf(part, sizeof(part), ", algorithm=%s", algorithm);
    s_Append(out, capacity, &used, part);
  }
  return 0;
}
