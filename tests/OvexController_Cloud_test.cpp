// The controller program against the local cloud: OvexController (console mode,
// a temporary data folder and system root, stdin from a pipe) and ovex-cloud on
// an ephemeral loopback port, both started by pid; the checks read ovex-cloud's
// event lines and, after the controller has quit, its log file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CloudKeys.h"
#include "CloudTest.h"
#include "ControllerProcess.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "WebApiTest.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComPublicKey.h"

namespace {

using cloudtest::Cloud;
using cloudtest::SleepMs;

using controllertest::Controller;
using controllertest::Count;
using controllertest::Poll;

class ControllerCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system(("mkdir -p '" + data_ + "' '" + root_ + "'").c_str()), 0);
    // The time server: a loopback port that never answers.
    silent_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent_, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    silentPort_ = std::to_string(ntohs(address.sin_port));
  }
  void TearDown() override {
    controller_.Kill();
    if (silent_ >= 0) close(silent_);
  }
  bool Launch(Cloud& cloud, const std::string& name, std::vector<std::string> options = {}) {
    options.push_back("--keys");
    options.push_back(dir_ / "keys");
    return system(("mkdir -p '" + (dir_ / "keys") + "'").c_str()) == 0 && cloud.Launch(dir_ / name, options);
  }
  bool StartController(uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"rp-router=127.0.0.1", "rp-router-port=" + std::to_string(port),
                                        "dns-server=127.0.0.1", "dns-port=" + silentPort_,
                                        "ntp-server=127.0.0.1", "ntp-port=" + silentPort_};
    options.insert(options.end(), extra.begin(), extra.end());
    return controller_.Start(data_, root_, options, dir_ / "controller.out");
  }
  static std::string DeviceId(const std::string& cloudOutput) { return controllertest::DeviceId(cloudOutput); }
  // Quits the controller and returns its log file.
  std::string QuitAndReadLog() {
    EXPECT_EQ(controller_.Quit(60000), 0);
    std::string log = data_ + "/O_cur.log";
    return ovextest::FileExists(log) ? ovextest::ReadFile(log) : "";
  }

  ovextest::TempDir dir_{false};
  std::string data_ = dir_ / "data";
  std::string root_ = dir_ / "root";
  Controller controller_;
  int silent_ = -1;
  std::string silentPort_;
};

