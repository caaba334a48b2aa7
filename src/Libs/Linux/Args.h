// The argument table: the command line as name/value pairs. Every element is
// split at its first '=' or, without one, at its first ':'; an element with
// neither is a name with the empty value. The first entry is "app_path" with the
// program path. The argument vector itself is left as the system passed it.
#pragma once

struct ArgsEntry {
  char* name;
  char* value;
};

void Args_Init(int argc, char** argv);
void Args_Add(const char* name, const char* value);  // NULL value: the empty text
const char* Args_Read(const char* name);             // never NULL: "" when absent or without value
int Args_Exist(const char* name);                    // 1 or 0
ArgsEntry* Args_Get(const char* name);               // first entry with the name, or NULL
void Args_Dispose(void);
