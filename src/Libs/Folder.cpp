// Stand-in for the folder component until it lands: path resolution only.
#include "Folder.h"

#include <cstring>

char g_FolderBuffer[FOLDER_BUFFER_SIZE];

char* Folder_GetFullPath(const char* path) {
  if (!path) return g_FolderBuffer;
  size_t out = 0;
  for (size_t i = 0; path[i] && out < FOLDER_BUFFER_SIZE - 1; i++) {
    if (path[i] == '/' && out > 0 && g_FolderBuffer[out - 1] == '/') continue;
    g_FolderBuffer[out++] = path[i];
  }
  g_FolderBuffer[out] = 0;
  return g_FolderBuffer;
}
