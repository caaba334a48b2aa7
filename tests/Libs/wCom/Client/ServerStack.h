// A cloud server built from our own stack (DataLink, network layer, transport,
// one device with one session) on a socket accepted from a loopback listener,
// for end-to-end tests of the cloud clients.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace stacktest {

// A TCP listener on a free loopback port, non-blocking; -1 when none.
inline int ListenLoopback(uint16_t* port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return -1;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
    close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

// Stream operations on a socket of the test.
struct FdStream {
  int fd = -1;
  static int Read(void* u, uint8_t* buffer, uint32_t capacity) {
    ssize_t n = recv(static_cast<FdStream*>(u)->fd, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) return (int)n;
    return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || n == 0 ? 0 : -1;
  }
  static int Write(void* u, const uint8_t* data, uint32_t length) {
    ssize_t n = send(static_cast<FdStream*>(u)->fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return (int)n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
};

struct ServerStack {
  FdStream stream;  // fd -1: not connected
  DataLink link;
  wComNetwork network;
  wComTransport transport;
  wComDevice* device = nullptr;
  wComSession* session = nullptr;

  // Waits a bounded moment for the bytes in flight; while not connected, the
  // socket accepted from listener (or -1).
  int Wait(int listener) {
    struct pollfd fds[2] = {{listener, POLLIN, 0}, {stream.fd, POLLIN, 0}};
    poll(fds, stream.fd >= 0 ? 2 : 1, 2);
    return stream.fd < 0 ? accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) : -1;
  }
  // The layers on fd, a device of id on networkId and its session of function
  // and channel, whose messages go to received(user).
  void Build(int fd, const ComValue& id, const ComValue& networkId, const ComValue& function,
             const ComValue& channel, void* user, int (*received)(void*, ComMessage*, uint64_t)) {
    stream.fd = fd;
    DataLink_Initialize(&link);
    StreamClientOps ops;
    memset(&ops, 0, sizeof ops);
    ops.user = &stream;
    ops.Read = FdStream::Read;
    ops.Write = FdStream::Write;
    ops.bulk = 1;
    DataLink_Setup(&link, &ops);
    wComNetwork_Initialize(&network);
    wComTransport_Initialize(&transport);
    link.hooks.upper = &network;
    link.hooks.NextMessage = wComNetwork_NextMessage;
    link.hooks.MessageReceived = wComNetwork_MessageReceived;
    network.hooks.upper = &transport;
    network.hooks.NextMessage = wComTransport_NextMessage;
    network.hooks.MessageReceived = wComTransport_MessageReceived;
    transport.hooks.lower = &network;
    transport.hooks.GetMaxSize = wComNetwork_GetMaxSize;
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &networkId, &device), 0);
    ASSERT_EQ(wComDevice_CreateSession(device, nullptr, &function, &channel, nullptr, &session), 0);
    session->handlers.user = user;
    session->handlers.MessageReceived = received;
  }
  void Step(uint64_t now) {
    if (stream.fd < 0) return;
    DataLink_Work(&link, now);
    wComTransport_Work(&transport, now);
  }
  void Close() {
    if (stream.fd < 0) return;
    wComDevice_DestroySession(device, session);
    wComTransport_Dispose(&transport);
    DataLink_Dispose(&link);
    close(stream.fd);
    stream.fd = -1;
  }
};

}  // namespace stacktest
