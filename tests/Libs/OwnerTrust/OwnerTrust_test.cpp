// The owner record and owner.trust: mutators that roll back or retry, the file
// steps through a fault seam, damaged and cut copies, recovery and SIGKILL.
#include "OwnerTrust/OwnerTrust.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/OwnerTrust_Store.h"
#include "File.h"
#include "WAllocator.h"
#include "crc.h"
#include "portability.h"

namespace {

using namespace ownertest;

// The fault seam: step n (counted over write, flush, sync and rename) fails.
int s_FailAt = -1;
int s_Step = 0;
bool Fails() { return s_Step++ == s_FailAt; }
size_t HookWrite(const void* b, size_t n, FILE* f) { return Fails() ? n / 2 : fwrite(b, 1, n, f); }
int HookFlush(FILE* f) { return Fails() ? (errno = EIO, -1) : fflush(f); }
int HookSync(int fd) { return Fails() ? (errno = EIO, -1) : fsync(fd); }
int HookRename(const char* a, const char* b) { return Fails() ? (errno = EIO, -1) : rename(a, b); }
const char* DeviceId() { return "6f766578-0001-4000-8000-aabbccddeeff"; }

struct OwnerRecordTest : ::testing::Test {
  keytest::KeyFolder folder;
  void SetUp() override {
    g_OwnerTrustStoreHooks = {HookWrite, HookFlush, HookSync, HookRename};
    s_FailAt = -1;
    g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
  }
  void TearDown() override {
    OwnerTrust_Dispose();
    g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  }
  std::string File(const char* path) { return folder.sys(path); }
  void FailStep(int n) {
    s_Step = 0;
    s_FailAt = n;
  }
  // The state as it would come back after a restart.
  std::string Reloaded() {
    OwnerTrust_Dispose();
    g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
    int rc = OwnerTrust_Initialize();
    g_OwnerTrustStoreHooks = {HookWrite, HookFlush, HookSync, HookRename};
    return rc == 0 ? Describe() : "init " + std::to_string(rc);
  }
  static std::string Describe() {
    std::string s = "state " + std::to_string(OwnerTrust_GetState()) + ":";
    for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
      OwnerInfo info;
      OwnerTrust_GetOwner(i, &info);
      s += " " + std::string(info.id.text).substr(30) + "/" + std::to_string(info.status);
    }
    const uint8_t* r = nullptr;
    uint16_t n = 0;
    OwnerTrust_GetRights(&r, &n);
    s += " rights " + std::string(r ? (const char*)r : "", n);
    return s;
  }
};

TEST_F(OwnerRecordTest, MutatorsAndTheirRefusals) {
  Cert signedClaim = OwnerCert(1, 0, true);
  EXPECT_EQ(OwnerTrust_SetPendingOwner(signedClaim.get()), -4);
  Cert claim = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  EXPECT_EQ(OwnerTrust_SetPendingOwner(claim.get()), -2);
  EXPECT_EQ(OwnerTrust_AddOwner(claim.get()), -3);
  Cert verified = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
  EXPECT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), -2);
  EXPECT_EQ(OwnerTrust_AddOwner(verified.get()), -3);
  Cert share = OwnerCert(9, 1, false, 4);
  EXPECT_EQ(OwnerTrust_AddOwner(share.get()), -4);
  for (int n = 2; n <= 8; n++) {
    Cert c = OwnerCert(n, n, n % 2 == 0);
    ASSERT_EQ(OwnerTrust_AddOwner(c.get()), 0) << n;
  }
  Cert ninth = OwnerCert(9, 1, false);
  EXPECT_EQ(OwnerTrust_AddOwner(ninth.get()), -7);
  EXPECT_EQ(OwnerTrust_OwnerCount(), 8);
  std::string before = Describe();
  EXPECT_EQ(Reloaded(), before);  // a version-3 file of eight owners

  // Removing owner 0 moves owner 1 (verified) up with a certificate copy.
  uuid first = OwnerId(1);
  ASSERT_EQ(OwnerTrust_RemoveOwner(&first), 0);
  OwnerInfo info;
  ASSERT_EQ(OwnerTrust_GetOwner(0, &info), 0);
  EXPECT_STREQ(info.id.text, OwnerId(2).text);
  EXPECT_GT(g_OwnerTrust.owners[0].certLength, 0);
  EXPECT_EQ(Reloaded(), Describe());

  // Removing the last owner clears the regions and purges foreign certificates.
  ASSERT_EQ(OwnerTrust_SetRightsRegion((const uint8_t*)"x", 2), 0);
  ovextest::WriteFile(folder.certs("6f766578-0a00-4000-8000-000000000077.public"), "x");
  ovextest::WriteFile(folder.certs(std::string(DeviceId()) + ".private"), "x");
  ovextest::WriteFile(folder.certs("COMMISSIONING.verifier"), "x");
  for (int n = 2; n <= 8; n++) {
    uuid id = OwnerId(n);
    ASSERT_EQ(OwnerTrust_RemoveOwner(&id), 0);
  }
  EXPECT_EQ(OwnerTrust_GetState(), 0);
  EXPECT_EQ(g_OwnerTrust.rights, nullptr);
  EXPECT_FALSE(ovextest::FileExists(folder.certs("6f766578-0a00-4000-8000-000000000077.public")));
  EXPECT_TRUE(ovextest::FileExists(folder.certs(std::string(DeviceId()) + ".private")));
  EXPECT_TRUE(ovextest::FileExists(folder.certs("COMMISSIONING.verifier")));
}

