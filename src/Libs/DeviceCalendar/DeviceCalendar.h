// Device calendars on disk: one folder "calendars/<uuid>" of small iCalendar
// files (one event each) plus "calendar.json", kept in memory as a
// DeviceCalendar record with a sorted index of its files.
//
// Every change that touches event files is one journaled transaction: scratch
// files (".t<N>", ".tcal") are written and synced, the journal ".jtmp" is moved
// to ".journal" (the change is decided), then applied and deleted. Whoever
// finds a ".journal" later finishes it, so a power cut leaves a calendar either
// before or after a change. Every write, flush, sync, rename and remove goes
// through the File calls (File_SetHooks sees each step).
//
// Codes: -1 invalid argument or name, -2 not found, -4 no memory, -6 a limit,
// -7 file system or unfinished journal, -8 reserved for the booking system,
// -10 txid declared unknown, -409 a revision or etag condition failed.
// Log tag "DeviceCalendar"; file errors name the calendar id first.
#pragma once

#include <cstddef>
#include <cstdint>

#include <jansson.h>

#include "DeviceCalendar/DeviceCalendarIcs.h"

#define DEVICECALENDAR_FOLDER "calendars"
#define DEVICECALENDAR_PATH_SIZE 256       // "%s/%s" paths stay below this
#define DEVICECALENDAR_MAX_FILES 512
#define DEVICECALENDAR_MAX_FILE_BYTES 8192
#define DEVICECALENDAR_MAX_META_BYTES 65536
#define DEVICECALENDAR_MAX_JOURNAL_BYTES (1024 * 1024)
#define DEVICECALENDAR_MAX_COMMIT_BYTES 131072
#define DEVICECALENDAR_MAX_TXIDS 32
#define DEVICECALENDAR_MAX_LEFTOVER_PASSES 2048
#define DEVICECALENDAR_MAX_KEY 120
#define DEVICECALENDAR_MIN_NAME 5
#define DEVICECALENDAR_MAX_NAME 141
#define DEVICECALENDAR_MAX_TXID 64
#define DEVICECALENDAR_MAX_DISPLAY_NAME 128
#define DEVICECALENDAR_MAX_STATUS 256
#define DEVICECALENDAR_MAX_RESOURCES 16
#define DEVICECALENDAR_ETAG_SIZE 20
#define DEVICECALENDAR_KEY_SIZE 121

struct DeviceCalendarStateCache;

// The booking-system connection stored in "calendar.json" as "bas".
struct DeviceCalendar_BasConnection {
  char provider[65];
  char customer[37];
  char resources[DEVICECALENDAR_MAX_RESOURCES][37];
  uint32_t resourceCount;
  int32_t daysAhead;  // 1 to 365
  uint64_t synced;    // wall-clock ms of the last successful sync, 0 never
};

// One index entry.
struct DeviceCalendar_File {
  char* name;  // owned
  uint32_t crc;
  uint32_t length;
  uint8_t isOverride;  // the name has a '~' part
  uint8_t isBooking;   // a "bas-" name
};

struct DeviceCalendar_Tx {
  char txid[DEVICECALENDAR_MAX_TXID + 1];
  uint64_t revision;
};

struct DeviceCalendar {
  char id[37];      // lower-case uuid
  char folder[256]; // "calendars/<id>"
  char* name;       // owned display name
  uint64_t created;
  uint64_t revision;
  json_t* bas;  // owned "bas" object or NULL
  DeviceCalendar_File* index;
  uint32_t indexCount;
  uint32_t indexCapacity;
  DeviceCalendar_Tx txids[DEVICECALENDAR_MAX_TXIDS];  // oldest first
  uint32_t txidCount;
  uint64_t burned[DEVICECALENDAR_MAX_TXIDS];  // FNV-1a 64 of declared-unknown txids, oldest first
  uint32_t burnedCount;
  uint8_t pending;  // this record decided a journal it could not finish
  uint8_t reload;   // a journal this record did not write was found
  uint32_t scanGeneration;
  DeviceCalendarStateCache* stateCache;
  uint64_t synced;
  uint64_t onlineTimeout;
  int32_t lastStatus;
  char* lastStatusMessage;  // owned, at most 256 bytes, or NULL
  uint32_t basGeneration;
  uint8_t migrated;
  uint8_t userName;
};

