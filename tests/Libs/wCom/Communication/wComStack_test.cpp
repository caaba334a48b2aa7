// Two whole stacks (link, network layer, transport with one device each) joined
// by a socketpair and by a pseudo-terminal pair: a request, its response and
// the confirmation cross the wire, with a resend when the first request is not
// answered. Both stacks run on one injected clock; before each clock step the
// test polls the descriptors for a bounded moment so the bytes can move.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "StackPair.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComTransport.h"

namespace {

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }

struct Events {
  std::vector<std::string> list;
  std::string reply;
  static int Callback(void* u, uint32_t event, ComMessage*, ComMessage* reply, uint64_t now) {
    Events* e = static_cast<Events*>(u);
    e->list.push_back(std::string(ComMessage_Event_PRI[event]) + "@" + std::to_string(now));
    if (reply && event == ComMessage_Event_RESPONSE)
      e->reply.assign(reinterpret_cast<const char*>(reply->body.read), reply->body.unread);
    return 0;
  }
};

// Answers a Request on its stack's device with "pong".
struct Responder {
  wComTransport* transport = nullptr;
  int ignore = 0;  // requests the device lets pass unanswered
  int requests = 0;
  Events responseEvents;

  void Attach(stacktest::Stack& s) {
    transport = &s.transport;
    s.device->hooks.upper = this;
    s.device->hooks.MessageReceived = Answer;
  }
  static int Answer(void* u, ComMessage* request, uint64_t) {
    Responder* r = static_cast<Responder*>(u);
    if (request->type != ComMessage_Type_Request) return 0;
    r->requests++;
    if (r->ignore > 0) {
      r->ignore--;
      return 1;
    }
    ComMessage* response = nullptr;
    EXPECT_EQ(wComTransport_CreateReponseMessage(r->transport, -1, request, &response), 0);
    response->proto = ComMessage_ProtoType_WCOM;
    Buffer_AddBuffer(&response->body, "pong", 4);
    ComMessage_SetCallback(response, Events::Callback, &r->responseEvents);
    EXPECT_EQ(wComTransport_SendMessage(r->transport, response, 1000, 0), 0);
    return 1;
  }
};

ComValue U8(uint8_t x) {
  ComValue v;
  ComValue_SetUInt8(&v, x);
  return v;
}

class wComStack : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    s_Now = 0;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    std::string kind = GetParam();
    if (kind == "socketpair") {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
      fdA = fds[0];
      fdB = fds[1];
    } else {
      fdA = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fdA, 0);
      ASSERT_EQ(grantpt(fdA), 0);
      ASSERT_EQ(unlockpt(fdA), 0);
      fdB = open(ptsname(fdA), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fdB, 0);
      struct termios raw;
      ASSERT_EQ(tcgetattr(fdB, &raw), 0);
      cfmakeraw(&raw);  // bytes pass unchanged, no echo
      ASSERT_EQ(tcsetattr(fdB, TCSANOW, &raw), 0);
    }
    a.carrier.socket = b.carrier.socket = kind == "socketpair";
    a.Build(fdA, U8(0xA), s_Now, 6000);
    b.Build(fdB, U8(0xB), s_Now, 6000);
    if (a.device) answerA.Attach(a);
    if (b.device) answerB.Attach(b);
  }
  void TearDown() override {
    a.Dispose();
    b.Dispose();
    close(fdA);
    close(fdB);
    Portability_SetClockHooks(nullptr);
  }
  void StepBoth(uint64_t now) {
    struct pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
    poll(fds, 2, 2);  // a bounded moment for the bytes in flight
    s_Now = now;
    a.Step(now);
    b.Step(now);
  }
  ComMessage* Request(Events* events) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComTransport_CreateMessage(&a.transport, ComMessage_Type_Request, -1, &m), 0);
    m->proto = ComMessage_ProtoType_WCOM;
    m->src = a.device->id;
    m->dst = b.device->id;
    ComValue_SetString(&m->function, "Core", false);
    Buffer_AddBuffer(&m->body, "ping", 4);
    ComMessage_SetCallback(m, Events::Callback, events);
    return m;
  }

  int fdA = -1, fdB = -1;
  stacktest::Stack a, b;
  Responder answerA, answerB;
};

TEST_P(wComStack, RequestResponseAndConfirmation) {
  Events events;
  ComMessage* request = Request(&events);
  ASSERT_EQ(wComTransport_SendMessage(&a.transport, request, 3000, 0), 0);
  for (uint64_t now = 10; now <= 1000 && answerB.responseEvents.list.size() < 3; now += 10) StepBoth(now);
  ASSERT_GE(events.list.size(), 3u);
  EXPECT_EQ(events.list[0].substr(0, 5), "SENT@");
  EXPECT_EQ(events.list[1].substr(0, 9), "RESPONSE@");
  EXPECT_EQ(events.list[2].substr(0, 8), "REMOVED@");
  EXPECT_EQ(events.reply, "pong");
  // B's response was confirmed by A's ConfirmResponse.
  ASSERT_EQ(answerB.responseEvents.list.size(), 3u);
  EXPECT_EQ(answerB.responseEvents.list[1].substr(0, 10), "CONFIRMED@");
  EXPECT_EQ(answerB.requests, 1);
  EXPECT_EQ(a.link.rxStats.crcErrors + b.link.rxStats.crcErrors, 0u);
}

TEST_P(wComStack, AnUnansweredRequestIsResentOverTheWire) {
  Events events;
  answerB.ignore = 1;
  ComMessage* request = Request(&events);
  ASSERT_EQ(wComTransport_SendMessage(&a.transport, request, 2000, 2), 0);
  for (uint64_t now = 10; now <= 2500 && events.list.size() < 4; now += 10) StepBoth(now);
  ASSERT_EQ(events.list.size(), 4u);
  EXPECT_EQ(events.list[0], "SENT@20");  // the link's first step sends its keep-alive
  EXPECT_EQ(events.list[1], "RESENT@1010");  // due at 1000, handed down on the step at 1010
  EXPECT_EQ(events.list[2].substr(0, 9), "RESPONSE@");
  EXPECT_EQ(answerB.requests, 2);
}

TEST_P(wComStack, AnUnreachablePeerEndsInTimeout) {
  Events events;
  ComMessage* request = Request(&events);
  b.device->hooks.MessageReceived = nullptr;  // takes nothing: no answer ever
  ASSERT_EQ(wComTransport_SendMessage(&a.transport, request, 1000, 3), 0);
  for (uint64_t now = 10; now <= 1200; now += 10) StepBoth(now);
  ASSERT_EQ(events.list.size(), 5u);
  EXPECT_EQ(events.list[3], "TIMEOUT@1000");
  EXPECT_EQ(events.list[4], "REMOVED@1010");
}

INSTANTIATE_TEST_SUITE_P(Carriers, wComStack, ::testing::Values("socketpair", "pty"));

}  // namespace
