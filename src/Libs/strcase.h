// Case conversion that also knows the UTF-8 letters Å Ä Ö / å ä ö.
#pragma once

extern const char* const upperLookupChar[3];  // "Å" "Ä" "Ö"
extern const char* const lowerLookupChar[3];  // "å" "ä" "ö"
extern const int upperLookupSize[3];          // 2 2 2
extern const int lowerLookupSize[3];          // 2 2 2

int toLowerCase(char* text);  // in place; number of characters changed
int toUpperCase(char* text);
int caseLowerLookupChar(char* position, int* counter);  // bytes consumed (2 table letter, else 1)
int caseUpperLookupChar(char* position, int* counter);
