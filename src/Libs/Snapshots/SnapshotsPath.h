// Paths of a backup: relative to the data folder, '/'-separated, 1 to 255
// characters. Syntax, wildcards, selection by the configured paths, built-in
// and configured exclusions, and the small file operations of the index and
// the restore (all through the File and Folder calls).
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#define SNAPSHOTS_PATH_MAX 255
#define SNAPSHOTS_SERVICE_FOLDER "apps/97c98d9a-ae4a-4945-9945-fe612965794f"

struct SnapshotsStat {
  uint8_t exists;
  uint8_t isDir;
  uint8_t isReg;
  uint64_t size;
  int64_t mtime;  // seconds since 1970
  uint32_t mode;  // permission bits (st_mode & 0xFFF)
};

extern const char* const SnapshotsPath_BuiltIn[6];

struct stat;
void SnapshotsPath_FillStat(const struct stat* st, SnapshotsStat* out);  // exists set, mode & 0xFFF

int SnapshotsPath_Valid(const char* path);
int SnapshotsPath_ValidConfigPath(const char* path);
int SnapshotsPath_HasWildcard(const char* path);
int SnapshotsPath_Glob(const char* pattern, size_t patternLength, const char* text, size_t textLength);
int SnapshotsPath_Covers(const char* root, const char* path);
int SnapshotsPath_Selected(const char* configPath, const char* path);
int SnapshotsPath_SelectedByAny(const json_t* paths, const char* path);
int SnapshotsPath_PatternMatch(const char* pattern, const char* path, int isDir);
int SnapshotsPath_Excluded(const char* path, int isDir, const json_t* excludeA, const json_t* excludeB);

// 0 with outStat filled (exists 0 when the path or a folder on the way is
// missing); -1 on any other error. Links are followed.
int SnapshotsPath_StatPath(const char* path, SnapshotsStat* outStat);
// 0; -2 the permissions (mode & 0777) failed; -1 the times failed.
int SnapshotsPath_SetMeta(const char* path, int64_t mtime, uint32_t mode, int setMode);
// 0; -1 empty or too long; -2 a folder not made, or a folder on the way is a link.
int SnapshotsPath_CreateParents(const char* path);
int SnapshotsPath_Remove(const char* path);         // a file or an empty folder; 0, -1
int SnapshotsPath_RemoveTree(const char* path);
int SnapshotsPath_RemoveTreeExcluding(const char* path, const json_t* excludeA, const json_t* excludeB);
int SnapshotsPath_Rename(const char* from, const char* to);  // 0; -1 (logged)
int SnapshotsPath_IsLink(const char* path);                  // 1 when the path itself is a symbolic link
// 1 when a folder on the way to path (any leading component, not the path
// itself) is a symbolic link or cannot be examined; 0 otherwise (a missing
// component ends the check: nothing below it exists).
int SnapshotsPath_ThroughLink(const char* path);
