// The auth client on the real cloud client: over loopback TCP to an auth server
// built from our own stack (DataLink, network layer, transport, a device with
// the server's id on the auth network) on the accepted socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../OwnerTrust/OwnerTestKeys.h"
#include "AuthTestKeys.h"
#include "OLog/OLog.h"
#include "Scheduler.h"
#include "ServerStack.h"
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

// The auth server: its session ("STRING(Core)", "STRING(Auth)") grants
// encryption and records the methods that reach it.
struct AuthServer {
  stacktest::ServerStack stack;
  std::vector<std::string> methods;
  std::vector<bool> sealed;

  void Build(int fd) {
    ComValue function, channel;
    ComValue_SetString(&function, "Core", false);
    ComValue_SetString(&channel, "Auth", false);
    stack.Build(fd, UuidValue(kServer), UuidValue(kNetwork), function, channel, this, Received);
  }
  static int Received(void* u, ComMessage* m, uint64_t) {
    AuthServer* s = static_cast<AuthServer*>(u);
    s->methods.push_back(m->method.type == ComValue_Type_STRING ? (const char*)m->method.value : "");
    s->sealed.push_back(m->cryptography.AES_Decrypted != 0);
    return 1;
  }
};

// The worker, the timed callbacks and the bus on a clock of the test's own.
class AuthClientCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 100000;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    StateMachineWorker_Initialize();
    ASSERT_EQ(Scheduler_Initialize(), 0);
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
  }
  void TearDown() override {
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  keytest::KeyFolder folder;
};

TEST_F(AuthClientCloud, OpensItsEncryptedSessionThroughACloudNetwork) {
  uuid serverId;
  uuid_Parse(&serverId, kServer);
  ASSERT_TRUE(authtest::WriteDeviceKey(serverId, ownertest::Key(2)));

  uint16_t port = 0;
  int listener = stacktest::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  ComValue deviceId = UuidValue(kDevice);
  ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", port, &deviceId), 0);
  ASSERT_EQ(Auth_Client_SetServerId(kServer), 0);
  ASSERT_EQ(Auth_Client_SetNetworkId(kNetwork), 0);
  ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
  EXPECT_EQ(Auth_Client_InitializeGlobal(), 0);  // exists
  Auth_Client* client = g_AuthClient;
  ASSERT_NE(client, nullptr);

  AuthServer server;
  auto step = [&]() {
    int fd = server.stack.Wait(listener);
    if (fd >= 0) server.Build(fd);
    s_Now += 20;
    StateMachineWorker_Work(&s_Now);
    server.stack.Step(s_Now);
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
  EXPECT_EQ(server.stack.session->encryptedChildren.count, 1);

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
  server.stack.Close();
  close(listener);
  Auth_Client_SetServerId(nullptr);
  Auth_Client_SetNetworkId(nullptr);
}

// On the central network (the default auth network) the auth session shares
// the central network's device: the transport holds one device with this
// device's address there, so a request to it is answered once.
TEST_F(AuthClientCloud, OnTheCentralNetworkTheTransportHoldsOneDevice) {
  ComValue deviceId = UuidValue(kDevice);
  ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", 9, &deviceId), 0);
  ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
  for (int i = 0; i < 20; i++) {
    s_Now += 20;
    StateMachineWorker_Work(&s_Now);
  }
  Auth_Client* client = g_AuthClient;
  ASSERT_NE(client->session, nullptr);
  ComValue central = UuidValue(CLOUDCLIENT_CENTRAL_NETWORK);
  auto devicesThere = [&] {
    int n = 0;
    wComTransport* transport = g_BusHandler->bus->transport;
    for (LinkedListNode* node = transport->devices.first; node; node = node->next) {
      wComDevice* d = static_cast<wComDevice*>(node->item);
      n += ComValue_Compare(&d->id, &deviceId) == 0 && ComValue_Compare(&d->network, &central) == 0 && !d->removal;
    }
    return n;
  };
  EXPECT_EQ(devicesThere(), 1);
  EXPECT_EQ(client->network, g_CloudClient->centralNetwork);
  EXPECT_EQ(client->session->session->device, g_CloudClient->centralSession->session->device);
  // Disposing the auth client closes its session and leaves the central one.
  Auth_Client_DisposeGlobal();
  ASSERT_NE(g_CloudClient->centralNetwork, nullptr);
  EXPECT_GE(LinkedList_IndexOf(&g_CloudClient->centralNetwork->sessions, g_CloudClient->centralSession), 0);
  EXPECT_EQ(g_CloudClient->centralNetwork->sessions.count, 1);
  EXPECT_EQ(devicesThere(), 1);
  CloudClient_DisposeGlobal();
}

}  // namespace
