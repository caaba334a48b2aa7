// "MBS" devices: the combine modes both ways against python's struct
// (combine_oracle.py), and master and slave devices on links whose daemon end
// is a socket pair held by the test, so every frame they send is read back.
#include "Modbus/ModbusDevice.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "Modbus/ModbusMaster.h"
#include "Modbus/ModbusService.h"
#include "ProcessRun.h"
#include "Services/Services.h"

namespace {

using namespace vdtest;

std::vector<std::string> Oracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Modbus/combine_oracle.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult r = ovextest::RunProcess(argv);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  return lines;
}

std::string Regs(const uint16_t* r, int n) {
  std::string s;
  char w[8];
  for (int i = 0; i < n; i++) {
    snprintf(w, sizeof w, "%s%04x", i ? "," : "", r[i]);
    s += w;
  }
  return s;
}

TEST(ModbusCombine, BothWaysAgainstPythonStruct) {
  const char* modes[] = {"raw16",    "raw16s",     "uint32_be",  "uint32_le", "int32_be",  "int32_le",   "float32_be",
                         "float32_le", "uint64_be", "uint64_le", "int64_be", "int64_le", "float64_be", "float64_le"};
  const double values[] = {12.5, -7.25, 0, 1e30, -1e30, NAN, 65535.9, 123456789, 3.0e9};
  const float scales[][2] = {{1, 0}, {0.1f, -40}};
  std::vector<std::string> args, mine;
  for (const char* mode : modes)
    for (double v : values)
      for (auto& so : scales) {
        ModbusPoint m{};
        m.combine = ModbusCombine_Parse(mode);
        m.scale = so[0];
        m.offset = so[1];
        m.count = ModbusCombine_RegisterCount(m.combine);
        ComValue value;
        ComValue_SetDouble(&value, v, true);
        uint16_t r[4];
        int rc = ModbusPoint_DecomposeFromComValue(&m, &value, r);
        mine.push_back(rc == 0 ? Regs(r, m.count) : "ERR");
        char arg[160];
        snprintf(arg, sizeof arg, "%s:%.17g:%.17g:%.17g", mode, v, (double)so[0], (double)so[1]);
        args.push_back(arg);
      }
  std::vector<std::string> expected = Oracle(args);
  ASSERT_EQ(expected.size(), mine.size());
  for (size_t i = 0; i < mine.size(); i++) EXPECT_EQ(mine[i], expected[i]) << args[i];

  // Reading: the registers of each case back to a value.
  args.clear();
  std::vector<ComValue> read;
  std::vector<std::string> kinds;
  for (size_t i = 0; i < mine.size(); i++) {
    if (mine[i] == "ERR") continue;
    std::string mode = args.size() < 1000 ? std::string(modes[i / (9 * 2)]) : "";
    const float* so = scales[i % 2];
    bool int64 = mode.rfind("uint64", 0) == 0 || mode.rfind("int64", 0) == 0;
    if (int64 && so[0] != 1) continue;
    ModbusPoint m{};
    m.combine = ModbusCombine_Parse(mode.c_str());
    m.scale = so[0];
    m.offset = so[1];
    m.count = ModbusCombine_RegisterCount(m.combine);
    for (int k = 0; k < m.count; k++) m.registers[k].lastValue = (uint16_t)std::stoul(mine[i].substr(5 * k, 4), nullptr, 16);
    ComValue out;
    ASSERT_EQ(ModbusPoint_CombineToComValue(&m, &out), 0);
    read.push_back(out);
    kinds.push_back(mode);
    char arg[200];
    snprintf(arg, sizeof arg, "read:%s:%.17g:%.17g:%s", mode.c_str(), (double)so[0], (double)so[1], mine[i].c_str());
    args.push_back(arg);
  }
  expected = Oracle(args);
  ASSERT_EQ(expected.size(), read.size());
  for (size_t i = 0; i < read.size(); i++) {
    const ComValue& v = read[i];
    if (v.type == ComValue_Type_UI64 || v.type == ComValue_Type_I64) {
      EXPECT_EQ(std::string(ComValue_ToString_ex(&v)), expected[i]) << args[i];
    } else {
      EXPECT_EQ(v.type, kinds[i].rfind("float64", 0) == 0 ? ComValue_Type_DOUBLE : ComValue_Type_FLOAT) << args[i];
      double want = std::strtod(expected[i].c_str(), nullptr), got = ComValue_ToDouble(&v);
      if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << args[i];
      else EXPECT_EQ(got, want) << args[i];
    }
  }
  EXPECT_EQ(ModbusCombine_Parse("nope"), 0);
  EXPECT_EQ(ModbusCombine_RegisterCount(ModbusCombine_Parse("float64_le")), 4);
}

