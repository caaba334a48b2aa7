// Folders: path resolution into the shared buffer, creation, iteration (the
// tinydir_* steps), and the tree walkers Folder_RemoveAll and Folder_Copy.
//
// The two tree walkers look at entries with lstat semantics and never follow a
// link inside the tree, so neither can reach or damage anything outside it.
// They walk by descriptor (openat/unlinkat) or with their own 4096-byte paths,
// so deep trees are not cut at g_FolderBuffer's 1023 characters.
#include "Folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "File.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "Folder";

char g_FolderBuffer[FOLDER_BUFFER_SIZE];

char* Folder_ResolvePath(const char* path) {
  if (!path) return nullptr;
  size_t out = 0;
  for (size_t i = 0; path[i]; i++) {
    if (path[i] == '/' && out > 0 && g_FolderBuffer[out - 1] == '/') continue;
    if (out == FOLDER_BUFFER_SIZE - 1) {
      g_FolderBuffer[0] = 0;
      return nullptr;
    }
    g_FolderBuffer[out++] = path[i];
  }
  g_FolderBuffer[out] = 0;
  return g_FolderBuffer;
}

char* Folder_GetFullPath(const char* path) {
  if (!path) return g_FolderBuffer;
  Folder_ResolvePath(path);  // the empty text when it does not fit
  return g_FolderBuffer;
}

char* Folder_RemoveDoubleSlashes(char* text) {
  if (!text) text = g_FolderBuffer;
  size_t out = 0;
  for (size_t i = 0; text[i]; i++) {
    if (text[i] == '/' && out > 0 && text[out - 1] == '/') continue;
    text[out++] = text[i];
  }
  text[out] = 0;
  return text;
}

// ---- creation ----

static int s_MakeOne(const char* path) {
  if (mkdir(path, 0777) == 0) return 0;
  int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  OLOG_ERR(TAG, "mkdir(%s) failed: %i", path, error);
  return -1;
}

static bool s_IsSeparator(char c) { return c == '/' || c == '\\'; }

int Folder_Create(const char* path) {
  if (!path || !*path || strlen(path) > 1023) return -1;
  char buffer[FOLDER_BUFFER_SIZE];
  strcpy(buffer, Folder_GetFullPath(path));
  size_t length = strlen(buffer);
  // A trailing separator would make the last mkdir see the folder just made.
  while (length > 1 && s_IsSeparator(buffer[length - 1])) buffer[--length] = 0;
  for (size_t i = 1; i < length; i++) {
    if (!s_IsSeparator(buffer[i])) continue;
    char separator = buffer[i];
    buffer[i] = 0;
    int rc = s_MakeOne(buffer);
    buffer[i] = separator;
    if (rc < 0) return -1;
  }
  return s_MakeOne(buffer);
}

int _Folder_Create(const char* path) {
  if (!path || !*path || strlen(path) > 1023) return -1;
  return s_MakeOne(Folder_GetFullPath(path));
}

int Folder_CreateRecursive(const char* path) {
  if (!path || strlen(path) >= 2048) return -1;
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -1;
  char buffer[FOLDER_BUFFER_SIZE];
  strcpy(buffer, resolved);
  size_t length = strlen(buffer);
  if (length == 0) return -1;
  for (size_t i = 1; i < length; i++) {
    if (buffer[i] != '/') continue;
    buffer[i] = 0;
    Folder_Create(buffer);
    buffer[i] = '/';
  }
  Folder_Create(buffer);
  return 0;
}

int Folder_Exists(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return 0;
  DIR* dir = opendir(resolved);
  if (!dir) return 0;
  closedir(dir);
  return 1;
}

