// The walk over a rights string and the single-string match. Both share the
// walk so that what the canonical form keeps and what matching sees agree.
#include "OwnerTrust/Rights.h"

#include <stdio.h>
#include <string.h>

const char Rights_OpLetters[RIGHTS_OP_COUNT + 1] = "LRWCD";

namespace {

// One raw entry as the walk reads it: the id text (prefix dropped) and slots.
struct RawEntry {
  char id[RIGHTS_ID_MAX + 1];
  char slots[6];
  int slotCount;
};

// Reads the next entry, valid or not. Returns the position after it, or NULL at
// the end (or when an over-long id stops the walk).
const char* s_NextRaw(const char* p, RawEntry* e) {
  int idLength = 0;
  e->slotCount = 0;
  e->id[0] = 0;
  e->slots[0] = 0;
  // Id mode.
  for (;;) {
    char c = *p;
    if (c == 0) return NULL;
    p++;
    if (c == '#') break;
    if (c == ';') continue;
    if (idLength < RIGHTS_ID_MAX) {
      e->id[idLength++] = c;
      continue;
    }
    // One character past the limit is tolerated only right before '#'.
    if (*p != '#') return NULL;
  }
  e->id[idLength] = 0;
  // Slot mode: up to ';' or five characters, a sixth is the terminator.
  for (;;) {
    char c = *p;
    if (c == 0) break;
    p++;
    if (c == ';') break;
    if (e->slotCount == 5) break;
    e->slots[e->slotCount++] = c;
  }
  e->slots[e->slotCount] = 0;
  const char* id = e->id;
  if ((id[0] == 'A' || id[0] == 'G' || id[0] == 'N' || id[0] == 'U') && id[1] == '-')
    memmove(e->id, e->id + 2, strlen(e->id + 2) + 1);
  return p;
}

}  // namespace

const char* Rights_GetNext(const char* text, uuid* id, char slots[6]) {
  if (text == NULL) return NULL;
  RawEntry e;
  const char* p = text;
  while ((p = s_NextRaw(p, &e)) != NULL) {
    uuid parsed;
    if (e.slotCount != 5 || uuid_Parse(&parsed, e.id) != 0) continue;
    if (id != NULL) *id = parsed;
    if (slots != NULL) memcpy(slots, e.slots, 6);
    return p;
  }
  return NULL;
}

int Rights_Match(const uuid* who, const char* text, int op) {
  if (text == NULL || op < 0 || op >= RIGHTS_OP_COUNT) return 1;
  static const char kNil[] = "00000000-0000-0000-0000-000000000000";
  const char* whoText = who != NULL ? who->text : NULL;
  int result = 1;
  RawEntry e;
  const char* p = text;
  while ((p = s_NextRaw(p, &e)) != NULL) {
    if (e.slotCount != 5) continue;
    if (strcmp(e.id, kNil) != 0 && (whoText == NULL || strcmp(e.id, whoText) != 0)) continue;
    char slot = e.slots[op];
    if (slot == 'X') return 0;
    if (slot == Rights_OpLetters[op]) result = 2;
  }
  return result;
}

int Rights_Remove(char* text, const char* id) {
  if (text == NULL || id == NULL) return 0;
  size_t idLength = strlen(id);
  int removed = 0;
  char* entry = text;
  while (*entry != 0) {
    char* end = strchr(entry, ';');
    char* next = end != NULL ? end + 1 : entry + strlen(entry);
    if (strncmp(entry, id, idLength) == 0 && entry[idLength] == '#') {
      memmove(entry, next, strlen(next) + 1);
      removed++;
      continue;
    }
    entry = next;
  }
  return removed;
}

int Rights_Set(char* buffer, size_t capacity, const char* id, const char* slots) {
  if (buffer == NULL || capacity == 0 || id == NULL || slots == NULL) return -1;
  Rights_Remove(buffer, id);
  size_t used = strlen(buffer);
  int n = snprintf(buffer + used, capacity - used, "%s#%s;", id, slots);
  if (n < 0 || (size_t)n >= capacity - used) return -1;
  return 0;
}
