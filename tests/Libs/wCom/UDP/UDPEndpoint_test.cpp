// The UDP endpoints against python3 sockets (and socat) in a second network
// namespace, joined to the test's own private namespace by a veth pair:
// frames both ways, the bad datagrams with their ERR texts, the log's rate
// limit, setup errors and their retry, and no allocation per datagram.
#include "wCom/UDP/UDPEndpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../PrivateNetwork.h"
#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "wCom/Communication/ComMessage.h"

namespace {

std::vector<std::string> g_Lines;
void Capture(OLogSink*, const OLogRecord* r) {
  g_Lines.push_back(std::string(OLog_LevelString(r->level)) + " " + (r->text ? r->text : ""));
}
OLogSink g_Sink = {"capture", 0, Capture, nullptr, nullptr};

int g_Allocations = 0;
void* CountingAlloc(size_t size) {
  g_Allocations++;
  return malloc(size);
}
void* CountingRealloc(void* block, size_t size) {
  g_Allocations++;
  return realloc(block, size);
}

// What the layer above saw and what it offers; fixed storage, so that the hooks allocate nothing.
struct Upper {
  char received[64][520 * 2 + 1];
  int count = 0;
  char offer[256] = "";
  bool offering = false;
  static int MessageReceived(void* self, ComMessage* m, uint64_t) {
    Upper* u = static_cast<Upper*>(self);
    if (u->count >= 64) return 1;
    char* out = u->received[u->count++];
    for (uint32_t i = 0; i < m->body.length; i++) snprintf(out + 2 * i, 3, "%02x", m->body.data[i]);
    out[2 * m->body.length] = 0;
    return 1;
  }
  static int NextMessage(void* self, ComMessage* m, uint64_t) {
    Upper* u = static_cast<Upper*>(self);
    if (!u->offering) return 0;
    u->offering = false;
    Buffer_AddBuffer(&m->body, u->offer, (uint32_t)strlen(u->offer));
    return 1;
  }
};

uint64_t RealMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

// A peer program started without a shell, its standard output on a pipe.
struct Peer {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  explicit Peer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
  }
  void Read() {
    char buffer[4096];
    for (ssize_t n; out >= 0 && (n = read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
  }
  bool Done(int* status) {
    Read();
    return pid > 0 && waitpid(pid, status, WNOHANG) == pid && (pid = -1, true);
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

class UdpPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {  // holds the other namespace until the test ends
      close(ready[0]);
      close(go[1]);
      char c = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (write(ready[1], &c, 1) != 1) _exit(3);
      while (read(go[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, '1');
    std::string pid = std::to_string(holder_);
    std::vector<std::vector<std::string>> steps = {
        {"/usr/sbin/ip", "link", "add", "udA", "type", "veth", "peer", "name", "udB", "netns", pid},
        {"/usr/sbin/ip", "addr", "add", "10.49.0.1/24", "dev", "udA"},
        {"/usr/sbin/ip", "link", "set", "udA", "up"},
        {"/usr/sbin/ip", "route", "add", "default", "dev", "udA"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "lo", "up"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "addr", "add", "10.49.0.2/24", "dev", "udB"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "udB", "up"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "route", "add", "default", "dev", "udB"},
    };
    for (const auto& step : steps) {
      ovextest::ProcessResult r = ovextest::RunProcess(step, true);
      ASSERT_EQ(r.status, 0) << step[0] << " " << step[1] << " " << step[2] << ": " << r.out;
    }
  }
  void TearDown() override {
    if (endpoint_) UDPMulticast_DisposePtr(&endpoint_);
    if (holder_ > 0) ovextest::RunProcess({"/usr/sbin/ip", "link", "del", "udA"}, true);  // both ends, at once
    if (go_ >= 0) close(go_);
    if (holder_ > 0) waitpid(holder_, nullptr, 0);
    StateMachineWorker_Dispose();
    OLog_Shutdown();
  }
  // A program in the other namespace.
  std::vector<std::string> There(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/nsenter", "-t", std::to_string(holder_), "-n"});
    return args;
  }
  std::vector<std::string> PeerScript(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/wCom/UDP/udp_peer.py"};
    all.insert(all.end(), args.begin(), args.end());
    return There(all);
  }
  void Open(bool broadcast, const char* address, uint16_t port) {
    int rc = broadcast ? UDPBroadcast_InitializePtr(address, port, &endpoint_)
                       : UDPMulticast_InitializePtr(address, port, &endpoint_);
    ASSERT_EQ(rc, 0);
    endpoint_->hooks.upper = &upper_;
    endpoint_->hooks.MessageReceived = Upper::MessageReceived;
    endpoint_->hooks.NextMessage = Upper::NextMessage;
    for (int i = 0; i < 3; i++) Work();
    ASSERT_EQ(endpoint_->state, UDPEndpoint_State_Receive) << Lines();
  }
  void Work() { UDPMulticast_Work(endpoint_, now_); }
  // Runs the endpoint until the peer ends (at most 10 s); its output.
  std::string RunWith(Peer& peer, const std::function<void()>& each = nullptr, bool work = true) {
    int status = -1;
    for (uint64_t end = RealMs() + 10000; RealMs() < end && !peer.Done(&status);) {
      if (each) each();
      if (work) Work();
      poll(nullptr, 0, 1);
    }
    EXPECT_EQ(status, 0) << peer.text;
    return peer.text;
  }
  std::string Lines() const {
    std::string all;
    for (const std::string& l : g_Lines) all += l + "\n";
    return all;
  }
  std::vector<std::string> Received() const {
    return std::vector<std::string>(upper_.received, upper_.received + upper_.count);
  }

  pid_t holder_ = -1;
  int go_ = -1;
  UDPEndpoint* endpoint_ = nullptr;
  Upper upper_;
  uint64_t now_ = 1000;
};

std::string Hex(const std::string& text) { return ovextest::Hex(text.data(), text.size()); }

TEST_F(UdpPeers, MulticastFramesBothWays) {
  Open(false, "239.49.0.1", 49001);
  EXPECT_EQ(UDPMulticast_GetMaxSize(endpoint_, nullptr), 200);
  // The peer joins the group and reads; the endpoint offers a frame every 50 ms.
  Peer listener(PeerScript({"listen", "49001", "239.49.0.1", "2", "8"}));
  uint64_t nextOffer = 0;
  std::string heard = RunWith(listener, [&] {
    if (RealMs() < nextOffer) return;
    nextOffer = RealMs() + 50;
    snprintf(upper_.offer, sizeof upper_.offer, "hello from A");
    upper_.offering = true;
  });
  EXPECT_NE(heard.find("{\"ok\": true, \"body\": \"" + Hex("hello from A") + "\", \"from\": \"10.49.0.1\"}"),
            std::string::npos)
      << heard;
  upper_.count = 0;
  Peer sender(PeerScript({"send", "239.49.0.1", "49001", R"([{"body": ")" + Hex("hello from B") + R"("}])"}));
  RunWith(sender);
  for (int i = 0; i < 20; i++) Work();
  bool found = false;
  for (const std::string& r : Received()) found |= r == Hex("hello from B");
  EXPECT_TRUE(found) << Lines();
}

// Bad datagrams, each logged with its text (a fresh 10 s window each), and the
// good ones passed up; no allocation from the first datagram to the last.
TEST_F(UdpPeers, DatagramChecks) {
  Open(false, "239.49.0.1", 49003);
  std::string body500(1000, 'a');  // 500 bytes in hex
  struct Row {
    const char* name;
    std::string spec;
    const char* error;     // nullptr: passed upward
    const char* received;  // the body passed upward (hex)
  } rows[] = {
      {"valid", R"({"body": "0102"})", nullptr, "0102"},
      {"empty body", R"({"body": ""})", nullptr, ""},
      {"largest", "{\"body\": \"" + body500 + "\"}", nullptr, nullptr},
      {"two frames", R"({"body": "0102", "append": "ff0000f0b8"})", "Size error!", nullptr},
      {"keep-alive", R"({"kind": 170})", "Preamble error!", nullptr},
      {"handshake", R"({"kind": 171})", "Preamble error!", nullptr},
      {"confirmation", R"({"kind": 172, "body": "00"})", "Preamble error!", nullptr},
      {"four bytes", R"({"raw": "ff000000"})", "Read size error (4)!", nullptr},
      {"empty datagram", R"({"raw": ""})", "Read size error (0)!", nullptr},
      {"header CRC", R"({"body": "0102", "headerCrc": "bad"})", "CRC_HEADER ERROR!", nullptr},
      {"body CRC", R"({"body": "0102", "bodyCrc": "bad"})", "CRC_BODY ERROR!", nullptr},
      {"length beyond", R"({"body": "0102", "length": 3})", "Size error!", nullptr},
      {"length short", R"({"body": "010203", "length": 2})", "Size error!", nullptr},
      {"first 507 bytes valid", "{\"body\": \"" + body500 + "\", \"append\": \"" + std::string(26, 'e') + "\"}",
       "Size error!", nullptr},
      {"length field 60000", R"({"body": "0102", "length": 60000})", "Size error!", nullptr},
  };
  std::string spec = "[";
  for (const Row& r : rows) spec += (spec.size() > 1 ? "," : "") + r.spec;
  spec += "]";
  Peer sender(PeerScript({"send", "239.49.0.1", "49003", spec}));
  RunWith(sender, nullptr, false);  // sent while nothing reads: the datagrams wait in the socket
  WAllocatorHooks counting{CountingAlloc, CountingRealloc, nullptr};
  g_Allocations = 0;
  WAllocator_SetHooks(&counting);
  int received = 0;
  for (const Row& r : rows) {
    g_Lines.clear();
    now_ += 10001;
    Work();  // the receive step
    Work();  // the send step
    std::string lines = Lines();
    if (r.error) {
      EXPECT_EQ(lines, std::string("ERR ") + r.error + "\n") << r.name;
    } else {
      EXPECT_EQ(lines, "") << r.name;
      ASSERT_EQ(upper_.count, ++received) << r.name;
      if (r.received) {
        EXPECT_STREQ(upper_.received[received - 1], r.received) << r.name;
      }
    }
  }
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(g_Allocations, 0);
  EXPECT_EQ(upper_.received[2], body500);
}

// The first bad datagram of a burst is logged, then one WRN per 10 s with the count.
TEST_F(UdpPeers, BadDatagramsAreRateLimited) {
  Open(false, "239.49.0.1", 49004);
  std::string spec = "[";
  for (int i = 0; i < 20; i++) spec += std::string(i ? "," : "") + R"({"kind": 170})";
  spec += "]";
  Peer sender(PeerScript({"send", "239.49.0.1", "49004", spec}));
  RunWith(sender);
  for (int i = 0; i < 10; i++) Work();
  now_ += 10000;
  Work();
  EXPECT_EQ(Lines(), "ERR Preamble error!\nWRN UDPMulticast: 19 more bad datagrams in the last 10 s\n");
}

TEST_F(UdpPeers, BroadcastWithPythonAndSocat) {
  Open(true, "ignored text", 49002);
  EXPECT_STREQ(endpoint_->address.data, "ignored text");
  Peer listener(PeerScript({"listen", "49002", "-", "1", "8"}));
  uint64_t nextOffer = 0;
  std::string heard = RunWith(listener, [&] {
    if (RealMs() < nextOffer) return;
    nextOffer = RealMs() + 50;
    snprintf(upper_.offer, sizeof upper_.offer, "broadcast from A");
    upper_.offering = true;
  });
  EXPECT_NE(heard.find("{\"ok\": true, \"body\": \"" + Hex("broadcast from A") + "\""), std::string::npos) << heard;
  // The endpoint hears its own broadcasts.
  bool own = false;
  for (const std::string& r : Received()) own |= r == Hex("broadcast from A");
  EXPECT_TRUE(own);
  // No more offers; the own broadcasts still on their way are taken before the count restarts.
  upper_.offering = false;
  for (int i = 0; i < 20; i++) Work();
  upper_.count = 0;
  g_Lines.clear();
  // python3 sends a frame and an empty datagram (ignored by broadcast); socat a second frame.
  Peer python(PeerScript({"send", "255.255.255.255", "49002",
                          R"([{"raw": ""}, {"body": ")" + Hex("from python") + R"("}])"}));
  RunWith(python);
  ovextest::TempDir files(false);
  std::string frame = files / "frame.bin";
  ASSERT_EQ(ovextest::RunProcess({"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/wCom/UDP/udp_peer.py",
                                  "write", frame, R"([{"body": ")" + Hex("from socat") + R"("}])"})
                .status,
            0);
  Peer socat(There({"/usr/bin/socat", "-u", "OPEN:" + frame, "UDP-DATAGRAM:255.255.255.255:49002,broadcast"}));
  RunWith(socat);
  for (int i = 0; i < 20; i++) Work();
  EXPECT_EQ(Received(), (std::vector<std::string>{Hex("from python"), Hex("from socat")}));
  EXPECT_EQ(Lines(), "");
}

// A failed bind is logged with its step, waited out, and retried from the
// receive socket; the rebuilt socket is bound to the same local address.
TEST_F(UdpPeers, SetupErrorsAreRetriedAfterTheWait) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(49005);
  address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(UDPBroadcast_InitializePtr("x", 49005, &endpoint_), 0);
  sockaddr_in local = endpoint_->local;
  for (int i = 0; i < 3; i++) UDPBroadcast_Work(endpoint_, now_);
  EXPECT_EQ(endpoint_->state, UDPEndpoint_State_Wait);
  EXPECT_EQ(endpoint_->errorStep, UDPEndpoint_Error_Bind);
  EXPECT_EQ(Lines(), "ERR UDPBroadcast_State_Error: 4 (Address already in use)\n");
  close(blocker);
  now_ += 999;
  UDPBroadcast_Work(endpoint_, now_);
  EXPECT_EQ(endpoint_->state, UDPEndpoint_State_Wait);
  now_ += 1;
  for (int i = 0; i < 5; i++) UDPBroadcast_Work(endpoint_, now_);
  EXPECT_EQ(endpoint_->state, UDPEndpoint_State_Receive);
  EXPECT_EQ(memcmp(&endpoint_->local, &local, sizeof local), 0);
  // A group text that is no address fails creation.
  UDPMulticast* bad = nullptr;
  EXPECT_EQ(UDPMulticast_InitializePtr("239.49.0", 49006, &bad), -2);
  EXPECT_EQ(bad, nullptr);
  UDPMulticast record;
  EXPECT_EQ(UDPMulticast_Initialize(&record, "not an address", 49006), -1);
}

}  // namespace
