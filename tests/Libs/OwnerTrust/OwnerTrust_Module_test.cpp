// The ownership module registry and the UnsafeMode window on an injected
// monotonic clock, with a module like the controller's (maximum hold 1000 ms).
#include "OwnerTrust/OwnerTrust_Module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Button.h"
#include "DeviceType.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "portability.h"

namespace {

using namespace ownertest;

uint64_t g_Now = 0;
uint64_t Now() { return g_Now; }
int g_Admit = 1;
std::vector<std::pair<int, int>> g_Events;
int g_Hold = 0;
int g_Restores = 0;

int Admit(void*) { return g_Admit; }
int ResetAllowed(void*) { return 1; }
void Listener(int open, int reason, void*) { g_Events.push_back({open, reason}); }
int Hold(void*) { return g_Hold; }
int Save(void*, uint8_t* buffer, int) {
  buffer[0] = 0x5c;
  return 1;
}
void Restore(void*, const uint8_t*, int) { g_Restores++; }

OwnerTrustModule Module(bool permissive, bool multi, bool always) {
  OwnerTrustModule m{};
  uuid_Parse(&m.deviceType, OVEXCORE_DEVICE_TYPE);
  m.permissive = permissive;
  m.admit = Admit;
  m.resetAllowed = ResetAllowed;
  m.multiOwner = multi;
  m.alwaysOpen = always;
  return m;
}

struct ModuleTest : ::testing::Test {
  keytest::KeyFolder folder;
  void SetUp() override {
    static PortabilityClockHooks hooks = {Now, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Now = 1000;
    g_Admit = 1;
    g_Hold = 0;
    g_Events.clear();
    OwnerTrust_Module_ResetForTest();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
  }
  void TearDown() override {
    OwnerTrust_Module_ResetForTest();
    OwnerTrust_Dispose();
    Portability_SetClockHooks(nullptr);
  }
  // The controller's settings.
  void Controller(bool multi = false, bool always = false) {
    OwnerTrustModule m = Module(multi, multi, always);
    testing::internal::CaptureStdout();
    ASSERT_EQ(OwnerTrust_RegisterModule(&m), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(OwnerTrust_Module_SetPersistence(Save, Restore), 0);
    OwnerTrust_UM_SetListener(Listener, nullptr);
    OwnerTrust_UM_SetHoldPredicate(Hold, nullptr);
    ASSERT_EQ(OwnerTrust_UM_SetButtonMaxHold(1000), 0);
  }
};

TEST_F(ModuleTest, RegistrationCodesAndTheirLines) {
  struct Case {
    OwnerTrustModule module;
    int code;
    const char* line;
  };
  OwnerTrustModule noAdmit = Module(true, false, false);
  noAdmit.admit = nullptr;
  OwnerTrustModule otherType = Module(false, false, false);
  otherType.deviceType.bytes[15] ^= 1;
  const std::string refused = "❌ OwnerTrust: module registration refused — ";
  const Case cases[] = {
      {noAdmit, -1, "admit/resetAllowed are mandatory"},
      {otherType, -3, "deviceType does not match this build"},
      {Module(false, true, false), -4, "multiOwner requires permissive"},
      {Module(true, false, true), -5, "alwaysOpen requires multiOwner"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(OwnerTrust_RegisterModule(&c.module), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), refused + c.line + "\n");
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(OwnerTrust_RegisterModule(nullptr), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(OwnerTrust_GetModule(), nullptr);
  EXPECT_EQ(OwnerTrust_Module_Capabilities(), 4u);
  EXPECT_EQ(OwnerTrust_Module_SetPersistence(Save, Restore), -1);
  EXPECT_EQ(OwnerTrust_Module_StateChanged(), -1);

  OwnerTrustModule all = Module(true, true, true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OwnerTrust_RegisterModule(&all), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("✅ OwnerTrust: module registered for type ") + OVEXCORE_DEVICE_TYPE +
                " — PERMISSIVE admission — MULTI-OWNER session UM — ALWAYS-OPEN UM, passcode is the only gate\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(OwnerTrust_RegisterModule(&all), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), refused + "a module is already registered\n");
  EXPECT_EQ(OwnerTrust_Module_Capabilities(), 3u);
  EXPECT_EQ(OwnerTrust_Module_MultiOwner(), 1);
  EXPECT_EQ(OwnerTrust_Module_AlwaysOpen(), 1);

  // Persistence: restore at once; the saved state lands in the owner record.
  EXPECT_EQ(OwnerTrust_Module_IsRestored(), 0);
  EXPECT_STREQ(OwnerTrust_UM_Refusal(), "module state not restored yet");
  g_Restores = 0;
  EXPECT_EQ(OwnerTrust_Module_SetPersistence(Save, nullptr), -1);
  EXPECT_EQ(OwnerTrust_Module_SetPersistence(Save, Restore), 0);
  EXPECT_EQ(g_Restores, 1);
  EXPECT_EQ(OwnerTrust_Module_IsRestored(), 1);
  EXPECT_EQ(OwnerTrust_Module_StateChanged(), 0);
  uint8_t state[64];
  EXPECT_EQ(OwnerTrust_GetModuleState(state), 1);
  EXPECT_EQ(state[0], 0x5c);
}

TEST_F(ModuleTest, ButtonPressesOpenExtendAndTimeOut) {
  Controller();
  // (clicks, hold, opens)
  struct Press { int clicks; uint64_t hold; int opens; };
  const Press presses[] = {{1, 1000, 0}, {2, 300, 0}, {1, 1500, 0}, {1, 999, 1}};
  for (const Press& p : presses) EXPECT_EQ(OwnerTrust_UM_OnButton(p.clicks, p.hold), p.opens) << p.hold;
  ASSERT_EQ(OwnerTrust_UM_IsOpen(), 1);
  EXPECT_EQ(OwnerTrust_UM_Deadline(), 121000u);
  g_Now = 50000;
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 10), 1);  // extends without a second notice
  EXPECT_EQ(OwnerTrust_UM_Deadline(), 170000u);
  OwnerTrust_UM_Work(169999);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
  // The hold predicate slides the window.
  g_Hold = 1;
  OwnerTrust_UM_Work(169999);
  EXPECT_EQ(OwnerTrust_UM_Deadline(), 289999u);
  g_Hold = 0;
  OwnerTrust_UM_Work(289999);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  OwnerTrust_UM_Close(1);  // closed already: no notice
  EXPECT_EQ(g_Events, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}));

  // The maximum must lie above the minimum; a refused value keeps the old one.
  ASSERT_EQ(OwnerTrust_UM_SetButtonPattern(1, 200), 0);
  EXPECT_EQ(OwnerTrust_UM_SetButtonPattern(0, 0), -1);
  EXPECT_EQ(OwnerTrust_UM_SetButtonMaxHold(200), -1);
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 1000), 0);
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 199), 0);
  g_Admit = 0;
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 500), 0);
  EXPECT_STREQ(OwnerTrust_UM_Refusal(), "admission policy declined");
  g_Admit = 1;
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 500), 1);
  OwnerTrust_UM_CloseOnClaim();
  EXPECT_EQ(g_Events.back(), (std::pair<int, int>{0, 0}));

  // A single-owner module with an owner, pending or verified, ignores presses.
  Cert claim = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  EXPECT_STREQ(OwnerTrust_UM_Refusal(), "device is owned");
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 500), 0);
}

