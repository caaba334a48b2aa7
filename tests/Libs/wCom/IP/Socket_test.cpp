// Sockets and the TCP and UDP stream clients against loopback peers of the
// test's own, inside a private network namespace.
#include "wCom/IP/Socket.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <string>

#include "NetTest.h"
#include "TestSupport.h"
#include "wCom/IP/TCPClient.h"
#include "wCom/IP/UDPClient.h"

namespace {

int Listen(int type, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, (struct sockaddr*)&address, sizeof address), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  return fd;
}

// Polls a non-blocking operation until it gives something other than 0.
template <typename F>
int Until(F f, int timeoutMs = 3000) {
  int result = 0;
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    result = f();
    if (result != 0) return result;
    ovextest::SleepMs(5);
  }
  return result;
}

class Net : public ::testing::Test {
 protected:
  void SetUp() override { OVEX_NEED_PRIVATE_NETWORK(); }
};

TEST_F(Net, TcpClientCarriesBytesBothWaysAndSeesThePeerClose) {
  int server = Listen(SOCK_STREAM, 7001);
  TCPClient* client = nullptr;
  ASSERT_EQ(TCPClient_InitializePtr("localhost", 7001, &client), 0);
  ASSERT_EQ(TCPClient_Connect(client), STREAMCLIENT_CONNECT_READY);
  EXPECT_EQ(TCPClient_Connect(client), STREAMCLIENT_CONNECT_READY);  // already connected
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Small frames leave at once, without waiting for the peer's acknowledgement.
  int noDelay = 0;
  socklen_t noDelayLength = sizeof noDelay;
  ASSERT_EQ(getsockopt(client->socket->fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelayLength), 0);
  EXPECT_NE(noDelay, 0);

  uint8_t buffer[64];
  EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), 0);  // nothing waiting
  EXPECT_EQ(Until([&] { return TCPClient_Write(client, (const uint8_t*)"ping", 4); }), 4);
  char got[8] = {};
  ASSERT_EQ(recv(peer, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "ping");
  ASSERT_EQ(send(peer, "pong!", 5, 0), 5);
  EXPECT_EQ(Until([&] { return TCPClient_Read(client, buffer, sizeof buffer); }), 5);
  EXPECT_EQ(memcmp(buffer, "pong!", 5), 0);

  EXPECT_EQ(TCPClient_PeerClosed(client), 0);
  close(peer);
  ovextest::SleepMs(50);
  EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), 0);  // a closed peer reads as nothing
  EXPECT_EQ(TCPClient_PeerClosed(client), 1);
  // Writing into the closed connection fails with -1 and raises no SIGPIPE.
  EXPECT_EQ(Until([&] { return TCPClient_Write(client, (const uint8_t*)"x", 1) < 0 ? -1 : 0; }), -1);

  EXPECT_EQ(TCPClient_Disconnect(client), 1);
  EXPECT_EQ(client->state, TCPCLIENT_STATE_DISCONNECTED);
  EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), -1);  // no socket
  // A disconnected client connects again.
  ASSERT_EQ(TCPClient_Connect(client), STREAMCLIENT_CONNECT_READY);
  peer = accept(server, nullptr, nullptr);
  EXPECT_GE(peer, 0);
  close(peer);
  TCPClient_DisposePtr(&client);
  EXPECT_EQ(client, nullptr);
  close(server);
}

TEST_F(Net, RefusedTcpPeerShowsAsAnErrorOfTheFirstReadOrWrite) {
  TCPClient* client = nullptr;
  ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", 7002, &client), 0);
  ASSERT_EQ(TCPClient_Connect(client), STREAMCLIENT_CONNECT_READY);
  uint8_t buffer[8];
  EXPECT_EQ(Until([&] { return TCPClient_Read(client, buffer, sizeof buffer); }), -1);
  EXPECT_EQ(client->socket->state, SOCKET_STATE_FAILED);
  TCPClient_DisposePtr(&client);
}

TEST_F(Net, StreamOpsCallTheClient) {
  int server = Listen(SOCK_STREAM, 7003);
  TCPClient* client = nullptr;
  ASSERT_EQ(TCPClient_InitializePtr("localhost", 7003, &client), 0);
  StreamClientOps ops;
  TCPClient_GetStreamOps(client, &ops);
  EXPECT_EQ(ops.user, client);
  EXPECT_EQ(ops.bulk, 1);
  ASSERT_EQ(ops.Connect(ops.user), STREAMCLIENT_CONNECT_READY);
  int peer = accept(server, nullptr, nullptr);
  EXPECT_EQ(Until([&] { return ops.Write(ops.user, (const uint8_t*)"abc", 3); }), 3);
  char got[4] = {};
  EXPECT_EQ(recv(peer, got, 3, 0), 3);
  EXPECT_EQ(ops.PeerClosed(ops.user), 0);
  EXPECT_EQ(ops.Disconnect(ops.user), 1);
  ops.Dispose(ops.user);  // frees the record
  close(peer);
  close(server);
}

