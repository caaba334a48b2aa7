#include "OvexCore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DateTimeMS.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

uint64_t g_Mono;
uint64_t Mono() { return g_Mono; }
uint64_t Wall() { return 1700000000000ull + g_Mono; }
void Sleep(uint32_t) {}

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks = {Mono, Wall, Sleep};
    g_Mono = 1000;
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    OLog_Initialize();
  }
  void TearDown() override {
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    Portability_SetClockHooks(nullptr);
    SystemRoot_Set("");
  }
  ovextest::ScopedTimeZone tz_{getenv("TZ")};  // restores TZ afterwards
  ovextest::TempDir dir_;
};

TEST_F(Core, DeviceIdTakesTheTypePrefixTheIndexAndTheMac) {
  ovextest::WriteFile("config.json", R"J({"index": 258, "network": "UUID(11111111-2222-3333-4444-555555555555)"})J");
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  EXPECT_STREQ(ComID_ToString(&g_OvexCore.deviceId), "6f766578-0102-0000-0000-021122334455");
  ComID noMac;
  OvexCore_FormDeviceId(&noMac, nullptr, 0);
  EXPECT_STREQ(ComID_ToString(&noMac), "6f766578-0000-0000-0000-4f5645580001");  // the type's last six bytes
  EXPECT_TRUE(ovextest::FileExists(dir_ / "root/etc/ovex/certs"));
  EXPECT_TRUE(ovextest::FileExists(dir_ / "tmp"));
}

TEST_F(Core, RestartFlagIsSetFromTheDeadlineOnAndStays) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  OvexCore_Reboot(4000, 3);
  g_Mono += 3999;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 0);
  g_Mono += 1;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 1);
  g_OvexCore.restart = 0;
  g_Mono += 20;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 1);
}

// Counts of the hook calls of OvexCore_Work.
int g_Rebuilds;
std::vector<Button*> g_ButtonWork;
void CountRebuild() { g_Rebuilds++; }
void RecordButtonWork(Button* button, uint64_t) { g_ButtonWork.push_back(button); }

TEST_F(Core, WorkRebuildsTheCentralDataOnAccessChangesAndOnceAfter30000Ms) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);  // at 1000 ms: the one-time rebuild is due at 31000
  g_Rebuilds = 0;
  g_OvexCoreHooks.updateCloudClientData = CountRebuild;
  struct Step {
    uint64_t at;
    bool accessChanged;
    int rebuilds;  // total after the pass
  } steps[] = {
      {2000, false, 0}, {3000, true, 1}, {4000, false, 1}, {30999, false, 1},
      {31000, false, 2}, {40000, false, 2}, {50000, true, 3}, {50001, false, 3},
  };
  for (const Step& s : steps) {
    g_Mono = s.at;
    if (s.accessChanged) OvexCore_OnAccessChanged();
    OvexCore_Work();
    EXPECT_EQ(g_Rebuilds, s.rebuilds) << "at " << s.at;
  }
  EXPECT_EQ(g_OvexCore.accessChanged, 0);
}

TEST_F(Core, CheckOtaCancelsTheOneTimeRebuild) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  g_Rebuilds = 0;
  g_OvexCoreHooks.updateCloudClientData = CountRebuild;
  OvexCore_CheckOTA();
  for (uint64_t at : {31000ull, 31001ull, 100000ull}) {
    g_Mono = at;
    OvexCore_Work();
  }
  EXPECT_EQ(g_Rebuilds, 0);
}

TEST_F(Core, ButtonWorkRunsOnlyWhileAButtonIsRegistered) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  g_ButtonWork.clear();
  g_OvexCoreHooks.buttonWork = RecordButtonWork;
  Button* button = reinterpret_cast<Button*>(0x10);
  OvexCore_Work();
  ASSERT_EQ(OvexCore_RegisterButton(button), 0);
  OvexCore_Work();
  OvexCore_Work();
  ASSERT_EQ(OvexCore_UnregisterButton(button), 0);
  OvexCore_Work();
  EXPECT_EQ(g_ButtonWork, (std::vector<Button*>{button, button}));
}

// Hooks filled by one test (or one start of the core) do not reach the next.
TEST_F(Core, DisposeClearsTheHooks) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  g_OvexCoreHooks.updateCloudClientData = CountRebuild;
  g_OvexCoreHooks.buttonWork = RecordButtonWork;
  OvexCore_Dispose();
  const OvexCoreHooks empty = {};
  EXPECT_EQ(memcmp(&g_OvexCoreHooks, &empty, sizeof empty), 0);
}

TEST_F(Core, TimeZoneComesIntoForceOnTheFirstPass) {
  ovextest::WriteFile("config.json", R"J({"timezone": {"TZ": "EST5EDT,M3.2.0,M11.1.0"}})J");
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  DateTimeMS when;
  EXPECT_NE(DateTimeMS_SetEpoch(&when, 1700000000000ull), 0);  // local time refused before
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.timezoneApplied, 1);
  EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(DateTimeMS_SetEpoch(&when, 1700000000000ull), 0);
  EXPECT_EQ(when.local.tm.tm_hour, 17);  // 22:13 UTC is 17:13 in New York in November
}

TEST_F(Core, TimeZoneValuesThatNameFilesOutsideTheZoneDatabaseFallBack) {
  struct Case {
    const char* tz;
    int result;
  } cases[] = {
      {"/etc/passwd", 1},        {":/etc/passwd", 1},       {"../../../tmp/zone", 1},
      {"Europe/../../x", 1},     {"Europe/Stockholm", 0},   {":Europe/Stockholm", 0},
      {OVEXCORE_DEFAULT_TZ, 0},  {"UTC0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OvexCore_ApplyTimeZone(c.tz), c.result) << c.tz;
    EXPECT_STREQ(getenv("TZ"), c.result ? OVEXCORE_DEFAULT_TZ : c.tz) << c.tz;
  }
}

TEST_F(Core, ButtonRegistrationCodes) {
  Button* a = reinterpret_cast<Button*>(0x10);
  Button* b = reinterpret_cast<Button*>(0x20);
  EXPECT_EQ(OvexCore_RegisterButton(nullptr), -1);
  EXPECT_EQ(OvexCore_RegisterButton(a), 0);
  EXPECT_EQ(OvexCore_RegisterButton(b), -2);
  EXPECT_EQ(OvexCore_UnregisterButton(b), -2);
  EXPECT_EQ(OvexCore_UnregisterButton(nullptr), -1);
  EXPECT_EQ(OvexCore_UnregisterButton(a), 0);
  EXPECT_EQ(g_OvexCore.button, nullptr);
}

TEST_F(Core, FactoryResetEmptiesTheDataFolderOnly) {
  ovextest::WriteFile("config.json", "{}");
  ASSERT_EQ(::mkdir("virtual", 0755), 0);
  ovextest::WriteFile("virtual/x.LOGIC", "x");
  EXPECT_EQ(OvixCore_FactoryReset(), 0);
  EXPECT_FALSE(ovextest::FileExists("config.json"));
  EXPECT_FALSE(ovextest::FileExists("virtual"));
  EXPECT_TRUE(ovextest::FileExists(dir_.path()));
}

}  // namespace
