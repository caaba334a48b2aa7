#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "File.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::WriteFile;

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const char* kGood = R"J({"version": 1, "id": "6f766578-0000-0000-0000-021122334455",
  "network": "UUID(11111111-2222-3333-4444-555555555555)", "name": "Plant", "location": null, "area": 3,
  "software": {"version": 132609, "channel": "stable"}, "log": {"level": "ERR"}})J";
const char* kGoodNetwork = "UUID(11111111-2222-3333-4444-555555555555)";

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    OLog_Initialize();
  }
  void TearDown() override {
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    OLog_SetGlobalLevel(0);
    SystemRoot_Set("");
  }
  void Start() { ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0); }
  json_t* Stored() {
    json_t* json = json_load_file("config.json", 0, nullptr);
    stored_.push_back(json);
    return json;
  }
  std::string Network(json_t* json) { return json_string_value(json_object_get(json, "network")); }
  ~Config() override {
    for (json_t* j : stored_) json_decref(j);
  }
  ovextest::TempDir dir_;
  std::vector<json_t*> stored_;
};

TEST_F(Config, FirstBootWritesTheDefaultThenTheCompletedFile) {
  Start();
  json_t* json = Stored();
  ASSERT_NE(json, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(json, "name")), "TZQ05");
  EXPECT_EQ(json_integer_value(json_object_get(json, "area")), 4);
  EXPECT_TRUE(json_is_null(json_object_get(json, "location")));
  EXPECT_EQ(json_object_get(json, "timezone"), nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(json, "id")), "6f766578-0000-0000-0000-021122334455");
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(json, "software"), "version")), 132609);
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(json, "log"), "level")), "WRN");
  EXPECT_EQ(Network(json).rfind("UUID(", 0), 0u);
  EXPECT_EQ(g_OvexCore.networkId.type, ComValue_Type_UUID);
  // Written twice: the first write (the bare default) is now the backup.
  json_t* first = json_load_file("config.json.bak", 0, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(json_object_get(first, "software"), nullptr);
  json_decref(first);
  EXPECT_NE(ReadFile("config.json").find("\n \"version\": 1"), std::string::npos);  // indentation of one space

  // A second start leaves the file as it is.
  std::string before = ReadFile("config.json");
  OvexCore_Dispose();
  Start();
  EXPECT_EQ(ReadFile("config.json"), before);
}

