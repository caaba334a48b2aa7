// The device manager: a start without a cloud, addresses, device creation,
// local and remote delivery, the event ring and its pump, and the devices and
// points hashes against python3's json and zlib.crc32.
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/RemotePoints.h"

#include "Folder.h"
#include "ProcessRun.h"
#include "VirtualDeviceTestUtil.h"

namespace {

using namespace vdtest;

struct VirtualManagerTest : Fixture {};
struct VirtualManagerPumpTest : CoreFixture {};

TEST_F(VirtualManagerTest, StartWithoutACloudStillRunsDevices) {
  // The fixture's start answered -1 (no cloud network, no core session): the
  // folder, the model "process" and the task are there all the same.
  EXPECT_EQ(Folder_Exists("virtual"), 1);
  EXPECT_EQ(Folder_Exists("virtual/processes"), 1);
  ASSERT_NE(VirtualManager_GetModel("process"), nullptr);
  EXPECT_STREQ(VirtualManager_GetModel("process")->title, "Process controller");
  EXPECT_NE(g_VirtualManager->task, nullptr);
  EXPECT_EQ(VirtualManager_Initialize(), 1);
  EXPECT_EQ(Lines("OvexCore_SpawnSession failed"), 1);
  EXPECT_EQ(VirtualManager_GetModel("TES"), nullptr);
  EXPECT_EQ(VirtualManager_RightsGroupOfModel(VirtualManager_GetModel("process")), 1);
  EXPECT_EQ(VirtualManager_RightsGroupOfModel(test.model), 0);
  EXPECT_EQ(VirtualManager_RightsGroupOf(nullptr), 0);
}

TEST_F(VirtualManagerTest, AddressesTable) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"a.b"},{"name":"a"}])j");
  ASSERT_NE(d, nullptr);
  struct Row {
    const char* address;
    int parse, get;
    const char* point;
  };
  const Row rows[] = {
      {"6f766578-0d00-4000-8000-00000000000a.a.b", 0, 0, "a.b"},
      {"6F766578-0D00-4000-8000-00000000000A.a", 0, 0, "a"},
      {"6f766578-0d00-4000-8000-00000000000a.zz", 0, -2, nullptr},
      {"6f766578-0d00-4000-8000-00000000000b.a", 0, -3, nullptr},
      {"6f766578-0d00-4000-8000-00000000000a", -4, -1, nullptr},
      {"6f766578-0d00-4000-8000-00000000000.a", -5, -1, nullptr},
      {"6f766578-0d00-4000-8000-00000000000g.a", -5, -1, nullptr},
      {"short.a", -5, -1, nullptr},
  };
  for (const Row& row : rows) {
    uuid id;
    const char* name = nullptr;
    EXPECT_EQ(VirtualManager_ParseDestination("test", row.address, &id, &name), row.parse) << row.address;
    VirtualPoint* p = nullptr;
    EXPECT_EQ(VirtualManager_GetPoint(row.address, &p), row.get) << row.address;
    if (row.point) {
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p->name, row.point);
    }
  }
  EXPECT_EQ(VirtualManager_ParseDestination("test", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Lines("test: VirtualManager_ParseDestination: Failed to parse destination, missing point name: \""), 1);
}

TEST_F(VirtualManagerTest, CreateDeviceByIdOrName) {
  VirtualDevice* a = Make(kDevA, "[]");
  json_t* again = J(R"j({"name":"dev-6f76","data":{}})j");
  VirtualDevice* found = nullptr;
  EXPECT_EQ(VirtualManager_CreateDevice("TEST", again, &found), 1);
  EXPECT_EQ(found, a);
  json_decref(again);
  json_t* upper = J(R"j({"id":"6F766578-0D00-4000-8000-00000000000A","data":{}})j");
  EXPECT_EQ(VirtualManager_CreateDevice("TEST", upper, &found), 1);
  json_decref(upper);
  json_t* none = J(R"j({"id":"nope","data":{}})j");
  EXPECT_EQ(VirtualManager_CreateDevice("TEST", none, &found), -2);
  EXPECT_EQ(VirtualManager_CreateDevice("NOPE", none, &found), -1);
  json_decref(none);
  json_t* named = J(R"j({"name":"fresh","data":{}})j");
  EXPECT_EQ(VirtualManager_CreateDevice("TEST", named, &found), 0);
  VirtualDevice* fresh = found;
  EXPECT_EQ(uuid_Validate(JSON_getString(named, "id", "", nullptr)), 1);
  EXPECT_STREQ(JSON_getString(named, "type", "", nullptr), "device");
  json_decref(named);
  // A model that refuses creation: no device.
  test.createRc = -1;
  json_t* refused = J(R"j({"name":"refused","data":{}})j");
  EXPECT_EQ(VirtualManager_CreateDevice("TEST", refused, &found), -3);
  json_decref(refused);
  EXPECT_EQ(VirtualManager_GetDeviceByName("refused", nullptr), 1);
  EXPECT_EQ(g_VirtualManager->devices.count, 2);
  // Destroy with the file.
  std::string file = std::string("virtual/") + fresh->id.text + ".TEST";
  EXPECT_TRUE(ovextest::FileExists(file));
  EXPECT_EQ(VirtualManager_DestroyDevice(&fresh, 1), 0);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_FALSE(ovextest::FileExists(file));
  EXPECT_EQ(VirtualManager_DestroyDevice(&fresh, 1), -1);
}