// Every file step of a save fails in turn: the rolling-back mutators leave
// memory and the next start as before; no scratch file survives.
TEST_F(OwnerRecordTest, AFailedSaveRollsBackAndLeavesNoNewerScratch) {
  Cert claim = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  std::string before = Describe();
  uuid id = OwnerId(1);
  for (int step = 0; step < 5; step++) {  // write, flush, sync, demote, promote
    ComKey* pin = OwnerTrust_GetPinnedSignerKey(&id);
    Cert second = OwnerCert(2, 1, true);
    FailStep(step);
    EXPECT_EQ(OwnerTrust_AddOwner(second.get()), -8) << step;
    EXPECT_EQ(Describe(), before);
    EXPECT_EQ(g_OwnerTrust.pendingSaveError, 0);  // the rollback withdraws the retry
    EXPECT_EQ(OwnerTrust_GetPinnedSignerKey(&id), pin);
    EXPECT_FALSE(ovextest::FileExists(File(OWNERTRUST_STORE_SCRATCH))) << step;
    s_FailAt = -1;
    // After a failed promotion only the backup holds the record: the start heals it.
    EXPECT_EQ(Reloaded(), before) << step;
    FailStep(step);
    EXPECT_EQ(OwnerTrust_SetRightsRegion((const uint8_t*)"r", 2), -6) << step;
    s_FailAt = -1;
    EXPECT_EQ(Reloaded(), before) << step;
  }
  // A failed reset changes nothing.
  FailStep(0);
  EXPECT_NE(OwnerTrust_Reset(), 0);
  EXPECT_EQ(Describe(), before);
}

// Downgrade and module state keep their change and retry: 0, 5 s, 10 s ... 320 s.
TEST_F(OwnerRecordTest, KeptChangesAreRetriedWithAGrowingDelay) {
  Cert verified = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_AddOwner(verified.get()), 0);
  ASSERT_EQ(OwnerTrust_GetState(), 2);
  uuid id = OwnerId(1);
  s_Step = 0;
  s_FailAt = 0;
  g_OwnerTrustStoreHooks.write = [](const void*, size_t, FILE*) -> size_t { return 0; };
  EXPECT_EQ(OwnerTrust_DowngradeOwner(&id), -5);
  EXPECT_EQ(OwnerTrust_GetState(), 1);
  uint64_t now = 1000;
  uint64_t expected[] = {5000, 10000, 20000, 40000, 80000, 160000, 320000, 320000};
  for (uint64_t delay : expected) {
    uint64_t due = OwnerTrust_Work(now);
    EXPECT_EQ(due, now + delay);
    EXPECT_EQ(OwnerTrust_Work(due - 1), due);  // not yet due
    now = due;
  }
  g_OwnerTrustStoreHooks.write = HookWrite;
  s_FailAt = -1;
  EXPECT_EQ(OwnerTrust_Work(now), 0u);
  EXPECT_EQ(g_OwnerTrust.pendingSaveError, 0);
  EXPECT_EQ(Reloaded(), Describe());
  EXPECT_EQ(OwnerTrust_GetState(), 1);

  uint8_t state[64];
  memset(state, 0x5c, sizeof(state));
  FailStep(2);
  EXPECT_NE(OwnerTrust_SetModuleState(state), 0);
  uint8_t out[64];
  EXPECT_EQ(OwnerTrust_GetModuleState(out), 1);
  EXPECT_EQ(memcmp(out, state, 64), 0);
  EXPECT_EQ(OwnerTrust_Work(now), 0u);
  Reloaded();
  EXPECT_EQ(OwnerTrust_GetModuleState(out), 1);
  EXPECT_EQ(memcmp(out, state, 64), 0);
}