TEST_F(Config, FallbacksAndQuarantineTable) {
  const char* kUnchecked = "";
  struct Case {
    const char* name;
    const char* primary;  // nullptr: absent
    const char* tmp;
    const char* bak;
    bool sameNetwork;     // the good copy's network survives
    bool corrupt;         // config.json.corrupt holds the damaged primary
    const char* bakAfter;  // nullptr: absent; kUnchecked: not checked
  } cases[] = {
      {"primary good", kGood, "{broken", nullptr, true, false, nullptr},
      {"primary damaged, tmp good", "{broken", kGood, nullptr, true, true, nullptr},
      // The damaged primary is set aside, not demoted over the last good backup.
      {"primary and tmp damaged, bak good", "{broken", "[1", kGood, true, true, kGood},
      {"primary damaged, bak good", "{broken", nullptr, kGood, true, true, kGood},
      {"primary missing, bak good", nullptr, nullptr, kGood, true, false, kGood},
      {"all damaged", "{broken", "nope", "[]", false, true, kUnchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink("config.json");
    unlink("config.json.tmp");
    unlink("config.json.bak");
    unlink("config.json.corrupt");
    if (c.primary) WriteFile("config.json", c.primary);
    if (c.tmp) WriteFile("config.json.tmp", c.tmp);
    if (c.bak) WriteFile("config.json.bak", c.bak);
    Start();
    json_t* json = Stored();
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(Network(json) == kGoodNetwork, c.sameNetwork);
    EXPECT_EQ(std::string(ComValue_ToString(&g_OvexCore.networkId)), Network(json));
    EXPECT_EQ(FileExists("config.json.corrupt"), c.corrupt);
    if (c.corrupt) {
      EXPECT_EQ(ReadFile("config.json.corrupt"), c.primary);
    }
    EXPECT_FALSE(FileExists("config.json.tmp"));
    if (c.sameNetwork) {
      EXPECT_STREQ(json_string_value(json_object_get(json, "name")), "Plant");
    }
    if (c.bakAfter != kUnchecked) {
      EXPECT_EQ(FileExists("config.json.bak"), c.bakAfter != nullptr);
      if (c.bakAfter) {
        EXPECT_EQ(ReadFile("config.json.bak"), c.bakAfter);
      }
    }
    OvexCore_Dispose();
  }
}

// A read error after the file opens (a link to /proc/self/mem gives EIO) is an
// unreadable file, not a damaged one, whichever of the three copies it hits:
// the program runs on defaults in memory and every stored copy stays as it is.
TEST_F(Config, ReadErrorRunsOnDefaultsAndLeavesEveryCopyUntouched) {
  struct Case {
    const char* name;
    const char* unreadable;  // the copy that is a link to /proc/self/mem
    const char* primary;     // the text of the primary when it is not the link
  } cases[] = {
      {"primary", "config.json", nullptr},
      {"tmp, primary damaged", "config.json.tmp", "{broken"},
      {"bak, primary damaged", "config.json.bak", "{broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"config.json", "config.json.tmp", "config.json.bak", "config.json.corrupt"}) unlink(name);
    if (c.primary) WriteFile("config.json", c.primary);
    ASSERT_EQ(symlink("/proc/self/mem", c.unreadable), 0);
    Start();
    ASSERT_NE(g_OvexCore.config, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(g_OvexCore.config, "name")), "TZQ05");
    EXPECT_EQ(g_OvexCore.networkId.type, ComValue_Type_UUID);
    struct stat st;
    ASSERT_EQ(lstat(c.unreadable, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (c.primary) {
      EXPECT_EQ(ReadFile("config.json"), c.primary);
    }
    EXPECT_FALSE(FileExists("config.json.corrupt"));
    int copies = 0;
    for (const char* name : {"config.json", "config.json.tmp", "config.json.bak"}) copies += FileExists(name);
    EXPECT_EQ(copies, c.primary ? 2 : 1);  // nothing written
    OvexCore_Dispose();
  }
}

// A fallback recovered while the primary cannot be read: the unreadable primary
// is set aside, and the good backup survives the rewrite.
TEST_F(Config, RecoveryOverAnUnreadablePrimaryKeepsTheBackup) {
  ASSERT_EQ(symlink("/proc/self/mem", "config.json"), 0);
  WriteFile("config.json.bak", kGood);
  Start();
  EXPECT_EQ(Network(Stored()), kGoodNetwork);
  EXPECT_EQ(ReadFile("config.json.bak"), kGood);
  struct stat st;
  ASSERT_EQ(lstat("config.json.corrupt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The write syncs the folder after its renames, so they survive a power cut.
std::vector<std::string> g_FileEvents;
int RecordRename(const char* from, const char* to) {
  g_FileEvents.push_back(std::string("rename:") + from + ">" + to);
  return rename(from, to);
}
int RecordSync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) g_FileEvents.push_back("sync:folder");
  return fsync(fd);
}

TEST_F(Config, WriteSyncsTheFolderAfterItsRenames) {
  WriteFile("config.json", kGood);
  Start();
  g_FileEvents.clear();
  FileHooks hooks = {};
  hooks.rename = RecordRename;
  hooks.sync = RecordSync;
  File_SetHooks(&hooks);
  int result = OvexCore_WriteConfig(nullptr);
  File_SetHooks(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_FileEvents, (std::vector<std::string>{"rename:config.json>config.json.bak",
                                                    "rename:config.json.tmp>config.json", "sync:folder"}));
}

TEST_F(Config, UnopenablePrimaryRunsOnDefaultsAndWritesNothing) {
  ASSERT_EQ(symlink("config.json", "config.json"), 0);  // a link to itself: the open fails with ELOOP
  WriteFile("config.json.bak", "{broken");
  Start();
  ASSERT_NE(g_OvexCore.config, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(g_OvexCore.config, "name")), "TZQ05");
  EXPECT_EQ(ReadFile("config.json.bak"), "{broken");
  EXPECT_FALSE(FileExists("config.json.tmp"));
  EXPECT_FALSE(FileExists("config.json.corrupt"));
  struct stat st;
  ASSERT_EQ(lstat("config.json", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Config, RepairsOldKeysAndTheLogLevel) {
  WriteFile("config.json", R"J({"id": "other", "network": "UUID(11111111-2222-3333-4444-555555555555)",
    "mail": "x@y", "firmware": {"version": 1}, "software": {"version": 5}, "log": {"level": "TRC"}})J");
  Start();
  json_t* json = Stored();
  EXPECT_EQ(json_object_get(json, "mail"), nullptr);
  EXPECT_EQ(json_object_get(json, "firmware"), nullptr);
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(json, "software"), "version")), 132609);
  EXPECT_STREQ(json_string_value(json_object_get(json, "id")), "6f766578-0000-0000-0000-021122334455");
  // TRC is kept in the file; the applied level is the compile level.
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(json, "log"), "level")), "TRC");
  EXPECT_EQ(OLog_GetGlobalLevel(), OLog_GetCompileLevel());
  OvexCore_Dispose();

  for (const char* log : {R"J("log": 5)J", R"J("log": {"level": "LOUD"})J", R"J("log": {"level": "OFF"})J", R"J("x": 1)J"}) {
    SCOPED_TRACE(log);
    WriteFile("config.json", std::string("{") + log + "}");
    Start();
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(Stored(), "log"), "level")), "WRN");
    OvexCore_Dispose();
  }
}

