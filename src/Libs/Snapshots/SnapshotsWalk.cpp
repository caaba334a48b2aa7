#include "Snapshots/SnapshotsWalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Folder.h"
#include "WAllocator.h"

static json_t* s_Copy(const json_t* value) { return value ? json_deep_copy(value) : nullptr; }

SnapshotsWalk* SnapshotsWalk_Create(const json_t* roots, const json_t* excludeA, const json_t* excludeB,
                                    int reportDirs, int applyExclusions) {
  SnapshotsWalk* walk = (SnapshotsWalk*)WAllocator_Calloc(sizeof(SnapshotsWalk));
  if (!walk) return nullptr;
  walk->roots = json_is_array(roots) ? json_deep_copy(roots) : json_array();
  walk->excludeA = s_Copy(excludeA);
  walk->excludeB = s_Copy(excludeB);
  if (!walk->roots || (excludeA && !walk->excludeA) || (excludeB && !walk->excludeB)) {
    SnapshotsWalk_Destroy(walk);
    return nullptr;
  }
  walk->reportDirs = reportDirs ? 1 : 0;
  walk->applyExclusions = applyExclusions ? 1 : 0;
  return walk;
}

static void s_Push(SnapshotsWalk* walk, const char* path, uint8_t depth) {
  if (walk->stackCount == walk->stackCapacity) {
    size_t grown = walk->stackCapacity ? walk->stackCapacity * 2 : 16;
    void* block = walk->stack;
    if (WAllocator_Realloc(&block, walk->stackCapacity * sizeof(SnapshotsWalkFolder),
                           grown * sizeof(SnapshotsWalkFolder)) != 0)
      return;  // no memory: this folder is not entered
    walk->stack = (SnapshotsWalkFolder*)block;
    walk->stackCapacity = grown;
  }
  size_t n = strlen(path) + 1;
  char* copy = (char*)WAllocator_Alloc(n);
  if (!copy) return;
  memcpy(copy, path, n);
  walk->stack[walk->stackCount].path = copy;
  walk->stack[walk->stackCount].depth = depth;
  walk->stackCount++;
}

static void s_OpenDir(SnapshotsWalk* walk, const char* path, uint8_t depth, const char* pattern) {
  snprintf(walk->dirPath, sizeof(walk->dirPath), "%s", path);
  walk->depth = depth;
  snprintf(walk->pattern, sizeof(walk->pattern), "%s", pattern ? pattern : "");
  char full[FOLDER_BUFFER_SIZE];
  snprintf(full, sizeof(full), "%s", *path ? Folder_GetFullPath(path) : ".");
  size_t n = strlen(full);
  while (n > 1 && full[n - 1] == '/') full[--n] = 0;
  if (!*full) return;
  walk->dir = opendir(full);
}

static void s_CloseDir(SnapshotsWalk* walk) {
  if (walk->dir) closedir(walk->dir);
  walk->dir = nullptr;
}

