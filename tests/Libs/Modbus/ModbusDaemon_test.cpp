// The daemon link against a scripted fake daemon (fake_daemon.py, installed as
// usr/bin/ModbusDaemon of the test's system root): split and joined frames, a
// socket that appears late, daemons that exit or close, a stream that cannot be
// followed, the back-off table, and that no daemon outlives its link (checked by
// the pid the daemon wrote). Names and sharing of masters in the registry.
#include "Modbus/ModbusDaemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Linux/SystemRoot.h"
#include "LogCapture.h"
#include "Modbus/ModbusDevice.h"
#include "Modbus/ModbusMaster.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

std::vector<uint32_t> g_Sleeps;
void RecordSleep(uint32_t us) {
  g_Sleeps.push_back(us);
  usleep(us);
}

struct Frame {
  uint8_t type;
  std::string payload;  // hex
};

struct Link {
  std::vector<Frame> frames;
  std::vector<int> ready;
  static void OnMessage(const ModbusFrameHeader* h, const uint8_t* p, void* user) {
    ((Link*)user)->frames.push_back({h->type, ovextest::Hex(p, h->length)});
  }
  static void OnReady(int ready, void* user) { ((Link*)user)->ready.push_back(ready); }
};

struct ModbusDaemonTest : ::testing::Test {
  std::optional<ovextest::TempDir> dir;
  std::optional<ovextest::LogCapture> log;
  std::string root;
  void SetUp() override {
    dir.emplace();
    root = dir->path() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/usr").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/usr/bin").c_str(), 0700), 0);
    ovextest::WriteFile(root + "/usr/bin/ModbusDaemon",
                        ovextest::ReadFile(ovextest::SourceDir() + "/tests/Libs/Modbus/fake_daemon.py"));
    ASSERT_EQ(chmod((root + "/usr/bin/ModbusDaemon").c_str(), 0755), 0);
    ASSERT_EQ(SystemRoot_Set(root.c_str()), 0);
    log.emplace();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    PortabilityClockHooks hooks{nullptr, nullptr, RecordSleep};
    Portability_SetClockHooks(&hooks);
    g_Sleeps.clear();
    setenv("MODBUS_FAKE", "frames", 1);
  }
  void TearDown() override {
    ModbusMasterRegistry_DisposeGlobal();
    Portability_SetClockHooks(nullptr);
    StateMachineWorker_Dispose();
    log.reset();
    SystemRoot_Set(nullptr);
    unsetenv("MODBUS_FAKE");
    dir.reset();
  }
  std::string Daemon() const { return root + "/usr/bin/ModbusDaemon"; }
  // Steps the link every 10 ms (its task's suspensions are not waited for) until done or ms passed.
  template <typename Done>
  static bool Drive(ModbusDaemon* d, Done done, int ms = 5000) {
    for (int t = 0; t < ms; t += 10) {
      if (done()) return true;
      ModbusDaemon_Work(d);
      usleep(10000);
    }
    return done();
  }
  // The pid the daemon wrote, 0 before it did.
  static pid_t DaemonPid(const ModbusDaemon* d) {
    std::ifstream in(std::string(d->socketPath) + ".args");
    long pid = 0;
    in >> pid;
    return (pid_t)pid;
  }
  static bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }
  int Lines(const std::string& part) const {
    int n = 0;
    for (const std::string& l : log->lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(ModbusDaemonTest, FramesSplitAndJoinedAndSends) {
  ModbusDaemon d;
  Link link;
  ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1502, Daemon().c_str(), Link::OnMessage, Link::OnReady, &link),
            0);
  EXPECT_STREQ(d.name, "127.0.0.1:1502");
  EXPECT_EQ(std::string(d.socketPath), root + "/tmp/modbus_master_127.0.0.1_1502.sock");
  EXPECT_EQ(ModbusDaemon_IsReady(&d), 0);
  uint8_t sub[10] = {1, 3, 0, 100, 0, 2, 0, 0, 3, 0xE8};
  EXPECT_EQ(ModbusDaemon_SendSubscribe(&d, sub), -1);  // not connected: refused
  ASSERT_TRUE(Drive(&d, [&] { return link.frames.size() >= 3; }));
  ASSERT_EQ(link.ready, std::vector<int>{1});
  EXPECT_EQ(link.frames[0].type, 4);
  EXPECT_EQ(link.frames[0].payload, "01030064000241480000");
  EXPECT_EQ(link.frames[1].type, 6);
  EXPECT_EQ(link.frames[1].payload, "0101");
  EXPECT_EQ(link.frames[2].type, 5);
  EXPECT_EQ(link.frames[2].payload, "01030064" "91");
  pid_t pid = DaemonPid(&d);
  EXPECT_EQ(ovextest::ReadFile(std::string(d.socketPath) + ".args"),
            std::to_string(pid) + " --master --tcp 127.0.0.1 1502 " + d.socketPath + "\n");
  ASSERT_EQ(ModbusDaemon_SendSubscribe(&d, sub), 0);
  uint8_t write[8] = {1, 6, 0, 7, 0, 1, 0x12, 0x34};
  ASSERT_EQ(ModbusDaemon_SendWrite(&d, write), 0);
  const std::string frames = std::string(d.socketPath) + ".frames";
  ASSERT_TRUE(Drive(&d, [&] {
    return ovextest::FileExists(frames) && ovextest::ReadFile(frames).find("0300080106") != std::string::npos;
  }));
  EXPECT_EQ(ovextest::ReadFile(frames), "01000a0103006400020000" "03e8\n" "0300080106000700011234\n");
  std::string socketPath = d.socketPath;
  ModbusDaemon_Dispose(&d);
  EXPECT_TRUE(Gone(pid));
  EXPECT_FALSE(ovextest::FileExists(socketPath));
  EXPECT_EQ(d.pid, -1);
}

