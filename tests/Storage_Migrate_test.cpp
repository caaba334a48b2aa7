// The storage migration over a temporary system root that holds both the card
// (/mnt/Ovex) and the flash (/etc). The MAC comes from an interface with a
// chosen address (one end of a veth pair: this kernel has no dummy interfaces)
// in the test's private network namespace.
#include "Storage_Migrate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/wCom/PrivateNetwork.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Communication/ComID.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x4d, 0x49, 0x47, 0x00, 0x07};

std::vector<std::string> g_Lines;
void Capture(OLogSink*, const OLogRecord* r) { g_Lines.push_back(r->text ? r->text : ""); }
OLogSink g_Sink = {"capture", 0, Capture, nullptr, nullptr};

class StorageMigrate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    ASSERT_EQ(ovextest::RunProcess({"/usr/sbin/ip", "link", "add", "mig0", "type", "veth", "peer", "name", "mig1"}, true).status, 0);
    ASSERT_EQ(
        ovextest::RunProcess({"/usr/sbin/ip", "link", "set", "mig0", "address", "02:4d:49:47:00:07"}, true).status, 0);
  }
  void SetUp() override {
    setenv("OVEX_MAC_INTERFACE", "mig0", 1);
    root_ = dir_ / "root";
    mkdir(root_.c_str(), 0755);
    ASSERT_EQ(SystemRoot_Set(root_.c_str()), 0);
    for (const char* folder : {"/etc", "/mnt", "/mnt/Ovex", "/mnt/Ovex/certs"}) mkdir(Sys(folder).c_str(), 0755);
    ComID id;
    OvexCore_FormDeviceId(&id, kMac, 0);
    deviceId_ = ComID_ToString(&id);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
  }
  void TearDown() override {
    OLog_Shutdown();
    SystemRoot_Set("");
    unsetenv("OVEX_MAC_INTERFACE");
  }
  std::string Sys(const std::string& path) const { return root_ + path; }
  void Card(const std::string& name, const std::string& content) { ovextest::WriteFile(Sys("/mnt/Ovex/" + name), content); }
  static int Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
  }
  // cmp, a peer that is not ours, on the card's and the flash's copy.
  static bool Same(const std::string& a, const std::string& b) {
    return ovextest::RunProcess({"/usr/bin/cmp", "-s", a, b}).status == 0;
  }
  int Logged(const std::string& part) const {
    int n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }

  ovextest::TempDir dir_;
  std::string root_, deviceId_;
};

TEST_F(StorageMigrate, CopiesWhatIsMissingAndAddsTheKeepLines) {
  Card(deviceId_ + ".key", std::string(32, '\x5a'));
  Card("certs/" + deviceId_ + ".private", "private key file");
  Card("certs/" + deviceId_ + ".public", "public key file");
  Card("certs/.hidden", "not copied");
  mkdir(Sys("/mnt/Ovex/certs/folder").c_str(), 0755);
  Card("owner.trust", "owner record");
  Card("owner.trust.bak", "owner backup");
  EXPECT_EQ(Storage_Migrate_Run(), 0);
  struct Row {
    std::string card, flash;
  } rows[] = {
      {"/mnt/Ovex/" + deviceId_ + ".key", "/etc/wrap.key"},
      {"/mnt/Ovex/certs/" + deviceId_ + ".private", "/etc/ovex/certs/" + deviceId_ + ".private"},
      {"/mnt/Ovex/certs/" + deviceId_ + ".public", "/etc/ovex/certs/" + deviceId_ + ".public"},
      {"/mnt/Ovex/owner.trust", "/etc/ovex/owner.trust"},
      {"/mnt/Ovex/owner.trust.bak", "/etc/ovex/owner.trust.bak"},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(Same(Sys(r.card), Sys(r.flash))) << r.flash;
    EXPECT_EQ(Mode(Sys(r.flash)), 0600) << r.flash;
    EXPECT_TRUE(ovextest::FileExists(Sys(r.card))) << "the card's copy stays: " << r.card;
  }
  for (const char* absent : {"/etc/ovex/certs/.hidden", "/etc/ovex/certs/folder", "/etc/ovex/owner.trust.tmp"})
    EXPECT_FALSE(ovextest::FileExists(Sys(absent))) << absent;
  EXPECT_EQ(ovextest::ReadFile(Sys("/etc/sysupgrade.conf")), "/etc/ovex/\n/etc/wrap.key\n");
  EXPECT_EQ(Mode(Sys("/etc/sysupgrade.conf")), 0644);
  EXPECT_EQ(Logged("FAILED"), 0);
  // A second start finds everything in place.
  ovextest::WriteFile(Sys("/mnt/Ovex/owner.trust"), "a newer card record");
  EXPECT_EQ(Storage_Migrate_Run(), 0);
  EXPECT_EQ(ovextest::ReadFile(Sys("/etc/ovex/owner.trust")), "owner record");
  EXPECT_EQ(ovextest::ReadFile(Sys("/etc/sysupgrade.conf")), "/etc/ovex/\n/etc/wrap.key\n");
}

