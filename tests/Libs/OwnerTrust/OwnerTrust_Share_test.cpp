// The share records and the share table: python-made, openssl-signed grants,
// revocations and transfers; damaged regions; commits that fail at each step
// of the owner-record save; the authorization by share.
#include "OwnerTrust/OwnerTrust_Share.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_ShareLabels.h"
#include "OwnerTrust/OwnerTrust_Store.h"
#include "ShareTestRecords.h"

namespace {

using namespace sharetest;
using keytest::Bytes;

int g_Changes = 0;
void Changed() { g_Changes++; }

int s_FailAt = -1, s_Step = 0;
bool Fails() { return s_Step++ == s_FailAt; }
size_t HookWrite(const void* b, size_t n, FILE* f) { return Fails() ? n / 2 : fwrite(b, 1, n, f); }
int HookFlush(FILE* f) { return Fails() ? (errno = EIO, -1) : fflush(f); }
int HookSync(int fd) { return Fails() ? (errno = EIO, -1) : fsync(fd); }
int HookRename(const char* a, const char* b) { return Fails() ? (errno = EIO, -1) : rename(a, b); }

const uint64_t kNow = 1800000000;  // seconds

struct ShareTest : ::testing::Test {
  keytest::KeyFolder folder;
  std::string owner1 = Id(1, "0a00"), owner2 = Id(2, "0a00"), owner3 = Id(3, "0a00");
  void SetUp() override {
    CaptureWarnings();
    g_Changes = 0;
    g_OwnerTrustAttestHooks.deviceIdText = DeviceIdText;
    g_OwnerTrustShareHooks.accessChanged = Changed;
    SetClock(kNow);
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    // Owner 1 verified (1024-bit key), owner 2 verified (2048-bit), owner 3 pending.
    ownertest::Cert pending = ownertest::Parse(keytest::BuildCert(Fields(owner1, ownertest::Key(0).publicBytes, 1024, "one@example.org")));
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::Parse(MasterCert(owner1, ownertest::Key(0).publicBytes, 1024, "one@example.org"));
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ownertest::Cert second = ownertest::Parse(MasterCert(owner2, LongKey().publicBytes, 2048, "two@example.org"));
    ASSERT_EQ(OwnerTrust_AddOwner(second.get()), 0);
    ownertest::Cert third = ownertest::Parse(keytest::BuildCert(Fields(owner3, ownertest::Key(2).publicBytes, 1024, "three@example.org")));
    ASSERT_EQ(OwnerTrust_AddOwner(third.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), OwnershipState_Owned);
    g_Changes = 0;
  }
  void TearDown() override {
    g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
    OwnerTrust_Dispose();
    OwnerTrust_Share_Invalidate();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    g_OwnerTrustShareHooks.accessChanged = nullptr;
    UnsetClock();
    OLog_Shutdown();
  }
  static keytest::CertFields Fields(const std::string& id, const Bytes& der, int bits, const std::string& mail) {
    keytest::CertFields f;
    uuid u = Uuid(id);
    memcpy(f.id, u.bytes, 16);
    f.keyBits = (uint16_t)bits;
    f.der = der;
    f.mail = mail;
    return f;
  }
  // A grant signed with the PEM key (owner 1's by default).
  Bytes Grant(int n, std::vector<std::string> extra = {}, const std::string& pem = ownertest::Key(0).pem) {
    std::vector<std::string> a{"--grant-id", Id(n, "0c00"), "--device", kDevice, "--recipient", Id(n),
                               "--mail", "guest" + std::to_string(n) + "@example.org", "--issued",
                               std::to_string(kNow - 10), "--expires", std::to_string(kNow + 3600)};
    if (!pem.empty()) a.insert(a.end(), {"--key", pem});
    a.insert(a.end(), extra.begin(), extra.end());
    return Make("grant", a);
  }
  Bytes Revoke(const std::string& grantId, int epoch, const std::string& pem = ownertest::Key(0).pem,
               const char* device = kDevice) {
    return Make("revoke", {"--device", device, "--grant-id", grantId, "--epoch", std::to_string(epoch), "--stamp",
                           "77", "--key", pem});
  }
  int Install(const Bytes& b) { return OwnerTrust_Share_Install(b.data(), (int)b.size()); }
  int Revoke(const Bytes& b) { return OwnerTrust_Share_Revoke(b.data(), (int)b.size()); }
  Bytes Region() { return Bytes(g_OwnerTrust.shares, g_OwnerTrust.shares + g_OwnerTrust.sharesLength); }
};

TEST_F(ShareTest, CodecsRoundTripThePythonRecords) {
  Bytes g = Grant(1, {"--pin", "00112233445566778899aabbccddeeff", "--scope", "3"});
  ASSERT_EQ(g.size(), 416u);
  ShareGrant parsed;
  ASSERT_EQ(OwnerTrust_Share_ParseGrant(g.data(), 415, &parsed), -1);
  ASSERT_EQ(OwnerTrust_Share_ParseGrant(g.data(), 416, &parsed), 0);
  EXPECT_STREQ(parsed.recipientId.text, Id(1).c_str());
  EXPECT_STREQ(parsed.mail, "guest1@example.org");
  EXPECT_EQ(Hex16(parsed.keyPin), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(parsed.scope, 3u);
  EXPECT_EQ(parsed.expiresAt, kNow + 3600);
  uint8_t back[416];
  EXPECT_EQ(OwnerTrust_Share_SerializeGrant(&parsed, back, sizeof back), 416);
  EXPECT_EQ(Bytes(back, back + 416), g);
  uint8_t body[200];
  EXPECT_EQ(OwnerTrust_Share_GrantSignBody(&parsed, body, 168), -2);
  ASSERT_EQ(OwnerTrust_Share_GrantSignBody(&parsed, body, sizeof body), 169);
  EXPECT_EQ(memcmp(body, OwnerTrust_Share_GrantLabel, 15), 0);

  Bytes r = Revoke(Id(1, "0c00"), 4);
  ASSERT_EQ(r.size(), 302u);
  ShareRevoke rv;
  ASSERT_EQ(OwnerTrust_Share_ParseRevoke(r.data(), 302, &rv), 0);
  EXPECT_EQ(rv.epoch, 4u);
  EXPECT_EQ(rv.stamp, 77u);
  uint8_t rback[302];
  EXPECT_EQ(OwnerTrust_Share_SerializeRevoke(&rv, rback, sizeof rback), 302);
  EXPECT_EQ(Bytes(rback, rback + 302), r);
  EXPECT_EQ(OwnerTrust_Share_RevokeSignBody(&rv, body, sizeof body), 61);

  keytest::WriteBytes(folder.data("key.rec"), Bytes(300, 7));
  Bytes t = Make("transfer", {"--device", kDevice, "--new-owner", owner1, "--mail", "x@y", "--keyfile",
                              folder.data("key.rec"), "--key", ownertest::Key(0).pem});
  ASSERT_EQ(t.size(), 689u);
  ShareTransfer tr;
  EXPECT_EQ(OwnerTrust_Share_ParseTransfer(t.data(), 388, &tr), -1);
  EXPECT_EQ(OwnerTrust_Share_ParseTransfer(t.data(), 688, &tr), -3);
  ASSERT_EQ(OwnerTrust_Share_ParseTransfer(t.data(), 689, &tr), 0);
  EXPECT_EQ(tr.keyLength, 300);
  EXPECT_EQ(tr.key, t.data() + 116);
  std::vector<uint8_t> tback(2000);
  EXPECT_EQ(OwnerTrust_Share_SerializeTransfer(&tr, tback.data(), 688), -4);
  EXPECT_EQ(OwnerTrust_Share_SerializeTransfer(&tr, tback.data(), (int)tback.size()), 689);
  EXPECT_EQ(Bytes(tback.begin(), tback.begin() + 689), t);
  std::vector<uint8_t> tbody(2000);
  EXPECT_EQ(OwnerTrust_Share_TransferSignBody(&tr, tbody.data(), (int)tbody.size()), 446);
  Bytes big = t;
  big[114] = 0x01, big[115] = 0x04;  // n = 1025
  EXPECT_EQ(OwnerTrust_Share_ParseTransfer(big.data(), (int)big.size(), &tr), -2);

  EXPECT_STREQ(OwnerTrust_Share_ErrorText(-19), "already enrolled");
  EXPECT_STREQ(OwnerTrust_Share_ErrorText(-22), "same network");
  EXPECT_STREQ(OwnerTrust_Share_ErrorText(-403), "refused");
}

TEST_F(ShareTest, InstallCases) {
  struct Case {
    const char* what;
    Bytes record;
    int code;
  };
  const Case cases[] = {
      {"a good grant", Grant(1), 0},
      {"the same grant again", Grant(1), 0},
      {"signed by the 2048-bit owner", Grant(2, {}, LongKey().pem), 0},
      {"signed by the pending owner", Grant(3, {}, ownertest::Key(2).pem), -5},
      {"signed by nobody known", Grant(3, {}, ownertest::Key(1).pem), -4},
      {"a broken signature", Grant(3, {"--bad-signature"}), -4},
      {"unsigned", Grant(3, {}, ""), -4},
      {"another device", Grant(3, {"--device", Id(9, "0001")}), -2},
      {"scope 4", Grant(3, {"--scope", "4"}), -3},
      {"version 2", Grant(3, {"--version", "2"}), -1},
      {"no mail", Grant(3, {"--mail", ""}), -1},
      {"nil grant id", Grant(3, {"--grant-id", ""}), -1},
      {"signature kind 3", Grant(3, {"--kind", "3"}), -1},
      {"expired", Grant(3, {"--expires", std::to_string(kNow)}), -8},
      {"another epoch", Grant(3, {"--epoch", "5"}), -7},
      {"scope 2, stored", Grant(4, {"--scope", "2"}), 0},
      {"never expiring", Grant(5, {"--expires", "0"}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Install(c.record), c.code) << c.what;
  EXPECT_EQ(OwnerTrust_Share_Count(), 4);
  EXPECT_EQ(g_Changes, 4);  // each stored install raises the change notification
  EXPECT_EQ(OwnerTrust_Share_Install(cases[0].record.data(), 415), -1);
  // A scope-2 grant is stored but never live.
  uuid four = Uuid(Id(4)), one = Uuid(Id(1));
  EXPECT_EQ(OwnerTrust_Share_RecipientHasLiveGrant(&four), 0);
  EXPECT_EQ(OwnerTrust_Share_RecipientHasLiveGrant(&one), 1);
  EXPECT_EQ(OwnerTrust_Share_FindLiveInvite(&one), 0);

  // The region we committed, read by python.
  std::string decoded = DecodeRegion(Region());
  EXPECT_NE(decoded.find("\"epoch\": 0"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("\"mail\": \"guest4@example.org\", \"pin\": \"00000000000000000000000000000000\", \"scope\": 2"),
            std::string::npos)
      << decoded;
  EXPECT_EQ(Region().size(), 16u + 4 * 416);

  // The table fills at eight and never evicts.
  for (int n = 10; n < 14; n++) ASSERT_EQ(Install(Grant(n)), 0) << n;
  EXPECT_EQ(Install(Grant(14)), -10);
  EXPECT_EQ(g_Lines.back(), "Share table is full (8 grants) — refusing the install (never evicting)");

  // With the wall clock unknown, an expiring grant cannot be judged.
  UnsetClock();
  EXPECT_EQ(Install(Grant(15)), -9);
}

TEST_F(ShareTest, RevokeCases) {
  ASSERT_EQ(Install(Grant(1)), 0);
  ASSERT_EQ(Install(Grant(2)), 0);
  struct Case {
    const char* what;
    Bytes record;
    int code;
    int grants, tombstones;
    uint32_t epoch;
  };
  std::string nil = "";
  const Case cases[] = {
      {"revoke-all at the same epoch with grants", Revoke(nil, 0), -7, 2, 0, 0},
      {"another device", Revoke(Id(1, "0c00"), 0, ownertest::Key(0).pem, Id(9, "0001").c_str()), -2, 2, 0, 0},
      {"signed by nobody known", Revoke(Id(1, "0c00"), 0, ownertest::Key(1).pem), -4, 2, 0, 0},
      {"one grant, by the pending owner", Revoke(Id(1, "0c00"), 99, ownertest::Key(2).pem), 0, 1, 1, 0},
      {"the same again", Revoke(Id(1, "0c00"), 0), 0, 1, 1, 0},
      {"a grant never installed", Revoke(Id(7, "0c00"), 0), 0, 1, 2, 0},
      {"revoke-all to epoch 3", Revoke(nil, 3), 0, 0, 0, 3},
      {"revoke-all to epoch 3 again, empty", Revoke(nil, 3), 0, 0, 0, 3},
      {"revoke-all to an older epoch", Revoke(nil, 2), -7, 0, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Revoke(c.record), c.code) << c.what;
    EXPECT_EQ(OwnerTrust_Share_Count(), c.grants) << c.what;
    EXPECT_EQ(OwnerTrust_Share_Table()->tombstoneCount, c.tombstones) << c.what;
    EXPECT_EQ(OwnerTrust_Share_GetEpoch(), c.epoch) << c.what;
  }
  // A grant of the old epoch is stale; a tombstoned one stays refused.
  EXPECT_EQ(Install(Grant(1)), -7);
  ASSERT_EQ(Revoke(Revoke(Id(8, "0c00"), 3)), 0);
  EXPECT_EQ(Install(Grant(8, {"--epoch", "3"})), -6);
  // Sixteen tombstones; the seventeenth single revocation is refused, revoke-all clears them.
  for (int n = 20; n < 35; n++) ASSERT_EQ(Revoke(Revoke(Id(n, "0c00"), 3)), 0) << n;
  EXPECT_EQ(OwnerTrust_Share_Table()->tombstoneCount, 16);
  EXPECT_EQ(Revoke(Revoke(Id(40, "0c00"), 3)), -11);
  EXPECT_EQ(g_Lines.back(), "Tombstone ring is full (16) — refusing; the escape is revoke-all");
  EXPECT_EQ(Revoke(Revoke(nil, 4)), 0);
  EXPECT_EQ(OwnerTrust_Share_Table()->tombstoneCount, 0);
  EXPECT_EQ(DecodeRegion(Region()), "{\"version\": 1, \"epoch\": 4, \"grants\": [], \"tombstones\": []}");
}

TEST_F(ShareTest, DamagedRegionsLoadEmptyWithOneLinePerChange) {
  Bytes good = Make("region", {"--epoch", "2", "--tombstone", Id(1, "0c00")});
  struct Case {
    const char* what;
    Bytes region;
    const char* line;
  };
  Bytes longRegion(3601, 0);
  longRegion[0] = 1;
  Bytes overBound = good;
  overBound[6] = 17;
  const Case cases[] = {
      {"15 bytes", Bytes(15, 1), "Shares region has an impossible length (15) — loading empty"},
      {"3601 bytes", longRegion, "Shares region has an impossible length (3601) — loading empty"},
      {"version 2", Make("region", {"--version", "2"}), "Shares region version 2 is not 1 — loading empty"},
      {"17 tombstones", overBound, "Shares region declares 0 grants / 17 tombstones — over the bound, loading empty"},
      {"cut", Bytes(good.begin(), good.end() - 1), "Shares region length 31 does not match its counts (32) — loading empty"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OwnerTrust_SetSharesRegion(c.region.data(), (uint16_t)c.region.size()), 0) << c.what;
    g_Lines.clear();
    EXPECT_EQ(OwnerTrust_Share_Count(), 0) << c.what;
    EXPECT_EQ(OwnerTrust_Share_GetEpoch(), 0u) << c.what;
    EXPECT_EQ(OwnerTrust_Share_Count(), 0) << c.what;
    ASSERT_EQ(g_Lines.size(), 1u) << c.what;
    EXPECT_EQ(g_Lines[0], c.line);
  }
  ASSERT_EQ(OwnerTrust_SetSharesRegion(good.data(), (uint16_t)good.size()), 0);
  EXPECT_EQ(OwnerTrust_Share_GetEpoch(), 2u);
  EXPECT_EQ(OwnerTrust_Share_Table()->tombstoneCount, 1);
}

TEST_F(ShareTest, ACommitFailingAtAnySaveStepChangesNothing) {
  ASSERT_EQ(Install(Grant(1)), 0);
  Bytes grant = Grant(2), revoke = Revoke(Id(1, "0c00"), 0);
  g_OwnerTrustStoreHooks = {HookWrite, HookFlush, HookSync, HookRename};
  int failures = 0;
  for (const Bytes* op : {&grant, &revoke}) {
    for (int step = 0;; step++) {
      Bytes before = Region();
      int count = OwnerTrust_Share_Count();
      s_Step = 0;
      s_FailAt = step;
      int rc = op == &grant ? Install(*op) : Revoke(*op);
      if (s_Step <= step) {  // past the last step: the save went through
        ASSERT_EQ(rc, 0) << step;
        break;
      }
      failures++;
      EXPECT_EQ(rc, -15) << step;
      EXPECT_EQ(Region(), before) << step;
      EXPECT_EQ(OwnerTrust_Share_Count(), count) << step;
    }
  }
  EXPECT_GE(failures, 8);
  EXPECT_EQ(OwnerTrust_Share_Count(), 1);  // grant 2 in, grant 1 revoked
  Bytes before = Region();
  s_FailAt = -1;
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  // The file holds what memory holds.
  OwnerTrust_Dispose();
  ASSERT_EQ(OwnerTrust_Initialize(), 0);
  EXPECT_EQ(Region(), before);
}

// A process killed at any moment of a run of installs and revocations leaves a
// record that loads as the state before or after the operation it was in.
TEST_F(ShareTest, KilledDuringInstallsAndRevocationsReloadsAWholeState) {
  std::vector<Bytes> ops;
  for (int n = 1; n <= 4; n++) ops.push_back(Grant(n));
  for (int n = 1; n <= 4; n++) ops.push_back(Revoke(Id(n, "0c00"), 0));
  unsigned seed = (unsigned)SystemMonotonicMS(nullptr);
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int trial = 0; trial < 6; trial++) {
    ASSERT_EQ(OwnerTrust_SetSharesRegion(nullptr, 0), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (size_t i = 0; i < ops.size(); i++) {
        int rc = i < 4 ? Install(ops[i]) : Revoke(ops[i]);
        if (rc != 0) _exit(10 + (int)i);
      }
      _exit(0);
    }
    usleep(random() % 40000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    OwnerTrust_Dispose();
    g_Lines.clear();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    int grants = OwnerTrust_Share_Count(), stones = OwnerTrust_Share_Table()->tombstoneCount;
    for (const std::string& l : g_Lines) EXPECT_EQ(l.rfind("Shares region", 0), std::string::npos) << l;
    // After operation j: min(j, 4) installs and max(0, j - 4) revocations.
    bool whole = false;
    for (int j = 0; j <= 8; j++) whole |= grants == std::min(j, 4) - std::max(0, j - 4) && stones == std::max(0, j - 4);
    EXPECT_TRUE(whole) << grants << " grants, " << stones << " tombstones";
  }
}

TEST_F(ShareTest, TransferOnlyRotatesTheSignersOwnKey) {
  auto transfer = [&](const std::string& newOwner, const std::string& mail, const Bytes& key, const std::string& pem) {
    keytest::WriteBytes(folder.data("k.rec"), key);
    Bytes t = Make("transfer", {"--device", kDevice, "--new-owner", newOwner, "--mail", mail, "--keyfile",
                                folder.data("k.rec"), "--key", pem});
    return OwnerTrust_Share_Transfer(t.data(), (int)t.size());
  };
  Bytes rotated = MasterCert(owner1, ownertest::Key(1).publicBytes, 1024, "one@example.org");
  Bytes stranger = MasterCert(Id(5, "0a00"), ownertest::Key(1).publicBytes, 1024, "five@example.org");
  Bytes current = MasterCert(owner1, ownertest::Key(0).publicBytes, 1024, "one@example.org");
  Bytes share = MasterCert(owner1, ownertest::Key(1).publicBytes, 1024, "one@example.org", 4);
  EXPECT_EQ(transfer(Id(5, "0a00"), "five@example.org", stranger, ownertest::Key(0).pem), -20);
  EXPECT_EQ(transfer(owner1, "one@example.org", rotated, LongKey().pem), -14);  // owner 2 signs for owner 1
  EXPECT_EQ(transfer(owner1, "one@example.org", current, ownertest::Key(0).pem), -14);
  EXPECT_EQ(transfer(owner1, "other@example.org", rotated, ownertest::Key(0).pem), -13);
  EXPECT_EQ(transfer(owner1, "one@example.org", share, ownertest::Key(0).pem), -13);
  EXPECT_EQ(transfer(owner1, "one@example.org", Bytes(20, 1), ownertest::Key(0).pem), -13);
  EXPECT_EQ(transfer(owner1, "one@example.org", rotated, ownertest::Key(2).pem), -5);
  EXPECT_EQ(transfer(owner1, "ONE@example.org", rotated, ownertest::Key(0).pem), 0);
  // The old key no longer signs for owner 1; the new one does.
  uuid one = Uuid(owner1);
  ComKey* pinned = OwnerTrust_GetPinnedSignerKey(&one);
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(Install(Grant(1)), -4);
  EXPECT_EQ(Install(Grant(1, {}, ownertest::Key(1).pem)), 0);
}

// Authorization by share: the signer's certificate file in certs/.
TEST_F(ShareTest, AuthorizationWalksToTheFirstLiveGrantWithAFittingPin) {
  auto cert = [&](int n, const std::string& mail, int key = 1) {
    Bytes c = MasterCert(Id(n), ownertest::Key(key).publicBytes, 1024, mail, 3);
    keytest::WriteBytes(folder.certs(Id(n) + ".public"), c);
    ownertest::Cert parsed = ownertest::Parse(c);
    uint8_t hash[16];
    ComPublicKey_GetHash(parsed.get(), hash);
    return Hex16(hash);
  };
  std::string pin1 = cert(1, "guest1@example.org");
  cert(2, "Mixed@Example.org");
  ASSERT_EQ(Install(Grant(1, {"--pin", pin1})), 0);
  ASSERT_EQ(Install(Grant(2, {"--recipient", "", "--mail", "mixed@example.ORG"})), 0);
  // Recipient 3: an earlier grant that expires first, then a live one.
  cert(3, "guest3@example.org");
  ASSERT_EQ(Install(Grant(3, {"--expires", std::to_string(kNow + 100)})), 0);
  ASSERT_EQ(Install(Grant(3, {"--grant-id", Id(33, "0c00"), "--expires", std::to_string(kNow + 9000)})), 0);
  // Recipient 4: pinned to another certificate.
  cert(4, "guest4@example.org");
  ASSERT_EQ(Install(Grant(4, {"--pin", pin1})), 0);
  // Recipient 5: a certificate signed by nobody this device trusts.
  keytest::CertFields f = Fields(Id(5), ownertest::Key(1).publicBytes, 1024, "guest5@example.org");
  keytest::WriteBytes(folder.certs(Id(5) + ".public"), keytest::BuildCert(f));
  ASSERT_EQ(Install(Grant(5)), 0);

  struct Case {
    int recipient;
    uint64_t now;
    int allowed;
  };
  const Case cases[] = {{1, kNow, 1}, {1, kNow, 1},  {2, kNow, 1}, {3, kNow, 1},
                        {3, kNow + 200, 1}, {4, kNow, 0}, {5, kNow, 0}, {6, kNow, 0}, {1, kNow + 3600, 0}};
  for (const Case& c : cases) {
    SetClock(c.now);
    uuid signer = Uuid(Id(c.recipient));
    EXPECT_EQ(OwnerTrust_Share_ResolveForAuthorize(&signer, 0), c.allowed) << c.recipient << " " << c.now;
    EXPECT_EQ(OwnerTrust_Share_ResolveForAuthorize(&signer, 1), 0);
  }
  SetClock(kNow);
  bool pinLine = false, chainLine = false;
  for (const std::string& l : g_Lines) {
    pinLine |= l == "Share grant " + Id(4, "0c00") + " matched " + Id(4) + " but its key pin does not — refusing";
    chainLine |= l.rfind("Share resolve: " + Id(5) + " chains to neither the masterkey", 0) == 0;
  }
  EXPECT_TRUE(pinLine);
  EXPECT_TRUE(chainLine);
  // Through the gate: list and read, nothing more.
  uuid one = Uuid(Id(1));
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&one, 1, nullptr), 1);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&one, 2, nullptr), 0);
  // An owner is never a share holder; nor is anyone on a device not owned.
  uuid owner = Uuid(owner1);
  EXPECT_EQ(OwnerTrust_Share_ResolveForAuthorize(&owner, 0), 0);
}

}  // namespace