static bool s_IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int Folder_isEmpty(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return 1;
  DIR* dir = opendir(resolved);
  if (!dir) return 1;
  int empty = 1;
  while (struct dirent* entry = readdir(dir)) {
    if (!s_IsDotName(entry->d_name)) {
      empty = 0;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// ---- iteration ----

static int tinydir_open(FolderIterator* it, const char* path) {
  memset(it, 0, sizeof *it);
  strcpy(it->path, path);
  it->dir = opendir(path);
  if (!it->dir) return -1;
  it->entry = readdir(it->dir);
  it->hasEntry = it->entry ? 1 : 0;
  return 0;
}

static int tinydir_next(FolderIterator* it) {
  if (!it->hasEntry || !it->dir) return -1;
  it->entry = readdir(it->dir);
  if (!it->entry) it->hasEntry = 0;
  return 0;
}

static int tinydir_readfile(const FolderIterator* it, FolderItem* item) {
  if (!it->hasEntry || !it->entry) return -1;
  const char* name = it->entry->d_name;
  size_t nameLength = strlen(name);
  if (nameLength >= FOLDER_NAME_MAX) return -1;
  size_t folderLength = strlen(it->path);
  bool slash = folderLength == 0 || it->path[folderLength - 1] != '/';
  if (folderLength + (slash ? 1 : 0) + nameLength >= FOLDER_PATH_MAX) return -1;
  memcpy(item->path, it->path, folderLength);
  if (slash) item->path[folderLength++] = '/';
  memcpy(item->path + folderLength, name, nameLength + 1);
  memcpy(item->name, name, nameLength + 1);
  if (stat(item->path, &item->status) != 0) return -1;
  const char* dot = strrchr(item->name, '.');
  item->extension = dot ? dot + 1 : item->name + nameLength;
  item->isDirectory = S_ISDIR(item->status.st_mode) ? 1 : 0;
  item->isRegularFile = S_ISREG(item->status.st_mode) ? 1 : 0;
  item->isDir = (uint8_t)item->isDirectory;
  item->relativePath = item->path[0] == '/' ? item->path + 1 : item->path;
  item->itemName = item->name;
  return 0;
}

static void tinydir_close(FolderIterator* it) {
  if (it->dir) closedir(it->dir);
  if (it->files) WAllocator_Free(it->files);
  memset(it, 0, sizeof *it);
}

int Folder_Open(FolderIterator* it, const char* path) {
  if (!it || !path || !*path) return -1;
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) {
    memset(it, 0, sizeof *it);
    return -1;
  }
  if (tinydir_open(it, resolved) != 0) {
    tinydir_close(it);
    return -1;
  }
  return 0;
}

int Folder_HasNext(const FolderIterator* it) { return it ? it->hasEntry : 0; }

int Folder_ReadItem(FolderIterator* it, FolderItem* item) {
  if (!it || !item) return -1;
  return tinydir_readfile(it, item);
}

int Folder_Next(FolderIterator* it) { return it ? tinydir_next(it) : -1; }

void Folder_Close(FolderIterator* it) {
  if (it) tinydir_close(it);
}

// ---- removal ----

// Empties the folder open as fd (taken over and closed). Entries are examined
// without following links: a link is unlinked, never descended into.
static int s_RemoveContents(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  int result = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (s_IsDotName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        int rc = s_RemoveContents(sub);
        if (rc != 0 && result == 0) result = rc;
      }
      if (unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0 && result == 0) result = -1;
    } else if (unlinkat(fd, entry->d_name, 0) != 0 && result == 0) {
      result = -2;
    }
  }
  closedir(dir);
  return result;
}

int Folder_RemoveAll(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  if (!resolved) return -3;
  // The named folder itself may be reached through a link; nothing below it is.
  int fd = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  return s_RemoveContents(fd);
}

int Folder_Remove(const char* path) {
  if (!Folder_ResolvePath(path)) return -3;
  int rc = Folder_RemoveAll(path);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to remove folder %s. Folder_RemoveAll returned errorcode: %i", path, rc);
    return -1;
  }
  return rmdir(Folder_GetFullPath(path)) == 0 ? 0 : -2;
}

// ---- copy ----

static int s_CopyTree(const char* source, const char* destination);

