// The "VirtualDevice" session as tables of crafted requests on an owned device:
// the owner, a share holder, holders of point, device, group and root rights
// and a stranger against the four gates; then the methods' texts and codes.
#include <functional>

#include "VirtualDeviceTestUtil.h"
// After the test framework, which the share records use.
#include "../OwnerTrust/OwnerTestKeys.h"
#include "../OwnerTrust/ShareTestRecords.h"
#include "OwnerTrust/OwnerTrust_Share.h"

namespace {

using namespace vdtest;
using namespace ownertest;

enum Who { Owner = 1, Share = 2, PointHolder = 3, DeviceHolder = 4, GroupHolder = 5, RootHolder = 6, Lister = 7,
           Stranger = 8, Nobody = 0 };

std::string Id(int who) { return OwnerId(who).text; }

struct SessionTest : Fixture {
  std::string aIn = std::string(kDevA) + ".in", aOut = std::string(kDevA) + ".out", bX = std::string(kDevB) + ".x";

  void SetUp() override {
    Fixture::SetUp();
    g_OwnerTrustAttestHooks.deviceIdText = sharetest::DeviceIdText;
    test.model->reset = TestReset;
    Make(kDevA, R"j([{"name":"in","type":11,"value":"DOUBLE(1.0)"},{"name":"out","direction":1,"type":11},)j"
                R"j({"name":"p","type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}])j");
    Make(kDevB, R"j([{"name":"x","type":7}])j");
    AdoptAll();
  }
  void TearDown() override {
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    Fixture::TearDown();
  }
  void Own() {
    Cert pending = OwnerCert(Owner, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(Owner, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), 2);
    // The share holder: its master-signed certificate and a live grant the owner signed.
    keytest::WriteBytes(folder.certs(Id(Share) + ".public"), OwnerRecord(Share, 1, true));
    keytest::Bytes grant = sharetest::Make("grant", {"--grant-id", sharetest::Id(1, "0c00"), "--device",
                                                     sharetest::kDevice, "--recipient", Id(Share), "--mail",
                                                     "share@example.org", "--key", Key(0).pem});
    ASSERT_EQ(OwnerTrust_Share_Install(grant.data(), (int)grant.size()), 0);
    VirtualDevice* a = nullptr;
    VirtualDevice* b = nullptr;
    VirtualManager_GetDeviceByID(kDevA, &a);
    VirtualManager_GetDeviceByID(kDevB, &b);
    ASSERT_EQ(OwnerTrust_Rights_SetString((Id(RootHolder) + "#LRWCD;" + Id(Lister) + "#L!!!!;").c_str()), 0);
    ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(0, (Id(GroupHolder) + "#L!!C!;").c_str()), 0);
    ASSERT_EQ(VirtualDevice_SetRightsString(a, (Id(DeviceHolder) + "#LR!!!;").c_str()), 0);
    ASSERT_EQ(VirtualDevice_SetRightsString(b, (Id(Lister) + "#X!!!!;").c_str()), 0);
    ASSERT_EQ(VirtualPoint_SetRightsString(P(a, "in"), (Id(PointHolder) + "#!!W!!;").c_str()), 0);
  }
  // One request: its code and the reply as compact sorted text ("<none>" without one).
  int Ask(int who, const char* method, const std::string& body, std::string* reply = nullptr) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    if (method) ComMessage_SetMethodString(&m, method);
    if (who != Nobody) {
      uuid signer = OwnerId(who);
      memcpy(m.signer, signer.bytes, 16);
      m.cryptography.RSA_Validated = 1;
    }
    m.cryptography.AES_Decrypted = 1;
    json_t* request = body.empty() ? nullptr : J(body);
    json_t* answer = nullptr;
    int rc = VirtualManager_JSON_Received(g_VirtualManager, &m, request, &answer, g_Mono);
    json_decref(request);
    if (reply) *reply = answer ? Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
};

TEST_F(SessionTest, UnownedDeviceAllowsEverything) {
  std::string reply;
  EXPECT_EQ(Ask(Stranger, "point", R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(2.0)"})j", &reply), 0);
  EXPECT_EQ(reply, R"j({"value":"DOUBLE(2.0000)"})j");
  EXPECT_EQ(Ask(Nobody, "delete", std::string(R"j({"id":")j") + kDevB + "\"}", &reply), 0);
  EXPECT_EQ(VirtualManager_GetDeviceByID(kDevB, nullptr), 1);
}

