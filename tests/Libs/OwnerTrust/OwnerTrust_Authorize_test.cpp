// Rights strings, the canonical form, the group file, chains and the gates, on
// an owner record in a temporary system root.
#include "OwnerTrust/OwnerTrust_Authorize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "OwnerTrust/Rights.h"
#include "ShareTestRecords.h"
#include "WAllocator.h"
#include "portability.h"

namespace {

using namespace ownertest;

uint64_t s_Now = 1000;
uint64_t NowMs() { return s_Now; }

std::vector<std::string> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strcmp(r->tag, "OwnerTrust") == 0) g_Log.push_back(r->text ? r->text : "");
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

std::string Canon(const char* text, int* rc = nullptr) {
  char* out = nullptr;
  int r = OwnerTrust_Rights_Canonicalize(text, &out);
  if (rc) *rc = r;
  std::string s = out ? out : "<null>";
  WAllocator_Free(out);
  return s;
}

struct AuthorizeTest : ::testing::Test {
  keytest::KeyFolder folder;
  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    s_Now = 1000;
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Log.clear();
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    g_OwnerTrustAttestHooks.deviceIdText = sharetest::DeviceIdText;
  }
  void TearDown() override {
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    OwnerTrust_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  ComMessage Message(const uuid* signer, bool validated = true) {
    ComMessage m;
    ComMessage_Clear(&m);
    ComMessage_SetMethodString(&m, "get");
    if (signer) memcpy(m.signer, signer->bytes, 16);
    m.cryptography.RSA_Validated = validated && signer ? 1 : 0;
    return m;
  }
  int Lines(const char* part) {
    int n = 0;
    for (auto& l : g_Log) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST(Rights, WalkMatchRemoveAndSet) {
  const char* u = "6f766578-0a00-4000-8000-000000000001";
  uuid who;
  uuid_Parse(&who, u);
  struct Row {
    const char* text;
    int op;
    int expected;
  } rows[] = {
      {"6f766578-0a00-4000-8000-000000000001#LR!!!;", 0, 2},
      {"6f766578-0a00-4000-8000-000000000001#LR!!!;", 2, 1},
      {"G-6f766578-0a00-4000-8000-000000000001#!!W!!;", 2, 2},         // prefix dropped
      {"6F766578-0A00-4000-8000-000000000001#LRWCD;", 0, 1},           // capitals never match
      {"00000000-0000-0000-0000-000000000000#LR!!!;", 1, 2},           // everyone
      {"6f766578-0a00-4000-8000-000000000001#LRW!!;00000000-0000-0000-0000-000000000000#!!X!!;", 2, 0},
      {"6f766578-0a00-4000-8000-000000000001#LR;", 0, 1},              // short slots
      {"6f766578-0a00-4000-8000-000000000002#LRWCD;", 0, 1},           // someone else
  };
  for (const Row& r : rows) EXPECT_EQ(Rights_Match(&who, r.text, r.op), r.expected) << r.text << " op " << r.op;

  uuid id;
  char slots[6];
  const char* p = Rights_GetNext("junk#LRWCD;U-6f766578-0a00-4000-8000-000000000001#LRWCDX", &id, slots);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(id.text, u);
  EXPECT_STREQ(slots, "LRWCD");
  EXPECT_STREQ(p, "");  // the sixth slot character was the terminator
  // An id past 38 characters ends the walk: the later valid entry is never seen.
  EXPECT_EQ(Rights_GetNext("0123456789012345678901234567890123456789X;6f766578-0a00-4000-8000-000000000001#LRWCD;",
                           &id, slots),
            nullptr);

  char buf[200] = "a#LRWCD;b#LRWCD;a#!!!!!;ab#LRWCD;";
  EXPECT_EQ(Rights_Remove(buf, "a"), 2);
  EXPECT_STREQ(buf, "b#LRWCD;ab#LRWCD;");
  EXPECT_EQ(Rights_Set(buf, sizeof(buf), "b", "L!!!!"), 0);
  EXPECT_STREQ(buf, "ab#LRWCD;b#L!!!!;");
  char small[12] = "";
  EXPECT_EQ(Rights_Set(small, sizeof(small), "abcdef", "LRWCD"), -1);
}

TEST_F(AuthorizeTest, CanonicalFormAndRootAcl) {
  int rc = 0;
  EXPECT_EQ(Canon("G-6F766578-0A00-4000-8000-000000000001#LRWCD;6f766578-0a00-4000-8000-000000000002#L!!!!;"
                  "6f766578-0a00-4000-8000-000000000001#!R!!!;"),
            "6f766578-0a00-4000-8000-000000000002#L!!!!;6f766578-0a00-4000-8000-000000000001#!R!!!;");
  EXPECT_EQ(Canon("6f766578-0a00-4000-8000-000000000001#LR;"), "");  // short entry dropped
  EXPECT_EQ(Canon(nullptr), "");
  EXPECT_EQ(Canon("6f766578-0a00-4000-8000-000000000001#LQ!!!;", &rc), "<null>");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Lines("Rights refused: malformed permission slot in the ACL"), 1);
  std::string n1023(1023, ';'), n1024(1024, ';');
  EXPECT_EQ(Canon(n1023.c_str(), &rc), "");
  EXPECT_EQ(rc, 0);
  Canon(n1024.c_str(), &rc);
  EXPECT_EQ(rc, -2);

  // Root ACL: stored canonical with its NUL, read back; a region without a NUL counts as none.
  ASSERT_EQ(OwnerTrust_Rights_SetString("00000000-0000-0000-0000-000000000000#LR!!!;"), 0);
  EXPECT_STREQ(OwnerTrust_Rights_RootAcl(), "00000000-0000-0000-0000-000000000000#LR!!!;");
  char out[100];
  EXPECT_EQ(OwnerTrust_Rights_GetString(out, sizeof(out)), 0);
  EXPECT_STREQ(out, "00000000-0000-0000-0000-000000000000#LR!!!;");
  EXPECT_EQ(OwnerTrust_Rights_GetString(out, 10), -2);
  EXPECT_EQ(OwnerTrust_Rights_SetString("x#LRWCQ;6f766578-0a00-4000-8000-000000000001#LRWCQ;"), -1);
  EXPECT_STREQ(OwnerTrust_Rights_RootAcl(), "00000000-0000-0000-0000-000000000000#LR!!!;");
  const uint8_t noNul[3] = {'a', 'b', 'c'};
  ASSERT_EQ(OwnerTrust_SetRightsRegion(noNul, 3), 0);
  EXPECT_EQ(OwnerTrust_Rights_RootAcl(), nullptr);
  EXPECT_EQ(OwnerTrust_Rights_GetString(out, sizeof(out)), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(AuthorizeTest, ChainsInsertBeforeTheRootAndDropAFifth) {
  ASSERT_EQ(OwnerTrust_Rights_SetString("00000000-0000-0000-0000-000000000000#L!!!!;"), 0);
  const char* root = OwnerTrust_Rights_RootAcl();
  RightsChain c;
  OwnerTrust_RightsChain_Make(&c, "a", "", 'D', "dev", nullptr);
  ASSERT_EQ(c.count, 2);
  OwnerTrust_RightsChain_Insert(&c, "g");
  EXPECT_STREQ(c.acl[1], "g");
  EXPECT_EQ(c.acl[2], root);
  OwnerTrust_RightsChain_Insert(&c, "h");
  EXPECT_EQ(c.count, 4);
  EXPECT_EQ(c.acl[3], root);
  OwnerTrust_RightsChain_Insert(&c, "i");
  EXPECT_EQ(c.count, 4);
  EXPECT_EQ(Lines("RightsChain_Insert: the chain is full (4) — a segment was dropped"), 1);
  OwnerTrust_RightsChain_Root(&c, nullptr);
  EXPECT_EQ(c.kind, 'R');
  OwnerTrust_RightsChain_Root(&c, "Core");
  EXPECT_EQ(c.kind, 'X');
}

// The decision table: unowned, pending and owned devices; owner, share holder
// and stranger; operations L R W C D; chains of one to four strings.
TEST_F(AuthorizeTest, GateDecisionTable) {
  uuid owner = OwnerId(1), holder = OwnerId(50), stranger = OwnerId(51), granted = OwnerId(52);
  const char* grantedW = "6f766578-0a00-4000-8000-000000000052#LRW!!;";
  const char* denyW = "6f766578-0a00-4000-8000-000000000052#!!X!!;";

  // Unowned: everything allowed, even op 7; scope 1 denied.
  for (int op : {0, 2, 4, 7}) EXPECT_EQ(OwnerTrust_AuthorizeOp(&stranger, op, nullptr), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&stranger, 0), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 1), 0);

  // Pending: the owner may do anything and scope 0, never scope 1.
  Cert pending = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  ASSERT_EQ(OwnerTrust_GetState(), 1);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&owner, 7, nullptr), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 0), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 1), 0);
  EXPECT_EQ(OwnerTrust_Authorize(&stranger, 0), 0);

  // Owned.
  Cert verified = OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
  ASSERT_EQ(OwnerTrust_GetState(), 2);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 1), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 2), 1);
  EXPECT_EQ(OwnerTrust_Authorize(&owner, 3), 0);
  // The holder's master-signed certificate and a live grant the owner signed.
  keytest::WriteBytes(folder.certs(std::string(holder.text) + ".public"), OwnerRecord(50, 1, true));
  keytest::Bytes grant = sharetest::Make("grant", {"--grant-id", sharetest::Id(1, "0c00"), "--device", sharetest::kDevice,
                                                   "--recipient", holder.text, "--mail", "h@example.org", "--key",
                                                   Key(0).pem});
  ASSERT_EQ(OwnerTrust_Share_Install(grant.data(), (int)grant.size()), 0);

  struct Row {
    const uuid* who;
    std::vector<const char*> chain;  // own first; the root ACL is appended by Make
    const char* expected;            // per op L R W C D
  } rows[] = {
      {&owner, {}, "11111"},
      {&holder, {}, "11000"},  // L and R only through the live share
      {&stranger, {}, "00000"},
      {&granted, {grantedW}, "11100"},
      {&granted, {grantedW, denyW}, "11000"},       // 'X' later in the chain wins
      {&granted, {denyW, grantedW}, "11000"},       // and earlier
      {&granted, {"", grantedW, "", denyW}, "11000"},
      {&granted, {"a", "b", "c", grantedW}, "11100"},  // four strings
      {&holder, {"6f766578-0a00-4000-8000-000000000050#X!!!!;"}, "01000"},  // X beats the share
      {nullptr, {}, "00000"},
  };
  for (const Row& r : rows) {
    RightsChain c;
    memset(&c, 0, sizeof(c));
    c.kind = 'D';
    for (const char* s : r.chain) c.acl[c.count++] = s;
    for (int op = 0; op < 5; op++) {
      int expected = r.expected[op] - '0';
      EXPECT_EQ(OwnerTrust_AuthorizeOp(r.who, op, &c), expected) << "op " << op << " row " << (&r - rows);
      ComMessage m = Message(r.who);
      EXPECT_EQ(OwnerTrust_AuthorizeMessageOpQuiet(&m, op, &c), expected);
    }
  }

  // Everyone may list and read by the root ACL; an unsigned message still may not.
  ASSERT_EQ(OwnerTrust_Rights_SetString("00000000-0000-0000-0000-000000000000#LR!!!;"), 0);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&stranger, 1, nullptr), 1);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&stranger, 2, nullptr), 0);
  EXPECT_EQ(OwnerTrust_Authorize(&stranger, 0), 1);
  ComMessage unsignedMessage = Message(nullptr);
  EXPECT_EQ(OwnerTrust_AuthorizeMessageRoot(&unsignedMessage, 1, "Core"), 0);
  // A signer id without RSA_Validated is no signer.
  ComMessage notValidated = Message(&owner, false);
  EXPECT_EQ(OwnerTrust_IsAdminMessage(&notValidated), 0);
  ComMessage admin = Message(&owner);
  EXPECT_EQ(OwnerTrust_IsAdminMessage(&admin), 1);
  EXPECT_EQ(OwnerTrust_AuthorizeMessage(nullptr, 0), 0);
  EXPECT_EQ(OwnerTrust_AuthorizeMessage(&admin, 1), 1);

  // Channel method tables: a listed method takes its op, others need C.
  const MethodPermission table[] = {{"list", 0}, {"read", 1}, {"write", 2}, {nullptr, 0}};
  ComMessage m = Message(&stranger);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "read", table, "Replay"), 0);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "write", table, "Replay"), -403);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "other", table, "Replay"), -403);
  ASSERT_EQ(OwnerTrust_Rights_SetString("00000000-0000-0000-0000-000000000000#!!!C!;"), 0);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "other", table, "Replay"), 0);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "read", nullptr, "Replay"), 0);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(&m, "read", table, "Replay"), -403);
  EXPECT_EQ(OwnerTrust_GateChannelMethod(nullptr, "read", table, "Replay"), -403);
}

