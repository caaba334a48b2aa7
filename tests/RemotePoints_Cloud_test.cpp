// Two controller programs on one local cloud, in a private network namespace
// where the two ends of a veth pair give them distinct MAC addresses (device
// ids), with one network id in both configurations. A drives its lab device's
// counter ("rp-dev", "rp-drive"); B's lab device reads it ("rp-connect-pull").
// Once A is killed, B's log shows the stale warning of the remote source, which
// it writes only for a source that had received values.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "CloudTest.h"
#include "Libs/wCom/PrivateNetwork.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

using cloudtest::Cloud;
using cloudtest::Process;
using cloudtest::SleepMs;

struct Side {
  std::string data, root;
  Process process;
};

class RemotePointsCloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    ASSERT_EQ(ovextest::RunProcess({"/usr/sbin/ip", "link", "add", "rpa0", "type", "veth", "peer", "name", "rpa1"}, true)
                  .status,
              0);
    ASSERT_EQ(ovextest::RunProcess({"/usr/sbin/ip", "link", "set", "rpa0", "address", "02:52:50:00:00:0a"}, true).status,
              0);
    ASSERT_EQ(ovextest::RunProcess({"/usr/sbin/ip", "link", "set", "rpa1", "address", "02:52:50:00:00:0b"}, true).status,
              0);
  }
  // A controller in console mode on its own data folder and system root.
  bool Start(Side& side, const char* name, const char* interface, uint16_t port, std::vector<std::string> extra) {
    side.data = dir_ / (std::string(name) + "-data");
    side.root = dir_ / (std::string(name) + "-root");
    for (const std::string& d : {side.data, side.root, side.root + "/etc", side.root + "/etc/ovex", side.root + "/tmp"})
      if (mkdir(d.c_str(), 0700) != 0) return false;
    ovextest::WriteFile(side.data + "/config.json", R"j({"network": "UUID(6f766578-5250-4000-8000-00000000000e)"})j");
    std::vector<std::string> args = {ovextest::BinaryDir() + "/src/OvexController", "rp-router=127.0.0.1",
                                     "rp-router-port=" + std::to_string(port), "dns-server=127.0.0.1", "dns-port=9",
                                     "ntp-server=127.0.0.1", "ntp-port=9"};
    args.insert(args.end(), extra.begin(), extra.end());
    char previous[4096];
    if (!getcwd(previous, sizeof previous) || chdir(side.data.c_str()) != 0) return false;
    setenv("OVEX_SYSTEM_ROOT", side.root.c_str(), 1);
    setenv("OVEX_MAC_INTERFACE", interface, 1);
    bool started = side.process.Start(args, dir_ / (std::string(name) + ".out"));
    unsetenv("OVEX_SYSTEM_ROOT");
    unsetenv("OVEX_MAC_INTERFACE");
    return chdir(previous) == 0 && started;
  }
  static std::string Log(const Side& side) {
    std::string path = side.data + "/O_cur.log";
    return ovextest::FileExists(path) ? ovextest::ReadFile(path) : "";
  }

  ovextest::TempDir dir_{false};
};

TEST_F(RemotePointsCloud, PulledPointFollowsTheOtherControllerAndGoesStaleWhenItDies) {
  if (const char* emulator = ovextest::Emulator())
    GTEST_SKIP() << "under " << emulator << ": two controller programs and the cloud in one namespace take too long";
  Cloud cloud;
  ASSERT_EQ(mkdir((dir_ / "keys").c_str(), 0700), 0);
  ASSERT_TRUE(cloud.Launch(dir_ / "cloud.out", {"--keys", dir_ / "keys"}));
  Side a, b;
  ASSERT_TRUE(Start(a, "a", "rpa0", cloud.port, {"rp-dev=a", "rp-drive=1"}));
  ASSERT_TRUE(Start(b, "b", "rpa1", cloud.port, {"rp-dev=b", "rp-connect-pull=a", "rp-watch"}));
  // Both on the shared network, then time for announces, the resolve and a few gets.
  ASSERT_TRUE(cloud.WaitFor("network UUID(6f766578-5250-4000-8000-00000000000e)", 120000)) << cloud.Output();
  ASSERT_TRUE(cloud.WaitFor("learn 2 ", 120000)) << cloud.Output();
  SleepMs(12000);
  a.process.Kill(SIGKILL);
  // The warning is written with the log file's next flush (30 s at most).
  const std::string stale =
      "RemotePoints: source c21ed9b8-5fec-5c2e-1b29-5380ae240cd7.O stale (no value for 1";  // uuid of "rp-lab-a"
  bool seen = false;
  for (int i = 0; i < 600 && !seen; i++) {
    seen = Log(b).find(stale) != std::string::npos;
    if (!seen) SleepMs(100);
  }
  EXPECT_TRUE(seen) << Log(b);
  EXPECT_EQ(Log(b).find("unresolved after"), std::string::npos) << Log(b);
  EXPECT_EQ(Log(b).find("Failed to parse JSON"), std::string::npos) << Log(b);
  b.process.Stop();
}

}  // namespace
