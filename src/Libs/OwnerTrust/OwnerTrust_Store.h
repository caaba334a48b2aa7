// The owner record file /etc/ovex/owner.trust: the flat record image, its
// big-endian byte form (magic "OTR1", versions 1 to 3 read, 2 and 3 written,
// a 16-bit check value), and the crash-safe save through a scratch file with a
// one-step backup. Load picks the best valid copy of primary, backup and scratch
// file by sequence and heals the files when it is not the primary.
//
// The check value is crc16 with start 0x5A5A, which keeps only the bits of
// 0x5A5A; the stored format is kept, and the reader also requires owner 0's key
// blobs to pass their own check so that a damaged newer copy cannot win.
#pragma once

#include <cstdint>
#include <cstdio>

#include "OwnerTrust/OwnerTrust.h"
#include "uuid.h"

#define OWNERTRUST_STORE_PATH "/etc/ovex/owner.trust"
#define OWNERTRUST_STORE_BACKUP "/etc/ovex/owner.trust.bak"
#define OWNERTRUST_STORE_SCRATCH "/etc/ovex/owner.trust.tmp"
#define OWNERTRUST_FILE_MIN 42
#define OWNERTRUST_FILE_MAX 16384

struct OwnerTrustRecordBlob {
  const uint8_t* bytes;  // borrowed
  uint16_t length;
};

struct OwnerTrustRecordOwner {
  uint8_t status;
  OwnerTrustRecordBlob key;
};

struct OwnerTrustRecord {
  uint32_t state;
  uint64_t sequence;
  uuid ownerId;
  OwnerTrustRecordBlob key;
  OwnerTrustRecordBlob cert;
  uint8_t moduleState[OWNERTRUST_MODULE_STATE_SIZE];
  OwnerTrustRecordBlob shares;
  OwnerTrustRecordBlob rights;
  uint8_t ownerCount;
  uint8_t ownerStatus;
  OwnerTrustRecordBlob authorizing;
  OwnerTrustRecordOwner others[OWNERTRUST_MAX_OWNERS - 1];
};

void OwnerTrust_Store_RecordDefault(OwnerTrustRecord* record);
int OwnerTrust_Store_VersionFor(const OwnerTrustRecord* record);  // 2 or 3
// File size; -1 NULL; -2 key, -3 certificate, -5 rights above 1024; -20..-26
// owner list; -4 above 16384.
int OwnerTrust_Store_RecordSize(const OwnerTrustRecord* record);
// 0; -20 count above 8; -21 owners with state 0; -22 status; -23 key length;
// -24 does not peek; -25 below version 3, not owner class or nil id; -26 repeat.
int OwnerTrust_Store_ValidateOwners(const OwnerTrustRecord* record);
// Bytes written; -1 NULL; -2 size refused; -3 buffer too small; -4 state above
// 2; -5 a length without bytes; -6 written size differs.
int OwnerTrust_Store_Serialize(const OwnerTrustRecord* record, uint8_t* buffer, int capacity);
// 0 with blobs pointing into bytes; -1..-26 (see the source).
int OwnerTrust_Store_Deserialize(OwnerTrustRecord* out, const uint8_t* bytes, int length);
// 0; -1 NULL; -2 size caps; -3 no memory; -4 serialization; -5 scratch file not
// written; -6, -7 promotion. Saves last saved sequence + 1. The scratch file is
// removed on every failure.
int OwnerTrust_Store_Save(const OwnerTrustRecord* record);
// 0 with the best record and the buffer its blobs point into; 1 no valid
// candidate; -1 NULL; -2, -3 no memory; -4 a copy that exists could not be read
// (nothing is written then: that copy may be the newest).
int OwnerTrust_Store_Load(OwnerTrustRecord* out, void** buffer);
int OwnerTrust_Store_PromoteTmp(void);  // 0; -6 demotion failed; -7 promotion failed
int OwnerTrust_Store_Reset(void);
void OwnerTrust_Store_DisposeBuffer(void** buffer);

// The file steps of a save, replaceable by tests; NULL uses the real call.
struct OwnerTrustStoreHooks {
  size_t (*write)(const void* bytes, size_t n, FILE* file);
  int (*flush)(FILE* file);
  int (*sync)(int fd);
  int (*rename)(const char* from, const char* to);
};
extern OwnerTrustStoreHooks g_OwnerTrustStoreHooks;