// Heartbeats with the central data's digest, the data record the server checks,
// and the auth session: declined until the device's key is uploaded, then
// encrypted, and the device's own certificate fetched back master-signed.
TEST_F(ControllerCloud, ConnectsHeartbeatsSendsItsDataAndEncryptsWithTheAuthServer) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ASSERT_TRUE(StartController(cloud.port));
  std::string id;
  ASSERT_TRUE(Poll([&] { return !(id = DeviceId(cloud.Output())).empty(); }, 120000)) << cloud.Output();
  std::string got = "getkey {\"from\":\"" + id + "\",\"id\":\"" + id + "\",\"code\":0,\"encrypted\":true}";
  ASSERT_TRUE(Poll([&] { return cloud.Output().find(got) != std::string::npos; }, 120000)) << cloud.Output();
  std::string settled = "heartbeat " + id + " digest ";
  ASSERT_TRUE(Poll([&] {
    std::string out = cloud.Output();
    size_t data = out.find("data " + id + " accepted digest ");
    return data != std::string::npos && out.find(" ask 0", data) != std::string::npos;
  }, 60000)) << cloud.Output();

  // The device has stored the copy the server signed with the test master (the
  // cloud logs its answer before the device has read it).
  auto masterSigned = [&] {
    if (SystemRoot_Set(root_.c_str()) != 0) return false;
    ComPublicKey* saved = nullptr;
    bool yes = ComPublicKey_InitializePtr(id.c_str(), 0, &saved) == 1 && saved && CloudKeys_IsMasterSigned(saved) == 1;
    if (saved) ComPublicKey_DisposePtr(&saved);
    SystemRoot_Set("");
    return yes;
  };
  EXPECT_TRUE(Poll(masterSigned, 60000));

  std::string out = cloud.Output();
  EXPECT_EQ(Count(out, "connect 1 "), 1u) << out;
  // The digest asked for is the one the data record carried and the server checked.
  size_t asked = out.find("heartbeat " + id + " digest ");
  ASSERT_NE(asked, std::string::npos);
  std::string digest = out.substr(asked + settled.size(), 32);
  size_t accepted = out.find("data " + id + " accepted digest " + digest + " bytes ");
  EXPECT_NE(accepted, std::string::npos) << out;
  EXPECT_NE(out.find("heartbeat " + id + " digest " + digest + " ask 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("data " + id + " digest-mismatch"), std::string::npos) << out;
  EXPECT_EQ(out.find("data " + id + " not-json"), std::string::npos) << out;
  // Server key asked for, the device's key stored before the first encryption.
  size_t pubkey = out.find("pubkey " + id);
  size_t stored = out.find("setpublickey {\"from\":\"" + id + "\",\"id\":\"" + id + "\",\"result\":\"stored\"}");
  size_t encrypted = out.find("encrypt " + id + " child ");
  EXPECT_NE(pubkey, std::string::npos) << out;
  EXPECT_NE(stored, std::string::npos) << out;
  EXPECT_NE(encrypted, std::string::npos) << out;
  EXPECT_LT(pubkey, stored) << out;
  EXPECT_LT(stored, encrypted) << "declined until the upload: " << out;

  std::string log = QuitAndReadLog();
  EXPECT_NE(log.find("Remote auth server wants this device public key"), std::string::npos) << log;
  EXPECT_EQ(log.find("Refusing server key"), std::string::npos) << log;
  // The device keeps the copy the server signed with the test master.
  EXPECT_TRUE(masterSigned());
}

// A server key the test master did not sign: asked for, never encrypted with.
TEST_F(ControllerCloud, NeverEncryptsWithASelfSignedServerKey) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out", {"--pubkey", "self-signed"}));
  ASSERT_TRUE(StartController(cloud.port));
  std::string id;
  ASSERT_TRUE(Poll([&] { return !(id = DeviceId(cloud.Output())).empty(); }, 120000)) << cloud.Output();
  ASSERT_TRUE(Poll([&] { return Count(cloud.Output(), "pubkey " + id) >= 2; }, 60000)) << cloud.Output();
  // Well past the time an accepted key needs to reach encryption (a few seconds).
  EXPECT_FALSE(Poll([&] { return cloud.Output().find("encrypt ") != std::string::npos; }, 15000)) << cloud.Output();
  EXPECT_EQ(cloud.Output().find("setpublickey"), std::string::npos) << cloud.Output();
  std::string log = QuitAndReadLog();
  EXPECT_NE(log.find("Refusing server key 6f766578-0c10-4d00-8000-0000000a0717: not signed by the masterkey"),
            std::string::npos)
      << log;
}

// Killed and started again on its port: the controller dials again and
// heartbeats on the new link without a forced reconnect.
TEST_F(ControllerCloud, LinkIsBackSoonAfterTheKilledCloudStartsAgainOnItsPort) {
  Cloud first;
  ASSERT_TRUE(Launch(first, "first.out", cloudtest::PortOptionOutsideEphemeralRange()));
  uint16_t port = first.port;
  ASSERT_TRUE(StartController(port));
  std::string id;
  ASSERT_TRUE(Poll([&] { return !(id = DeviceId(first.Output())).empty(); }, 120000)) << first.Output();

  first.Kill(SIGKILL);
  Cloud again;
  ASSERT_TRUE(Launch(again, "second.out", {"--port", std::to_string(port)}));
  // Dialled again every 1.1 s and a heartbeat every 10 s: seconds, not a watchdog period.
  ASSERT_TRUE(again.WaitFor("connect 1 ", 60000)) << again.Output();
  ASSERT_TRUE(again.WaitFor("heartbeat " + id + " ", 60000)) << again.Output();
  std::string log = QuitAndReadLog();
  EXPECT_EQ(log.find("Forcing router reconnect"), std::string::npos) << log;
}