// A scratch file cut at every length, or damaged, never wins; a complete newer
// one is promoted. Primary and backup are picked by sequence.
TEST_F(OwnerRecordTest, CopiesArePickedBySequenceAndCutOrDamagedOnesLose) {
  Cert claim = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  std::string one = Describe();
  std::string primaryOne = ovextest::ReadFile(File(OWNERTRUST_STORE_PATH));
  Cert second = OwnerCert(2, 1, false);
  ASSERT_EQ(OwnerTrust_AddOwner(second.get()), 0);
  std::string two = Describe();
  std::string primaryTwo = ovextest::ReadFile(File(OWNERTRUST_STORE_PATH));
  OwnerTrust_Dispose();

  for (size_t cut = 0; cut <= primaryTwo.size(); cut++) {
    ovextest::WriteFile(File(OWNERTRUST_STORE_PATH), primaryOne);
    remove(File(OWNERTRUST_STORE_BACKUP).c_str());
    ovextest::WriteFile(File(OWNERTRUST_STORE_SCRATCH), primaryTwo.substr(0, cut));
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    EXPECT_EQ(Describe(), cut == primaryTwo.size() ? two : one) << cut;
    EXPECT_FALSE(ovextest::FileExists(File(OWNERTRUST_STORE_SCRATCH)));
    OwnerTrust_Dispose();
  }
  // Damage in the second owner's key blob (behind the file's check value) and in
  // owner 0's key: the damaged copy loses even with the higher sequence.
  for (size_t at : {size_t(60), primaryTwo.size() - 40}) {
    std::string damaged = primaryTwo;
    damaged[at] ^= 0x01;
    ovextest::WriteFile(File(OWNERTRUST_STORE_PATH), damaged);
    ovextest::WriteFile(File(OWNERTRUST_STORE_BACKUP), primaryOne);
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    EXPECT_EQ(Describe(), one) << at;
    EXPECT_EQ(g_OwnerTrust.lastSavedSequence, 3u);  // the backup's 2, saved again as the primary
    OwnerTrust_Dispose();
  }
  // No file at all: a fresh unowned record.
  remove(File(OWNERTRUST_STORE_PATH).c_str());
  remove(File(OWNERTRUST_STORE_BACKUP).c_str());
  OwnerTrustRecord r;
  void* buffer = nullptr;
  EXPECT_EQ(OwnerTrust_Store_Load(&r, &buffer), 1);
  ASSERT_EQ(OwnerTrust_Initialize(), 0);
  EXPECT_EQ(OwnerTrust_GetState(), 0);
}

// Load faults: the n-th allocation fails, or the open or a read of one copy
// fails with EIO (that copy may be the newest).
int s_AllocCount = 0;
int s_AllocFailAt = 0;
void* CountingAlloc(size_t n) { return ++s_AllocCount == s_AllocFailAt ? nullptr : malloc(n); }
std::string s_FailPath;
bool s_FailOpenStep = false;
FILE* s_FailFile = nullptr;
FILE* FaultOpen(const char* path, const char* mode) {
  if (s_FailPath == path && s_FailOpenStep) return errno = EIO, nullptr;
  FILE* f = fopen(path, mode);
  if (s_FailPath == path) s_FailFile = f;
  return f;
}
size_t FaultRead(void* b, size_t size, size_t n, FILE* f) {
  if (f == s_FailFile && f) return errno = EIO, 0;
  return fread(b, size, n, f);
}

