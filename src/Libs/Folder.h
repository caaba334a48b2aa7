// Folders and path resolution.
#pragma once

#include <cstddef>

#define FOLDER_BUFFER_SIZE 1024

// Shared path buffer: holds a resolved path until the next file or folder call.
extern char g_FolderBuffer[FOLDER_BUFFER_SIZE];

// Copies path (at most 1023 characters) into g_FolderBuffer with every run of
// '/' collapsed and returns the buffer. No prefix is added: relative paths stay
// relative to the working directory (the data folder). NULL returns the buffer
// as it stands.
char* Folder_GetFullPath(const char* path);
