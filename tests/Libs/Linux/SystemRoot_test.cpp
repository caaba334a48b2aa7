#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "Linux/SystemRoot.h"
#include "TestSupport.h"

namespace {

TEST(SystemRoot, PrefixesAbsolutePathsWithTheConfiguredRoot) {
  ovextest::TempDir dir;
  ASSERT_EQ(SystemRoot_Set((dir.path() + "/").c_str()), 0);
  ASSERT_EQ(SystemRoot_Initialize(), 0);
  EXPECT_EQ(std::string(SystemRoot_Path("/etc/ovex/certs")), dir.path() + "/etc/ovex/certs");
  char out[16];
  EXPECT_EQ(SystemRoot_PathTo("/etc/wrap.key", out, sizeof out), nullptr);  // does not fit
  EXPECT_EQ(SystemRoot_PathTo("relative", out, sizeof out), nullptr);
}

TEST(SystemRoot, DevBuildRefusesToRunWithoutARoot) {
  ASSERT_EQ(SystemRoot_Set(""), 0);
  unsetenv("OVEX_SYSTEM_ROOT");
  EXPECT_EQ(SystemRoot_Initialize(), -1);
  // Without a root no call may reach the real system folders.
  EXPECT_NE(std::string(SystemRoot_Path("/etc/ovex")), "/etc/ovex");
  EXPECT_EQ(std::string(SystemRoot_Path("/etc/ovex")).rfind("/proc/", 0), 0u);
  EXPECT_NE(mkdir(SystemRoot_Path("/etc/ovex"), 0700), 0);

  setenv("OVEX_SYSTEM_ROOT", "/nonexistent-folder-for-test", 1);
  EXPECT_EQ(SystemRoot_Initialize(), -2);
  unsetenv("OVEX_SYSTEM_ROOT");
  SystemRoot_Set("");
}

}  // namespace