TEST_F(ModbusDaemonTest, LateSocketIsRetriedWhileTheDaemonRuns) {
  setenv("MODBUS_FAKE", "late", 1);
  ModbusDaemon d;
  Link link;
  ASSERT_EQ(ModbusDaemon_Initialize(&d, "/dev/ttyUSB0", 19200, 'E', 8, 1, Daemon().c_str(), Link::OnMessage,
                                    Link::OnReady, &link),
            0);
  EXPECT_EQ(std::string(d.socketPath), root + "/tmp/modbus_master_ttyUSB0.sock");
  uint64_t start = SystemMonotonicMS(nullptr);
  ASSERT_TRUE(Drive(&d, [&] { return ModbusDaemon_IsReady(&d) == 1; }, 8000));
  EXPECT_GE(SystemMonotonicMS(nullptr) - start, 1400u);
  EXPECT_EQ(d.restarts, 0);
  EXPECT_EQ(Lines("Dead."), 0);
  pid_t pid = DaemonPid(&d);
  EXPECT_EQ(ovextest::ReadFile(std::string(d.socketPath) + ".args"),
            std::to_string(pid) + " --master /dev/ttyUSB0 19200 E 8 1 " + d.socketPath + "\n");
  ModbusDaemon_Dispose(&d);
  EXPECT_TRUE(Gone(pid));
}

