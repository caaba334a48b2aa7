// C-string helpers: case-insensitive comparison, in-place splitting and trimming.
#include "strlib.h"

#include <cctype>
#include <cstring>

#include "LinkedList.h"
#include "WAllocator.h"

void strToLower(char* text) {
  if (!text) return;
  for (; *text; text++) *text = (char)tolower((unsigned char)*text);
}

int strcmpi(const char* a, const char* b) {
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  for (;; pa++, pb++) {
    int ca = tolower(*pa);
    int cb = tolower(*pb);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// The second byte of the UTF-8 upper-case letters Å (C3 85), Ä (C3 84), Ö (C3 96)
// folds to its lower-case partner by adding 32.
static int s_FoldAt(const unsigned char* text, int i) {
  unsigned char c = text[i];
  if (i > 0 && text[i - 1] == 0xC3 && (c == 0x84 || c == 0x85 || c == 0x96)) return c + 32;
  return tolower(c);
}

int strncmpi(const char* a, const char* b, int n) {
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  for (int i = 0; i < n; i++) {
    int ca = s_FoldAt(pa, i);
    int cb = s_FoldAt(pb, i);
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

// -1 when a piece could not be added to the list (the text is cut up to there).
int strspl(char* text, const char* separator, LinkedList* list) {
  if (!text) return 0;
  size_t sepLength = separator ? strlen(separator) : 0;
  int pieces = 0;
  char* piece = text;
  for (;;) {
    if (LinkedList_AddLast(list, piece) != 0) return -1;
    pieces++;
    char* found = sepLength ? strstr(piece, separator) : NULL;
    if (!found) return pieces;
    *found = 0;
    piece = found + sepLength;
  }
}

int strtrim_all(char* text, const char* separator) {
  if (!text) return 0;
  size_t sepLength = separator ? strlen(separator) : 0;
  size_t length = strlen(text);
  if (!sepLength) return (int)length;
  size_t out = 0;
  for (size_t in = 0; in < length;) {
    if (strncmp(text + in, separator, sepLength) == 0) {
      in += sepLength;
      continue;
    }
    text[out++] = text[in++];
  }
  text[out] = 0;
  return (int)out;
}

int strtrim(char* text, const char* separator) {
  if (!text) return 0;
  size_t sepLength = separator ? strlen(separator) : 0;
  size_t length = strlen(text);
  if (!sepLength) return (int)length;
  size_t start = 0;
  while (length - start >= sepLength && memcmp(text + start, separator, sepLength) == 0) start += sepLength;
  size_t end = length;
  while (end - start >= sepLength && memcmp(text + end - sepLength, separator, sepLength) == 0) end -= sepLength;
  memmove(text, text + start, end - start);
  text[end - start] = 0;
  return (int)(end - start);
}

int strEndsWith(const char* text, const char* suffix) {
  if (!text || !suffix) return 0;
  size_t length = strlen(text);
  size_t suffixLength = strlen(suffix);
  if (suffixLength > length) return 0;
  return memcmp(text + length - suffixLength, suffix, suffixLength) == 0 ? 1 : 0;
}

char* strdup_(const char* text) {
  if (!text) return NULL;
  size_t size = strlen(text) + 1;
  char* copy = (char*)WAllocator_Alloc(size);
  if (copy) memcpy(copy, text, size);
  return copy;
}

void strset(char** heapText, const char* text) {
  if (!heapText || !text) return;
  char* copy = strdup_(text);
  if (!copy) return;
  WAllocator_Free(*heapText);
  *heapText = copy;
}

const char* strPrintable(const char* text, char* out, size_t n) {
  if (!out || n == 0) return out;
  size_t i = 0;
  for (; text && text[i] && i + 1 < n; i++) out[i] = (unsigned char)text[i] < 0x20 || text[i] == 0x7f ? '?' : text[i];
  out[i] = '\0';
  return out;
}
