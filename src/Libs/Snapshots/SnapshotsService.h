// The "Snapshots" service: scheduled and requested backups of chosen parts of
// the data folder to a snapshot server as deduplicated snapshots, the server's
// copy of the device's access record, its status, and the restore's host.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "Snapshots/SnapshotsClient.h"
#include "Snapshots/SnapshotsIndex.h"

struct Service;
struct ComMessage;

#define SNAPSHOTS_SERVICE_UUID "97c98d9a-ae4a-4945-9945-fe612965794f"
// Build setting: the cloud network on which the snapshot server is reached.
#ifndef SNAPSHOTS_DEFAULT_NETWORK
#define SNAPSHOTS_DEFAULT_NETWORK "6f766578-0c10-4d00-8000-0000000ba5e0"
#endif
#define SNAPSHOTS_NAME_MAX 128
#define SNAPSHOTS_HAS_BATCH 128
#define SNAPSHOTS_BATCH_BYTES 16384
#define SNAPSHOTS_ENTRY_CHUNKS 200
#define SNAPSHOTS_PUTS_IN_FLIGHT 4

// What the service needs of the core, filled by the core at start (tests fill
// their own): the configured "name", the core's network id text, the restart.
struct SnapshotsCoreLink {
  // The "name" of the core configuration into out (empty when absent).
  void (*ReadName)(char* out, size_t size);
  // The core's network id as uuid text into out; empty when not a uuid.
  void (*NetworkId)(char out[40]);
  void (*Reboot)(uint64_t delayMs, int reason);
};
extern SnapshotsCoreLink g_SnapshotsCoreLink;
void SnapshotsService_SetCoreLink(const SnapshotsCoreLink* link);  // NULL clears

enum SnapshotsJobKind : uint8_t { SnapshotsJob_None = 0, SnapshotsJob_Backup = 1, SnapshotsJob_Access = 2,
                                  SnapshotsJob_Restore = 3 };

enum SnapshotsOp : uint8_t { SnapshotsOp_Hello = 1, SnapshotsOp_Access = 2, SnapshotsOp_Begin = 3, SnapshotsOp_Has = 4,
                             SnapshotsOp_Put = 5, SnapshotsOp_Files = 6, SnapshotsOp_Delete = 7, SnapshotsOp_Commit = 8,
                             SnapshotsOp_Manifest = 9, SnapshotsOp_Get = 10 };

struct SnapshotsChunkRecord {
  uint8_t id[32];
  uint32_t entry;  // index entry position
  uint64_t offset;
  uint32_t size;
};

struct SnapshotsPutRecord {
  uint8_t id[32];
  uint32_t entry;
  uint64_t offset;
  uint32_t size;
  uint8_t state;  // 0 pending, 1 in flight, 2 done
  uint8_t attempts;
};

struct SnapshotsJob {
  uint8_t kind;
  uint8_t state;
  uint8_t generation;
  uint64_t startedAt;
  uint64_t bytesAtStart;
  uint32_t progress;
  uint64_t progressAt;
  // The current JSON request.
  uint8_t op;
  char name[16];
  json_t* body;
  uint8_t isSigned;
  uint8_t awaiting;
  uint64_t sentAt;
  uint8_t resend;
  uint8_t noAnswer;
  uint8_t helloRetried;
  // Session guards and re-hello.
  uint64_t connectDeadline;
  uint64_t lostSince;
  uint8_t connectStarted;
  uint8_t reHelloCount;
  uint8_t reHelloPending;
  // Access.
  json_t* access;
  char accessHash[65];
  uint8_t accessMustSend;
  uint8_t accessRetried;
  // From the hello answer.
  char serverLast[40];
  uint8_t parentKnown;
  uint8_t accessKnown;
  uint8_t full;
  char session[48];
  // "has" stage.
  size_t hasEntry;
  size_t hasChunk;
  uint64_t hasOffset;
  SnapshotsChunkRecord batch[SNAPSHOTS_HAS_BATCH];
  uint32_t batchCount;
  // "put" stage.
  SnapshotsPutRecord* puts;
  size_t putCount;
  size_t putCapacity;
  size_t putCursor;
  size_t putsDone;
  uint32_t putsInFlight;
  uint8_t* buffer;  // SNAPSHOTS_CHUNK_MAX bytes
  uint8_t missingRounds;
  // Manifest and delete stages.
  uint32_t filesTotal;
  size_t fileEntry;
  size_t fileChunk;
  uint32_t filesAcked;
  uint32_t batchFilesDone;  // entries of the answered "files" without "more"
  size_t deleteEntry;
  uint8_t commitRetries;
};

