// The communication blocks as programs: a carrier, the wCom data link and the
// network layer exchange messages with the frame peer (an independent framer,
// tests/Libs/wCom/Communication/frame_peer.py) behind a pseudo-terminal and a
// loopback listener; "DisableTX" holds every frame; both dispose orders end the
// link before the carrier's stream goes; two UDP data-link programs talk over
// multicast. The test binary runs in a private network namespace.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../../../wCom/PrivateNetwork.h"
#include "../../LogicTestFixture.h"
#include "LinePeers.h"
#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "ProcessRun.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "Serial.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/IP/TCPClient.h"
#include "wCom/UDP/UDPEndpoint.h"

namespace logic_test {
namespace {

using linepeers::FramePeer;
using linepeers::RealMs;
using linepeers::Upper;

class CommunicationBlocksTest : public LogicTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    LogicTest::SetUp();
  }
  // Program passes (a tick each second) and worker passes on the real clock
  // until done() or the time is up; false on time-out.
  bool RunUntil(const std::vector<Logic*>& programs, const std::function<bool()>& done, uint64_t ms) {
    for (uint64_t end = RealMs() + ms; RealMs() < end;) {
      uint64_t now = RealMs();
      g_MonotonicMs = now;
      for (Logic* p : programs) Logic_Work(p, (double)now / 1000.0, -1);
      StateMachineWorker_Work(&now);
      if (done && done()) return true;
      poll(nullptr, 0, 2);
    }
    return false;
  }
  // Carrier (1), data link (2), network (3), in the order given.
  Logic* Chain(const std::string& carrier, const std::vector<unsigned>& order = {1, 2, 3},
               const std::vector<std::string>& linkInputs = {}) {
    std::vector<std::string> in = {In("CARRIER_LINE", "Carrier", "Carrier", 1)};
    in.insert(in.end(), linkInputs.begin(), linkInputs.end());
    std::string blocks[] = {carrier, Block(2, 1112, "{}", in),
                            Block(3, 1121, "{}", {In("NETWORK_LINE", "Network", "Network", 2)})};
    std::vector<std::string> list;
    for (unsigned id : order) list.push_back(blocks[id - 1]);
    return Make(Program(list));
  }
};

std::string Hex(const std::string& text) { return ovextest::Hex(text.data(), text.size()); }

// A message goes down the chain, through the peer (which checks both CRCs with
// its own code and sends the frame back) and up again, once per carrier kind.
TEST_F(CommunicationBlocksTest, CarrierChainsExchangeMessagesWithTheFramePeer) {
  for (const char* kind : {"pty", "tcp"}) {
    SCOPED_TRACE(kind);
    FramePeer peer(dir_.path(), kind);
    ASSERT_FALSE(peer.name.empty()) << "the peer did not start";
    std::string carrier = std::string(kind) == "pty"
                              ? Block(1, 1101, "{\"Port\":\"" + peer.name + "\",\"Baud\":115200}")
                              : Block(1, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":" + peer.name + "}");
    Logic* program = Chain(carrier);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(Count(program), 3u);
    Upper upper;
    upper.Attach(program, 3);
    upper.offer = std::string("hello ") + kind;
    upper.offers = 1;
    std::string expect = "Ping " + Hex(upper.offer);
    EXPECT_TRUE(RunUntil({program}, [&] { return upper.Got(expect); }, 8000)) << peer.Log();
    EXPECT_NE(peer.Log().find(Hex(upper.offer)), std::string::npos) << peer.Log();
    EXPECT_EQ(peer.Log().find("crc"), std::string::npos) << peer.Log();
    EXPECT_EQ(*Output<uint8_t>(program, 2, "BOOL", "Error"), 0);
    const LogicsNetworkLine* below = Output<LogicsNetworkLine>(program, 2, "NETWORK_LINE", "Network");
    EXPECT_EQ(below->GetMaxSize(below->lower, nullptr), 500);
    Drop(program);
  }
}