TEST_F(SessionTest, GatesByHolder) {
  Own();
  std::string a = kDevA, b = kDevB;
  struct Row {
    int who;
    const char* method;
    std::string body;
    int code;
  };
  const Row rows[] = {
      {Stranger, "list", "{}", -403},
      {Lister, "list", "{}", 0},
      {RootHolder, "list", "{}", 0},
      {Owner, "list", "{}", 0},
      {Stranger, "foo", "{}", -403},
      {RootHolder, "foo", "{}", 0},
      {Stranger, "value", "{}", 0},
      {Share, "point", R"j({"cmd":"get","id":")j" + aOut + "\"}", 0},
      {Share, "point", R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(3.0)"})j", -403},
      {PointHolder, "point", R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(3.0)"})j", 0},
      {PointHolder, "point", R"j({"cmd":"write","id":")j" + aOut + R"j(","value":"DOUBLE(3.0)"})j", -403},
      {PointHolder, "point", R"j({"cmd":"get","id":")j" + aIn + "\"}", -403},
      {PointHolder, "point", R"j({"cmd":"set","id":")j" + aIn + R"j(","value":"DOUBLE(4.0)","settings":{}})j", -403},
      {DeviceHolder, "get", R"j({"id":")j" + a + "\"}", 0},
      {DeviceHolder, "point", R"j({"cmd":"get","id":")j" + aIn + "\"}", 0},
      {DeviceHolder, "point", R"j({"cmd":"list","id":")j" + a + "\"}", 0},
      {DeviceHolder, "get", R"j({"id":")j" + b + "\"}", -403},
      {DeviceHolder, "delete", R"j({"id":")j" + a + "\"}", -403},
      {GroupHolder, "scan", "{}", 0},
      {GroupHolder, "create", R"j({"model":"TEST","name":"g","data":{}})j", 0},
      {Stranger, "create", R"j({"model":"TEST","name":"s","data":{}})j", -403},
      {GroupHolder, "get", R"j({"id":")j" + a + "\"}", -403},
      {GroupHolder, "processList", "{}", -403},
      {RootHolder, "processList", "{}", 0},
      {RootHolder, "connect", R"j({"src":")j" + aIn + R"j(","dst":")j" + bX + "\"}", 0},
      {DeviceHolder, "connect", R"j({"src":")j" + aIn + R"j(","dst":")j" + bX + "\"}", -403},
      {Stranger, "heartbeat", "{}", -403},
  };
  for (const Row& row : rows) {
    std::string reply;
    EXPECT_EQ(Ask(row.who, row.method, row.body, &reply), row.code) << row.who << " " << row.method << " " << row.body;
    if (row.code == -403) {
      EXPECT_EQ(reply, "<none>");
    }
  }
  // The listing shows only what each may list.
  std::string reply;
  ASSERT_EQ(Ask(Lister, "list", "{}", &reply), 0);
  EXPECT_NE(reply.find(kDevA), std::string::npos);
  EXPECT_EQ(reply.find(kDevB), std::string::npos);
  ASSERT_EQ(Ask(Lister, "points", R"j({"cmd":"get"})j", &reply), 0);
  EXPECT_EQ(reply.find(kDevB), std::string::npos);
  ASSERT_EQ(Ask(Owner, "points", R"j({"cmd":"get"})j", &reply), 0);
  EXPECT_NE(reply.find(std::string(R"j({"id":")j") + kDevB + R"j(","name":"x"})j"), std::string::npos);
}