// The button on a fake sysfs line, listened to by the window's trampoline.
TEST_F(ModuleTest, HalfSecondPressOnTheButtonOpensAndASecondLongPressDoesNot) {
  Controller();
  std::string line = folder.sys("/sys/class/gpio/gpio24");
  ASSERT_EQ(system(("mkdir -p " + line).c_str()), 0);
  ovextest::WriteFile(folder.sys("/sys/class/gpio/export"), "");
  for (const char* f : {"direction", "active_low", "value"}) ovextest::WriteFile(line + "/" + f, "0");
  Button button;
  ASSERT_EQ(Button_InitiateLinux(&button, 24, 500, 1), 0);
  ASSERT_EQ(Button_Attach(&button, OwnerTrust_UM_ButtonTrampoline, nullptr), 0);
  auto press = [&](uint64_t from, uint64_t length) {
    for (g_Now = from; g_Now < from + length + 1000; g_Now += 10) {
      ovextest::WriteFile(line + "/value", g_Now >= from + 100 && g_Now < from + 100 + length ? "1" : "0");
      Button_Work(&button, g_Now);
      OwnerTrust_UM_Work(g_Now);
    }
  };
  press(10000, 1000);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  press(20000, 500);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
  Button_Dispose(&button);
}

TEST_F(ModuleTest, AlwaysOpenModuleOpensAtSixtySecondsAndReopensAfterAClaim) {
  Controller(true, true);
  OwnerTrust_UM_Work(59999);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  OwnerTrust_UM_Work(60000);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
  OwnerTrust_UM_Work(60000 + 500000);  // never times out
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
  OwnerTrust_UM_CloseOnClaim();
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  OwnerTrust_UM_Work(600001);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
  EXPECT_EQ(g_Events, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {1, 0}}));
}

TEST_F(ModuleTest, MissingModuleBannerOnceAfterTenSeconds) {
  struct Pass { uint64_t now; const char* out; };
  const std::string banner =
      "❌ OwnerTrust: NO MODULE REGISTERED — UnsafeMode permanently closed, enrollment impossible\n";
  const Pass passes[] = {{5000, ""}, {14999, ""}, {15000, banner.c_str()}, {30000, ""}};
  for (const Pass& p : passes) {
    testing::internal::CaptureStdout();
    OwnerTrust_UM_Work(p.now);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), p.out) << p.now;
  }
  EXPECT_EQ(OwnerTrust_UM_OnButton(1, 10), 0);
  EXPECT_STREQ(OwnerTrust_UM_Refusal(), "no module registered");
}

}  // namespace
