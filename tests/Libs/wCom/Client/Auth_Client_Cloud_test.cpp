// The auth client on the real cloud client: over loopback TCP to an auth server
// built from our own stack (DataLink, network layer, transport, a device with
// the server's id on the auth network) on the accepted socket.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../OwnerTrust/OwnerTestKeys.h"
#include "AuthTestKeys.h"
#include "OLog/OLog.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }
void NoSleep(uint32_t) {}

const char* kDevice = "6f766578-0d00-4000-8000-0000000000a1";
const char* kServer = "6f766578-0d00-4000-8000-00000000a017";
const char* kNetwork = "6f766578-0d00-4000-8000-0000000ee700";

ComValue UuidValue(const char* text) {
  uuid u;
  uuid_Parse(&u, text);
  ComValue v;
  ComValue_SetUUID(&v, u.bytes);
  return v;
}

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

// The auth server: its session ("STRING(Core)", "STRING(Auth)") grants
// encryption and records the methods that reach it.
struct AuthServer {
  FdStream stream;
  DataLink link;
  wComNetwork network;
  wComTransport transport;
  wComDevice* device = nullptr;
  wComSession* session = nullptr;
  std::vector<std::string> methods;
  std::vector<bool> sealed;

  void Build(int fd) {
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
    ComValue id = UuidValue(kServer), net = UuidValue(kNetwork);
    ComValue function, channel;
    ComValue_SetString(&function, "Core", false);
    ComValue_SetString(&channel, "Auth", false);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &net, &device), 0);
    ASSERT_EQ(wComDevice_CreateSession(device, nullptr, &function, &channel, nullptr, &session), 0);
    session->handlers.user = this;
    session->handlers.MessageReceived = Received;
  }
  static int Received(void* u, ComMessage* m, uint64_t) {
    AuthServer* s = static_cast<AuthServer*>(u);
    s->methods.push_back(m->method.type == ComValue_Type_STRING ? (const char*)m->method.value : "");
    s->sealed.push_back(m->cryptography.AES_Decrypted != 0);
    return 1;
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

TEST(AuthClientCloud, OpensItsEncryptedSessionThroughACloudNetwork) {
  keytest::KeyFolder folder;
  s_Now = 100000;
  PortabilityClockHooks hooks = {FakeMonotonic, nullptr, NoSleep};
  Portability_SetClockHooks(&hooks);
  OLog_Initialize();
  StateMachineWorker_Initialize();
  ASSERT_EQ(Scheduler_Initialize(), 0);
  ASSERT_EQ(BridgeHandler_Initialize(), 0);
  uuid serverId;
  uuid_Parse(&serverId, kServer);
  ASSERT_TRUE(authtest::WriteDeviceKey(serverId, ownertest::Key(2)));

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, (struct sockaddr*)&address, sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, (struct sockaddr*)&address, &length), 0);
  ComValue deviceId = UuidValue(kDevice);
  ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", ntohs(address.sin_port), &deviceId), 0);
  ASSERT_EQ(Auth_Client_SetServerId(kServer), 0);
  ASSERT_EQ(Auth_Client_SetNetworkId(kNetwork), 0);
  ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
  EXPECT_EQ(Auth_Client_InitializeGlobal(), 0);  // exists
  Auth_Client* client = g_AuthClient;
  ASSERT_NE(client, nullptr);

  AuthServer server;
  auto step = [&]() {
    struct pollfd fds[2] = {{listener, POLLIN, 0}, {server.stream.fd, POLLIN, 0}};
    poll(fds, server.stream.fd >= 0 ? 2 : 1, 2);
    if (server.stream.fd < 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) server.Build(fd);
    }
    s_Now += 20;
    StateMachineWorker_Work(&s_Now);
    server.Step(s_Now);
  };
  const uint64_t start = s_Now;
  while (!Auth_Client_HasEncryptedSession(client) && s_Now < start + 30000) step();
  ASSERT_EQ(Auth_Client_HasEncryptedSession(client), 1);

  // The session is the cloud network's, to the server, on the auth network.
  ASSERT_NE(client->network, nullptr);
  ComValue network = UuidValue(kNetwork), serverValue = UuidValue(kServer);
  EXPECT_EQ(ComValue_Compare(&client->network->networkId, &network), 0);
  EXPECT_GE(LinkedList_IndexOf(&g_CloudClient->networks, client->network), 0);
  ASSERT_NE(client->session, nullptr);
  EXPECT_GE(LinkedList_IndexOf(&client->network->sessions, client->session), 0);
  wComSession* s = client->session->session;
  EXPECT_EQ(s->device, client->network->device);
  EXPECT_EQ(ComValue_Compare(&s->remote, &serverValue), 0);
  EXPECT_STREQ(ComValue_ToString(&s->channel), "STRING(Auth)");
  EXPECT_EQ(server.session->encryptedChildren.count, 1);

  // A mail reaches the server sealed.
  ASSERT_EQ(Auth_Client_SendMail(client, "owner@example.org", "Subject", "Text"), 0);
  const uint64_t sent = s_Now;
  auto mails = [&] {
    for (size_t i = 0; i < server.methods.size(); i++)
      if (server.methods[i] == "SendMail") return (int)i;
    return -1;
  };
  while (mails() < 0 && s_Now < sent + 5000) step();
  ASSERT_GE(mails(), 0);
  EXPECT_TRUE(server.sealed[(size_t)mails()]);

  // Disposal closes the session and removes the network from the cloud client.
  CloudClientNetwork* own = client->network;
  Auth_Client_DisposeGlobal();
  EXPECT_EQ(g_AuthClient, nullptr);
  EXPECT_LT(LinkedList_IndexOf(&g_CloudClient->networks, own), 0);
  for (int i = 0; i < 50; i++) step();

  CloudClient_DisposeGlobal();
  server.Close();
  close(listener);
  Auth_Client_SetServerId(nullptr);
  Auth_Client_SetNetworkId(nullptr);
  Scheduler_Dispose();
  StateMachineWorker_Dispose();
  OLog_Shutdown();
  Portability_SetClockHooks(nullptr);
}

}  // namespace
