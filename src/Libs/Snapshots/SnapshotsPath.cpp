#include "Snapshots/SnapshotsPath.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>

#include "File.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "Snapshots/SnapshotsWalk.h"
#include "WAllocator.h"

static const char* TAG = "Snapshots";

const char* const SnapshotsPath_BuiltIn[6] = {"*.key", "owner.trust*", "certs/", "tmp/", "*.tmp", ".*"};

static int s_Valid(const char* path, int allowWildcardLast) {
  if (!path) return 0;
  size_t length = strlen(path);
  if (length < 1 || length > SNAPSHOTS_PATH_MAX) return 0;
  if (path[0] == '/' || path[length - 1] == '/') return 0;
  const char* lastSlash = strrchr(path, '/');
  size_t lastStart = lastSlash ? (size_t)(lastSlash - path) + 1 : 0;
  size_t start = 0;
  for (size_t i = 0; i <= length; i++) {
    char c = path[i];
    if (c == '\\') return 0;
    if ((c == '*' || c == '?') && (!allowWildcardLast || i < lastStart)) return 0;
    if (c == '/' || c == 0) {
      size_t n = i - start;
      if (n == 0) return 0;
      if (n == 1 && path[start] == '.') return 0;
      if (n == 2 && path[start] == '.' && path[start + 1] == '.') return 0;
      start = i + 1;
    }
  }
  return 1;
}

int SnapshotsPath_Valid(const char* path) { return s_Valid(path, 0); }
int SnapshotsPath_ValidConfigPath(const char* path) { return s_Valid(path, 1); }

int SnapshotsPath_HasWildcard(const char* path) {
  if (!path) return 0;
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  return strpbrk(last, "*?") ? 1 : 0;
}

int SnapshotsPath_Glob(const char* pattern, size_t patternLength, const char* text, size_t textLength) {
  if (!pattern || !text) return 0;
  size_t p = 0, t = 0;
  size_t starP = (size_t)-1, starT = 0;
  while (t < textLength) {
    if (p < patternLength && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < patternLength && text[t] != '/' && (pattern[p] == '?' || pattern[p] == text[t])) {
      p++;
      t++;
    } else if (p < patternLength && pattern[p] == '/' && text[t] == '/') {
      p++;
      t++;
    } else if (starP != (size_t)-1) {
      if (text[starT] == '/') return 0;
      starT++;
      t = starT;
      p = starP + 1;
    } else {
      return 0;
    }
  }
  while (p < patternLength && pattern[p] == '*') p++;
  return p == patternLength ? 1 : 0;
}

