// Rights strings (ACLs): a run of entries "<id>#<five slots>;". The id is a uuid
// text, optionally behind a kind prefix "A-", "G-", "N-" or "U-" that reading
// drops; the nil uuid stands for everyone. Slot i holds "LRWCD"[i] to grant
// operation i, 'X' to deny it or '!' for neither.
#pragma once

#include <cstddef>

#include "uuid.h"

#define RIGHTS_OP_COUNT 5
#define RIGHTS_ID_MAX 38  // id characters kept by the walk (uuid and prefix)

extern const char Rights_OpLetters[RIGHTS_OP_COUNT + 1];  // "LRWCD"

// Pointer just past the next valid entry, with its uuid and five slots (NUL-
// terminated); NULL when no valid entry remains.
const char* Rights_GetNext(const char* text, uuid* id, char slots[6]);
// 0 denied, 1 no decision, 2 granted; ids compare exactly with the lower-case
// text of who or the nil uuid's text. op must be 0..4.
int Rights_Match(const uuid* who, const char* text, int op);
// Removes in place every entry that starts with exactly id and "#"; the count.
int Rights_Remove(char* text, const char* id);
// Removes id's entries, then appends "%s#%s;". 0; -1 NULL argument or the result
// does not fit the capacity (the buffer then holds the truncated text).
int Rights_Set(char* buffer, size_t capacity, const char* id, const char* slots);
