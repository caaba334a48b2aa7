// The core end to end through the local cloud: the core starts in this process
// with its router set to an ovex-cloud on loopback, an owner record pins the
// owner's key, and ovex-owner (started by pid) negotiates an encrypted session
// with the device and sends the core session's methods through it.
//
// ovex-owner signs only its "Encrypt"; its requests carry no signature of their
// own, so the device names no signer for them and every gated method answers
// -403 on an owned device. What an owner's signed request may do is covered by
// the two-stack tests (OvexCore_SessionStack_test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CloudTest.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "TestSupport.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};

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
  // One ovex-owner request as the owner (or as a stranger with a key of its
  // own); its exit status, with its output in *out.
  int Owner(const std::string& request, bool stranger, std::string* out) {
    uuid strangerId = ownertest::OwnerId(61);
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", network_, "--to", id_, "--unverified", "--channel", "NONE()",
                                     "--id", stranger ? strangerId.text : ownertest::OwnerId(1).text,
                                     "--key", ownertest::Key(stranger ? 2 : 0).privateDer, "--request", request,
                                     "--timeout", "5000"};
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
  struct Row {
    const char* request;
    bool stranger;
    int status;          // of ovex-owner: 0 code 0, 3 another code, 1 no session
    const char* expect;  // a part of its output
  } rows[] = {
      {R"({"method": "Discover"})", false, 0, R"("state":"verified")"},
      {R"({"method": "Hardware"})", false, 0, R"("version":132609)"},
      {R"({"method": "Read"})", false, 3, R"({"code":-403})"},
      {R"({"method": "Write", "name": "Lab"})", false, 3, R"({"code":-403})"},
      {R"({"method": "GetRights"})", false, 3, R"({"code":-403})"},
      {R"({"method": "SetRights", "rights": ""})", false, 3, R"({"code":-403})"},
      {R"({"method": "Bogus"})", false, 3, R"("data":"Unknown method")"},
      // A signed "Encrypt" from a key the device cannot check is declined.
      {R"({"method": "Read"})", true, 1, "declined"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(Owner(r.request, r.stranger, &out), r.status) << r.request << "\n" << out;
    EXPECT_NE(out.find(r.expect), std::string::npos) << r.request << "\n" << out;
  }
  // Owner mails stay hidden from a request without a validated owner signer.
  std::string out;
  ASSERT_EQ(Owner(R"({"method": "Discover"})", false, &out), 0) << out;
  EXPECT_NE(out.find(R"("mail":"")"), std::string::npos) << out;
  EXPECT_EQ(out.find("owner@example.org"), std::string::npos) << out;
  EXPECT_STREQ(JSON_getString(g_OvexCore.config, "name", "", nullptr), "TZQ05");  // the refused write changed nothing
}

}  // namespace