TEST_F(Config, SetNetworkIdAndLogLevelPersistOrPutThePreviousStateBack) {
  WriteFile("config.json", kGood);
  Start();
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_ERR);
  const uint8_t zero[16] = {0};
  EXPECT_EQ(OvexCore_SetNetworkId(zero), -1);
  EXPECT_EQ(OvexCore_SetNetworkId(nullptr), -1);
  EXPECT_EQ(Network(Stored()), kGoodNetwork);

  const uint8_t id[16] = {0xaa, 0xbb, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(OvexCore_SetNetworkId(id), 0);
  EXPECT_EQ(Network(Stored()), "UUID(aabb0000-0000-4000-8000-000000000001)");
  EXPECT_EQ(OvexCore_SetLogLevel(OLOG_LEVEL_FTL), 0);
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_FTL);
  EXPECT_EQ(OvexCore_SetLogLevel(OLOG_LEVEL_INF), -1);  // below the compile level
  EXPECT_EQ(OvexCore_SetLogLevel(6), -1);

  // A write that cannot happen: a folder stands where the scratch file goes.
  ASSERT_EQ(mkdir("config.json.tmp", 0755), 0);
  std::string before = ReadFile("config.json");
  const uint8_t other[16] = {1, 2, 3, 4, 5, 6, 0x40, 8, 0x80, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(OvexCore_SetNetworkId(other), -2);
  EXPECT_STREQ(ComValue_ToString(&g_OvexCore.networkId), "UUID(aabb0000-0000-4000-8000-000000000001)");
  EXPECT_EQ(Network(g_OvexCore.config), "UUID(aabb0000-0000-4000-8000-000000000001)");
  EXPECT_EQ(OvexCore_SetLogLevel(OLOG_LEVEL_WRN), -2);
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_FTL);
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(g_OvexCore.config, "log"), "level")), "FTL");
  EXPECT_EQ(ReadFile("config.json"), before);

  // WriteConfig replaces the configuration in memory whatever the file write gives.
  json_t* replacement = json_pack("{s:s}", "name", "Replaced");
  EXPECT_EQ(OvexCore_WriteConfig(replacement), -2);
  EXPECT_EQ(g_OvexCore.config, replacement);
  json_decref(replacement);
  rmdir("config.json.tmp");
}

TEST_F(Config, UpdateMergesIntoACopyAndReadHandsOutAReference) {
  WriteFile("config.json", kGood);
  Start();
  json_t* update = json_pack("{s:{s:s}, s:s}", "software", "channel", "beta", "name", "Hall");
  EXPECT_EQ(OvexCore_UpdateConfig(update), 0);
  json_decref(update);
  EXPECT_EQ(OvexCore_UpdateConfig(nullptr), -1);
  json_t* json = Stored();
  EXPECT_STREQ(json_string_value(json_object_get(json, "name")), "Hall");
  json_t* software = json_object_get(json, "software");
  EXPECT_STREQ(json_string_value(json_object_get(software, "channel")), "beta");
  EXPECT_EQ(json_integer_value(json_object_get(software, "version")), 132609);

  json_t* read = nullptr;
  EXPECT_EQ(OvexCore_ReadConfig(&read), 0);
  EXPECT_EQ(read, g_OvexCore.config);
  EXPECT_EQ(read->refcount, 2u);
  json_decref(read);
}

}  // namespace
