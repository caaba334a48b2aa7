// The core end to end through the local cloud: the core starts in this process
// with its router set to an ovex-cloud on loopback, an owner record pins the
// owner's key, and ovex-owner (started by pid) negotiates an encrypted session
// with the device and sends the core session's methods through it, each
// request signed with its key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CloudTest.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "TestSupport.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};

enum class Who { Owner, Stranger, Unknown };

class CoreCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out"));
    std::string port = "rp-router-port=" + std::to_string(cloud_.port);
    std::vector<std::string> args = {"OvexController", "rp-router=127.0.0.1", port};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Args_Init((int)args.size(), argv.data());
    ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    uuid network;
    ASSERT_EQ(ComValue_ToUUID(&g_OvexCore.networkId, &network), 0);
    network_ = network.text;
    // The stranger's certificate is known to the device (as after a "GetKey"),
    // so its signatures validate; it is no owner.
    uuid stranger = ownertest::OwnerId(61);
    authtest::WriteCert(stranger.text, authtest::CertRecord(stranger, ownertest::Key(2).publicBytes, 2, true));
    // The device is on the router once the cloud reports its id.
    ASSERT_TRUE(Run([&] { return cloud_.Output().find(id_) != std::string::npos; }, 30000)) << cloud_.Output();
  }
  void TearDown() override {
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    Args_Dispose();
    cloud_.Stop();
    OLog_Shutdown();
  }
  // Core passes until done() or the time limit.
  bool Run(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 2) {
      OvexCore_Work();
      if (done()) return true;
      usleep(2000);
    }
    return false;
  }
  // One ovex-owner request as the owner, as a stranger whose certificate the
  // device holds, or as one it cannot check; its exit status, with its output in *out.
  int Owner(const std::string& request, Who who, std::string* out) {
    uuid id = ownertest::OwnerId(who == Who::Owner ? 1 : who == Who::Stranger ? 61 : 62);
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", network_, "--to", id_, "--unverified", "--channel", "NONE()",
                                     "--id", id.text, "--key", ownertest::Key(who == Who::Owner ? 0 : 2).privateDer,
                                     "--request", request, "--timeout", "5000"};
    cloudtest::Process owner;
    std::string path = dir_ / ("owner-" + std::to_string(++runs_) + ".out");
    if (!owner.Start(args, path)) return -1;
    int status = -1;
    Run([&] { return (status = owner.Wait(0)) >= 0; }, 60000);
    *out = owner.Output();
    return status;
  }

  keytest::KeyFolder folder_;  // data folder and system root of the device
  ovextest::TempDir dir_{false};
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  cloudtest::Cloud cloud_;
  std::string id_, network_;
  int runs_ = 0;
};

TEST_F(CoreCloud, CoreMethodsThroughTheLocalCloud) {
  const std::string grant = "6f766578-0a00-4000-8000-000000000002#LR!!!;";
  struct Row {
    std::string request;
    Who who;
    int status;          // of ovex-owner: 0 code 0, 3 another code, 1 no session
    std::string expect;  // a part of its output
  } rows[] = {
      {R"({"method": "Discover"})", Who::Owner, 0, R"("state":"verified")"},
      {R"({"method": "Discover"})", Who::Owner, 0, R"("mail":"owner@example.org")"},
      {R"({"method": "Hardware"})", Who::Owner, 0, R"("version":132609)"},
      {R"({"method": "Read"})", Who::Owner, 0, R"("name":"TZQ05")"},
      {R"({"method": "Write", "name": "Lab"})", Who::Owner, 0, R"("name":"Lab")"},
      {R"({"method": "Read"})", Who::Owner, 0, R"("name":"Lab")"},
      {R"({"method": "GetRights", "group": "devices"})", Who::Owner, 0, R"("result":0,"rights":"","object":"grp")"},
      {R"({"method": "SetRights", "group": "devices", "rights": ")" + grant + R"("})", Who::Owner, 0,
       R"("result":0,"rights":")" + grant},
      {R"({"method": "GetRights", "group": "devices"})", Who::Owner, 0, R"("result":0,"rights":")" + grant},
      {R"({"method": "Bogus"})", Who::Owner, 3, R"("data":"Unknown method")"},
      // A signer the device knows who is no owner.
      {R"({"method": "Read"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "Write", "name": "Other"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "GetRights"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "SetRights", "group": "devices", "rights": ""})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "Discover"})", Who::Stranger, 0, R"("mail":"")"},
      // A signed "Encrypt" from a key the device cannot check is declined.
      {R"({"method": "Read"})", Who::Unknown, 1, "declined"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(Owner(r.request, r.who, &out), r.status) << r.request << "\n" << out;
    EXPECT_NE(out.find(r.expect), std::string::npos) << r.request << "\n" << out;
  }
  // The stranger's write and grant changed nothing.
  EXPECT_STREQ(JSON_getString(g_OvexCore.config, "name", "", nullptr), "Lab");
  std::string out;
  ASSERT_EQ(Owner(R"({"method": "GetRights", "group": "devices"})", Who::Owner, &out), 0) << out;
  EXPECT_NE(out.find(R"("rights":")" + grant), std::string::npos) << out;
}

}  // namespace
