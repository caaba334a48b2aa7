// Case conversion for ASCII and the UTF-8 letters Å Ä Ö / å ä ö. Row i of one
// table is the case partner of row i of the other; both forms are two bytes, so
// conversion never changes a text's length.
#include "strcase.h"

#include <cctype>
#include <cstring>

const char* const upperLookupChar[3] = {"\xC3\x85", "\xC3\x84", "\xC3\x96"};
const char* const lowerLookupChar[3] = {"\xC3\xA5", "\xC3\xA4", "\xC3\xB6"};
const int upperLookupSize[3] = {2, 2, 2};
const int lowerLookupSize[3] = {2, 2, 2};

static int s_Convert(char* position, int* counter, const char* const* from, const int* fromSize,
                     const char* const* to, int (*convert)(int)) {
  for (int i = 0; i < 3; i++) {
    if (strncmp(position, from[i], (size_t)fromSize[i]) == 0) {
      memcpy(position, to[i], (size_t)fromSize[i]);
      if (counter) (*counter)++;
      return fromSize[i];
    }
  }
  char converted = (char)convert((unsigned char)*position);
  if (converted != *position) {
    *position = converted;
    if (counter) (*counter)++;
  }
  return 1;
}

int caseLowerLookupChar(char* position, int* counter) {
  return s_Convert(position, counter, upperLookupChar, upperLookupSize, lowerLookupChar, tolower);
}

int caseUpperLookupChar(char* position, int* counter) {
  return s_Convert(position, counter, lowerLookupChar, lowerLookupSize, upperLookupChar, toupper);
}

int toLowerCase(char* text) {
  int changed = 0;
  if (!text) return 0;
  while (*text) text += caseLowerLookupChar(text, &changed);
  return changed;
}

int toUpperCase(char* text) {
  int changed = 0;
  if (!text) return 0;
  while (*text) text += caseUpperLookupChar(text, &changed);
  return changed;
}