TEST_F(VirtualManagerTest, RemoteAddressesGoToTheRemotePoints) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"out","direction":1,"type":7},{"name":"in","type":7}])j");
  const char* far = "6f766578-0d00-4000-8000-0000000000ff.fresh";
  ComValue v;
  ComValue_SetInt32(&v, 5);
  // Without a cloud network there are no remote points: nothing sent, nothing cached.
  ASSERT_EQ(g_RemotePoints, nullptr);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, far, &v), -5);
  EXPECT_EQ(VirtualManager_ReceivePoint(far, &v, nullptr, nullptr), -100);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, nullptr, &v), 0);
  EXPECT_EQ(VirtualManager_ReceivePoint(far, nullptr, nullptr, nullptr), -1);
  // A local target that refuses (it receives from its connections) still counts as delivered.
  ASSERT_EQ(VirtualPoint_Connect(P(a, "in"), (std::string(kDevA) + ".out").c_str()), 0);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, (std::string(kDevA) + ".in").c_str(), &v), 0);
  ComValue text;
  ComValue_SetString(&text, "x", false);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, (std::string(kDevA) + ".out").c_str(), &text), -3);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, (std::string(kDevA) + ".zz").c_str(), &v), -4);
  EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, "nope", &v), -2);
}

TEST_F(VirtualManagerTest, RingMergesPerAddressAndRefusesA257th) {
  EXPECT_EQ(VirtualManager_EnqueueUpdate("a.x", "I32(1)", 0), 0);
  EXPECT_EQ(VirtualManager_EnqueueUpdate("a.x", "I32(2)", 0), 0);
  EXPECT_EQ(g_VirtualManager->ringCount, 1);
  EXPECT_STREQ(g_VirtualManager->ring[0].value, "I32(2)");
  char address[32];
  for (int i = 1; i < 256; i++) {
    snprintf(address, sizeof address, "a.%d", i);
    ASSERT_EQ(VirtualManager_EnqueueUpdate(address, "I32(0)", 0), 0);
  }
  EXPECT_EQ(VirtualManager_EnqueueUpdate("a.new", "I32(0)", 0), -2);
  EXPECT_EQ(VirtualManager_EnqueueUpdate("a.x", "I32(3)", 0), 0);
  EXPECT_EQ(VirtualManager_EnqueueUpdate(nullptr, "I32(3)", 0), -1);
  // Nobody listens (no session, no request): the pump drops them.
  VirtualManager_PumpUpdates();
  EXPECT_EQ(g_VirtualManager->ringCount, 0);
}

TEST_F(VirtualManagerPumpTest, EventsLeaveTenMsApartAtMostFourInFlightWhileAClientListens) {
  g_VirtualManager->lastRequestTime = g_Mono;
  char address[32];
  for (int i = 0; i < 6; i++) {
    snprintf(address, sizeof address, "a.%d", i);
    ASSERT_EQ(VirtualManager_EnqueueUpdate(address, "I32(0)", 0), 0);
  }
  VirtualManager_PumpUpdates();
  EXPECT_EQ(g_VirtualManager->inFlight, 1);
  VirtualManager_PumpUpdates();
  EXPECT_EQ(g_VirtualManager->inFlight, 1);  // 10 ms apart
  for (int i = 0; i < 5; i++) {
    Advance(10);
    VirtualManager_PumpUpdates();
  }
  EXPECT_EQ(g_VirtualManager->inFlight, 4);
  EXPECT_EQ(g_VirtualManager->ringCount, 2);
  VirtualManager_PointUpdateCallback(nullptr, 12, nullptr, nullptr, g_Mono);
  EXPECT_EQ(g_VirtualManager->inFlight, 4);
  EXPECT_EQ(g_VirtualManager->ringCount, 1);
  // A long silence of the clients drops what waits; events queue again after a request.
  Advance(15001);
  VirtualManager_PumpUpdates();
  EXPECT_EQ(g_VirtualManager->ringCount, 0);
}