// A master registry whose masters' daemons are connected to socket pairs.
struct ModbusDeviceTest : Fixture {
  int peer = -1;  // the daemon's end of the current master's link
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal("/nonexistent/ModbusDaemon"), 0);
    ASSERT_GE(MBS_Register(), 0);
  }
  void TearDown() override {
    ModbusService_Stop(nullptr);  // the devices' records and the registry, as the service's stop does
    if (peer >= 0) close(peer);
    Fixture::TearDown();
  }
  void Connect(ModbusDaemon* d) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    d->socket = fds[0];
    d->state = ModbusDaemon_State_Connected;
    if (peer >= 0) close(peer);
    peer = fds[1];
    if (d->onReady) d->onReady(1, d->user);
  }
  // The frames sent to the daemon since the last call, hex.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    uint8_t buf[4096];
    ssize_t n = peer >= 0 ? read(peer, buf, sizeof buf) : -1;
    for (ssize_t at = 0; n > 0 && at + 3 <= n;) {
      size_t len = 3u + ((buf[at + 1] << 8) | buf[at + 2]);
      out.push_back(ovextest::Hex(buf + at, len));
      at += (ssize_t)len;
    }
    return out;
  }
  VirtualDevice* Create(const std::string& data, int expect = 0) {
    json_t* d = J("{\"name\": \"mb\", \"data\": " + data + "}");
    VirtualDevice* device = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("MBS", d, &device), expect == 0 ? 0 : -3);
    json_decref(d);
    return device;
  }
};

