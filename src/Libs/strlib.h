// C-string helpers. None allocates except strdup_ and strset. A separator must not be empty.
#pragma once

#include <cstddef>

struct LinkedList;

void strToLower(char* text);
int strcmpi(const char* a, const char* b);
int strncmpi(const char* a, const char* b, int n);  // also folds the UTF-8 letters Å Ä Ö
int strspl(char* text, const char* separator, LinkedList* list);  // pieces appended; count (at least 1), -1 no memory
int strtrim_all(char* text, const char* separator);  // new length
int strtrim(char* text, const char* separator);      // new length
int strEndsWith(const char* text, const char* suffix);
char* strdup_(const char* text);                     // heap copy through WAllocator, NULL no memory
void strset(char** heapText, const char* text);      // replaces *heapText by a copy of text
// Peer text for a log line: written into out (n bytes, cut to fit, NUL-terminated)
// with control characters as '?'; NULL text gives "". out.
const char* strPrintable(const char* text, char* out, size_t n);