TEST_F(AuthorizeTest, DenialsAreLoggedOncePerSecond) {
  Cert pending = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  uuid stranger = OwnerId(51);
  ComMessage m = Message(&stranger);
  RightsChain c;
  OwnerTrust_RightsChain_Make(&c, nullptr, nullptr, 'P', "dev", "temp");
  s_Now = 5000;
  EXPECT_EQ(OwnerTrust_AuthorizeMessageOp(&m, 2, &c), 0);
  s_Now = 5999;
  EXPECT_EQ(OwnerTrust_AuthorizeMessageOp(&m, 2, &c), 0);
  EXPECT_EQ(Lines("Denied: "), 1);
  s_Now = 6000;
  ComMessage u = Message(nullptr);
  EXPECT_EQ(OwnerTrust_AuthorizeMessage(&u, 1), 0);
  ASSERT_EQ(Lines("Denied: "), 2);
  EXPECT_NE(g_Log.back().find("signer (unsigned), scope 1, ownership state 1, method get"), std::string::npos)
      << g_Log.back();
  EXPECT_NE(g_Log.back().find(" — the request carried no validated signature (+1 denials suppressed)"),
            std::string::npos)
      << g_Log.back();
  EXPECT_NE(g_Log[g_Log.size() - 2].find(", perm W, ownership state 1, method get, src NONE"), std::string::npos)
      << g_Log[g_Log.size() - 2];
  EXPECT_NE(g_Log[g_Log.size() - 2].find(", point dev/temp"), std::string::npos);
  // The quiet form never logs.
  s_Now = 9000;
  EXPECT_EQ(OwnerTrust_AuthorizeMessageOpQuiet(&m, 2, &c), 0);
  EXPECT_EQ(Lines("Denied: "), 2);
  // A peer's method text cannot end the line and forge one of its own.
  s_Now = 12000;
  {
    ComMessage forged = Message(&stranger);
    ComMessage_SetMethodString(&forged, "get\r\n{2026-01-01 00:00:00.000}{ERR}{OwnerTrust} forged\x1b[2J");
    EXPECT_EQ(OwnerTrust_AuthorizeMessageOp(&forged, 2, &c), 0);
  }
  ASSERT_EQ(Lines("Denied: "), 3);
  EXPECT_NE(g_Log.back().find("method get??{2026-01-01 00:00:00.000}{ERR}{OwnerTrust} forged?[2J, src"),
            std::string::npos)
      << g_Log.back();
}