enum : int32_t {
  DEVICECALENDAR_OP_PUT = 1,
  DEVICECALENDAR_OP_REMOVE = 2,
};

// One operation of a commit.
struct DeviceCalendar_Op {
  int32_t kind;  // DEVICECALENDAR_OP_*
  const char* name;
  const uint8_t* data;  // put
  uint32_t length;
  const char* ifMatch;  // etag or NULL
};

struct DeviceCalendar_CommitResult {
  int32_t code;
  int32_t opIndex;      // -1 when no single operation
  const char* message;  // static text or NULL
  char etag[DEVICECALENDAR_ETAG_SIZE];  // current etag of an ifMatch failure, "" without a file
  uint64_t revision;
};

// Opens the calendar of a uuid text (any case); name and created are used when
// the metadata is made anew. 0; -1 no out or no uuid; -4 no memory; -7 folder,
// recovery, loading or scan failed.
int DeviceCalendar_Open(const char* id, const char* name, uint64_t created, DeviceCalendar** out);
void DeviceCalendar_Dispose(DeviceCalendar* calendar);  // NULL ignored
// Folder recovery of a calendar that is not open: 0 (also without folder); -1 no uuid; -4; -7.
int DeviceCalendar_Recover(const char* id);
// Settles the record with the foreign-journal check: 0; -1 NULL; -7.
int DeviceCalendar_FinishJournal(DeviceCalendar* calendar);

// Index position of an exact name, or -1.
int DeviceCalendar_Find(const DeviceCalendar* calendar, const char* name);
// The file at an index position into a new NUL-terminated WAllocator block.
// 0; -1 bad arguments; -7 reloaded (position may be stale) or unreadable; -6
// beyond 8192 bytes; -4 no memory. A CRC or length that differs from the entry
// corrects the entry (logged) and still answers 0.
int DeviceCalendar_ReadFile(DeviceCalendar* calendar, int position, uint8_t** data, size_t* length);
// ReadFile, then DeviceCalendarIcs_Parse with the name's key as fallback UID.
int DeviceCalendar_ParseFile(DeviceCalendar* calendar, int position, const char* region,
                             DeviceCalendarIcs_Event* event);
// The same; *readResult (may be NULL) receives the read's result when the file
// could not be read, else 0, so that the two sets of codes stay apart.
int DeviceCalendar_ParseFileEx(DeviceCalendar* calendar, int position, const char* region,
                               DeviceCalendarIcs_Event* event, int* readResult);
// Override files directly after a master file; 0 for other positions.
int DeviceCalendar_OverrideCount(const DeviceCalendar* calendar, int position);

// Index order: stems byte by byte, '~' as 1, a prefix first; then whole names.
int DeviceCalendar_CompareNames(const char* a, const char* b);
// "%08x-%u" of a CRC-32 and a length into out (20 bytes).
void DeviceCalendar_Etag(uint32_t crc, uint32_t length, char* out);
void DeviceCalendar_EtagOf(const void* data, size_t length, char* out);
// The file key of a UID into out (121 bytes): a key stays, anything else valid
// UTF-8 becomes "x" and two 32-bit hashes of its UTF-16 units. 0; -1.
int DeviceCalendar_FileKeyFor(const char* uid, size_t length, char* out);

int DeviceCalendar_IsUUID(const char* text);
int DeviceCalendar_IsTxID(const char* text);
int DeviceCalendar_IsProviderID(const char* text);
int DeviceCalendar_IsDisplayName(const char* text);
int DeviceCalendar_IsBasName(const char* name);
// 0 for a local name (outputs optional); -1 invalid; -2 reserved "bas-" prefix.
int DeviceCalendar_CheckLocalName(const char* name, size_t* keyLength, uint8_t* isOverride);
// "bas-" + the booking id (1 to 116 characters) in lower case + ".ics" into out. 0; -1.
int DeviceCalendar_BasFileName(const char* bookingId, char* out, size_t size);

