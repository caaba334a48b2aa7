// Process store: the process descriptions that cloud clients edit, kept under
// virtual/processes as one compact JSON file per process, "<id>.json".
//
// A process names the controllers it spans, its blocks and the connections
// between them; the store only checks their form, versions them and keeps them.
// Every process carries a revision: a save or delete whose revision is not
// above the stored one is refused with the stored revision (result 1). A delete
// may leave a tombstone {"v":1,"id":...,"rev":...,"deleted":true} that keeps
// the revision; tombstones are dropped, oldest first, when room is needed. The
// store holds at most 64 files, tombstones included.
//
// Files are written with File_WriteAtomic (scratch "<id>.tmp"), so a power cut
// leaves the old or the new file; a stray scratch file of an id is removed by
// the next save or delete of that id. Nothing is cached: each call works on the
// folder alone. Log tag "ProcessStore".
//
// The request calls take the request body (lent) and a reply slot: *reply is set
// only when the result has reply data, to a new reference the caller releases.
#pragma once

#include <jansson.h>

#include <cstdint>

struct FolderItem;

#define PROCESSSTORE_FOLDER "virtual/processes"
#define PROCESSSTORE_MAX_FILES 64
#define PROCESSSTORE_MAX_BYTES 8192
#define PROCESSSTORE_ID_LENGTH 36
#define PROCESSSTORE_FIELD_MAX 47  // longest field name of an invalid-field reply

#define PROCESSSTORE_ERRORS(X)                  \
  X(ID, -1, "invalid or missing id")            \
  X(NOT_FOUND, -2, "no readable file")          \
  X(FIELD, -3, "invalid field")                 \
  X(TOO_LARGE, -4, "compact text over 8192 bytes") \
  X(FULL, -5, "the store is full of live processes") \
  X(STORAGE, -6, "storage failure")
enum : int32_t {
  PROCESSSTORE_OK = 0,
  PROCESSSTORE_STALE = 1,  // the stored revision is at least the requested one
#define X(name, code, text) PROCESSSTORE_ERR_##name = code,
  PROCESSSTORE_ERRORS(X)
#undef X
};

// Creates virtual/processes when missing: 0; -1 when it cannot be created
// (logged "Failed to create folder: %s").
int ProcessStore_Initialize(void);

// 1 for a canonical lower-case uuid text (36 characters, '-' at 8, 13, 18, 23,
// digits 0-9 a-f elsewhere), else 0 (also for NULL).
int ProcessStore_IsValidId(const char* text);

// Reply {"processes": [...]}: per readable file in directory order {"id", "rev"
// (0 unless the stored "rev" is an integer), then "deleted": true for a tombstone
// or "name" (the empty text when missing)}; damaged files (empty, over 8192
// bytes, not JSON, not an object) are skipped (WRN). 0; -6 when the folder or a
// file cannot be read (I/O error, no memory) or the reply cannot be built.
int ProcessStore_List(const json_t* body, json_t** reply);

// Body {"id"}: 0 with the stored object (a tombstone too) as the reply; -1
// invalid or missing id; -2 no readable file (missing, damaged or not read).
int ProcessStore_Get(const json_t* body, json_t** reply);

// Body {"process": object}: validates, then stores the object's compact text.
// A damaged stored file counts as revision 0 and is replaced; one that cannot be
// read is left alone (-6). 0 saved (reply {"rev": new}); 1 stale (reply {"rev":
// stored}); -1 invalid id; -3 invalid field (reply {"field": name}); -4 too
// large; -5 store full; -6 storage failure.
int ProcessStore_Save(const json_t* body, json_t** reply);

// Body {"id", "rev", "tombstone"}: with "tombstone" true the id becomes a
// tombstone carrying "rev" (also an id never stored), with false its file is
// removed. 0 (reply {}); 1 stale (reply {"rev": stored}); -1 invalid id; -3
// reply {"field": "rev"} or {"field": "tombstone"}; -4, -5, -6 as for a save.
int ProcessStore_Delete(const json_t* body, json_t** reply);

// Calls visit for every entry of the folder whose name is exactly an id and
// ".json" and that is not a directory, in directory order; item is NULL when
// the entry could not be examined (a dangling link). A non-zero result of visit
// ends the walk. 0; -1 when the folder cannot be opened.
int ProcessStore_Scan(int (*visit)(void* user, const char* name, const FolderItem* item), void* user);