// A mute cloud keeps the link up but never answers: with the watchdog and the
// back-off shortened on the command line the controller forces reconnects.
TEST_F(ControllerCloud, MuteCloudMakesTheShortenedWatchdogForceReconnects) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out", {"--mute"}));
  ASSERT_TRUE(StartController(cloud.port, {"rp-cloud-watchdog-ms=1500", "rp-cloud-backoff-ms=1000"}));
  ASSERT_TRUE(cloud.WaitFor("connect 3 ", 120000)) << cloud.Output();
  EXPECT_EQ(cloud.Output().find("heartbeat"), std::string::npos) << cloud.Output();
  std::string log = QuitAndReadLog();
  EXPECT_NE(log.find("Cloud link times from the command line: watchdog 1500 ms, back-off 1000 ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Forcing router reconnect #1: "), std::string::npos) << log;
  EXPECT_NE(log.find("Forcing router reconnect #2: "), std::string::npos) << log;
}

// With "Weather" enabled, a location set and the stand-in as the forecast host,
// the program fetches the forecast with the exact query (the stand-in's log);
// the first poll comes 30 to 90 s after start.
TEST_F(ControllerCloud, EnabledWeatherServiceFetchesTheForecastWithTheExactQuery) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  webapitest::WebApi api;
  std::string now = std::to_string(time(nullptr));
  ASSERT_EQ(system(("mkdir -p '" + (dir_ / "webapi") + "'").c_str()), 0);
  ASSERT_EQ(api.Start(dir_ / "webapi",
                      "{\"weather\":{\"current\":{\"time\":" + now + ",\"interval\":900,\"temperature_2m\":2.5},"
                      "\"hourly\":{\"time\":[" + now + "],\"temperature_2m\":[2]}}}"),
            "");
  ASSERT_EQ(system(("mkdir -p '" + data_ + "/apps/db065994-2082-4904-9381-ffdc428d8324'").c_str()), 0);
  ovextest::WriteFile(data_ + "/apps/db065994-2082-4904-9381-ffdc428d8324/config.json",
                      "{\"version\":1,\"enabled\":true,\"app\":{}}");
  ovextest::WriteFile(data_ + "/config.json",
                      "{\"location\":{\"lat\":59.3293,\"lon\":18.0686},\"timezone\":{\"region\":\"Europe/Stockholm\"}}");
  ASSERT_TRUE(StartController(cloud.port, {"weather-host=" + api.Host(), "ca-bundle=" + api.CaBundle()}));
  ASSERT_TRUE(Poll([&] { return api.RequestCount() > 0; }, 150000)) << api.Output();
  std::vector<json_t*> requests = api.Requests();
  ASSERT_FALSE(requests.empty());
  const std::string keys =
      "temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m,"
      "wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability";
  EXPECT_EQ(std::string(json_string_value(json_object_get(requests[0], "path"))),
            "/v1/forecast?latitude=59.3293&longitude=18.0686&current=" + keys + "&hourly=" + keys +
                "&forecast_days=3&timezone=Europe/Stockholm&timeformat=unixtime&wind_speed_unit=ms");
  EXPECT_EQ(json_integer_value(json_object_get(requests[0], "status")), 200);
  for (json_t* j : requests) json_decref(j);
  EXPECT_EQ(controller_.Quit(60000), 0) << ovextest::ReadFile(dir_ / "controller.out");
  std::string log = ovextest::ReadFile(data_ + "/O_cur.log");
  EXPECT_EQ(log.find("Weather_"), std::string::npos) << log;
}

}  // namespace
