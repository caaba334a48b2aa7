// Enrolment by setup code end to end through the local cloud: the core runs in
// this process on an ovex-cloud on loopback; the test stands in for the
// controller's enrolment window (a multi-owner module, the window opened by a
// button press, a code armed, the carrier opened on the core's cloud client and
// pumped after every core pass, its hold predicate on the window). ovex-enroll
// (started by pid) claims the device with the code, the cloud sync promotes the
// new owner through "GetPublicKey" and ovex-owner runs a signed core "Read" as
// it. A wrong code draws "OtStatus" 1, then 2 until the back-off ends.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CoreOnCloud.h"
#include "Libs/OwnerTrust/OwnerTestModule.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "OwnerTrust/OwnerTrust_EnrollSession.h"
#include "OwnerTrust/OwnerTrust_Enrollment.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"

namespace {

const char* kCode = "7K3M9QZXR2TV0WHA";
const char* kWrongCode = "7K3M9QZXR2TV0WHB";
const char* kMail = "enrolled@example.org";

int Hold(void*) { return OwnerTrust_EnrollSession_HoldPredicate(); }

// The JSON lines of ovex-enroll's output that hold the text.
std::vector<std::string> Lines(const std::string& out, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

class EnrollmentCloud : public CoreOnCloud {
 protected:
  EnrollmentCloud() : CoreOnCloud(0x6b) {
    key_ = TwinOwnerKey("enrolled", owner_, kMail);
  }
  std::vector<std::string> CloudOptions() override { return {"--cert", dir_ / "twin.cert"}; }

  void SetUp() override {
    CoreOnCloud::SetUp();
    if (HasFatalFailure()) return;
    OwnerTrustCloudSyncTiming quick = {500, 200, 3000};
    OwnerTrust_CloudSync_SetTiming(&quick);
    // The window's stand-in: the controller's multi-owner module.
    ASSERT_EQ(ownertest::RegisterModule(true), 0);
    ASSERT_EQ(OwnerTrust_UM_SetHoldPredicate(Hold, nullptr), 0);
    ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kCode, 10000), 0);
  }
  void TearDown() override {
    OwnerTrust_EnrollSession_Close();
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OwnerTrust_Enrollment_ResetBackoff();
    OwnerTrust_UM_Reset();
    OwnerTrust_Module_ResetForTest();
    OwnerTrust_CloudSync_SetTiming(nullptr);
    CoreOnCloud::TearDown();
  }
  void AfterPass() override { OwnerTrust_EnrollSession_Work(SystemMonotonicMS(nullptr)); }

  // A window press and a fresh carrier for the code (each app run binds its own peer).
  void OpenWindow() {
    ASSERT_EQ(OwnerTrust_UM_OnButton(1, 100), 1);
    ASSERT_EQ(OwnerTrust_EnrollSession_Open(kCode), 0);
    // The router learns the device on the temporary network from its first frames.
    Run([] { return false; }, 500);
  }
  // One ovex-enroll run with the arguments; its exit status, its output in *out.
  int Enroll(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {cloudtest::Tool("ovex-enroll"), "--port", std::to_string(cloud_.port), "--timeout",
                               "8000"});
    cloudtest::Process app;
    if (!app.Start(args, dir_ / ("enroll-" + std::to_string(++runs_) + ".out"))) return -1;
    int status = -1;
    Run([&] { return (status = app.Wait(0)) >= 0; }, 90000);
    *out = app.Output();
    return status;
  }
  int OwnerStatus() {
    int index = OwnerTrust_FindOwner(&owner_);
    OwnerInfo info;
    return index >= 0 && OwnerTrust_GetOwner(index, &info) == 0 ? (int)info.status : 0;
  }

  uuid owner_ = ownertest::OwnerId(48);
  keytest::OpensslKey key_;
};