TEST_F(StorageMigrate, NeverReplacesWhatTheFlashHolds) {
  ovextest::WriteFile(Sys("/mnt/Ovex/" + deviceId_ + ".key"), std::string(32, '\x11'));
  mkdir(Sys("/etc/ovex").c_str(), 0755);
  mkdir(Sys("/etc/ovex/certs").c_str(), 0755);
  ovextest::WriteFile(Sys("/etc/wrap.key"), std::string(32, '\x22'));
  ovextest::WriteFile(Sys("/etc/ovex/certs/" + deviceId_ + ".private"), "the device's key");
  Card("certs/" + deviceId_ + ".private", "an older key");
  Card("certs/6f766578-0a00-4000-8000-000000000001.public", "an owner's certificate");
  // A link standing at a target's name is not written through.
  Card("owner.trust", "owner record");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), Sys("/etc/ovex/owner.trust").c_str()), 0);
  EXPECT_EQ(Storage_Migrate_Run(), 0);
  EXPECT_EQ(ovextest::ReadFile(Sys("/etc/wrap.key")), std::string(32, '\x22'));
  EXPECT_EQ(ovextest::ReadFile(Sys("/etc/ovex/certs/" + deviceId_ + ".private")), "the device's key");
  EXPECT_FALSE(ovextest::FileExists(Sys("/etc/ovex/certs/6f766578-0a00-4000-8000-000000000001.public")));
  EXPECT_FALSE(ovextest::FileExists(dir_ / "elsewhere"));
  EXPECT_EQ(Logged("migrate: copy " + Sys("/mnt/Ovex/owner.trust")), 1);
}

TEST_F(StorageMigrate, KeepListLines) {
  struct Row {
    const char* name;
    const char* before;  // nullptr: no keep list
    const char* after;
  } rows[] = {
      {"missing", nullptr, "/etc/ovex/\n/etc/wrap.key\n"},
      {"empty", "", "/etc/ovex/\n/etc/wrap.key\n"},
      {"no final newline", "/etc/config/network", "/etc/config/network\n/etc/ovex/\n/etc/wrap.key\n"},
      {"blanks and CR", "  \t/etc/ovex/ \r\n", "  \t/etc/ovex/ \r\n/etc/wrap.key\n"},
      {"both present", "/etc/wrap.key\n/etc/ovex/\n", "/etc/wrap.key\n/etc/ovex/\n"},
      {"longer path", "/etc/ovex/certs\n", "/etc/ovex/certs\n/etc/ovex/\n/etc/wrap.key\n"},
      {"inside a line", "# /etc/ovex/\n", "# /etc/ovex/\n/etc/ovex/\n/etc/wrap.key\n"},
  };
  for (const Row& r : rows) {
    unlink(Sys("/etc/sysupgrade.conf").c_str());
    if (r.before) ovextest::WriteFile(Sys("/etc/sysupgrade.conf"), r.before);
    EXPECT_EQ(Migrate_EnsureConfLine("/etc/ovex/"), 0) << r.name;
    EXPECT_EQ(Migrate_EnsureConfLine("/etc/wrap.key"), 0) << r.name;
    EXPECT_EQ(ovextest::ReadFile(Sys("/etc/sysupgrade.conf")), r.after) << r.name;
  }
  // A keep list that cannot be opened for appending.
  unlink(Sys("/etc/sysupgrade.conf").c_str());
  mkdir(Sys("/etc/sysupgrade.conf").c_str(), 0755);
  EXPECT_EQ(Migrate_EnsureConfLine("/etc/ovex/"), -1);
  EXPECT_EQ(Logged("migrate: open " + Sys("/etc/sysupgrade.conf") + " for append failed errno=21"), 1);
}

