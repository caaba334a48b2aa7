// One whole stack (link, network layer, transport, one device) on a descriptor,
// for tests that join two of them by a socketpair or a pseudo-terminal pair and
// step both on one injected clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComTransport.h"

namespace stacktest {

// A version-4 UUID value of sixteen equal bytes.
inline ComValue Uuid(uint8_t fill) {
  uint8_t b[16];
  memset(b, fill, sizeof b);
  b[6] = 0x40;
  ComValue v;
  ComValue_SetUUID(&v, b);
  return v;
}

// The link's byte carrier: a socket is written with send() so that a closed
// peer raises no SIGPIPE; a terminal with write().
struct Carrier {
  int fd = -1;
  bool socket = true;
  static int Read(void* u, uint8_t* buffer, int maximum) {
    ssize_t n = read(static_cast<Carrier*>(u)->fd, buffer, (size_t)maximum);
    return n > 0 ? (int)n : (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : (int)n;
  }
  static int Write(void* u, const uint8_t* bytes, int count) {
    Carrier* c = static_cast<Carrier*>(u);
    ssize_t n = c->socket ? send(c->fd, bytes, (size_t)count, MSG_NOSIGNAL) : write(c->fd, bytes, (size_t)count);
    return n > 0 ? (int)n : 0;
  }
};

struct Stack {
  Carrier carrier;  // carrier.socket is kept by Build
  wComLink link;
  wComNetwork network;
  wComTransport transport;
  wComDevice* device = nullptr;
  // Sees every message coming up from the network layer; false drops it.
  std::function<bool(ComMessage*)> filter;

  static int Up(void* u, ComMessage* m, uint64_t now) {
    Stack* s = static_cast<Stack*>(u);
    if (s->filter && !s->filter(m)) return 1;
    return wComTransport_MessageReceived(&s->transport, m, now);
  }
  static int Down(void* u, ComMessage* m, uint64_t now) {
    return wComTransport_NextMessage(&static_cast<Stack*>(u)->transport, m, now);
  }
  // The layers on fd and a device of id on networkId (none when null); the link
  // stays up without traffic until now + idleMs.
  void Build(int fd, const ComValue& id, uint64_t now, uint64_t idleMs, const ComValue* networkId = nullptr) {
    carrier.fd = fd;
    wComLink_Initialize(&link, &carrier, nullptr, Carrier::Read, Carrier::Write, nullptr);
    link.activityDeadline = now + idleMs;
    link.nextSend = now;
    wComNetwork_Initialize(&network);
    wComTransport_Initialize(&transport);
    link.hooks.upper = &network;
    link.hooks.NextMessage = wComNetwork_NextMessage;
    link.hooks.MessageReceived = wComNetwork_MessageReceived;
    network.hooks.lower = &link;
    network.hooks.GetMaxSize = wComLink_GetMaxSize;
    network.hooks.upper = this;
    network.hooks.NextMessage = Down;
    network.hooks.MessageReceived = Up;
    transport.hooks.lower = &network;
    transport.hooks.GetMaxSize = wComNetwork_GetMaxSize;
    ComValue none;
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, networkId ? networkId : &none, &device), 0);
  }
  void Step(uint64_t now) {
    wComLink_Work(&link, now);
    wComTransport_Work(&transport, now);
  }
  // The descriptor stays open: it is the test's.
  void Dispose() { wComTransport_Dispose(&transport); }
};

}  // namespace stacktest