TEST_F(ModbusDaemonTest, BackoffDoublesToTheCapAndResetsOnConnect) {
  setenv("MODBUS_FAKE", "exit", 1);
  ModbusDaemon d;
  Link link;
  ASSERT_EQ(ModbusDaemon_InitializeSlaveTCP(&d, "0.0.0.0", 1503, 0, 0, 100, 0, Daemon().c_str(), Link::OnMessage,
                                            Link::OnReady, &link),
            0);
  EXPECT_STREQ(d.name, "slave:0.0.0.0:1503");
  const uint64_t table[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
  std::vector<pid_t> pids;
  for (uint64_t delay : table) {
    int restarts = d.restarts;
    ASSERT_TRUE(Drive(&d, [&] { return d.restarts == restarts + 1; }));
    EXPECT_EQ(d.state, ModbusDaemon_State_Dead);
    EXPECT_EQ(d.pid, -1);  // reaped: the number is forgotten at once
    EXPECT_EQ(Lines("ModbusDaemon(slave:0.0.0.0:1503): Dead. Restarting in " + std::to_string(delay) +
                    "ms (attempt " + std::to_string(restarts + 1) + ")"),
              1)
        << delay;
    pids.push_back(DaemonPid(&d));
    ModbusDaemon_Work(&d);  // dead: back to start
    EXPECT_EQ(d.state, ModbusDaemon_State_Start);
  }
  for (pid_t pid : pids) EXPECT_TRUE(Gone(pid));
  EXPECT_TRUE(link.ready.empty());
  EXPECT_EQ(ovextest::ReadFile(std::string(d.socketPath) + ".args").substr(0, 1).empty(), false);
  EXPECT_NE(ovextest::ReadFile(std::string(d.socketPath) + ".args").find(" --slave --tcp 0.0.0.0 1503 0 0 100 0 "),
            std::string::npos);
  // A daemon that comes up resets the delay.
  setenv("MODBUS_FAKE", "frames", 1);
  ASSERT_TRUE(Drive(&d, [&] { return ModbusDaemon_IsReady(&d) == 1; }));
  EXPECT_EQ(d.backoff, 2000u);
  EXPECT_EQ(d.restarts, 0);
  ModbusDaemon_Dispose(&d);
}

TEST_F(ModbusDaemonTest, ClosedOrUnfollowableStreamsAreDeadLinks) {
  for (const char* mode : {"close", "full"}) {
    setenv("MODBUS_FAKE", mode, 1);
    ModbusDaemon d;
    Link link;
    ASSERT_EQ(ModbusDaemon_InitializeSlaveRTU(&d, "/dev/ttyS1", 9600, 'N', 8, 2, 8, 8, 16, 16, Daemon().c_str(),
                                              Link::OnMessage, Link::OnReady, &link),
              0);
    g_Sleeps.clear();
    ASSERT_TRUE(Drive(&d, [&] { return link.ready.size() == 2; })) << mode;
    EXPECT_EQ(link.ready, (std::vector<int>{1, 0})) << mode;
    EXPECT_TRUE(link.frames.empty()) << mode;
    pid_t pid = DaemonPid(&d);
    EXPECT_TRUE(Gone(pid)) << mode;  // the lingering daemon was ended and reaped
    EXPECT_EQ(d.pid, -1);
    EXPECT_FALSE(ovextest::FileExists(d.socketPath)) << mode;
    // SIGTERM, then the 50 ms pause.
    ASSERT_FALSE(g_Sleeps.empty());
    EXPECT_EQ(g_Sleeps[0], 50000u);
    ModbusDaemon_Dispose(&d);
  }
  EXPECT_EQ(Lines("ModbusDaemon(/dev/ttyS1): receive buffer full without a whole frame - link dropped"), 1);
}

TEST_F(ModbusDaemonTest, AKeptPidOfMinusOneOrZeroIsNeverSignalled) {
  // kill(-1) would end every process of the machine and kill(0) the test's group.
  for (pid_t kept : {(pid_t)-1, (pid_t)0}) {
    ModbusDaemon d;
    Link link;
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1600 + (int)kept, Daemon().c_str(), Link::OnMessage,
                                         Link::OnReady, &link),
              0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    d.socket = fds[0];
    d.state = ModbusDaemon_State_Connected;
    d.pid = kept;
    ModbusDaemon_Work(&d);  // no child: dead
    EXPECT_EQ(d.state, ModbusDaemon_State_Dead);
    EXPECT_EQ(d.pid, -1);
    EXPECT_EQ(link.ready, std::vector<int>{0});
    EXPECT_TRUE(g_Sleeps.empty());  // nothing was signalled, so nothing was waited for
    close(fds[1]);
    ModbusDaemon_Dispose(&d);
  }
}

// A daemon that never stops sending must not hold the loop: one step reads a
// bounded amount, and what is left arrives on the following steps.
TEST_F(ModbusDaemonTest, AStepReadsABoundedAmount) {
  ModbusDaemon d;
  Link link;
  ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1700, Daemon().c_str(), Link::OnMessage, Link::OnReady, &link),
            0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) pause();
  }
  d.socket = fds[0];
  d.state = ModbusDaemon_State_Connected;
  d.pid = child;
  // Value frames of 9 bytes, as many as the socket holds.
  std::string chunk;
  for (int i = 0; i < 1000; i++) chunk += std::string("\x04\x00\x06\x01\x03\x00\x00\x00\x00", 9);
  size_t sent = 0;
  for (;;) {
    ssize_t n = send(fds[1], chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += (size_t)n;
    if ((size_t)n < chunk.size()) break;
  }
  const size_t bound = MODBUSDAEMON_READS_PER_STEP * MODBUSDAEMON_RX_SIZE;
  ASSERT_GT(sent, 2 * bound) << "the socket holds too little for this test";
  ModbusDaemon_Work(&d);
  EXPECT_EQ(d.state, ModbusDaemon_State_Connected);
  EXPECT_GT(link.frames.size(), 0u);
  EXPECT_LE(link.frames.size() * 9, bound);
  for (int step = 0; step < 1000 && link.frames.size() < sent / 9; step++) ModbusDaemon_Work(&d);
  EXPECT_EQ(link.frames.size(), sent / 9);
  EXPECT_EQ(d.state, ModbusDaemon_State_Connected);
  ModbusDaemon_Dispose(&d);
  EXPECT_TRUE(Gone(child));
  close(fds[1]);
}