int SnapshotsPath_Covers(const char* root, const char* path) {
  if (!root || !path) return 0;
  size_t n = strlen(root);
  if (strncmp(root, path, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' ? 1 : 0;
}

int SnapshotsPath_Selected(const char* configPath, const char* path) {
  if (!configPath || !path) return 0;
  if (!SnapshotsPath_HasWildcard(configPath)) return SnapshotsPath_Covers(configPath, path);
  const char* slash = strrchr(configPath, '/');
  const char* last = slash ? slash + 1 : configPath;
  const char* rest = path;
  if (slash) {
    size_t folder = (size_t)(slash - configPath);
    if (strncmp(configPath, path, folder) != 0 || path[folder] != '/') return 0;
    rest = path + folder + 1;
  }
  const char* end = strchr(rest, '/');
  size_t n = end ? (size_t)(end - rest) : strlen(rest);
  if (n == 0) return 0;
  return SnapshotsPath_Glob(last, strlen(last), rest, n);
}

int SnapshotsPath_SelectedByAny(const json_t* paths, const char* path) {
  if (!json_is_array(paths)) return 0;
  size_t i;
  json_t* item;
  json_array_foreach(paths, i, item) {
    if (json_is_string(item) && SnapshotsPath_Selected(json_string_value(item), path)) return 1;
  }
  return 0;
}

int SnapshotsPath_PatternMatch(const char* pattern, const char* path, int isDir) {
  if (!pattern || !path || !*pattern || !*path) return 0;
  size_t pl = strlen(pattern);
  int folderOnly = 0;
  if (pattern[pl - 1] == '/') {
    folderOnly = 1;
    pl--;
    if (pl == 0) return 0;
  }
  size_t tl = strlen(path);
  if (memchr(pattern, '/', pl)) {
    if ((!folderOnly || isDir) && SnapshotsPath_Glob(pattern, pl, path, tl)) return 1;
    for (size_t i = 0; i < tl; i++)
      if (path[i] == '/' && SnapshotsPath_Glob(pattern, pl, path, i)) return 1;
    return 0;
  }
  size_t start = 0;
  for (size_t i = 0; i <= tl; i++) {
    if (i == tl || path[i] == '/') {
      int lastComponent = i == tl;
      if ((!lastComponent || !folderOnly || isDir) && SnapshotsPath_Glob(pattern, pl, path + start, i - start))
        return 1;
      start = i + 1;
    }
  }
  return 0;
}

static int s_ListMatches(const json_t* list, const char* path, int isDir) {
  if (!json_is_array(list)) return 0;
  size_t i;
  json_t* item;
  json_array_foreach(list, i, item) {
    if (json_is_string(item) && SnapshotsPath_PatternMatch(json_string_value(item), path, isDir)) return 1;
  }
  return 0;
}

int SnapshotsPath_Excluded(const char* path, int isDir, const json_t* excludeA, const json_t* excludeB) {
  if (!path) return 1;
  for (const char* pattern : SnapshotsPath_BuiltIn)
    if (SnapshotsPath_PatternMatch(pattern, path, isDir)) return 1;
  if (SnapshotsPath_Covers(SNAPSHOTS_SERVICE_FOLDER, path)) {
    if (strcmp(path, SNAPSHOTS_SERVICE_FOLDER) == 0) return isDir ? 0 : 1;
    if (!isDir && strcmp(path, SNAPSHOTS_SERVICE_FOLDER "/config.json") == 0) return 0;
    return 1;
  }
  if (s_ListMatches(excludeA, path, isDir)) return 1;
  if (s_ListMatches(excludeB, path, isDir)) return 1;
  return 0;
}

void SnapshotsPath_FillStat(const struct stat* st, SnapshotsStat* out) {
  out->exists = 1;
  out->isDir = S_ISDIR(st->st_mode) ? 1 : 0;
  out->isReg = S_ISREG(st->st_mode) ? 1 : 0;
  out->size = (uint64_t)st->st_size;
  out->mtime = (int64_t)st->st_mtime;
  out->mode = (uint32_t)st->st_mode & 0xFFF;
}

int SnapshotsPath_StatPath(const char* path, SnapshotsStat* outStat) {
  memset(outStat, 0, sizeof(*outStat));
  const char* full = Folder_ResolvePath(path);
  if (!full || !*full) return -1;
  struct stat st;
  if (stat(full, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  SnapshotsPath_FillStat(&st, outStat);
  return 0;
}

int SnapshotsPath_SetMeta(const char* path, int64_t mtime, uint32_t mode, int setMode) {
  const char* full = Folder_ResolvePath(path);
  if (!full || !*full) return -1;
  struct utimbuf times;
  times.actime = (time_t)mtime;
  times.modtime = (time_t)mtime;
  int timesFailed = utime(full, &times) != 0;
  // Only the permission bits: a stored mode never makes a file setuid, setgid or sticky.
  if (setMode == 1 && chmod(full, (mode_t)(mode & 0777)) != 0) return -2;
  return timesFailed ? -1 : 0;
}

int SnapshotsPath_CreateParents(const char* path) {
  if (!path) return -1;
  size_t length = strlen(path);
  if (length == 0 || length >= 319) return -1;
  char folder[320];
  for (size_t i = 0; i < length; i++) {
    if (path[i] != '/') continue;
    memcpy(folder, path, i);
    folder[i] = 0;
    // A folder on the way that is a link would lead outside the data folder.
    if (SnapshotsPath_IsLink(folder) || Folder_Create(folder) < 0) return -2;
  }
  return 0;
}

int SnapshotsPath_Remove(const char* path) { return File_Remove(path) == 0 ? 0 : -1; }

static int s_RemoveTree(const char* path, int applyExclusions, const json_t* excludeA, const json_t* excludeB) {
  if (SnapshotsPath_ValidConfigPath(path) && !SnapshotsPath_HasWildcard(path)) {
    json_t* roots = json_array();
    if (roots) json_array_append_new(roots, json_string(path));
    SnapshotsWalk* walk = roots ? SnapshotsWalk_Create(roots, excludeA, excludeB, 1, applyExclusions) : nullptr;
    json_decref(roots);
    if (walk) {
      char** folders = nullptr;
      size_t count = 0, capacity = 0;
      SnapshotsWalkEntry entry;
      while (SnapshotsWalk_Next(walk, &entry) == 1) {
        if (!entry.isDir) {
          SnapshotsPath_Remove(entry.path);
          continue;
        }
        if (count == capacity) {
          size_t grown = capacity ? capacity * 2 : 16;
          void* block = folders;
          if (WAllocator_Realloc(&block, capacity * sizeof(char*), grown * sizeof(char*)) != 0) continue;
          folders = (char**)block;
          capacity = grown;
        }
        size_t n = strlen(entry.path) + 1;
        char* copy = (char*)WAllocator_Alloc(n);
        if (!copy) continue;
        memcpy(copy, entry.path, n);
        folders[count++] = copy;
      }
      SnapshotsWalk_Destroy(walk);
      while (count > 0) {
        count--;
        SnapshotsPath_Remove(folders[count]);
        WAllocator_Free(folders[count]);
      }
      WAllocator_Free(folders);
    }
  }
  return SnapshotsPath_Remove(path);
}

int SnapshotsPath_RemoveTree(const char* path) { return s_RemoveTree(path, 0, nullptr, nullptr); }

int SnapshotsPath_RemoveTreeExcluding(const char* path, const json_t* excludeA, const json_t* excludeB) {
  return s_RemoveTree(path, 1, excludeA, excludeB);
}

int SnapshotsPath_Rename(const char* from, const char* to) {
  if (File_Rename(from, to) == 0) return 0;
  int error = errno;
  char source[FOLDER_BUFFER_SIZE];
  const char* full = Folder_GetFullPath(from);
  snprintf(source, sizeof(source), "%s", full);
  OLOG_ERR(TAG, "rename(%s, %s) failed: %s", source, Folder_GetFullPath(to), strerror(error));
  return -1;
}

int SnapshotsPath_IsLink(const char* path) {
  const char* full = Folder_ResolvePath(path);
  if (!full || !*full) return 0;
  struct stat st;
  return lstat(full, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

int SnapshotsPath_ThroughLink(const char* path) {
  if (!path) return 1;
  size_t length = strlen(path);
  if (length >= FOLDER_BUFFER_SIZE) return 1;
  char prefix[FOLDER_BUFFER_SIZE];
  for (size_t i = 0; i < length; i++) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = 0;
    const char* full = Folder_ResolvePath(prefix);
    if (!full || !*full) return 1;
    struct stat st;
    if (lstat(full, &st) != 0) return errno == ENOENT ? 0 : 1;
    if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? 1 : 0;
  }
  return 0;
}
