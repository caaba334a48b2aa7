// The enrolment carrier without a cloud: the temporary network id against
// python's uuid5, the refusals of an open without a cloud client, what the
// receive handler ignores, and the radio-role arbiter.
#include "OwnerTrust/OwnerTrust_EnrollSession.h"

#include <gtest/gtest.h>

#include "../../support/ProcessRun.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Enrollment.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "uuid.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/ComMessage.h"

namespace {

TEST(EnrollSession, TemporaryNetworkIdIsTheUuid5OfTheCanonicalCode) {
  uuid a, b;
  char canonical[17];
  ASSERT_EQ(OwnerTrust_Passcode_Normalize("7k3m-9qzx-r2tv-owha", canonical), 0);
  ASSERT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(canonical, &a), 0);
  ASSERT_EQ(OwnerTrust_Passcode_Normalize("7K3M9QZXR2TV0WHA", canonical), 0);
  ASSERT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(canonical, &b), 0);
  EXPECT_STREQ(a.text, b.text);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c", "import sys,uuid;print(uuid.uuid5(uuid.UUID(sys.argv[1]),sys.argv[2]))",
       OWNERTRUST_ENROLL_NAMESPACE, "7K3M9QZXR2TV0WHA"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(a.text) + "\n");
  EXPECT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode("7k3m9qzxr2tv0wha", &a), -1) << "not canonical";
  EXPECT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(nullptr, &a), -1);
}

TEST(EnrollSession, OpenRefusalsAndIgnoredMessages) {
  ASSERT_EQ(g_CloudClient, nullptr);
  EXPECT_EQ(OwnerTrust_EnrollSession_Open("7k3m9qzxr2tv0wha"), -1);
  EXPECT_EQ(OwnerTrust_EnrollSession_Open("7K3M9QZXR2TV0WHA"), -3);
  EXPECT_EQ(OwnerTrust_EnrollSession_IsOpen(), 0);
  EXPECT_EQ(OwnerTrust_EnrollSession_TransportPredicate(), 0);
  uuid id;
  EXPECT_EQ(OwnerTrust_EnrollSession_GetNetworkId(&id), -1);
  ComMessage m;
  ComMessage_Initialize(&m, 0, -1);
  ComMessage_SetMethodString(&m, "OtParams");
  Buffer_AddUInt8(&m.body, 1);
  EXPECT_EQ(OwnerTrust_EnrollSession_Received(nullptr, &m, 1000), 0) << "closed: ignored";
  ComMessage_Dispose(&m);
  OwnerTrust_EnrollSession_Work(1000);
  OwnerTrust_EnrollSession_Close();
  // The MTU: 448 to 4096.
  EXPECT_EQ(OwnerTrust_Enrollment_SetMtu(447), -1);
  EXPECT_EQ(OwnerTrust_Enrollment_SetMtu(4097), -1);
  EXPECT_EQ(OwnerTrust_Enrollment_SetMtu(2048), 0);
  EXPECT_EQ(OwnerTrust_Enrollment_GetMtu(), 2048);
  EXPECT_EQ(OwnerTrust_Enrollment_EgressPlainMax(), 2024);
}

TEST(EnrollSession, RadioRoleArbiter) {
  EXPECT_EQ(OvexCore_BleRoleHolder(), 0);
  EXPECT_EQ(OvexCore_BleRoleAcquire(3), -1);
  EXPECT_EQ(OvexCore_BleRoleAcquire(1), 0);
  EXPECT_EQ(OvexCore_BleRoleAcquire(1), 0);
  EXPECT_EQ(OvexCore_BleRoleAcquire(2), -1);
  OvexCore_BleRoleRelease(2);
  EXPECT_EQ(OvexCore_BleRoleHolder(), 1);
  OvexCore_BleRoleRelease(1);
  EXPECT_EQ(OvexCore_BleRoleAcquire(2), 0);
  OvexCore_BleRoleRelease(2);
}

}  // namespace