TEST_F(ModbusDaemonTest, SocketNamesAreCheckedAndNeverShared) {
  struct Row {
    const char* host;
    int rc;
  };
  const Row rows[] = {{"../x", -2}, {"a b", -2}, {"", -2}, {"..", -2}, {"plc-1.local", 0}, {"fe80::1", 0},
                      {"h\nx", -2}, {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -3}};
  for (const Row& row : rows) {
    ModbusDaemon d;
    EXPECT_EQ(ModbusDaemon_InitializeTCP(&d, row.host, 502, Daemon().c_str(), nullptr, nullptr, nullptr), row.rc)
        << row.host;
    ModbusDaemon_Dispose(&d);
  }
  ModbusDaemon a, b, c;
  ASSERT_EQ(ModbusDaemon_Initialize(&a, "/dev/ttyUSB0", 9600, 'N', 8, 1, Daemon().c_str(), nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(ModbusDaemon_Initialize(&b, "/dev/serial/ttyUSB0", 9600, 'N', 8, 1, Daemon().c_str(), nullptr, nullptr,
                                    nullptr),
            -3);
  ModbusDaemon_Dispose(&b);
  // The refused link removed nothing of the one that holds the path.
  ovextest::WriteFile(a.socketPath, "");
  EXPECT_TRUE(ovextest::FileExists(a.socketPath));
  // A slave of the same port has a path of its own.
  EXPECT_EQ(ModbusDaemon_InitializeSlaveRTU(&c, "/dev/ttyUSB0", 9600, 'N', 8, 1, 0, 0, 1, 0, Daemon().c_str(), nullptr,
                                            nullptr, nullptr),
            0);
  ModbusDaemon_Dispose(&c);
  ModbusDaemon_Dispose(&a);
  EXPECT_FALSE(ovextest::FileExists(a.socketPath));
  // Free again once the holder went.
  EXPECT_EQ(ModbusDaemon_Initialize(&b, "/dev/serial/ttyUSB0", 9600, 'N', 8, 1, Daemon().c_str(), nullptr, nullptr,
                                    nullptr),
            0);
  ModbusDaemon_Dispose(&b);
}

TEST_F(ModbusDaemonTest, RegistrySharesMastersAndBoundsItsTables) {
  ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal(Daemon().c_str()), 0);
  EXPECT_EQ(ModbusMasterRegistry_InitializeGlobal(Daemon().c_str()), 1);
  ModbusMasterRegistry* r = g_ModbusMasterRegistry;
  ModbusMaster* first = ModbusMasterRegistry_GetOrCreate(r, "/dev/ttyUSB1", 9600, 'N', 8, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ModbusMasterRegistry_GetOrCreate(r, "/dev/ttyUSB1", 115200, 'E', 7, 2), first);
  EXPECT_EQ(first->daemon.baud, 9600);
  EXPECT_EQ(ModbusMasterRegistry_GetOrCreate(r, "/dev/other/ttyUSB1", 9600, 'N', 8, 1), nullptr);  // same socket
  EXPECT_EQ(ModbusMasterRegistry_GetOrCreateTCP(r, "../etc", 502), nullptr);
  for (int i = 2; i <= 8; i++)
    EXPECT_NE(ModbusMasterRegistry_GetOrCreateTCP(r, "10.0.0.1", 500 + i), nullptr) << i;
  EXPECT_EQ(r->count, 8);
  EXPECT_EQ(ModbusMasterRegistry_GetOrCreateTCP(r, "10.0.0.2", 502), nullptr);  // a ninth
  EXPECT_EQ(ModbusMasterRegistry_Find(r, "10.0.0.1:503"), ModbusMasterRegistry_GetOrCreateTCP(r, "10.0.0.1", 503));
  // 32 slave devices on one master, not 33.
  static ModbusMasterDevice devices[33];
  for (int i = 0; i < 32; i++) {
    devices[i].slaveId = (uint8_t)(i + 1);
    EXPECT_EQ(ModbusMaster_AddSlave(first, &devices[i]), 0);
  }
  EXPECT_EQ(ModbusMaster_AddSlave(first, &devices[32]), -1);
  EXPECT_EQ(ModbusMaster_FindSlave(first, 7), &devices[6]);
  ModbusMaster_RemoveSlave(first, &devices[6]);
  EXPECT_EQ(ModbusMaster_FindSlave(first, 7), nullptr);
  EXPECT_EQ(ModbusMaster_AddSlave(first, &devices[32]), 0);
  // Frames for unknown slaves and of unknown types are logged, short ones ignored.
  ModbusFrameHeader value{4, 6};
  const uint8_t payload[6] = {99, 3, 0, 0, 0, 1};
  ModbusMaster_OnMessage(&value, payload, first);
  ModbusFrameHeader other{9, 0};
  ModbusMaster_OnMessage(&other, payload, first);
  ModbusFrameHeader empty{4, 0};
  ModbusMaster_OnMessage(&empty, payload, first);
  EXPECT_EQ(Lines("ModbusMaster(/dev/ttyUSB1): Value for unknown slave_id=99"), 1);
  EXPECT_EQ(Lines("ModbusMaster(/dev/ttyUSB1): Unknown message type 9"), 1);
  ModbusMasterRegistry_DisposeGlobal();
  EXPECT_EQ(g_ModbusMasterRegistry, nullptr);
}

}  // namespace
