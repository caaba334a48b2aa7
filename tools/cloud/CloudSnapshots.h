// CloudSnapshots: the local cloud's snapshot server, a device of the hosted
// transport with the session function "STRING(Core)", channel
// "STRING(Snapshots)". The session layer grants "Encrypt" under the server's
// key. JSON requests are answered {"code", "data"}; "get" with the chunk's raw
// bytes. Chunks and snapshots live in a store folder:
//   chunks/<first two hex digits>/<sha256>           the chunk's bytes
//   devices/<device>/access.json                     the last access record
//   devices/<device>/last                            the last snapshot id
//   devices/<device>/snapshots/<snapshot>.json       {"snapshot", "time", "paths",
//                                                    "exclude", "bytes", "newBytes", "files"}
// Upload sessions live in memory. Every request prints one line on standard
// output: "snapshots {"from", "request", "code", ...}".
//
// Requests (data in braces; codes: -2 unknown request, -3 malformed, -4 not
// found, -5 access record unknown, -6 missing chunks, -9 no such session,
// -10 a signed hello is wanted first, -12 parent unknown):
//   "hello" (signed) {"last"} -> {"last", "parentKnown", "accessKnown"}
//   "access" (signed) {the access record, "type" a text} -> {}
//   "begin" {"parent", "full", "paths", "exclude"} -> {"session"}
//   "has" {"chunks"} -> {"missing"}
//   "put" binary -> {"hash"}
//   "files" {"session", "files"} -> {} or {"path"} with -3
//   "delete" {"session", "paths"} -> {}
//   "commit" {"session"} -> {"snapshot", "time", "files", "bytes", "newBytes"} or -6 {"missing"}
//   "manifest" {"snapshot", "path", "offset", "limit"} -> {"paths", "exclude", "files", "next"}
//   "get" {"snapshot", "hash", "encoding": "raw"} -> raw bytes
// Everything but "hello" before a signed hello on the current encrypted child
// of the sender gets -10; so does an unsigned "hello" or "access".
#pragma once

#include <jansson.h>
#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComKey.h"

struct wComDevice;
struct wComSession;
struct wComTransport;
struct EventHook;

// The stand-in's own id; the network defaults to the device's backup network.
#define CLOUD_DEFAULT_SNAPSHOTS_SERVER "6f766578-0c10-4d00-8000-00000005a450"

inline constexpr uint32_t CloudSnapshots_MAX_FAULTS = 16;
inline constexpr uint32_t CloudSnapshots_MAX_CHUNK = 32768;
inline constexpr uint32_t CloudSnapshots_MAX_IDS = 1024;       // ids of one "has" or chunks of one entry
inline constexpr uint32_t CloudSnapshots_MAX_ENTRIES = 1024;   // entries of one "files" or paths of one "delete"
inline constexpr uint32_t CloudSnapshots_MAX_FILES = 200000;   // files of one snapshot
inline constexpr uint32_t CloudSnapshots_MAX_SESSIONS = 64;
inline constexpr uint32_t CloudSnapshots_PAGE = 100;

enum CloudSnapshotsFaultKind : uint8_t {
  CloudSnapshotsFault_Code = 0,    // the chosen code (-6 with missing ids on "commit")
  CloudSnapshotsFault_Hash = 1,    // "put" answered 0 with a wrong "hash"
  CloudSnapshotsFault_Silent = 2,  // no answer at all
};

// A chosen answer: the request's first `skip` arrivals are served, the next
// `count` get the fault (count 0: all of them).
struct CloudSnapshotsFault {
  char request[16];
  uint8_t kind;
  int code;
  uint32_t skip;
  uint32_t count;
  uint32_t seen;
};

struct CloudSnapshotsRequest {
  const char* device;   // the sender's id as uuid text
  const char* channel;  // the encrypted child it came on ("" when not encrypted)
  uint8_t signedBySender;
  const char* name;
  const json_t* json;  // NULL for a binary body
  const uint8_t* bytes;
  size_t length;
};

struct CloudSnapshotsAnswer {
  uint8_t silent;
  int code;
  json_t* data;   // owned
  uint8_t* raw;   // owned (WAllocator): a binary answer
  uint32_t rawLength;
};

struct CloudSnapshots {
  ComValue id;
  ComValue network;
  wComDevice* device;
  wComSession* session;
  char store[PATH_MAX];
  uint64_t (*WallMs)(void);  // the clock of snapshot times and ids; NULL: the system's
  CloudSnapshotsFault faults[CloudSnapshots_MAX_FAULTS];
  uint32_t faultCount;
  json_t* hellos;    // device -> the channel of its last signed hello
  json_t* sessions;  // session id -> {"device", "full", "paths", "exclude", "files": {path: entry}, "newBytes"}
  uint32_t counter;
  uint32_t requests;
  uint8_t quiet;  // no output lines (in-process tests)
};

// The protocol alone, on a store folder (created): 0; -1 the folder; -2 memory.
int CloudSnapshots_Open(CloudSnapshots* server, const char* store);
// "REQUEST:CODE[:COUNT[:SKIP]]" with CODE a negative number, "hash" or
// "silent": 0; -1 malformed; -2 the table is full.
int CloudSnapshots_AddFault(CloudSnapshots* server, const char* spec);
void CloudSnapshots_Handle(CloudSnapshots* server, const CloudSnapshotsRequest* request, CloudSnapshotsAnswer* out);
void CloudSnapshots_FreeAnswer(CloudSnapshotsAnswer* answer);
void CloudSnapshots_Close(CloudSnapshots* server);

// The hosted device and session on the transport, after CloudSnapshots_Open;
// the server's private key is registered for the session layer: 0; -1 key;
// -2 device; -3 session.
int CloudSnapshots_Host(CloudSnapshots* server, wComTransport* transport, const ComValue* id, const ComValue* network,
                        ComKey* key);
void CloudSnapshots_Unhost(CloudSnapshots* server);