// A target subfolder of a copy: 0 made, 1 a real folder existed, -1 anything
// else stands there (a link, even one to a folder, or a file) or mkdir failed.
static int s_MakeTarget(const char* path) {
  if (mkdir(path, 0777) == 0) return 0;
  struct stat st;
  if (errno == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  return -1;
}

// The absolute, link-free form of a path that may not exist yet: the longest
// existing prefix through realpath, the rest ("." and ".." applied) as written.
// 0, -1 when it does not fit.
static int s_RealPathAhead(const char* path, char* out, size_t size) {
  char probe[FOLDER_PATH_MAX];
  if (snprintf(probe, sizeof probe, "%s", path) >= (int)sizeof probe) return -1;
  size_t length = strlen(probe);
  char real[FOLDER_PATH_MAX];
  for (;;) {
    if (realpath(length ? probe : ".", real)) break;
    if (length == 0 || (length == 1 && probe[0] == '/')) return -1;
    char* slash = strrchr(probe, '/');
    length = slash ? (size_t)(slash - probe) : 0;
    if (slash == probe) length = 1;  // the root itself
    probe[length] = 0;
  }
  size_t n = strlen(real);
  if (n >= size) return -1;
  memcpy(out, real, n + 1);
  // The components after the existing prefix do not exist: none is a link.
  for (const char* rest = path + length; *rest;) {
    while (*rest == '/') rest++;
    const char* end = strchr(rest, '/');
    size_t part = end ? (size_t)(end - rest) : strlen(rest);
    if (part == 0) break;
    if (part == 2 && rest[0] == '.' && rest[1] == '.') {
      char* slash = strrchr(out, '/');
      n = slash && slash != out ? (size_t)(slash - out) : 1;
      out[n] = 0;
    } else if (!(part == 1 && rest[0] == '.')) {
      bool root = n == 1 && out[0] == '/';
      if (n + (root ? 0 : 1) + part >= size) return -1;
      if (!root) out[n++] = '/';
      memcpy(out + n, rest, part);
      n += part;
      out[n] = 0;
    }
    rest += part;
  }
  return 0;
}

// 1 when the destination is the source or lies inside it: a copy into itself
// would walk what it writes.
static int s_IsInside(const char* source, const char* destination) {
  char from[FOLDER_PATH_MAX], to[FOLDER_PATH_MAX];
  if (!realpath(source, from)) return 0;  // no source: the copy fails on its own
  if (s_RealPathAhead(destination, to, sizeof to) != 0) return 1;
  size_t n = strlen(from);
  if (n == 1) return 1;  // the source is "/"
  return strncmp(from, to, n) == 0 && (to[n] == 0 || to[n] == '/');
}

// A link inside the tree: to a regular file its content is copied, anything
// else (a folder, a dangling link) is recreated as the same link.
static int s_CopyLink(const char* source, const char* target) {
  struct stat st;
  if (stat(source, &st) == 0 && S_ISREG(st.st_mode)) {
    if (strlen(source) >= FOLDER_BUFFER_SIZE || strlen(target) >= FOLDER_BUFFER_SIZE) return -3;
    return File_Copy(source, target) == 0 ? 0 : -3;
  }
  char link[FOLDER_PATH_MAX];
  ssize_t n = readlink(source, link, sizeof link - 1);
  if (n < 0) return -1;
  link[n] = 0;
  return symlink(link, target) == 0 ? 0 : -1;
}

static int s_CopyTree(const char* source, const char* destination) {
  DIR* dir = opendir(source);
  if (!dir) return -2;
  size_t destinationLength = strlen(destination);
  bool slash = destinationLength == 0 || destination[destinationLength - 1] != '/';
  int result = 0;
  char from[FOLDER_PATH_MAX], to[FOLDER_PATH_MAX];
  while (result == 0) {
    struct dirent* entry = readdir(dir);
    if (!entry) break;
    if (s_IsDotName(entry->d_name)) continue;
    int a = snprintf(from, sizeof from, "%s/%s", source, entry->d_name);
    int b = snprintf(to, sizeof to, "%s%s%s", destination, slash ? "/" : "", entry->d_name);
    if (a < 0 || b < 0 || (size_t)a >= sizeof from || (size_t)b >= sizeof to) {
      result = -3;
      break;
    }
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = -3;
    } else if (S_ISDIR(st.st_mode)) {
      int made = s_MakeTarget(to);
      if (made < 0) {
        result = -1;  // a link or a file where the subfolder goes: never written through
      } else if (s_CopyTree(from, to) != 0) {
        result = -2;
      } else if (made != 0) {
        result = -1;  // kept: an existing target subfolder counts as a failure, after its copy
      }
    } else if (S_ISLNK(st.st_mode)) {
      result = s_CopyLink(from, to);
    } else if (S_ISREG(st.st_mode)) {
      // File_Copy resolves through the 1023-character buffer: longer paths would be cut.
      if ((size_t)a >= FOLDER_BUFFER_SIZE || (size_t)b >= FOLDER_BUFFER_SIZE || File_Copy(from, to) != 0)
        result = -3;
    } else {
      result = -3;  // a fifo, socket or device: opening it could block
    }
  }
  closedir(dir);
  return result;
}

int Folder_Copy(const char* source, const char* destination) {
  char from[FOLDER_BUFFER_SIZE], to[FOLDER_BUFFER_SIZE];
  const char* resolved = Folder_ResolvePath(source);
  if (!resolved) return -4;
  strcpy(from, resolved);
  resolved = Folder_ResolvePath(destination);
  if (!resolved) return -4;
  strcpy(to, resolved);
  if (s_IsInside(from, to)) {
    OLOG_ERR(TAG, "Folder_Copy: \"%s\" lies inside \"%s\" - not copied", to, from);
    return -4;
  }
  Folder_Create(to);
  return s_CopyTree(from, to);
}

int Folder_Move(const char* from, const char* to) {
  if (!from || !to) return -1;
  return rename(from, to) == 0 ? 0 : -1;
}

int Folder_Rename(const char* from, const char* to) { return Folder_Move(from, to); }