struct SnapshotsRestore;

struct SnapshotsService {
  Service* service;
  json_t* paths;
  json_t* exclude;
  uint32_t interval;  // s
  uint64_t maxFileSize;
  char server[40];
  char network[40];
  uint8_t configured;
  uint8_t started;
  uint8_t indexLoaded;
  uint64_t now;
  uint8_t closeWhenIdle;
  SnapshotsIndex index;
  SnapshotsClient client;
  SnapshotsJob job;
  SnapshotsScan scan;
  SnapshotsRestore* restore;
  uint8_t generation;
  uint64_t nextBackup;
  uint64_t nextAccessCheck;
  uint32_t failures;
  char acceptedAccess[65];
  struct {
    uint8_t valid;
    char snapshot[40];
    uint64_t time;
    uint64_t files;
    uint64_t bytes;
    uint64_t newBytes;
  } lastResult;
  struct {
    uint8_t set;
    int code;
    char text[96];
    uint64_t time;
  } lastError;
  json_t* skipped;
};

extern SnapshotsService* g_SnapshotsService;

int SnapshotsService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 not registered
void SnapshotsService_Dispose(void);
int SnapshotsService_Start(void* ctx);
int SnapshotsService_Stop(void* ctx);
json_t* SnapshotsService_Configure(void* ctx, json_t* app);
int SnapshotsService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
int SnapshotsService_Work(void* ctx, uint64_t now);
int SnapshotsService_Tick(SnapshotsService* service, uint64_t now);
int SnapshotsService_Call(SnapshotsService* service, const char* method, json_t* request, json_t** reply,
                          uint64_t now);
const char* SnapshotsService_StateName(const SnapshotsService* service);
// The access record (a new reference) and its hash; NULL when it cannot be built.
json_t* SnapshotsService_AccessRecord(char outHash[65]);
// SHA-256 of the compact, key-sorted form of json as hex: 0; -1.
int SnapshotsService_JSONHash(const json_t* json, char outHash[65]);
// Cuts text to at most max bytes at a UTF-8 character boundary.
void SnapshotsService_CutUtf8(char* text, size_t max);
void SnapshotsService_OnResponse(SnapshotsService* service, uint32_t tag, int code, json_t* data, const uint8_t* raw,
                                 size_t length);
void SnapshotsService_Fail(SnapshotsService* service, int code, const char* text);
void SnapshotsService_EndJob(SnapshotsService* service);
int SnapshotsService_StartJob(SnapshotsService* service, uint8_t kind);
int SnapshotsService_SendJSON(SnapshotsService* service, uint8_t op, const char* name, json_t* body, int isSigned);
void SnapshotsService_Progress(SnapshotsService* service, const char* text, float value, int forced);
// Reads size bytes at offset of path into buffer; 0 when they hash to id, else -1.
int SnapshotsService_ReadChunk(const char* path, uint64_t offset, uint32_t size, const uint8_t id[32],
                               uint8_t* buffer);
int SnapshotsService_ReadLocalChunk(const SnapshotsIndex* index, const uint8_t id[32], uint8_t* buffer,
                                    uint32_t* outSize);
uint64_t SnapshotsService_Backoff(uint32_t failuresBefore);  // ms