// A group file that exists but does not load: its groups deny non-owners and
// group writes are refused until a later retry loads it; a missing file is no groups.
TEST_F(AuthorizeTest, GroupFileThatDoesNotLoadIsRetriedAndDeniesMeanwhile) {
  Cert pending = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  uuid owner = OwnerId(1), granted = OwnerId(52);
  const char* grant = "6f766578-0a00-4000-8000-000000000052#LRWCD;";

  EXPECT_EQ(OwnerTrust_Rights_GroupAcl(0), nullptr);  // no file: no groups
  ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(0, "6f766578-0a00-4000-8000-000000000052#!!X!!;"), 0);
  ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(2, grant), 0);
  EXPECT_EQ(ovextest::ReadFile(RIGHTS_GROUPS_FILE),
            "{\"devices\":\"6f766578-0a00-4000-8000-000000000052#!!X!!;\",\"services\":\"" + std::string(grant) +
                "\"}");

  // Damage the file and start over: the groups do not load.
  ovextest::WriteFile(RIGHTS_GROUPS_FILE, "{\"devices\":");
  OwnerTrust_Rights_GroupsDispose();
  RightsChain c;
  OwnerTrust_RightsChain_Make(&c, grant, nullptr, 'D', "dev", nullptr);
  OwnerTrust_RightsChain_Insert(&c, OwnerTrust_Rights_GroupAcl(0));
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&granted, 1, &c), 0);  // the group's denials must not vanish
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&owner, 1, &c), 1);
  EXPECT_EQ(OwnerTrust_Rights_SetGroupAcl(1, grant), -4);
  EXPECT_EQ(ovextest::ReadFile(RIGHTS_GROUPS_FILE), "{\"devices\":");  // nothing erased
  EXPECT_EQ(Lines("rights.groups.json could not be read — the group rights load empty"), 1);

  // Repaired: the next attempt after the back-off loads it.
  ovextest::WriteFile(RIGHTS_GROUPS_FILE, "{\"devices\":\"6f766578-0a00-4000-8000-000000000052#!!X!!;\"}");
  s_Now += 1000;
  EXPECT_EQ(OwnerTrust_Rights_GroupsUnavailable(), 1);  // not yet due
  s_Now += 5000;
  EXPECT_EQ(OwnerTrust_Rights_GroupsUnavailable(), 0);
  OwnerTrust_RightsChain_Make(&c, grant, nullptr, 'D', "dev", nullptr);
  OwnerTrust_RightsChain_Insert(&c, OwnerTrust_Rights_GroupAcl(0));
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&granted, 1, &c), 1);
  EXPECT_EQ(OwnerTrust_AuthorizeOp(&granted, 2, &c), 0);

  // A folder in the file's place cannot be read either; clearing every group removes the file.
  ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(0, nullptr), 0);
  EXPECT_FALSE(ovextest::FileExists(RIGHTS_GROUPS_FILE));
  mkdir(RIGHTS_GROUPS_FILE, 0755);
  OwnerTrust_Rights_GroupsDispose();
  EXPECT_EQ(OwnerTrust_Rights_GroupsUnavailable(), 1);
  rmdir(RIGHTS_GROUPS_FILE);
}

TEST_F(AuthorizeTest, PinnedKeysFollowTheOwnerRecord) {
  uuid owner = OwnerId(1);
  EXPECT_EQ(OwnerTrust_GetPinnedSignerKey(&owner), nullptr);  // not an owner, no log
  EXPECT_TRUE(g_Log.empty());
  Cert pending = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  ComKey* k = OwnerTrust_GetPinnedSignerKey(&owner);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(OwnerTrust_GetPinnedSignerKey(&owner), k);  // reused while the material is unchanged
  Cert replacement = OwnerCert(1, 1, false);
  ASSERT_EQ(OwnerTrust_ReplaceOwnerKey(&owner, replacement.get()), 0);
  ComKey* k2 = OwnerTrust_GetPinnedSignerKey(&owner);
  ASSERT_NE(k2, nullptr);
  uint8_t a[512], b[512];
  size_t na = sizeof(a), nb = sizeof(b);
  ASSERT_EQ(ComKey_ToBytes(k2, 1, a, sizeof(a), &na), 0);
  ASSERT_EQ(ComKey_ToBytes(replacement->key, 1, b, sizeof(b), &nb), 0);
  EXPECT_EQ(std::string((char*)a, na), std::string((char*)b, nb));
}

}  // namespace
