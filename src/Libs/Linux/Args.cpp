// Argument table over a LinkedList; each entry is one allocation holding the
// record followed by both texts.
#include "Linux/Args.h"

#include <cstring>

#include "LinkedList.h"
#include "WAllocator.h"

static char s_Empty[1];
static LinkedList s_Entries;

void Args_Add(const char* name, const char* value) {
  if (!name) return;
  if (!value) value = s_Empty;
  size_t nameLength = strlen(name), valueLength = strlen(value);
  ArgsEntry* entry = (ArgsEntry*)WAllocator_Alloc(sizeof(ArgsEntry) + nameLength + 1 + valueLength + 1);
  if (!entry) return;
  entry->name = (char*)(entry + 1);
  entry->value = entry->name + nameLength + 1;
  memcpy(entry->name, name, nameLength + 1);
  memcpy(entry->value, value, valueLength + 1);
  if (LinkedList_AddLast(&s_Entries, entry) != 0) WAllocator_Free(entry);
}

// Adds one element split at its first '=' or, without one, its first ':'.
static void s_AddElement(const char* element) {
  const char* split = strchr(element, '=');
  if (!split) split = strchr(element, ':');
  if (!split) {
    Args_Add(element, nullptr);
    return;
  }
  size_t nameLength = (size_t)(split - element);
  char* name = (char*)WAllocator_Alloc(nameLength + 1);
  if (!name) return;
  memcpy(name, element, nameLength);
  name[nameLength] = 0;
  Args_Add(name, split + 1);
  WAllocator_Free(name);
}

void Args_Init(int argc, char** argv) {
  s_Empty[0] = 0;
  LinkedList_Initialize(&s_Entries);
  const char* appPath = (argc > 0 && argv && argv[0]) ? argv[0] : "./OvexController";
  Args_Add("app_path", appPath);
  for (int i = 0; argv && i < argc; i++)
    if (argv[i]) s_AddElement(argv[i]);
}

ArgsEntry* Args_Get(const char* name) {
  if (!name) return nullptr;
  for (LinkedListNode* node = s_Entries.first; node; node = node->next) {
    ArgsEntry* entry = (ArgsEntry*)node->item;
    if (strcmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

const char* Args_Read(const char* name) {
  ArgsEntry* entry = Args_Get(name);
  return entry ? entry->value : s_Empty;
}

int Args_Exist(const char* name) { return Args_Get(name) ? 1 : 0; }

void Args_Dispose(void) {
  while (s_Entries.count > 0) WAllocator_Free(LinkedList_RemoveFirst(&s_Entries));
  LinkedList_Dispose(&s_Entries);
}