std::string PyCrc(const std::string& json, bool combined = false) {
  std::string program = combined
                            ? "import sys,zlib\nc=0\nfor h in sys.argv[1].split(','):\n  c=zlib.crc32(h.encode(),c) if h else c\nprint('%x'%c)"
                            : "import json,sys,zlib; v=json.loads(sys.argv[1]); print('%x'%zlib.crc32(json.dumps(v,"
                              "sort_keys=True,separators=(',',':'),ensure_ascii=False).encode()))";
  ovextest::ProcessResult r = ovextest::RunProcess({"/usr/bin/python3", "-c", program, json});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out.substr(0, r.out.size() - 1);
}
std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%x", (unsigned)v);
  return text;
}

TEST_F(VirtualManagerTest, HashesAgreeWithPython) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"Tä","direction":1,"type":11,"unit":"°C","mcp":true},{"name":"p","type":9,"pulse":"BOOL(True)"}])j");
  VirtualDevice* b = Make(kDevB, "[]");
  ASSERT_EQ(VirtualPoint_Connect(P(a, "p"), "6f766578-0d00-4000-8000-0000000000ff.x"), 0);
  json_t* s = J(R"j({"z":1,"a":{"y":[1,"b"]}})j");
  VirtualPoint_SetSettings(P(a, "Tä"), s);
  json_decref(s);
  VirtualDevice_InvalidateHash(a);
  std::string points =
      R"j([{"name":"Tä","direction":1,"type":11,"unit":"°C","description":"","mcp":true,"isPulse":false,)j"
      R"j("settings":{"z":1,"a":{"y":[1,"b"]}},"connections":[]},)j"
      R"j({"name":"p","direction":0,"type":9,"unit":"","description":"","mcp":false,"isPulse":true,"settings":{},)j"
      R"j("connections":["6f766578-0d00-4000-8000-0000000000ff.x"]}])j";
  EXPECT_EQ(Hex(VirtualDevice_GetHash(a)), PyCrc(points));
  EXPECT_EQ(Hex(VirtualDevice_GetHash(b)), PyCrc("[]"));
  std::string devices = std::string(R"j([{"id":")j") + kDevA + R"j(","type":"device","model":"TEST","name":"dev-6f76"},)j" +
                        R"j({"id":")j" + kDevB + R"j(","type":"device","model":"TEST","name":"dev-6f76"}])j";
  EXPECT_EQ(Hex(VirtualManager_GetHash()), PyCrc(devices));
  EXPECT_EQ(Hex(VirtualManager_GetCombinedPointsHash()),
            PyCrc(Hex(VirtualDevice_GetHash(a)) + "," + Hex(VirtualDevice_GetHash(b)), true));
  // Cached until invalidated.
  uint32_t before = VirtualManager_GetHash();
  json_object_set_new(b->description, "name", json_string("renamed"));
  EXPECT_EQ(VirtualManager_GetHash(), before);
  VirtualManager_InvalidateHash();
  EXPECT_NE(VirtualManager_GetHash(), before);
}

void ScanSlot(void*, json_t*, json_t* devices, uint8_t* done) {
  json_array_append_new(devices, json_string("found"));
  *done = 0;
}

TEST_F(VirtualManagerTest, ScanAsksEveryModelWithASlot) {
  json_t* answer = VirtualManager_Scan(nullptr);
  EXPECT_EQ(Dump(answer), R"j({"devices":[],"done":true})j");
  json_decref(answer);
  test.model->scan = ScanSlot;
  answer = VirtualManager_Scan(nullptr);
  EXPECT_EQ(Dump(answer), R"j({"devices":["found"],"done":false})j");
  json_decref(answer);
}

}  // namespace
