// Walk of the selected part of the data folder: depth-first, one open
// directory at a time, never following a symbolic link (not at an entry, not
// at a root, not at any folder on the way to a root).
#pragma once

#include <dirent.h>
#include <jansson.h>

#include <cstdint>

#include "Snapshots/SnapshotsPath.h"

#define SNAPSHOTS_WALK_MAX_DEPTH 16

struct SnapshotsWalkEntry {
  char path[SNAPSHOTS_PATH_MAX + 1];
  uint8_t isDir;
  SnapshotsStat stat;
};

struct SnapshotsWalkFolder {
  char* path;
  uint8_t depth;
};

struct SnapshotsWalk {
  json_t* roots;
  json_t* excludeA;
  json_t* excludeB;
  uint8_t reportDirs;
  uint8_t applyExclusions;
  size_t nextRoot;
  SnapshotsWalkFolder* stack;
  size_t stackCount;
  size_t stackCapacity;
  DIR* dir;
  char dirPath[SNAPSHOTS_PATH_MAX + 1];
  uint8_t depth;
  char pattern[SNAPSHOTS_PATH_MAX + 1];
  struct dirent* entry;
};

// NULL when memory is short; the arrays are copied.
SnapshotsWalk* SnapshotsWalk_Create(const json_t* roots, const json_t* excludeA, const json_t* excludeB,
                                    int reportDirs, int applyExclusions);
int SnapshotsWalk_Next(SnapshotsWalk* walk, SnapshotsWalkEntry* outEntry);  // 1 an entry; 0 complete
void SnapshotsWalk_Destroy(SnapshotsWalk* walk);