// One entry of the open directory: 1 produced into outEntry, 0 skipped.
static int s_Examine(SnapshotsWalk* walk, const char* name, SnapshotsWalkEntry* outEntry) {
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  size_t nameLength = strlen(name);
  if (nameLength >= 256) return 0;
  if (walk->pattern[0] && !SnapshotsPath_Glob(walk->pattern, strlen(walk->pattern), name, nameLength)) return 0;
  char path[SNAPSHOTS_PATH_MAX + 2];
  int n = walk->dirPath[0] ? snprintf(path, sizeof(path), "%s/%s", walk->dirPath, name)
                           : snprintf(path, sizeof(path), "%s", name);
  if (n < 1 || n > SNAPSHOTS_PATH_MAX || !SnapshotsPath_Valid(path)) return 0;
  const char* full = Folder_ResolvePath(path);
  if (!full || !*full || strlen(full) >= FOLDER_PATH_MAX) return 0;
  struct stat st;
  if (lstat(full, &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  if (S_ISDIR(st.st_mode)) {
    unsigned depth = walk->depth + 1u;
    if (depth > SNAPSHOTS_WALK_MAX_DEPTH) return 0;
    if (walk->applyExclusions && SnapshotsPath_Excluded(path, 1, walk->excludeA, walk->excludeB)) return 0;
    s_Push(walk, path, (uint8_t)depth);
    if (!walk->reportDirs || walk->pattern[0]) return 0;
    memcpy(outEntry->path, path, (size_t)n + 1);
    outEntry->isDir = 1;
    memset(&outEntry->stat, 0, sizeof(outEntry->stat));
    SnapshotsPath_FillStat(&st, &outEntry->stat);
    return 1;
  }
  if (S_ISREG(st.st_mode)) {
    if (walk->applyExclusions && SnapshotsPath_Excluded(path, 0, walk->excludeA, walk->excludeB)) return 0;
    memcpy(outEntry->path, path, (size_t)n + 1);
    outEntry->isDir = 0;
    memset(&outEntry->stat, 0, sizeof(outEntry->stat));
    SnapshotsPath_FillStat(&st, &outEntry->stat);
    return 1;
  }
  return 0;
}

// The next root: 1 a file produced, 0 nothing produced (a folder may be open or pushed).
static int s_TakeRoot(SnapshotsWalk* walk, const char* root, SnapshotsWalkEntry* outEntry) {
  if (!SnapshotsPath_ValidConfigPath(root)) return 0;
  // No folder on the way to a root may be a link: it would lead out of the data folder.
  if (SnapshotsPath_ThroughLink(root)) return 0;
  if (SnapshotsPath_HasWildcard(root)) {
    const char* slash = strrchr(root, '/');
    char folder[SNAPSHOTS_PATH_MAX + 1] = "";
    const char* pattern = root;
    if (slash) {
      memcpy(folder, root, (size_t)(slash - root));
      folder[slash - root] = 0;
      pattern = slash + 1;
      if (walk->applyExclusions && SnapshotsPath_Excluded(folder, 1, walk->excludeA, walk->excludeB)) return 0;
      if (SnapshotsPath_IsLink(folder)) return 0;
    }
    s_OpenDir(walk, folder, 0, pattern);
    return 0;
  }
  if (SnapshotsPath_IsLink(root)) return 0;
  SnapshotsStat st;
  if (SnapshotsPath_StatPath(root, &st) != 0 || !st.exists) return 0;
  if (st.isDir) {
    if (!(walk->applyExclusions && SnapshotsPath_Excluded(root, 1, walk->excludeA, walk->excludeB)))
      s_Push(walk, root, 1);
    return 0;
  }
  if (!st.isReg) return 0;
  if (walk->applyExclusions && SnapshotsPath_Excluded(root, 0, walk->excludeA, walk->excludeB)) return 0;
  snprintf(outEntry->path, sizeof(outEntry->path), "%s", root);
  outEntry->isDir = 0;
  outEntry->stat = st;
  return 1;
}

int SnapshotsWalk_Next(SnapshotsWalk* walk, SnapshotsWalkEntry* outEntry) {
  if (!walk || !outEntry) return 0;
  for (;;) {
    if (walk->dir) {
      struct dirent* entry = readdir(walk->dir);
      if (!entry) {
        s_CloseDir(walk);
        continue;
      }
      if (s_Examine(walk, entry->d_name, outEntry)) return 1;
      continue;
    }
    if (walk->stackCount > 0) {
      SnapshotsWalkFolder folder = walk->stack[--walk->stackCount];
      s_OpenDir(walk, folder.path, folder.depth, nullptr);
      WAllocator_Free(folder.path);
      continue;
    }
    if (walk->nextRoot >= json_array_size(walk->roots)) return 0;
    json_t* root = json_array_get(walk->roots, walk->nextRoot++);
    if (!json_is_string(root)) continue;
    if (s_TakeRoot(walk, json_string_value(root), outEntry)) return 1;
  }
}

void SnapshotsWalk_Destroy(SnapshotsWalk* walk) {
  if (!walk) return;
  s_CloseDir(walk);
  for (size_t i = 0; i < walk->stackCount; i++) WAllocator_Free(walk->stack[i].path);
  WAllocator_Free(walk->stack);
  json_decref(walk->roots);
  json_decref(walk->excludeA);
  json_decref(walk->excludeB);
  WAllocator_Free(walk);
}