TEST_F(ModbusDeviceTest, MasterSubscribesTakesValuesAndWrites) {
  ModbusMaster* master = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "127.0.0.1", 502);
  ASSERT_NE(master, nullptr);
  Connect(&master->daemon);
  VirtualDevice* device = Create(R"j({"type": "master", "tcp_host": "127.0.0.1", "slave_id": 7, "points": [
      {"name": "t", "direction": 1, "type": 10, "combine": "float32_be", "poll_interval": 500,
       "registers": [{"function": 3, "address": 100}, {"function": 3, "address": 101}]},
      {"name": "gap", "direction": 1, "type": 10, "combine": "uint32_be", "scale": 0,
       "registers": [{"address": 200}, {"address": 202}]},
      {"name": "sp", "type": 10, "combine": "raw16", "modbus_address": 10},
      {"name": "coil", "type": 9, "modbus_function": 1, "modbus_address": 3},
      {"direction": 1},
      {"name": "short", "direction": 1, "combine": "float32_be", "modbus_address": 300}]})j");
  ASSERT_NE(device, nullptr);
  ModbusMasterDevice* r = (ModbusMasterDevice*)device->modelHandle;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pointCount, 5);
  EXPECT_EQ(r->points[1].scale, 1.0f);  // a scale of 0 is 1
  EXPECT_EQ(Lines("Point 'gap' has non-contiguous or mixed-fc registers"), 1);
  EXPECT_EQ(Lines("Point 'short' combine mode expects 2 registers but got 1"), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"01000a070300640002000001f4", "01000a070300c80001000003e8",
                                              "01000a070300ca0001000003e8", "01000a0703012c0001000003e8"}));
  // One register of two changes nothing; both set the point; later ones update it.
  const ComValue before = P(device, "t")->value;
  const uint8_t first[] = {7, 3, 0, 100, 0, 1, 0x41, 0x48};
  ModbusMasterDevice_OnValue(r, first, sizeof first);
  EXPECT_EQ(ComValue_Compare(&before, &P(device, "t")->value), 0);
  const uint8_t second[] = {7, 3, 0, 101, 0, 5, 0x00, 0x00};  // the count says 5, the payload holds 1
  ModbusMasterDevice_OnValue(r, second, sizeof second);
  EXPECT_NE(ComValue_Compare(&before, &P(device, "t")->value), 0);
  EXPECT_EQ(ComValue_ToDouble(&P(device, "t")->value), 12.5);
  EXPECT_EQ(r->online, 1);
  // A frame routed through the master by slave id.
  ModbusFrameHeader h{4, 8};
  const uint8_t third[] = {7, 3, 0, 100, 0, 1, 0x41, 0x20};
  ModbusMaster_OnMessage(&h, third, master);
  EXPECT_EQ(ComValue_ToDouble(&P(device, "t")->value), 10.0);
  const uint8_t error[] = {7, 3, 0, 100, 145};
  ModbusMasterDevice_OnError(r, error, sizeof error);
  EXPECT_EQ(r->online, 0);
  EXPECT_EQ(Lines("Error slave_id=7 fc=3 addr=100 code=145"), 1);
  // Writes: holding registers with function 6, coils with 5, a NaN not at all.
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "sp"), &(const ComValue&)V("DOUBLE(1e9)")), 0);
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "coil"), &(const ComValue&)V("BOOL(True)")), 0);
  EXPECT_EQ(ModbusMasterDevice_Work(r), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0300080706000a0001ffff", "030008070500030001" "0001"}));
  EXPECT_EQ(P(device, "sp")->pushPending, 0);
  ComValue nan;
  ComValue_SetDouble(&nan, NAN, true);
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "sp"), &nan), 0);
  EXPECT_EQ(ModbusMasterDevice_Work(r), 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(P(device, "sp")->pushPending, 0);
  // While the link is down the newest value waits; a refused write keeps the flag.
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "sp"), &(const ComValue&)V("DOUBLE(5)")), 0);
  close(master->daemon.socket);
  master->daemon.socket = -1;
  EXPECT_EQ(ModbusMasterDevice_Work(r), 1);  // not ready
  // A lost daemon tells every slave device.
  r->online = 1;
  ModbusMaster_OnReady(0, master);
  EXPECT_EQ(r->online, 0);
  EXPECT_EQ(Lines("ModbusMaster(127.0.0.1:502): Daemon lost — notifying 1 slave(s)"), 1);
  Connect(&master->daemon);  // onReady(1): subscribed again
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_EQ(Lines("Point 'gap' has non-contiguous or mixed-fc registers"), 2);
  EXPECT_EQ(ModbusMasterDevice_Work(r), 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{"0300080706000a00010005"});
  // Destroying withdraws the subscriptions as they were made.
  ASSERT_EQ(MBS_Destroy(nullptr, device->id.text), 0);
  EXPECT_EQ(device->modelHandle, nullptr);
  ASSERT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"020006070300640002", "02000607" "0300c80001", "02000607" "0300ca0001",
                                              "020006070301" "2c0001"}));
  EXPECT_EQ(master->slaveCount, 0);
}