// A card copy that is there but cannot be brought into place (its stat fails,
// something else stands at its name, the copy fails) is handed to the core as
// held, so that nothing is generated in its place; a card without the file is
// a first start.
TEST_F(StorageMigrate, IdentityCopiesThatCannotBeMovedAreHeld) {
  const std::string key = "/mnt/Ovex/" + deviceId_ + ".key", priv = "/mnt/Ovex/certs/" + deviceId_ + ".private";
  const std::string flashKey = "/etc/ovex/certs/" + deviceId_ + ".private";
  enum Fault { Loop, Folder, CopyFails, Moves, EmptyCard, NoCard, CardIsAFile };
  struct Row {
    const char* what;
    std::string card;   // the faulty card entry ("" none)
    Fault fault;
    std::string flash;  // the target that stays missing ("" none)
    unsigned held;
  } rows[] = {
      {"wrap key: looping link", key, Loop, "/etc/wrap.key", OvexCoreIdentity_WrapKey},
      {"wrap key: a folder in its place", key, Folder, "/etc/wrap.key", OvexCoreIdentity_WrapKey},
      {"wrap key: the copy fails", key, CopyFails, "/etc/wrap.key", OvexCoreIdentity_WrapKey},
      {"device key: looping link", priv, Loop, flashKey, OvexCoreIdentity_DeviceKey},
      {"device key: a folder in its place", priv, Folder, flashKey, OvexCoreIdentity_DeviceKey},
      {"device key: the copy fails", priv, CopyFails, flashKey, OvexCoreIdentity_DeviceKey},
      {"device key: the certs folder loops", "/mnt/Ovex/certs", Loop, flashKey, OvexCoreIdentity_DeviceKey},
      {"owner record: looping link", "/mnt/Ovex/owner.trust", Loop, "/etc/ovex/owner.trust", OvexCoreIdentity_OwnerRecord},
      {"owner backup: a folder in its place", "/mnt/Ovex/owner.trust.bak", Folder, "/etc/ovex/owner.trust.bak",
       OvexCoreIdentity_OwnerRecord},
      {"owner record: the copy fails", "/mnt/Ovex/owner.trust", CopyFails, "/etc/ovex/owner.trust",
       OvexCoreIdentity_OwnerRecord},
      {"every copy moves", "", Moves, "", 0},
      {"an empty card", "/mnt/Ovex", EmptyCard, "", 0},
      {"no card folder", "/mnt/Ovex", NoCard, "", 0},
      {"a file where the card folder would be", "/mnt/Ovex", CardIsAFile, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ovextest::RemoveTree(Sys("/etc"));
    ovextest::RemoveTree(Sys("/mnt"));
    for (const char* folder : {"/etc", "/mnt", "/mnt/Ovex", "/mnt/Ovex/certs"}) mkdir(Sys(folder).c_str(), 0755);
    // Every other identity file is on the card and moves.
    for (const std::string& path : {key, priv, std::string("/mnt/Ovex/owner.trust"), std::string("/mnt/Ovex/owner.trust.bak")})
      if (path != r.card) ovextest::WriteFile(Sys(path), "card copy of " + path);
    switch (r.fault) {
      case Loop:
        ovextest::RemoveTree(Sys(r.card));
        ASSERT_EQ(symlink(Sys(r.card).c_str(), Sys(r.card).c_str()), 0);
        break;
      case Folder:
        ASSERT_EQ(mkdir(Sys(r.card).c_str(), 0755), 0);
        break;
      case CopyFails:
        ovextest::WriteFile(Sys(r.card), "card copy");
        mkdir(Sys("/etc/ovex").c_str(), 0755);
        mkdir(Sys("/etc/ovex/certs").c_str(), 0755);
        ASSERT_EQ(mkdir(Sys(r.flash + ".migrate").c_str(), 0755), 0);  // the scratch file cannot be made
        break;
      case Moves:
        break;
      case EmptyCard:
      case NoCard:
      case CardIsAFile:
        ovextest::RemoveTree(Sys(r.card));
        if (r.fault == EmptyCard) mkdir(Sys(r.card).c_str(), 0755);
        if (r.fault == CardIsAFile) ovextest::WriteFile(Sys(r.card), "not a folder");
        break;
    }
    OvexCore_HoldIdentity(~0u);
    EXPECT_EQ(Storage_Migrate_Run(), 0);
    EXPECT_EQ(OvexCore_HeldIdentity(), r.held);
    if (!r.flash.empty()) {
      EXPECT_FALSE(ovextest::FileExists(Sys(r.flash)));
    }
    if (r.flash.empty()) continue;
    // The next start, with the card copy readable, moves it and holds nothing.
    ovextest::RemoveTree(Sys(r.card));
    ovextest::RemoveTree(Sys(r.flash + ".migrate"));
    if (r.card == "/mnt/Ovex/certs") mkdir(Sys(r.card).c_str(), 0755);
    ovextest::WriteFile(Sys(r.card == "/mnt/Ovex/certs" ? priv : r.card), "the copy");
    EXPECT_EQ(Storage_Migrate_Run(), 0);
    EXPECT_EQ(OvexCore_HeldIdentity(), 0u);
    EXPECT_EQ(ovextest::ReadFile(Sys(r.flash)), "the copy");
  }
  OvexCore_HoldIdentity(0);
}

// Read and write errors leave neither a target nor a scratch file behind.
TEST_F(StorageMigrate, AFailedCopyLeavesNoTarget) {
  std::string target = Sys("/etc/target");
  EXPECT_EQ(Migrate_CopyFile(Sys("/mnt/Ovex/none").c_str(), target.c_str()), -1);
  EXPECT_EQ(Migrate_CopyFile(Sys("/mnt/Ovex/certs").c_str(), target.c_str()), -3);  // a folder reads EISDIR
  Card("big", std::string(100000, 'b'));
  // A file-size limit makes the writes fail part-way (EFBIG).
  struct rlimit old, limit;
  getrlimit(RLIMIT_FSIZE, &old);
  limit = old;
  limit.rlim_cur = 10000;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int rc = Migrate_CopyFile(Sys("/mnt/Ovex/big").c_str(), target.c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(Logged("migrate: write " + target + " failed errno=27"), 1);
  EXPECT_FALSE(ovextest::FileExists(target));
  EXPECT_FALSE(ovextest::FileExists(target + ".migrate"));
  // A stale scratch file of an earlier cut copy is replaced.
  ovextest::WriteFile(target + ".migrate", "stale");
  EXPECT_EQ(Migrate_CopyFile(Sys("/mnt/Ovex/big").c_str(), target.c_str()), 0);
  EXPECT_TRUE(Same(Sys("/mnt/Ovex/big"), target));
  EXPECT_FALSE(ovextest::FileExists(target + ".migrate"));
  // A target that exists by now is not replaced.
  Card("other", "other");
  EXPECT_EQ(Migrate_CopyFile(Sys("/mnt/Ovex/other").c_str(), target.c_str()), -2);
  EXPECT_TRUE(Same(Sys("/mnt/Ovex/big"), target));
}

// Migrations killed at random points: every target is absent or whole after each.
TEST_F(StorageMigrate, KilledMigrationsLeaveNoPartialTarget) {
  const std::string key = "/mnt/Ovex/" + deviceId_ + ".key";
  std::vector<std::pair<std::string, std::string>> pairs = {
      {key, "/etc/wrap.key"},
      {"/mnt/Ovex/owner.trust", "/etc/ovex/owner.trust"},
      {"/mnt/Ovex/owner.trust.bak", "/etc/ovex/owner.trust.bak"},
      {"/mnt/Ovex/certs/" + deviceId_ + ".private", "/etc/ovex/certs/" + deviceId_ + ".private"},
  };
  for (size_t i = 0; i < pairs.size(); i++) {
    std::string content((size_t)(3 << 20), (char)('a' + i));
    for (size_t j = 0; j < content.size(); j += 4096) content[j] = (char)j;
    ovextest::WriteFile(Sys(pairs[i].first), content);
  }
  srand(49);
  int whole = 0, cut = 0;
  for (int trial = 0; trial < 12; trial++) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Storage_Migrate_Run();
      _exit(0);
    }
    usleep((useconds_t)(rand() % 40000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const auto& p : pairs) {
      cut += ovextest::FileExists(Sys(p.second + ".migrate"));
      if (!ovextest::FileExists(Sys(p.second))) continue;
      EXPECT_TRUE(Same(Sys(p.first), Sys(p.second))) << "trial " << trial << ": " << p.second;
      whole++;
    }
  }
  EXPECT_EQ(Storage_Migrate_Run(), 0);
  for (const auto& p : pairs) EXPECT_TRUE(Same(Sys(p.first), Sys(p.second))) << p.second;
  printf("%d whole targets and %d cut copies seen after the kills\n", whole, cut);
}

}  // namespace
