// Two controller programs on one local cloud, in a private network namespace
// where the two ends of a veth pair give them distinct MAC addresses (device
// ids), with one network id in both configurations and the test owner seeded in
// both. A drives its lab device's counter ("rp-dev", "rp-drive"); B's lab device
// reads it ("rp-connect-pull") or A pushes it there ("rp-connect"); "rp-watch"
// has B read its input, which adopts what was pushed. ovex-owner's "point"
// requests show B's "I" following A's "O". Once A is killed, a pulling
// B's log shows the stale warning of the remote source, which it writes only
// for a source that had received values.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CloudTest.h"
#include "JSON/JSON.h"
#include "Libs/wCom/PrivateNetwork.h"
#include "OvexCore.h"
#include "ProcessRun.h"
#include "ProgramOwner.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

using cloudtest::Cloud;
using cloudtest::Process;
using cloudtest::SleepMs;

const char* kNetwork = "6f766578-5250-4000-8000-00000000000e";

struct Side {
  std::string data, root, id;  // id: the device id of its MAC
  Process process;
};

struct Mode {
  const char* name;
  std::vector<std::string> a, b;
  bool pulled;  // B asks A for the value (and marks the source stale without answers)
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

bool Poll(const std::function<bool()>& done, int timeoutMs) {
  uint64_t end = SystemMonotonicMS(nullptr) + (uint64_t)timeoutMs;
  for (;;) {
    if (done()) return true;
    if (SystemMonotonicMS(nullptr) >= end) return false;
    SleepMs(200);
  }
}

std::string LabPoint(const char* name, const char* point) {
  uuid id;
  uuid_GenerateHash(&id, (std::string("rp-lab-") + name).c_str());
  return std::string(id.text) + "." + point;
}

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
  bool Start(Side& side, const char* name, const char* interface, const uint8_t (&mac)[6], uint16_t port,
             std::vector<std::string> extra) {
    side.data = dir_ / (std::string(name) + "-data");
    side.root = dir_ / (std::string(name) + "-root");
    for (const std::string& d : {side.data, side.root, side.root + "/etc", side.root + "/etc/ovex", side.root + "/tmp"})
      if (mkdir(d.c_str(), 0700) != 0) return false;
    if (programtest::SeedOwner(side.root) != 0) return false;
    ComID id;
    OvexCore_FormDeviceId(&id, mac, 0);
    side.id = ComID_ToString(&id);
    ovextest::WriteFile(side.data + "/config.json", std::string(R"j({"network": "UUID()j") + kNetwork + ")\"}");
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
  // The value of a point as the owner's "point" "get" shows it ("" when none).
  std::string Value(const Side& side, const std::string& point, uint16_t port) {
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(port),
                                     "--network", kNetwork, "--to", side.id, "--unverified", "--channel",
                                     "STRING(VirtualDevice)", "--id", ownertest::OwnerId(1).text, "--key",
                                     ownertest::Key(0).privateDer, "--request",
                                     R"j({"method":"point","cmd":"get","id":")j" + point + "\"}", "--timeout", "20000"};
    Process owner;
    if (!owner.Start(args, dir_ / ("owner-" + std::to_string(++runs_) + ".out")) || owner.Wait(60000) != 0) return "";
    std::string out = owner.Output();
    size_t at = out.rfind("{\"code\"");
    json_t* answer = at == std::string::npos ? nullptr : json_loads(out.c_str() + at, JSON_DISABLE_EOF_CHECK, nullptr);
    const char* value = json_string_value(json_object_get(json_object_get(answer, "data"), "value"));
    std::string text = value ? value : "";
    json_decref(answer);
    return text;
  }
  // The counter in an "I32(n)" value, -1 for anything else.
  static long Counter(const std::string& value) {
    if (value.rfind("I32(", 0) != 0) return -1;
    return strtol(value.c_str() + 4, nullptr, 10);
  }
  static std::string Log(const Side& side) {
    std::string path = side.data + "/O_cur.log";
    return ovextest::FileExists(path) ? ovextest::ReadFile(path) : "";
  }

  ovextest::TempDir dir_{false};
  int runs_ = 0;
};

class RemotePointsModes : public RemotePointsCloud, public ::testing::WithParamInterface<Mode> {};

TEST_P(RemotePointsModes, PointFollowsTheOtherControllerAndAPulledOneGoesStaleWhenItDies) {
  const Mode& mode = GetParam();
  const uint8_t macA[6] = {0x02, 0x52, 0x50, 0x00, 0x00, 0x0a}, macB[6] = {0x02, 0x52, 0x50, 0x00, 0x00, 0x0b};
  Cloud cloud;
  ASSERT_EQ(mkdir((dir_ / "keys").c_str(), 0700), 0);
  ASSERT_TRUE(cloud.Launch(dir_ / "cloud.out", {"--keys", dir_ / "keys"}));
  Side a, b;
  ASSERT_TRUE(Start(a, "a", "rpa0", macA, cloud.port, mode.a));
  ASSERT_TRUE(Start(b, "b", "rpa1", macB, cloud.port, mode.b));
  // Both on the shared network and known to each other.
  ASSERT_TRUE(cloud.WaitFor(std::string("network UUID(") + kNetwork + ")", 120000)) << cloud.Output();
  ASSERT_TRUE(cloud.WaitFor("learn 2 ", 120000)) << cloud.Output();
  // B's "I" reaches what A's "O" showed a moment before, twice: it follows the counter.
  const std::string out = LabPoint("a", "O"), in = LabPoint("b", "I");
  long previous = 0;
  for (int round = 0; round < 2; round++) {
    long counter = -1;
    ASSERT_TRUE(Poll([&] { return (counter = Counter(Value(a, out, cloud.port))) > previous; }, 60000))
        << "A's counter: " << Value(a, out, cloud.port) << "\n" << cloud.Output();
    long seen = -1;
    EXPECT_TRUE(Poll([&] { return (seen = Counter(Value(b, in, cloud.port))) >= counter; }, 15000))
        << "B's I " << seen << " after A's O " << counter << "\n" << Log(b);
    previous = counter;
  }
  a.process.Kill(SIGKILL);
  if (mode.pulled) {
    // The warning is written with the log file's next flush (30 s at most).
    const std::string stale = "RemotePoints: source " + out + " stale (no value for 1";
    EXPECT_TRUE(Poll([&] { return Log(b).find(stale) != std::string::npos; }, 60000)) << Log(b);
  }
  b.process.Stop();
  EXPECT_EQ(Log(b).find("unresolved after"), std::string::npos) << Log(b);
  EXPECT_EQ(Log(b).find("Failed to parse JSON"), std::string::npos) << Log(b);
}

INSTANTIATE_TEST_SUITE_P(
    PulledAndPushed, RemotePointsModes,
    ::testing::Values(Mode{"Pulled", {"rp-dev=a", "rp-drive=1"}, {"rp-dev=b", "rp-connect-pull=a", "rp-watch"}, true},
                      Mode{"Pushed", {"rp-dev=a", "rp-drive=1", "rp-connect=b"}, {"rp-dev=b", "rp-watch"}, false}),
    [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