TEST_F(ModbusDeviceTest, CreationFailuresTable) {
  struct Row {
    const char* data;
    const char* line;
  };
  const Row rows[] = {
      {R"j({})j", "MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')"},
      {R"j({"type": "other"})j", "MBS_Create: unknown type 'other' (expected 'master' or 'slave')"},
      {R"j({"type": "master"})j", "ModbusMasterDevice_Create: _Initialize failed: -2"},
      {R"j({"type": "master", "tcp_host": "../x"})j", "Failed to get/create master for ../x"},
      {R"j({"type": "slave"})j", "ModbusSlaveDevice_Create: _Initialize failed: -1"},
      {R"j({"type": "slave", "tcp_bind": "a/b"})j", "ModbusSlaveDevice: Failed to initialize daemon: -2"},
  };
  for (const Row& row : rows) {
    ClearLog();
    EXPECT_EQ(Create(row.data, -1), nullptr) << row.data;
    EXPECT_EQ(Lines(row.line), 1) << row.data;
  }
  // Without the registry (the service stopped) nothing is made.
  ModbusMasterRegistry_DisposeGlobal();
  EXPECT_EQ(Create(R"j({"type": "slave", "port": "/dev/ttyS0"})j", -1), nullptr);
  EXPECT_EQ(Lines("ModbusSlaveDevice_Create: _Initialize failed: -2"), 1);
  // A start after a stop registers no second model and gives the kept devices their records again.
  ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal("/nonexistent/ModbusDaemon"), 0);
  VirtualDevice* device = Create(R"j({"type": "master", "port": "/dev/ttyUSB7", "points": [{"name": "x"}]})j");
  ASSERT_NE(device, nullptr);
  ASSERT_NE(device->modelHandle, nullptr);
  EXPECT_EQ(ModbusService_Stop(nullptr), 0);
  EXPECT_EQ(device->modelHandle, nullptr);
  EXPECT_EQ(g_ModbusMasterRegistry, nullptr);
  ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal("/nonexistent/ModbusDaemon"), 0);
  EXPECT_EQ(MBS_Register(), 1);
  int models = 0;
  for (LinkedListNode* n = g_VirtualManager->models.first; n; n = n->next)
    models += strcmp(((VirtualModel*)n->item)->modelId, "MBS") == 0;
  EXPECT_EQ(models, 1);
  ASSERT_NE(device->modelHandle, nullptr);
  EXPECT_STREQ(((ModbusMasterDevice*)device->modelHandle)->master->name, "/dev/ttyUSB7");
}

TEST_F(ModbusDeviceTest, SlaveServesPointsAndTakesOutsideWrites) {
  VirtualDevice* device = Create(R"j({"type": "slave", "tcp_bind": "127.0.0.1", "tcp_port": 1502, "points": [
      {"name": "out", "type": 10, "combine": "int32_be", "registers": [{"address": 5}, {"address": 6}], "default": "DOUBLE(-2)"},
      {"name": "in", "direction": 1, "type": 10, "combine": "raw16", "scale": 0.5, "modbus_address": 9}]})j");
  ASSERT_NE(device, nullptr);
  ModbusSlaveDevice* r = (ModbusSlaveDevice*)device->modelHandle;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->daemon.name, "slave:127.0.0.1:1502");
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "out"), &(const ComValue&)V("DOUBLE(-2)")), 0);
  Connect(&r->daemon);  // ready: the tables start with the points' values
  EXPECT_EQ(Sent(), (std::vector<std::string>{"07000703000500" "01ffff", "0700070300060001fffe"}));
  // An outside master wrote the publishing point's register and the receiving one's.
  ModbusFrameHeader h{8, 7};
  const uint8_t written[] = {3, 0, 9, 0, 1, 0, 42};
  ModbusSlaveDevice_OnMessage(&h, written, r);
  EXPECT_EQ(ComValue_ToDouble(&P(device, "in")->requested), 21.0);
  const uint8_t ignored[] = {3, 0, 5, 0, 1, 0, 1};
  ModbusSlaveDevice_OnMessage(&h, ignored, r);
  EXPECT_EQ(ComValue_ToDouble(&P(device, "out")->value), -2.0);
  ModbusFrameHeader status{6, 2};
  const uint8_t online[] = {0, 1};
  ModbusSlaveDevice_OnMessage(&status, online, r);
  EXPECT_EQ(r->online, 1);
  ModbusFrameHeader odd{4, 0};
  ModbusSlaveDevice_OnMessage(&odd, online, r);
  EXPECT_EQ(Lines("(slave:127.0.0.1:1502): Unexpected message type 4"), 1);
  // A new value of a receiving point goes to its registers.
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "out"), &(const ComValue&)V("DOUBLE(70000)")), 0);
  EXPECT_EQ(ModbusSlaveDevice_Work(r), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0700070300050001" "0001", "07000703000600011170"}));
  std::string socketPath = r->daemon.socketPath;
  ovextest::WriteFile(socketPath, "");
  ASSERT_EQ(MBS_Destroy(nullptr, device->id.text), 0);
  EXPECT_FALSE(ovextest::FileExists(socketPath));  // the slave's daemon and socket go with it
  EXPECT_EQ(MBS_Destroy(nullptr, "6f766578-0d00-4000-8000-0000000000ff"), -1);
  ASSERT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
}

}  // namespace