// One client transaction. 0 committed; 1 the txid was committed before (result
// carries that revision); negative with index and message in the result.
int DeviceCalendar_Commit(DeviceCalendar* calendar, const DeviceCalendar_Op* ops, size_t opCount, const char* txid,
                          int hasIfRevision, uint64_t ifRevision, const char* region,
                          DeviceCalendar_CommitResult* result);
// 0 committed (revision out); -2 not: the txid is then declared unknown; -1 NULL
// record or invalid txid; or the settle code.
int DeviceCalendar_QueryTx(DeviceCalendar* calendar, const char* txid, uint64_t* revision);
int DeviceCalendar_FindTx(const DeviceCalendar* calendar, const char* txid, uint64_t* revision);  // 0, -2
int DeviceCalendar_IsBurnedTx(const DeviceCalendar* calendar, const char* txid);                  // 1, 0

// Display name by a user (sets userName) or by the system (1: a user named it).
// 0 saved or unchanged; -1 NULL or invalid name (or path too long); -4; -7.
int DeviceCalendar_SetName(DeviceCalendar* calendar, const char* name);
int DeviceCalendar_SetAutoName(DeviceCalendar* calendar, const char* name);

// -2 NULL record or no connection; -1 the stored one is invalid; 0 (filled when given).
int DeviceCalendar_GetBas(const DeviceCalendar* calendar, DeviceCalendar_BasConnection* out);
int DeviceCalendar_BasFromJSON(const json_t* object, DeviceCalendar_BasConnection* out);  // 0, -1
json_t* DeviceCalendar_BasToJSON(const DeviceCalendar_BasConnection* connection);          // new object or NULL
int DeviceCalendar_BasSameSource(const DeviceCalendar_BasConnection* a, const DeviceCalendar_BasConnection* b);
void DeviceCalendar_SetBasStatus(DeviceCalendar* calendar, int32_t status, const char* message);

// Process-wide counter behind the records' basGeneration: never hands out 0.
uint32_t DeviceCalendar_NextBasGeneration(void);

// ---- booking events ----

#define DEVICECALENDAR_MAX_BAS_BOOKINGS 65535
#define DEVICECALENDAR_BAS_END_LIMIT 253402300800000ull  // 10000-01-01 00:00:00 UTC in ms

// One booking as the source's get slot fills it (cleared before each call).
// The texts stay valid until the next call of get.
struct DeviceCalendar_BasBooking {
  const char* id;
  const char* resource;  // or NULL
  uint64_t start;        // wall-clock ms
  uint64_t end;
  uint64_t created;      // 0 when unknown
  int32_t heat;
  const char* summary;    // or NULL
  const char* signature;  // or NULL
};

// The booking list handed in. get answers 0 when the booking was filled; it may
// be NULL only when count is 0.
struct DeviceCalendar_BasSource {
  uint32_t count;
  int (*get)(void* user, uint32_t index, DeviceCalendar_BasBooking* out);
  void* user;
};

struct DeviceCalendar_BasResult {
  uint32_t written;
  uint32_t unchanged;
  uint32_t removed;
  uint32_t kept;     // old booking files beyond the window kept
  uint32_t dropped;  // left out for lack of room
  uint32_t skipped;  // refused or not writable
  uint8_t changed;   // a journaled change was made
};

// Stores a booking connection (NULL removes it); another source clears the
// booking files in one journaled change. 0; -1; -4; -7.
int DeviceCalendar_SetBas(DeviceCalendar* calendar, const DeviceCalendar_BasConnection* connection);
// Replaces the booking files by a list fetched for [windowStart, windowEnd),
// recording synced as the last successful sync. 0; -1; -4; -7.
int DeviceCalendar_ReplaceBasEvents(DeviceCalendar* calendar, const DeviceCalendar_BasSource* source,
                                    uint64_t windowStart, uint64_t windowEnd, uint64_t synced,
                                    DeviceCalendar_BasResult* result);