TEST_F(SessionTest, PointCommandsTextsAndCodes) {
  Own();
  std::string a = kDevA;
  struct Row {
    std::string body;
    int code;
    const char* reply;
  };
  const Row rows[] = {
      {R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(1.00001)"})j", 1, R"j("Failed to write value!")j"},
      {R"j({"cmd":"write","id":")j" + aIn + R"j("})j", -1, R"j("Value missing!")j"},
      {R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"bogus"})j", -1, R"j("Invalid value!")j"},
      {R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"NONE()"})j", -2, R"j("Invalid value!")j"},
      {R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(6.0)"})j", 0, R"j({"value":"DOUBLE(6.0000)"})j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j(","settings":{"k":1}})j", 0,
       R"j({"settings":{"k":1},"value":"DOUBLE(6.0000)"})j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j("})j", -5, R"j("Value missing!")j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j(","value":"bogus"})j", -6, R"j("Invalid value!")j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j(","settings":[1]})j", -7, R"j("Settings must be an object!")j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j(","settings":{"rights":"00000000-0000-0000-0000-000000000000#QQQQQ;"}})j", -8, R"j("Malformed rights!")j"},
      {R"j({"cmd":"set","id":")j" + aIn + R"j(","value":"DOUBLE(7.0)"})j", 0, R"j({"settings":{"k":1},"value":"DOUBLE(7.0000)"})j"},
      {R"j({"cmd":"pulse","id":")j" + aIn + R"j("})j", 1, R"j("Failed to set value!")j"},
      {R"j({"cmd":"pulse","id":")j" + a + R"j(.p"})j", 0, R"j({"settings":{},"value":"BOOL(True)"})j"},
      {R"j({"cmd":"get","id":")j" + aOut + R"j("})j", 0, R"j({"settings":{},"value":"DOUBLE(0.0000)"})j"},
      {R"j({"cmd":"get","id":")j" + a + R"j(.nope"})j", -2, R"j("Point not found!")j"},
      {R"j({"cmd":"get","id":"6f766578-0d00-4000-8000-0000000000ff.x"})j", -2, R"j("Point not found!")j"},
      {R"j({"cmd":"write","id":"6f766578-0d00-4000-8000-0000000000ff.x","value":"I32(1)"})j", -2, R"j("Point not found!")j"},
      {R"j({"cmd":"get","id":"nope"})j", -1, "{}"},
      {R"j({"cmd":"frob","id":")j" + aIn + R"j("})j", -3, R"j("Unknown command!")j"},
      {R"j({"id":")j" + aIn + R"j("})j", -1, "{}"},
      {R"j({"cmd":"list"})j", -1, R"j("Device id missing!")j"},
      {R"j({"cmd":"list","id":"6f766578-0d00-4000-8000-0000000000ff"})j", -2, R"j("Device not found!")j"},
  };
  for (const Row& row : rows) {
    std::string reply;
    EXPECT_EQ(Ask(Owner, "point", row.body, &reply), row.code) << row.body;
    EXPECT_EQ(reply, row.reply) << row.body;
  }
  // A connected receiving point refuses a write.
  ASSERT_EQ(Ask(Owner, "connect", R"j({"src":")j" + aIn + R"j(","dst":")j" + aOut + "\"}"), 0);
  std::string reply;
  EXPECT_EQ(Ask(Owner, "point", R"j({"cmd":"write","id":")j" + aIn + R"j(","value":"DOUBLE(9.0)"})j", &reply), 1);
  // A non-administrator's rights are kept, an administrator's malformed ones refused.
  VirtualPoint* in = nullptr;
  VirtualManager_GetPoint(aIn.c_str(), &in);
  ASSERT_EQ(VirtualPoint_SetRightsString(in, (Id(PointHolder) + "#!!W!!;").c_str()), 0);
  EXPECT_EQ(Ask(RootHolder, "point", R"j({"cmd":"set","id":")j" + aIn + R"j(","settings":{"rights":""}})j"), 0);
  EXPECT_STREQ(VirtualPoint_GetRightsString(in), (Id(PointHolder) + "#!!W!!;").c_str());
}

