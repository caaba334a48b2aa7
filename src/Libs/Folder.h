// Folders and path resolution: create, walk, copy and remove directories.
//
// Every path goes through Folder_GetFullPath into the shared g_FolderBuffer, so
// a resolved path is only valid until the next file or folder call.
// Log tag "Folder".
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#define FOLDER_BUFFER_SIZE 1024
#define FOLDER_PATH_MAX 4096
#define FOLDER_NAME_MAX 256

// Shared path buffer: holds a resolved path until the next file or folder call.
extern char g_FolderBuffer[FOLDER_BUFFER_SIZE];

// Copies path into g_FolderBuffer with every run of '/' collapsed and returns
// the buffer. No prefix is added: relative paths stay relative to the working
// directory (the data folder). NULL returns the buffer as it stands. A path
// that does not fit in 1023 characters is never cut (a cut path names another
// file or folder): the buffer then holds the empty text, which nothing opens.
char* Folder_GetFullPath(const char* path);
// The same, but NULL for a NULL path or one that does not fit: every file and
// folder function resolves through it and refuses such a path.
char* Folder_ResolvePath(const char* path);
// Collapses runs of '/' in text in place (NULL: in g_FolderBuffer); returns it.
char* Folder_RemoveDoubleSlashes(char* text);

// One walk over a folder, in caller storage.
struct FolderIterator {
  char path[FOLDER_PATH_MAX];
  int32_t hasEntry;  // 1 while standing on an entry
  size_t fileCount;  // always 0 here
  void* files;       // always NULL here; freed by Folder_Close when set
  DIR* dir;
  struct dirent* entry;
};

struct FolderItem {
  char path[FOLDER_PATH_MAX];  // folder path, "/", name
  char name[FOLDER_NAME_MAX];
  const char* extension;  // after the name's last '.', or the end of the name
  int32_t isDirectory;
  int32_t isRegularFile;
  struct stat status;  // stat: links are followed
  uint8_t isDir;
  const char* relativePath;  // path without a leading '/'
  const char* itemName;      // = name
};

// 0 made, 1 existed; -1 NULL, empty or longer than 1023 characters, a mkdir
// failure (logged) or a non-folder in the way. Separators '/' and '\'.
int Folder_Create(const char* path);
int _Folder_Create(const char* path);  // one mkdir, the same results
// Folder_Create on every prefix ending before a '/', then the whole path: 0; -1
// for an empty path or one of 2048 characters or more.
int Folder_CreateRecursive(const char* path);
int Folder_Exists(const char* path);   // 1 when the folder can be opened, else 0
int Folder_isEmpty(const char* path);  // 1 nothing but "." and ".." (or cannot be opened), else 0

// Iteration lists every entry the stream gives, "." and ".." included.
int Folder_Open(FolderIterator* it, const char* path);  // 0; -1 bad arguments, a path too long, or cannot be opened
int Folder_HasNext(const FolderIterator* it);
int Folder_ReadItem(FolderIterator* it, FolderItem* item);  // 0; -1 no entry, too long, stat failed
int Folder_Next(FolderIterator* it);                        // 0; -1 already at the end
void Folder_Close(FolderIterator* it);

// Deletes everything inside the folder, keeping it. Links are removed, never
// followed. 0 (also when it cannot be opened); -1 a subfolder, -2 a file not
// removed; -3 a NULL path or one too long to resolve.
int Folder_RemoveAll(const char* path);
// Folder_RemoveAll, then the folder: 0; -1 content not removed (logged), -2
// folder not removed; -3 a NULL path or one too long to resolve.
int Folder_Remove(const char* path);
// Copies the tree under source into destination. Links to files are copied as
// files, any other link is recreated as a link and never descended into. Links
// inside the destination are never written through: one standing where a
// subfolder goes fails that subfolder. 0; -1 a target subfolder existed already
// or could not be made, -2 a subfolder copy failed, -3 a file copy failed; -4 a
// NULL or too long path, or a destination that is the source or lies inside it.
int Folder_Copy(const char* source, const char* destination);
int Folder_Move(const char* from, const char* to);    // rename of the paths as given; 0, -1
int Folder_Rename(const char* from, const char* to);  // the same