// Only a missing record means "no owners": a load that fails at any step starts
// with nobody admitted and no claim possible, writes no copy, and loads again
// from the loop (5 s, then doubling) once the fault is gone.
TEST_F(OwnerRecordTest, AFailedLoadFailsClosedWritesNothingAndRetries) {
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  Cert verified = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_AddOwner(verified.get()), 0);
  Cert second = OwnerCert(2, 1, false);
  ASSERT_EQ(OwnerTrust_AddOwner(second.get()), 0);
  ASSERT_EQ(OwnerTrust_SetRightsRegion((const uint8_t*)"r", 2), 0);
  ASSERT_EQ(OwnerTrust_SetSharesRegion((const uint8_t*)"s", 1), 0);
  std::string before = Describe();
  ovextest::WriteFile(File(OWNERTRUST_STORE_SCRATCH), "left over");
  OwnerTrust_Dispose();
  const WAllocatorHooks counting = {CountingAlloc, nullptr, nullptr};
  s_AllocCount = 0;
  s_AllocFailAt = 0;
  WAllocator_SetHooks(&counting);
  ASSERT_EQ(OwnerTrust_Initialize(), 0);
  WAllocator_SetHooks(nullptr);
  int allocations = s_AllocCount;
  ASSERT_GE(allocations, 6);  // two load buffers, three owner blobs, two regions
  OwnerTrust_Dispose();
  std::string primary = ovextest::ReadFile(File(OWNERTRUST_STORE_PATH));
  std::string backup = ovextest::ReadFile(File(OWNERTRUST_STORE_BACKUP));

  struct Fault {
    int alloc;         // the failing allocation, 0 none
    const char* path;  // the copy whose open or read fails
    bool open;
  };
  std::vector<Fault> faults;
  for (int n = 1; n <= allocations; n++) faults.push_back({n, nullptr, false});
  for (const char* path : {OWNERTRUST_STORE_PATH, OWNERTRUST_STORE_BACKUP})
    for (bool open : {true, false}) faults.push_back({0, path, open});
  faults.push_back({0, OWNERTRUST_STORE_SCRATCH, false});
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::to_string(f.alloc) + " " + (f.path ? f.path : "") + (f.open ? " open" : " read"));
    if (f.path && strcmp(f.path, OWNERTRUST_STORE_SCRATCH) == 0)
      ovextest::WriteFile(File(OWNERTRUST_STORE_SCRATCH), primary);  // an equal scratch copy
    else
      remove(File(OWNERTRUST_STORE_SCRATCH).c_str());
    std::string scratch = ovextest::FileExists(File(OWNERTRUST_STORE_SCRATCH))
                              ? ovextest::ReadFile(File(OWNERTRUST_STORE_SCRATCH)) : "";
    s_AllocCount = 0;
    s_AllocFailAt = f.alloc;
    s_FailPath = f.path ? File(f.path) : "";
    s_FailOpenStep = f.open;
    s_FailFile = nullptr;
    FileHooks files = {};
    files.open = FaultOpen;
    files.read = FaultRead;
    WAllocator_SetHooks(&counting);
    File_SetHooks(&files);
    int rc = OwnerTrust_Initialize();
    WAllocator_SetHooks(nullptr);
    File_SetHooks(nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
    uuid owner = OwnerId(1);
    EXPECT_EQ(OwnerTrust_Authorize(nullptr, 0), 0);  // not the open door of an unowned device
    EXPECT_EQ(OwnerTrust_Authorize(&owner, 1), 0);
    EXPECT_EQ(OwnerTrust_AuthorizeOp(nullptr, 1, nullptr), 0);
    Cert stranger = OwnerCert(5, 4, false);
    EXPECT_NE(OwnerTrust_SetPendingOwner(stranger.get()), 0);
    EXPECT_EQ(OwnerTrust_GetState(), 0);
    EXPECT_EQ(OwnerTrust_Work(1000), 6000u);  // not yet
    EXPECT_EQ(OwnerTrust_Work(5999), 6000u);
    EXPECT_EQ(ovextest::ReadFile(File(OWNERTRUST_STORE_PATH)), primary);
    EXPECT_EQ(ovextest::ReadFile(File(OWNERTRUST_STORE_BACKUP)), backup);
    if (!scratch.empty()) {
      EXPECT_EQ(ovextest::ReadFile(File(OWNERTRUST_STORE_SCRATCH)), scratch);
    }
    // Still failing at the first retry: the next one comes 10 s later.
    s_FailPath = f.path ? File(f.path) : "";
    s_FailFile = nullptr;
    s_AllocCount = 0;
    WAllocator_SetHooks(&counting);
    File_SetHooks(&files);
    EXPECT_EQ(OwnerTrust_Work(6000), 16000u);
    WAllocator_SetHooks(nullptr);
    File_SetHooks(nullptr);
    EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
    EXPECT_EQ(OwnerTrust_Work(16000), 0u);
    EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 0);
    EXPECT_EQ(Describe(), before);
    EXPECT_EQ(OwnerTrust_Authorize(&owner, 1), 1);
    EXPECT_EQ(OwnerTrust_Authorize(nullptr, 0), 0);
    OwnerTrust_Dispose();
  }
  // A load that finds no copy at all is a first start: a fresh unowned record.
  remove(File(OWNERTRUST_STORE_PATH).c_str());
  remove(File(OWNERTRUST_STORE_BACKUP).c_str());
  remove(File(OWNERTRUST_STORE_SCRATCH).c_str());
  ASSERT_EQ(OwnerTrust_Initialize(), 0);
  EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 0);
  EXPECT_TRUE(ovextest::FileExists(File(OWNERTRUST_STORE_PATH)));
}