// With "DisableTX" true the link sends nothing, keep-alives included, and still
// passes up what the peer sends; false again lets the frames go.
TEST_F(CommunicationBlocksTest, DisableTXHoldsEverySendButFramesStillArrive) {
  uint8_t body[64];
  ComMessage m;
  ComMessage_Clear(&m);
  Buffer_Set(&m.body, body, sizeof body);
  ComMessage_SetMethodString(&m, "Tick");
  m.type = ComMessage_Type_UnAck;
  Buffer_AddBuffer(&m.body, "from peer", 9);
  ComMessage frame;
  ComMessage_Clear(&frame);
  uint8_t header[128];
  Buffer_Set(&frame.body, header, sizeof header);
  wComNetwork network;
  wComNetwork_Initialize(&network);
  ASSERT_EQ(wComNetwork_BuildMessage(&network, &frame, &m), 0);
  FramePeer peer(dir_.path(), "tcp", ovextest::Hex(header, frame.body.length));
  ASSERT_FALSE(peer.name.empty());
  Logic* program = Make(Program({
      Block(1, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":" + peer.name + "}"),
      Block(4, 708),
      Block(2, 1112, "{}", {In("CARRIER_LINE", "Carrier", "Carrier", 1), In("BOOL", "DisableTX", "Boolean", 4)}),
      Block(3, 1121, "{}", {In("NETWORK_LINE", "Network", "Network", 2)}),
  }));
  ASSERT_NE(program, nullptr);
  *Output<uint8_t>(program, 4, "BOOL", "Boolean") = 1;  // the passes here are no ticks: the constant stays
  Upper upper;
  upper.Attach(program, 3);
  upper.offer = "held";
  upper.offers = 1;
  EXPECT_TRUE(RunUntil({program}, [&] { return upper.received.size() >= 3; }, 8000));
  EXPECT_TRUE(upper.Got("Tick " + Hex("from peer")));
  RunUntil({program}, nullptr, 1200);  // a keep-alive would be due meanwhile
  EXPECT_EQ(peer.Log(), "") << "frames went out while DisableTX was true";
  EXPECT_EQ(upper.offers, 1);
  *Output<uint8_t>(program, 4, "BOOL", "Boolean") = 0;
  EXPECT_TRUE(RunUntil({program}, [&] { return peer.Log().find(Hex("held")) != std::string::npos; }, 5000))
      << peer.Log();
}

// Whichever block goes first, the link and its priority task end before the
// carrier's stream is freed (ASan sees any later use); a second link on the same
// carrier is refused; an unconnected link makes nothing.
TEST_F(CommunicationBlocksTest, EitherDisposeOrderEndsTheLinkFirst) {
  for (bool carrierFirst : {true, false}) {
    SCOPED_TRACE(carrierFirst ? "carrier first" : "link first");
    FramePeer peer(dir_.path(), "tcp");
    ASSERT_FALSE(peer.name.empty());
    std::string carrier = Block(1, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":" + peer.name + "}");
    Logic* program = Chain(carrier, carrierFirst ? std::vector<unsigned>{1, 2, 3} : std::vector<unsigned>{3, 2, 1});
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(RunUntil({program}, [&] { return peer.Log().find("aa") != std::string::npos; }, 5000));
    size_t prio = g_StateMachineWorker.prioTasks.count;
    EXPECT_GE(prio, 1u);
    Drop(program);
    uint64_t now = RealMs();
    for (int i = 0; i < 3; i++) StateMachineWorker_Work(&now);  // a task left behind would run here
    EXPECT_EQ(g_StateMachineWorker.prioTasks.count, prio - 1);
  }

  Logic* program = Make(Program({
      Block(1, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":9}"),
      Block(2, 1112, "{}", {In("CARRIER_LINE", "Carrier", "Carrier", 1)}),
      Block(5, 1112, "{}", {In("CARRIER_LINE", "Carrier", "Carrier", 1)}),
      Block(6, 1112, "{}"),
  }));
  ASSERT_NE(program, nullptr);
  Logic_Work(program, 1.0, 1);
  EXPECT_EQ(*Output<uint8_t>(program, 2, "BOOL", "Error"), 0);
  EXPECT_EQ(*Output<uint8_t>(program, 5, "BOOL", "Error"), 1) << "one carrier serves one link";
  EXPECT_EQ(*Output<uint8_t>(program, 6, "BOOL", "Error"), 0);
  EXPECT_EQ(Output<LogicsNetworkLine>(program, 6, "NETWORK_LINE", "Network")->lower, nullptr);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "wComDataLink block #5: the carrier has no stream or serves another link - no link");
}