TEST_F(Net, UdpClientSendsAndTakesOneDatagramFromItsPeerOnly) {
  int server = Listen(SOCK_DGRAM, 7004);
  UDPClient* client = nullptr;
  ASSERT_EQ(UDPClient_InitializePtr("127.0.0.1", 7004, &client), 0);
  ASSERT_EQ(UDPClient_Connect(client), STREAMCLIENT_CONNECT_READY);
  EXPECT_EQ(UDPClient_Write(client, (const uint8_t*)"one", 3), 3);
  EXPECT_EQ(UDPClient_Write(client, (const uint8_t*)"two!", 4), 4);
  char got[16];
  struct sockaddr_in from;
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(recvfrom(server, got, sizeof got, 0, (struct sockaddr*)&from, &fromLength), 3);
  ASSERT_EQ(recvfrom(server, got, sizeof got, 0, nullptr, nullptr), 4);

  // A datagram from another port never reaches the connected client.
  int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(sendto(stranger, "bad", 3, 0, (struct sockaddr*)&from, fromLength), 3);
  ASSERT_EQ(sendto(server, "reply", 5, 0, (struct sockaddr*)&from, fromLength), 5);
  uint8_t buffer[16];
  EXPECT_EQ(Until([&] { return UDPClient_Read(client, buffer, sizeof buffer); }), 5);
  EXPECT_EQ(memcmp(buffer, "reply", 5), 0);
  EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), 0);
  close(stranger);
  UDPClient_DisposePtr(&client);
  close(server);
}

TEST_F(Net, UnixConnectAndItsRefusals) {
  ovextest::TempDir dir;
  std::string path = dir / "s.sock";
  int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(server, (struct sockaddr*)&address, sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);

  Socket* socket = nullptr;
  EXPECT_EQ(Socket_ConnectUnixPtr(nullptr, SOCK_STREAM, &socket), -1);
  EXPECT_EQ(Socket_ConnectUnixPtr(path.c_str(), SOCK_STREAM, nullptr), -1);
  EXPECT_EQ(Socket_ConnectUnixPtr(std::string(108, 'a').c_str(), SOCK_STREAM, &socket), -1);
  EXPECT_EQ(Socket_ConnectUnixPtr((dir / "none.sock").c_str(), SOCK_STREAM, &socket), -3);
  ASSERT_EQ(Socket_ConnectUnixPtr(path.c_str(), SOCK_STREAM, &socket), 0);
  EXPECT_EQ(fcntl(Socket_GetFD(socket), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_STREQ(Socket_PeerString((struct sockaddr*)&socket->peer, socket->peerLength), path.c_str());
  uint8_t buffer[4];
  EXPECT_EQ(Socket_Read(socket, buffer, sizeof buffer), 0);  // would block
  Socket_DisposePtr(&socket);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(Socket_GetFD(nullptr), -1);
  close(server);
}

}  // namespace

TEST(Socket, PeerStringOfEachFamily) {
  struct sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.0.0.5", &v4.sin_addr);
  struct sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
  struct sockaddr_un named = {};
  named.sun_family = AF_UNIX;
  strcpy(named.sun_path, "/run/x.sock");
  struct sockaddr_un unnamed = {};
  unnamed.sun_family = AF_UNIX;
  struct sockaddr other = {};
  other.sa_family = AF_PACKET;
  const struct {
    const void* address;
    socklen_t length;
    const char* text;
  } cases[] = {
      {&v4, sizeof v4, "10.0.0.5"},
      {&v6, sizeof v6, "fe80::1"},
      {&named, sizeof named, "/run/x.sock"},
      {&unnamed, sizeof(sa_family_t), "unix:unnamed"},
      {&other, sizeof other, "unknown"},
      {nullptr, 0, "unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(Socket_PeerString((const struct sockaddr*)c.address, c.length), c.text);
}

TEST(Socket, ReadAndWriteWithoutDescriptorFail) {
  Socket socket;
  ASSERT_EQ(Socket_InitializeAddr(&socket, AF_INET, SOCK_DGRAM, 0, nullptr, 0, -1), 0);
  EXPECT_EQ(socket.state, SOCKET_STATE_IN_USE);  // no address: no connect
  Socket_Disconnect(&socket);
  uint8_t byte = 0;
  EXPECT_EQ(Socket_Read(&socket, &byte, 1), -1);
  EXPECT_EQ(Socket_Write(&socket, &byte, 1), -1);
  EXPECT_EQ(socket.state, SOCKET_STATE_CLOSED);
}