// A folder or a looping link in place of the newest copy is unreadable, not
// absent: the start fails closed and no copy is written over the others.
TEST_F(OwnerRecordTest, AFolderOrLoopInPlaceOfACopyIsNotAMissingRecord) {
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  Cert verified = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_AddOwner(verified.get()), 0);
  OwnerTrust_Dispose();
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "folder");
    std::string primary = File(OWNERTRUST_STORE_PATH);
    remove(primary.c_str());
    remove(File(OWNERTRUST_STORE_BACKUP).c_str());
    if (loop) {
      ASSERT_EQ(symlink(primary.c_str(), primary.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(primary.c_str(), 0700), 0);
    }
    EXPECT_EQ(OwnerTrust_Initialize(), -1);
    EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
    Cert stranger = OwnerCert(5, 4, false);
    EXPECT_NE(OwnerTrust_SetPendingOwner(stranger.get()), 0);
    EXPECT_EQ(OwnerTrust_Work(100000), 105000u);
    EXPECT_EQ(OwnerTrust_Work(105000), 115000u);  // still unreadable at the retry
    EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
    struct stat st;
    ASSERT_EQ(lstat(primary.c_str(), &st), 0);
    EXPECT_EQ(loop ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode), true);
    EXPECT_FALSE(ovextest::FileExists(File(OWNERTRUST_STORE_BACKUP)));
    EXPECT_FALSE(ovextest::FileExists(File(OWNERTRUST_STORE_SCRATCH)));
    OwnerTrust_Dispose();
    if (loop) {
      remove(primary.c_str());
    } else {
      rmdir(primary.c_str());
    }
  }
}

// While the fresh record is held back (a copy of the record exists elsewhere),
// a missing record fails closed like an unreadable one: nothing is written,
// nobody is admitted or can claim, and the load retries keep failing closed. A
// stored record still loads; after Dispose a missing record is a first start.
TEST_F(OwnerRecordTest, AHeldBackFreshRecordFailsClosed) {
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  OwnerTrust_Dispose();
  const char* copies[] = {OWNERTRUST_STORE_PATH, OWNERTRUST_STORE_BACKUP, OWNERTRUST_STORE_SCRATCH};
  for (const char* path : copies) remove(File(path).c_str());
  auto NoCopy = [&] {
    for (const char* path : copies) EXPECT_FALSE(ovextest::FileExists(File(path))) << path;
  };
  OwnerTrust_HoldFreshRecord(1);
  EXPECT_EQ(OwnerTrust_Initialize(), -1);
  EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
  NoCopy();
  EXPECT_EQ(OwnerTrust_Authorize(nullptr, 0), 0);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(nullptr, 1, nullptr), 0);
  Cert stranger = OwnerCert(5, 4, false);
  EXPECT_NE(OwnerTrust_SetPendingOwner(stranger.get()), 0);
  EXPECT_EQ(OwnerTrust_OwnerCount(), 0);
  NoCopy();
  EXPECT_EQ(OwnerTrust_Work(1000), 6000u);
  EXPECT_EQ(OwnerTrust_Work(6000), 16000u);  // retried, still missing: still closed
  EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
  EXPECT_NE(OwnerTrust_SetPendingOwner(stranger.get()), 0);
  NoCopy();
  // The Initialize after a Dispose makes the record of a first start.
  OwnerTrust_Dispose();
  EXPECT_EQ(OwnerTrust_Initialize(), 0);
  EXPECT_TRUE(ovextest::FileExists(File(OWNERTRUST_STORE_PATH)));
  Cert owner = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_AddOwner(owner.get()), 0);
  std::string before = Describe();
  // A stored record loads while held.
  OwnerTrust_Dispose();
  OwnerTrust_HoldFreshRecord(1);
  EXPECT_EQ(OwnerTrust_Initialize(), 0);
  EXPECT_EQ(Describe(), before);
  OwnerTrust_HoldFreshRecord(0);
}