// Carriers' constants: the default port 80, the low 16 bits of a larger one,
// NaN and negative rates; the serial line is 8N1 whatever the constants say.
TEST_F(CommunicationBlocksTest, CarrierConstants) {
  Logic* program = Make(Program({
      Block(1, 1102, "{\"Address\":\"127.0.0.1\"}"),
      Block(2, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":65616}"),
      Block(3, 1101, "{\"Port\":\"/nonexistent/tty\",\"Baud\":-5,\"Parity\":true,\"DataBits\":7,\"StopBits\":2}"),
      Block(4, 1101, "{\"Port\":\"/nonexistent/tty\",\"Baud\":\"1e300\",\"DataBits\":\"nan\"}"),
  }));
  ASSERT_NE(program, nullptr);
  auto client = [&](unsigned id) {
    return static_cast<TCPClient*>(Output<LogicsCarrierLine>(program, id, "CARRIER_LINE", "Carrier")->handle);
  };
  EXPECT_EQ(client(1)->port, 80);
  EXPECT_EQ(client(2)->port, 80);
  const LogicsCarrierLine* line = Output<LogicsCarrierLine>(program, 1, "CARRIER_LINE", "Carrier");
  EXPECT_EQ(line->FlushRX, nullptr);
  EXPECT_EQ(line->GetBaudRate, nullptr);
  Serial* port = static_cast<Serial*>(Output<LogicsCarrierLine>(program, 3, "CARRIER_LINE", "Carrier")->handle);
  EXPECT_EQ(port->baudRate, 0);
  EXPECT_EQ(port->parity, 'y');
  EXPECT_EQ(port->dataBits, 7);
  EXPECT_EQ(port->stopBits, 2);
  port = static_cast<Serial*>(Output<LogicsCarrierLine>(program, 4, "CARRIER_LINE", "Carrier")->handle);
  EXPECT_EQ(port->baudRate, INT32_MAX);
  EXPECT_EQ(port->dataBits, 0);
  EXPECT_EQ(port->parity, 'n');
}

// Two programs, each a UDP data link with a network layer, on one multicast
// group; the defaults make a broadcast endpoint on 47241; a bad group is an
// error with its text.
TEST_F(CommunicationBlocksTest, TwoUdpProgramsTalkOverMulticast) {
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"/usr/sbin/ip", "link", "set", "lo", "multicast", "on"},
           {"/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "lo"}}) {
    ovextest::ProcessResult r = ovextest::RunProcess(step, true);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  auto make = [&](const char* group) {
    return Make(Program({
        Block(1, 1114, std::string("{\"GroupIP\":\"") + group + "\",\"Port\":47242}"),
        Block(2, 1121, "{}", {In("NETWORK_LINE", "Network", "Network", 1)}),
    }));
  };
  Logic* a = make("239.51.0.1");
  Logic* b = make("239.51.0.1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Upper upperA, upperB;
  upperA.Attach(a, 2);
  upperB.Attach(b, 2);
  upperA.offer = "from A";
  upperB.offer = "from B";
  uint64_t nextOffer = 0;
  bool both = RunUntil({a, b}, [&] {
    if (RealMs() >= nextOffer) {
      nextOffer = RealMs() + 100;
      upperA.offers = upperB.offers = 1;
    }
    return upperA.Got("Ping " + Hex("from B")) && upperB.Got("Ping " + Hex("from A"));
  }, 8000);
  EXPECT_TRUE(both);
  EXPECT_EQ(*Output<uint8_t>(a, 1, "BOOL", "Error"), 0);
  const LogicsNetworkLine* line = Output<LogicsNetworkLine>(a, 1, "NETWORK_LINE", "Network");
  EXPECT_EQ(line->GetMaxSize, UDPMulticast_GetMaxSize);
  EXPECT_EQ(line->GetMaxSize(line->lower, nullptr), UDPENDPOINT_MAX_BODY);
  Drop(a);
  Drop(b);

  Logic* defaults = Make(Program({Block(1, 1114), Block(2, 1114, "{\"Port\":112777}"),
                                  Block(3, 1114, "{\"GroupIP\":\"no group\"}")}));
  ASSERT_NE(defaults, nullptr);
  Logic_Work(defaults, 1.0, 1);
  for (unsigned id : {1u, 2u}) {
    const UDPEndpoint* e =
        static_cast<const UDPEndpoint*>(Output<LogicsNetworkLine>(defaults, id, "NETWORK_LINE", "Network")->lower);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->broadcast, 1);
    EXPECT_EQ(ntohs(e->local.sin_port), 47241) << id;
  }
  EXPECT_EQ(*Output<uint8_t>(defaults, 3, "BOOL", "Error"), 1);
  EXPECT_EQ(Output<LogicsNetworkLine>(defaults, 3, "NETWORK_LINE", "Network")->lower, nullptr);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "LogicsUDPDataLink: Failed to initialize UDPMulticast client! Errorcode: -2");
}

}  // namespace
}  // namespace logic_test