namespace {

TEST_F(ModbusDeviceTest, DaemonPathNeedsAnOwnerAndAnExecutable) {
  // The configure slot keeps the path unless the new one is an executable file of the system root.
  ModbusService context{};
  snprintf(context.daemonPath, sizeof context.daemonPath, "%s", MODBUSSERVICE_DEFAULT_DAEMON);
  ovextest::WriteFile(folder.sys("/plain"), "x");
  ASSERT_EQ(mkdir(folder.sys("/bin").c_str(), 0700), 0);
  ovextest::WriteFile(folder.sys("/bin/daemon"), "#!/bin/sh\n");
  ASSERT_EQ(chmod((folder.sys("/bin/daemon")).c_str(), 0755), 0);
  struct Row {
    const char* path;
    const char* effective;
  };
  const Row rows[] = {{"/plain", MODBUSSERVICE_DEFAULT_DAEMON}, {"/bin", MODBUSSERVICE_DEFAULT_DAEMON},
                      {"relative", MODBUSSERVICE_DEFAULT_DAEMON}, {"/bin/daemon", "/bin/daemon"},
                      {"/missing", "/bin/daemon"}};
  for (const Row& row : rows) {
    json_t* app = json_pack("{s:s}", "daemon_path", row.path);
    json_t* accepted = ModbusService_Configure(&context, app);
    EXPECT_STREQ(JSON_getString(accepted, "daemon_path", "", nullptr), row.effective) << row.path;
    json_decref(accepted);
  }
  // "write_config" from anyone but a verified owner keeps the stored path.
  Service service;
  ASSERT_EQ(Service_Initialize(&service, MODBUSSERVICE_UUID, "Modbus", "5881095", 1), 0);
  static const char* const keys[] = {"daemon_path", nullptr};
  service.adminKeys = keys;
  json_decref(service.config);
  service.config = json_pack("{s:i, s:b, s:{s:s}}", "version", 1, "enabled", 1, "app", "daemon_path", "/bin/daemon");
  json_t* body = json_pack("{s:s, s:i}", "daemon_path", "/tmp/evil", "other", 1);
  EXPECT_EQ(Service_ProtectAdminKeys(&service, body, 0), 0);
  EXPECT_EQ(Dump(body), R"({"daemon_path":"/bin/daemon","other":1})");
  json_object_set_new(body, "daemon_path", json_string("/bin/other"));
  EXPECT_EQ(Service_ProtectAdminKeys(&service, body, 1), 0);
  EXPECT_EQ(Dump(body), R"({"daemon_path":"/bin/other","other":1})");
  json_decref(body);
  Service_Dispose(&service);
}

}  // namespace
