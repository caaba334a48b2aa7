// An "MBS" master device through the daemon stand-in (tools/modbus, on
// libmodbus) to a pymodbus TCP server on 127.0.0.1 and to a pymodbus RTU server
// behind a socat pseudo-terminal pair: a float32_be pair made by pymodbus'
// payload builder reaches the point, a point write arrives as function 6, and a
// killed daemon is started again 2000 ms later on the injected clock.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "Modbus/ModbusDevice.h"
#include "Modbus/ModbusMaster.h"
#include "Modbus/ModbusService.h"

namespace {

using namespace vdtest;

// A peer program by pid; its standard streams go to /dev/null.
pid_t Spawn(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct ModbusPeerTest : Fixture {
  pid_t server = -1, socat = -1;
  void SetUp() override {
    if (const char* emulator = ovextest::Emulator())
      GTEST_SKIP() << "under " << emulator << ": the daemon stand-in is a program of the target, which qemu-user "
                   << "cannot start from the link's fork and exec";
    Fixture::SetUp();
  }
  void TearDown() override {
    if (ovextest::Emulator()) return;
    ModbusService_Stop(nullptr);
    for (pid_t pid : {server, socat})
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    Fixture::TearDown();
  }
  // Worker passes with the injected clock moved on by ms each (and a real pause).
  static void Pass(uint64_t ms) {
    Advance(ms);
    uint64_t now = g_Mono;
    StateMachineWorker_Work(&now);
    usleep(2000);
  }
  template <typename Done>
  static bool Until(Done done, int passes = 3000, uint64_t ms = 10) {
    for (int i = 0; i < passes && !done(); i++) Pass(ms);
    return done();
  }
};

TEST_F(ModbusPeerTest, FloatPairWritesAndRestart) {
  const std::string portFile = folder.data("port"), writes = folder.data("writes");
  ASSERT_EQ(mkdir(folder.sys("/tmp").c_str(), 0700), 0);
  server = Spawn({"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Modbus/pymodbus_peer.py", portFile, writes});
  ASSERT_GT(server, 0);
  for (int i = 0; i < 1000 && !ovextest::FileExists(portFile); i++) usleep(10000);
  ASSERT_TRUE(ovextest::FileExists(portFile)) << "pymodbus did not start";
  const std::string port = ovextest::ReadFile(portFile);

  ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal((ovextest::BinaryDir() + "/tools/ModbusDaemon").c_str()), 0);
  ASSERT_GE(MBS_Register(), 0);
  json_t* d = J(R"j({"name": "meter", "data": {"type": "master", "tcp_host": "127.0.0.1", "tcp_port": )j" + port +
                R"j(, "slave_id": 7, "points": [
      {"name": "t", "direction": 1, "type": 10, "combine": "float32_be", "poll_interval": 200,
       "registers": [{"function": 3, "address": 100}, {"function": 3, "address": 101}]},
      {"name": "sp", "type": 10, "combine": "raw16", "scale": 0.1, "modbus_address": 10}]}})j");
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_CreateDevice("MBS", d, &device), 0);
  json_decref(d);
  ModbusMasterDevice* r = (ModbusMasterDevice*)device->modelHandle;
  ASSERT_NE(r, nullptr);
  ModbusMaster* master = r->master;
  ASSERT_TRUE(Until([&] { return ComValue_ToDouble(&P(device, "t")->value) == 21.5; }))
      << T(P(device, "t")->value) << ovextest::ReadFile(std::string(master->daemon.socketPath) + ".log");
  EXPECT_EQ(r->online, 1);

  ComValue v;
  ComValue_SetDouble(&v, 123.4, true);
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "sp"), &v), 0);
  ASSERT_TRUE(Until([&] {
    ModbusMasterDevice_Work(r);
    return ovextest::FileExists(writes) && ovextest::ReadFile(writes).find("write 10 1234") != std::string::npos;
  }));
  EXPECT_EQ(ovextest::ReadFile(writes), "write 10 1234\n");

  // The daemon's pid from its log; killed, it is back 2000 ms later.
  std::ifstream log(std::string(master->daemon.socketPath) + ".log");
  std::string word;
  long pid = 0;
  log >> word >> pid;
  ASSERT_EQ(word, "pid");
  ASSERT_EQ(pid, (long)master->daemon.pid);
  ASSERT_EQ(kill((pid_t)pid, SIGKILL), 0);
  ASSERT_TRUE(Until([&] { return master->daemon.state == ModbusDaemon_State_Dead; }));
  uint64_t dead = g_Mono;
  EXPECT_EQ(r->online, 0);
  EXPECT_TRUE(kill((pid_t)pid, 0) != 0 && errno == ESRCH);  // reaped
  ASSERT_TRUE(Until([&] { return master->daemon.state != ModbusDaemon_State_Dead; }));
  EXPECT_GE(g_Mono - dead, 2000u);
  EXPECT_LT(g_Mono - dead, 2100u);
  ASSERT_TRUE(Until([&] { return ModbusDaemon_IsReady(&master->daemon) == 1; }));
  P(device, "t")->value = V("FLOAT(0)");
  ASSERT_TRUE(Until([&] { return ComValue_ToDouble(&P(device, "t")->value) == 21.5; }));
  EXPECT_EQ(Lines("ModbusDaemon(127.0.0.1:" + port + "): Dead. Restarting in 2000ms (attempt 1)"), 1);
}

TEST_F(ModbusPeerTest, RtuBehindAPseudoTerminalPair) {
  const std::string portFile = folder.data("port"), writes = folder.data("writes");
  const std::string a = folder.data("ttyA"), b = folder.data("ttyB");
  ASSERT_EQ(mkdir(folder.sys("/tmp").c_str(), 0700), 0);
  socat = Spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
  ASSERT_GT(socat, 0);
  for (int i = 0; i < 500 && !(ovextest::FileExists(a) && ovextest::FileExists(b)); i++) usleep(10000);
  server = Spawn({"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Modbus/pymodbus_peer.py", portFile, writes, b});
  for (int i = 0; i < 1000 && !ovextest::FileExists(portFile); i++) usleep(10000);
  ASSERT_EQ(ovextest::ReadFile(portFile), "rtu");

  ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal((ovextest::BinaryDir() + "/tools/ModbusDaemon").c_str()), 0);
  ASSERT_GE(MBS_Register(), 0);
  json_t* d = J(R"j({"name": "rtu", "data": {"type": "master", "port": ")j" + a + R"j(", "baud": 19200,
      "slave_id": 7, "points": [
      {"name": "t", "direction": 1, "type": 10, "combine": "float32_be", "poll_interval": 200,
       "registers": [{"function": 3, "address": 100}, {"function": 3, "address": 101}]},
      {"name": "sp", "type": 10, "combine": "raw16s", "modbus_address": 12}]}})j");
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_CreateDevice("MBS", d, &device), 0);
  json_decref(d);
  ModbusMasterDevice* r = (ModbusMasterDevice*)device->modelHandle;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r->master->daemon.socketPath), folder.sys("/tmp/modbus_master_ttyA.sock"));
  ASSERT_TRUE(Until([&] { return ComValue_ToDouble(&P(device, "t")->value) == 21.5; }))
      << ovextest::ReadFile(std::string(r->master->daemon.socketPath) + ".log");
  ComValue v;
  ComValue_SetDouble(&v, -300, true);
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "sp"), &v), 0);
  ASSERT_TRUE(Until([&] {
    ModbusMasterDevice_Work(r);
    return ovextest::FileExists(writes) && ovextest::ReadFile(writes).find("write 12 65236") != std::string::npos;
  }));
}

}  // namespace
