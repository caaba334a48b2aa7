#include "ConsoleLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Linux/SystemRoot.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "Services/Services.h"
#include "TestSupport.h"

namespace {

// Keys handed out one per pass, after `delay` passes without a key.
std::string g_Keys;
int g_Delay;
int g_Passes;

int Hit() {
  if (g_Delay > 0) {
    g_Delay--;
    return 0;
  }
  return g_Keys.empty() ? 0 : 1;
}
int Get() {
  g_Passes++;
  char c = g_Keys.front();
  g_Keys.erase(0, 1);
  return c;
}
const ConsoleKeySource kKeys = {Hit, Get};

class ConsoleLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SystemRoot_Set(dir_.path().c_str()), 0);
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    ASSERT_EQ(OvexController_Init(), 0);
  }
  void TearDown() override {
    OvexController_Dispose();
    SystemRoot_Set("");
  }
  ovextest::TempDir dir_;
};

TEST_F(ConsoleLoop, QuitEndsTheLoopWithoutRestartAndOtherKeysAreIgnored) {
  g_Keys = "x?q";
  g_Delay = 3;
  g_Passes = 0;
  EXPECT_EQ(ConsoleLoop_Run(&kKeys), 0);
  EXPECT_EQ(g_Passes, 3);
}

TEST_F(ConsoleLoop, QuitDuringThePassThatSetTheRestartFlagRestarts) {
  OvexCore_Reboot(0, 3);
  g_Keys = std::string("q");  // assigning the bare literal trips a false -Wrestrict of g++ 12 at -O3
  g_Delay = 0;
  EXPECT_EQ(ConsoleLoop_Run(&kKeys), 1);
}

TEST_F(ConsoleLoop, RestartFlagEndsTheLoopAfterItsPass) {
  OvexCore_Reboot(30, 3);
  g_Keys.clear();
  EXPECT_EQ(ConsoleLoop_Run(&kKeys), 1);
  EXPECT_EQ(g_OvexCore.restart, 1);
}

// 'u' presses the controller's button; the core's next pass sees the line released.
TEST_F(ConsoleLoop, UPressesTheButton) {
  Services_Work(g_Services->task, 0);  // the registry's first round: the controller's start slot
  g_Keys = "uq";
  g_Delay = 0;
  EXPECT_EQ(ConsoleLoop_Run(&kKeys), 0);
  EXPECT_EQ(g_OvexCore.button, &g_OvexController.button);
  EXPECT_EQ(g_OvexController.button.clicks, 1);
  EXPECT_EQ(g_OvexController.button.pressed, 0);
  EXPECT_EQ(g_OvexController.button.pending, 1);
}

}  // namespace