TEST_F(OwnerRecordTest, ByteFormAndVersions) {
  Cert claim = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  std::string v2 = ovextest::ReadFile(File(OWNERTRUST_STORE_PATH));
  ASSERT_GE(v2.size(), 44u);
  EXPECT_EQ(v2.substr(0, 4), "OTR1");
  EXPECT_EQ(v2[4], 2);
  EXPECT_EQ(v2[5], 1);
  EXPECT_EQ((uint8_t)v2[15], 2);  // sequence 2, big-endian (the fresh record was 1)
  EXPECT_EQ(memcmp(v2.data() + 16, OwnerId(1).bytes, 16), 0);
  OwnerTrustRecord r;
  EXPECT_EQ(OwnerTrust_Store_Deserialize(&r, (const uint8_t*)v2.data(), (int)v2.size()), 0);
  std::string longer = v2 + "x";
  EXPECT_EQ(OwnerTrust_Store_Deserialize(&r, (const uint8_t*)longer.data(), (int)longer.size()), -8);
  std::string bad = v2;
  bad[bad.size() - 1] ^= 0x02;
  EXPECT_EQ(OwnerTrust_Store_Deserialize(&r, (const uint8_t*)bad.data(), (int)bad.size()), -9);

  // A version-1 file (no rights length) and a short module state still read.
  std::string v1 = v2.substr(0, 40);
  v1[4] = 1;
  uint16_t K = (uint16_t)(((uint8_t)v2[32] << 8) | (uint8_t)v2[33]);
  v1[36] = 0;
  v1[37] = 10;  // module state of 10 bytes
  v1 += v2.substr(42, K) + std::string(10, '\x07');
  uint16_t c = crc16(0x5A5A, (const uint8_t*)v1.data() + 4, v1.size() - 4);
  v1 += (char)(c >> 8);
  v1 += (char)c;
  ASSERT_EQ(OwnerTrust_Store_Deserialize(&r, (const uint8_t*)v1.data(), (int)v1.size()), 0);
  EXPECT_EQ(r.ownerCount, 1);
  EXPECT_EQ(r.moduleState[9], 7);
  EXPECT_EQ(r.moduleState[10], 0);
  // A non-zero state without a key is refused.
  std::string nokey = v2.substr(0, 32) + std::string(2, '\0') + v2.substr(34, 8) + v2.substr(42 + K);
  nokey.resize(nokey.size() - 2);
  c = crc16(0x5A5A, (const uint8_t*)nokey.data() + 4, nokey.size() - 4);
  nokey += (char)(c >> 8);
  nokey += (char)c;
  EXPECT_EQ(OwnerTrust_Store_Deserialize(&r, (const uint8_t*)nokey.data(), (int)nokey.size()), -14);

  Cert second = OwnerCert(2, 1, false);
  ASSERT_EQ(OwnerTrust_AddOwner(second.get()), 0);
  std::string v3 = ovextest::ReadFile(File(OWNERTRUST_STORE_PATH));
  EXPECT_EQ(v3[4], 3);
  EXPECT_EQ(v3[42], 2);
  // The writer refuses a repeated id (-26), and so does the reader.
  OwnerTrustRecord dup;
  ASSERT_EQ(OwnerTrust_Store_Deserialize(&dup, (const uint8_t*)v3.data(), (int)v3.size()), 0);
  dup.others[0].key = dup.key;
  EXPECT_EQ(OwnerTrust_Store_RecordSize(&dup), -26);
}

// Real SIGKILLs in the middle of saves: the file always reads back as one of
// the states that were saved.
TEST_F(OwnerRecordTest, KilledDuringSavesTheRecordReadsBackWhole) {
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  unsigned seed = (unsigned)SystemMonotonicMS(nullptr);
  std::mt19937 random(seed);
  for (int trial = 0; trial < 4; trial++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; i++) {
        char text[16];
        snprintf(text, sizeof(text), "%05d", i % 100000);
        OwnerTrust_SetRightsRegion((const uint8_t*)text, 6);
      }
    }
    usleep(2000 + random() % 20000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    OwnerTrust_Dispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0) << "seed " << seed;
    const uint8_t* r = nullptr;
    uint16_t n = 0;
    OwnerTrust_GetRights(&r, &n);
    EXPECT_TRUE(n == 0 || (n == 6 && r[5] == 0)) << "seed " << seed;
  }
}

}  // namespace