TEST_F(SessionTest, DeviceMethodsHeartbeatAndConnections) {
  Own();
  std::string a = kDevA, reply;
  // "create": a name that exists answers -5; an administrator's malformed rights -6.
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"TEST","name":"dev-6f76","data":{}})j", &reply), -5);
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"TEST","name":"r","data":{},"rights":"00000000-0000-0000-0000-000000000000#QQQQQ;"})j", &reply), -6);
  EXPECT_EQ(reply, R"j("Malformed rights!")j");
  EXPECT_EQ(Ask(Owner, "create", R"j({"name":"r","data":{}})j"), -1);
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"NOPE","data":{}})j"), -2);
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"process","data":{}})j"), -3);
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"TEST","name":"n"})j"), -4);
  EXPECT_EQ(Ask(Owner, "create", R"j({"model":"TEST","name":"new","data":{"points":[{"name":"q"}]}})j", &reply), 0);
  EXPECT_NE(reply.find(R"j("model":"TEST","name":"new","points":[{"connections":[])j"), std::string::npos) << reply;
  // Device methods and their slots.
  EXPECT_EQ(Ask(Owner, "get", "{}"), -1);
  EXPECT_EQ(Ask(Owner, "get", R"j({"id":"6f766578-0d00-4000-8000-0000000000ff"})j"), -2);
  EXPECT_EQ(Lines("VirtualManager_JSON_Received: get > VirtualManager_GetDeviceByID(6f766578-0d00-4000-8000-0000000000ff) failed: 1"), 1);
  EXPECT_EQ(Ask(Owner, "get", R"j({"id":")j" + a + R"j(","type":"device"})j", &reply), 0);
  EXPECT_EQ(reply.find(std::string(R"j({"id":")j") + a + R"j(","model":"TEST","name":"dev-6f76")j"), 0u) << reply;
  EXPECT_EQ(Ask(Owner, "set", R"j({"id":")j" + a + R"j(","data":{"points":[]}})j", &reply), 0);
  EXPECT_EQ(Ask(Owner, "get", R"j({"id":")j" + a + "\"}", &reply), 0);
  EXPECT_EQ(reply, R"j({"commited":false,"points":[]})j");
  EXPECT_EQ(Ask(Owner, "commit", R"j({"id":")j" + a + "\"}", &reply), 0);
  EXPECT_EQ(Ask(Owner, "commit", R"j({"id":")j" + a + "\"}", &reply), -4);
  EXPECT_EQ(Ask(Owner, "reset", R"j({"id":")j" + a + "\"}", &reply), 0);
  EXPECT_EQ(test.calls.back(), std::string("reset ") + a);
  EXPECT_EQ(Ask(Owner, "resetStatus", R"j({"id":")j" + a + "\"}"), -5);
  EXPECT_EQ(Ask(Owner, "firmwareStart", R"j({"id":")j" + a + "\"}"), -5);
  EXPECT_EQ(Ask(Owner, "installSensor", R"j({"id":")j" + a + "\"}"), -5);
  EXPECT_EQ(Ask(Owner, "deleteSensor", R"j({"id":")j" + a + "\"}"), -5);
  EXPECT_EQ(Ask(Owner, "model", R"j({"cmd":"list"})j", &reply), 0);
  EXPECT_EQ(reply, R"j([{"model":"process","name":"Process controller","type":"process"},)j"
                   R"j({"model":"TEST","name":"Test model","type":"device"}])j");
  EXPECT_EQ(Ask(Owner, "model", R"j({"cmd":"get","model":"NOPE"})j"), -2);
  EXPECT_EQ(Ask(Owner, "model", "{}", &reply), -1);
  EXPECT_EQ(Ask(Owner, "model", R"j({"cmd":"x"})j"), -3);

  // Heartbeat: "match" with the hashes of "list"; a connect changes the points hash.
  ASSERT_EQ(Ask(Owner, "list", "{}", &reply), 0);
  json_t* list = J(reply);
  std::string hashes = std::string(R"j({"hash":")j") + json_string_value(json_object_get(list, "hash")) +
                       R"j(","pointsHash":")j" + json_string_value(json_object_get(list, "pointsHash")) + "\"}";
  json_decref(list);
  ASSERT_EQ(Ask(Owner, "heartbeat", hashes, &reply), 0);
  EXPECT_NE(reply.find(R"j("match":true)j"), std::string::npos) << reply;
  EXPECT_EQ(g_VirtualManager->heartbeatTime, g_Mono);
  EXPECT_EQ(Ask(Owner, "connect", R"j({"src":")j" + aIn + R"j(","dst":")j" + bX + "\"}", &reply), 0);
  EXPECT_EQ(reply, "{}");
  EXPECT_EQ(Ask(Owner, "connect", R"j({"src":")j" + aIn + R"j(","dst":")j" + bX + "\"}"), 1);
  EXPECT_EQ(Ask(Owner, "connect", R"j({"src":")j" + a + R"j(.nope","dst":")j" + bX + "\"}"), -1);
  EXPECT_EQ(Ask(Owner, "connect", R"j({"src":")j" + aIn + "\"}", &reply), 0);
  EXPECT_EQ(reply, "<none>");
  EXPECT_EQ(Ask(Owner, "connect", R"j({"src":"bad.x","dst":"bad.y"})j", &reply), 0);
  EXPECT_EQ(reply, "<none>");
  ASSERT_EQ(Ask(Owner, "heartbeat", hashes, &reply), 0);
  EXPECT_NE(reply.find(R"j("match":false)j"), std::string::npos);
  EXPECT_EQ(Ask(Owner, "disconnect", R"j({"src":")j" + aIn + R"j(","dst":")j" + bX + "\"}"), 0);

  // Processes through the store; "delete" removes the device and its file.
  std::string process = R"j({"process":{"v":1,"id":"6f766578-0e00-4000-8000-000000000001","name":"p","rev":2,"blocks":[]}})j";
  EXPECT_EQ(Ask(Owner, "processSave", process, &reply), 0);
  EXPECT_EQ(Ask(Owner, "processSave", process, &reply), 1);
  EXPECT_EQ(reply, R"j({"rev":2})j");
  EXPECT_EQ(Ask(Owner, "delete", R"j({"id":")j" + a + "\"}", &reply), 0);
  EXPECT_EQ(VirtualManager_GetDeviceByID(kDevA, nullptr), 1);
  EXPECT_FALSE(ovextest::FileExists(std::string("virtual/") + a + ".TEST"));

  // Methods that are no text are not answered but count as a request.
  g_VirtualManager->lastRequestTime = 0;
  EXPECT_EQ(Ask(Owner, nullptr, "{}", &reply), 0);
  EXPECT_EQ(reply, "<none>");
  EXPECT_EQ(g_VirtualManager->lastRequestTime, g_Mono);
}

}  // namespace