TEST_F(EnrollmentCloud, SetupCodeToAnEnrolledOwnerThroughTheLocalCloud) {
  OpenWindow();
  std::string out;
  // A code as a person types it: lower case, grouped, O for 0.
  ASSERT_EQ(Enroll({"--code", "7k3m-9qzx-r2tv-owha", "--id", owner_.text, "--key", key_.privateDer, "--mail", kMail,
                    "--claim", "--info", "--attest", "--proof"},
                   &out),
            0)
      << out << cloud_.Output();
  EXPECT_EQ(Lines(out, R"("message":"OtStatus","status":0)").size(), 1u) << out;
  EXPECT_EQ(Lines(out, R"("message":"OtAttest")").size(), 2u) << "the unprompted one, then the answer: " << out;
  EXPECT_EQ(Lines(out, std::string(R"("message":"OtClaimAck","status":0,"owner":")") + owner_.text).size(), 1u) << out;
  std::vector<std::string> info = Lines(out, R"("message":"OtInfoRsp")");
  ASSERT_EQ(info.size(), 1u) << out;
  EXPECT_NE(info[0].find(std::string(R"("id":")") + owner_.text + R"(","keyType":2,"status":1,"mail":")" + kMail),
            std::string::npos)
      << "pending: " << info[0];
  EXPECT_NE(info[0].find(R"("capabilities":51)"), std::string::npos) << info[0];
  EXPECT_NE(info[0].find(std::string(R"("network":")") + network_), std::string::npos) << info[0];
  EXPECT_EQ(Lines(out, R"("message":"OtOwnerProofAck","status":0)").size(), 1u) << out;

  // The cloud sync finds the twin through "GetPublicKey"; the owner is verified.
  ASSERT_TRUE(Run([&] { return OwnerStatus() == 2; }, 90000)) << cloud_.Output();
  std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                   "--network", network_, "--to", id_, "--unverified", "--id", owner_.text,
                                   "--key", key_.privateDer, "--request", R"({"method": "Read"})", "--timeout", "8000"};
  cloudtest::Process reader;
  ASSERT_TRUE(reader.Start(args, dir_ / "read.out"));
  int status = -1;
  Run([&] { return (status = reader.Wait(0)) >= 0; }, 60000);
  EXPECT_EQ(status, 0) << reader.Output();
  EXPECT_NE(reader.Output().find(R"("code":0)"), std::string::npos) << reader.Output();

  // A second app session: Wi-Fi is answered 2, an unknown owner's removal 8, the
  // enrolled owner is listed verified.
  OpenWindow();
  uuid unknown = ownertest::OwnerId(49);
  EXPECT_EQ(Enroll({"--code", kCode, "--wifi", "home", "secret12", "--remove", unknown.text, "--info"}, &out), 3)
      << out;
  EXPECT_EQ(Lines(out, R"("message":"OtWifiAck","status":2)").size(), 1u) << out;
  EXPECT_EQ(Lines(out, std::string(R"("message":"OtOwnerAck","status":8,"owner":")") + unknown.text).size(), 1u)
      << out;
  EXPECT_EQ(Lines(out, std::string(R"("id":")") + owner_.text + R"(","keyType":2,"status":2)").size(), 1u) << out;
}

TEST_F(EnrollmentCloud, WrongCodeDrawsOneThenTwoUntilTheBackOffEnds) {
  uuid network;
  ASSERT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(kCode, &network), 0);
  std::vector<std::string> wrong = {"--code", kWrongCode, "--network", network.text, "--confirm-anyway"};
  std::string out;
  OpenWindow();
  EXPECT_EQ(Enroll(wrong, &out), 3) << out;
  EXPECT_EQ(Lines(out, R"("message":"OtPake2","confirmed":false)").size(), 1u) << out;
  EXPECT_EQ(Lines(out, R"("message":"OtStatus","status":1)").size(), 1u) << out;
  uint64_t till = OwnerTrust_Enrollment_BackoffTill();
  EXPECT_GT(till, 0u);
  // During the back-off "OtParams" draws "OtStatus" 2 at once.
  OpenWindow();
  EXPECT_EQ(Enroll({"--code", kWrongCode, "--network", network.text}, &out), 3) << out;
  EXPECT_EQ(Lines(out, R"("message":"OtStatus","status":2)").size(), 1u) << "in the back-off: " << out;
  EXPECT_EQ(OwnerTrust_Enrollment_BackoffTill(), till) << "not extended";
  // Once it has ended, the right code gets through.
  Run([&] { return SystemMonotonicMS(nullptr) > till; }, 30000);
  OpenWindow();
  EXPECT_EQ(Enroll({"--code", kCode}, &out), 0) << out;
  EXPECT_EQ(Lines(out, R"("message":"OtStatus","status":0)").size(), 1u) << out;
  EXPECT_EQ(OwnerTrust_Enrollment_PakeFails(), 0u);
}

}  // namespace
