// Shares end to end through the local cloud: the core starts in this process
// against an ovex-cloud on loopback with a seeded verified owner; ovex-owner
// (started by pid) installs a python-made grant and registers the recipient's
// bare key over "STRING(OwnerTrust)", the recipient reads and may not write,
// the auth server's "GetPublicKey" delivers its mail certificate and the owner
// is told by mail; a revocation ends the access. A seeded pending owner is
// promoted through "GetPublicKey".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CloudTest.h"
#include "Libs/OwnerTrust/ShareTestRecords.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "TestSupport.h"
#include "wCom/Client/Auth_Client.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x67};

class ShareCloud : public ::testing::Test {
 protected:
  void Start(bool verified, const std::vector<std::string>& cloudOptions) {
    OLog_Initialize();
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out", cloudOptions));
    cloudtest::ArgsForLocalRouter(cloud_.port);
    ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
    OwnerTrustCloudSyncTiming quick = {500, 200, 3000};
    OwnerTrust_CloudSync_SetTiming(&quick);
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    if (verified) {
      ownertest::Cert cert = ownertest::OwnerCert(1, 0, true);
      ASSERT_EQ(OwnerTrust_SetVerifiedOwner(cert.get()), 0);
    }
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    uuid network;
    ASSERT_EQ(ComValue_ToUUID(&g_OvexCore.networkId, &network), 0);
    network_ = network.text;
    ASSERT_TRUE(Run([&] { return cloud_.Output().find(id_) != std::string::npos; }, 30000)) << cloud_.Output();
  }
  void TearDown() override {
    OwnerTrust_CloudSync_SetTiming(nullptr);
    g_SystemTimeMS_IsSet = 0;
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    Args_Dispose();
    cloud_.Stop();
    OLog_Shutdown();
  }
  bool Run(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 2) {
      OvexCore_Work();
      if (done()) return true;
      usleep(2000);
    }
    return false;
  }
  // One ovex-owner request signed with the key of id on the channel; its exit status.
  int Request(const std::string& channel, const std::string& request, const std::string& id, const std::string& key,
              std::string* out) {
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", network_, "--to", id_, "--unverified", "--channel", channel,
                                     "--id", id, "--key", key, "--request", request, "--timeout", "8000"};
    cloudtest::Process owner;
    if (!owner.Start(args, dir_ / ("owner-" + std::to_string(++runs_) + ".out"))) return -1;
    int status = -1;
    Run([&] { return (status = owner.Wait(0)) >= 0; }, 60000);
    *out = owner.Output();
    return status;
  }
  std::string Owner(const std::string& request) {
    std::string out;
    Request("STRING(OwnerTrust)", request, ownertest::OwnerId(1).text, ownertest::Key(0).privateDer, &out);
    return out;
  }

  keytest::KeyFolder folder_;
  ovextest::TempDir dir_{false};
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  cloudtest::Cloud cloud_;
  std::string id_, network_;
  int runs_ = 0;
};

TEST_F(ShareCloud, GrantBindReadMailAndRevokeThroughTheLocalCloud) {
  std::string recipient = sharetest::Id(70);
  const keytest::OpensslKey& key = ownertest::Key(2);
  // The recipient's mail certificate at the auth server: master-signed, the same key.
  keytest::WriteBytes(dir_ / "mail.cert", sharetest::MasterCert(recipient, key.publicBytes, 1024, "guest@example.org", 4));
  Start(true, {"--cert", dir_ / "mail.cert"});
  g_SystemTimeMS_IsSet = 1;  // the wall clock counts as set (grants with an expiry need it)
  uint64_t now = SystemTimeMS(nullptr) / 1000;
  keytest::Bytes grant = sharetest::Make(
      "grant", {"--grant-id", sharetest::Id(70, "0c00"), "--device", id_, "--recipient", recipient, "--mail",
                "guest@example.org", "--issued", std::to_string(now - 5), "--expires", std::to_string(now + 86400),
                "--key", ownertest::Key(0).pem});
  std::string g = sharetest::UrlB64(grant);
  std::string out = Owner(R"({"method": "share", "cmd": "install", "grant": ")" + g + R"("})");
  ASSERT_NE(out.find(R"("result":0)"), std::string::npos) << out;
  out = Owner(R"({"method": "share", "cmd": "registershare", "grant": ")" + g + R"(", "pubkey": ")" +
              sharetest::UrlB64(sharetest::BareKey(recipient, key)) + R"(", "selfSig": ")" +
              sharetest::UrlB64(sharetest::SelfSig(recipient, key)) + R"("})");
  ASSERT_NE(out.find(R"("result":0)"), std::string::npos) << out;

  // The recipient reads, and may not write.
  std::string mine;
  EXPECT_EQ(Request("NONE()", R"({"method": "Read"})", recipient, key.privateDer, &mine), 0) << mine;
  EXPECT_EQ(Request("NONE()", R"({"method": "Write", "name": "Guest"})", recipient, key.privateDer, &mine), 3) << mine;
  EXPECT_NE(mine.find(R"({"code":-403})"), std::string::npos) << mine;

  // "GetPublicKey" brings the mail certificate; the owner hears of it.
  ASSERT_TRUE(Run([&] { return cloud_.Output().find("\nmail ") != std::string::npos; }, 60000)) << cloud_.Output();
  EXPECT_NE(cloud_.Output().find("\"subject\":\"A shared user now receives alarms\""), std::string::npos)
      << cloud_.Output();
  EXPECT_NE(cloud_.Output().find("\"to\":\"owner@example.org\""), std::string::npos) << cloud_.Output();
  out = Owner(R"({"method": "share", "cmd": "list"})");
  EXPECT_NE(out.find(R"("mailVerified":true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("enrolled":true)"), std::string::npos) << out;

  // Revoked: no more reading.
  keytest::Bytes revoke = sharetest::Make("revoke", {"--device", id_, "--grant-id", sharetest::Id(70, "0c00"),
                                                     "--key", ownertest::Key(0).pem});
  out = Owner(R"({"method": "share", "cmd": "revoke", "instruction": ")" + sharetest::UrlB64(revoke) + R"("})");
  ASSERT_NE(out.find(R"("result":0)"), std::string::npos) << out;
  EXPECT_EQ(Request("NONE()", R"({"method": "Read"})", recipient, key.privateDer, &mine), 3) << mine;
  EXPECT_NE(mine.find(R"({"code":-403})"), std::string::npos) << mine;
}

TEST_F(ShareCloud, PendingOwnerIsPromotedThroughGetPublicKey) {
  keytest::WriteBytes(dir_ / "owner.cert", ownertest::OwnerRecord(1, 0, true));
  Start(false, {"--cert", dir_ / "owner.cert"});
  ASSERT_EQ(OwnerTrust_GetState(), 1);
  EXPECT_TRUE(Run([&] { return OwnerTrust_GetState() == 2; }, 90000)) << cloud_.Output();
  EXPECT_NE(cloud_.Output().find("getpublickey "), std::string::npos);
}

}  // namespace
