// The core session's methods between two whole stacks (link, network layer,
// transport, device, sessions) joined by a socketpair on one injected clock: the
// device side hosts the core session, the peer signs its requests with an owner's
// or a stranger's key and may negotiate an encrypted child first. Signers are
// named only by the session layer's checks, against the key the owner record pins.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "CertBuilder.h"
#include "KeyTestUtil.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Communication/StackPair.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComPrivateKey.h"

namespace {

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

using stacktest::Stack;

// The answer of one request: {"code", "data"} as compact text, or empty.
struct Answer {
  std::string json;
  bool done = false;
  static int Callback(void* u, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
    Answer* a = static_cast<Answer*>(u);
    if (event == ComMessage_Event_RESPONSE && reply) {
      json_t* got = ComMessage_ReadJSON(reply);
      char* text = got ? json_dumps(got, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
      a->json = text ? text : "";
      free(text);
      json_decref(got);
    }
    if (event == ComMessage_Event_REMOVED) a->done = true;
    return 0;
  }
};

enum class Signer { None, Owner, Stranger };

class CoreStack : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 1000;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OwnerTrust_Rights_GroupsDispose();
    OvexCore_FormDeviceId(&g_OvexCore.deviceId, kMac, 0);
    OvexCore_LoadConfig();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    fdA_ = fds[0];
    fdB_ = fds[1];
    ComValue home;
    ComID_ToComValue(&g_OvexCore.deviceId, &home);  // both on the home network of the core's device id
    peer_.Build(fdA_, stacktest::Uuid(0xA1), s_Now, 600000, &home);
    device_.Build(fdB_, stacktest::Uuid(0xB2), s_Now, 600000, &home);
    // The device side's key in the key table, so that "Encrypt" can make a child.
    ComValue_ToUUID(&device_.device->id, &deviceId_);
    ASSERT_TRUE(authtest::WriteDeviceKey(deviceId_, ownertest::Key(1)));

    ComValue core;
    ComValue_SetString(&core, "Core", false);
    ASSERT_EQ(wComDevice_CreateSession(device_.device, nullptr, &core, nullptr, nullptr, &core_), 0);
    if (Home()) {
      core_->handlers.user = core_;
      core_->handlers.JSONReceived = OvexCore_HomeJSONMessageReceived;
    } else {
      core_->handlers.user = &g_OvexCore;
      core_->handlers.JSONReceived = OvexCore_JSONMessageReceived;
      g_OvexCore.coreSession = core_;
    }
    ASSERT_EQ(wComDevice_CreateSession(peer_.device, nullptr, &core, nullptr, &device_.device->id, &plain_), 0);
    ASSERT_EQ(wComDevice_CreateSession(peer_.device, nullptr, &core, nullptr, &device_.device->id, &sealed_), 0);
    ASSERT_EQ(wComSession_Encrypt(sealed_), 0);
    RunUntil(s_Now + 3000, [&] { return sealed_->encryption == wComSession_Encryption_Negotiated; });
    ASSERT_EQ(sealed_->encryption, wComSession_Encryption_Negotiated);
  }
  void TearDown() override {
    g_OvexCore.coreSession = nullptr;
    wComSession_Dispose(plain_);
    wComSession_Dispose(sealed_);
    wComSession_Dispose(core_);
    peer_.Dispose();
    device_.Dispose();
    close(fdA_);
    close(fdB_);
    OwnerTrust_Dispose();
    OwnerTrust_Rights_GroupsDispose();
    if (g_OvexCore.config) json_decref(g_OvexCore.config);
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  virtual bool Home() const { return false; }
  void RunUntil(uint64_t until, const std::function<bool()>& done) {
    for (uint64_t now = s_Now + 10; now <= until && !done(); now += 10) {
      struct pollfd fds[2] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}};
      poll(fds, 2, 1);
      s_Now = now;
      peer_.Step(now);
      device_.Step(now);
    }
  }
  // Sends one request, signed as asked, and waits for its answer.
  std::string Request(const char* method, const char* body, Signer signer, bool encrypted) {
    wComSession* session = encrypted ? sealed_ : plain_;
    json_t* json = json_loads(body, 0, nullptr);
    ComMessage* m = nullptr;
    EXPECT_EQ(wComSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, method, json, &m), 0);
    json_decref(json);
    Answer answer;
    if (signer == Signer::None) {
      EXPECT_EQ(wComSession_SendMessage(session, m, 1000, 0, Answer::Callback, &answer), 0);
    } else {
      ComPrivateKey pk{};
      ComPrivateKey_Initialize(&pk, nullptr, 1);
      pk.id = ownertest::OwnerId(signer == Signer::Owner ? 1 : 61);
      pk.keyType = 2;
      pk.keySize = 1;
      const keytest::Bytes& der = ownertest::Key(signer == Signer::Owner ? 0 : 2).privateBytes;
      pk.keyLength = (uint16_t)der.size();
      memcpy(pk.key, der.data(), der.size());
      EXPECT_EQ(wComSession_SendSignedMessage(session, &pk, m, 1000, 0, Answer::Callback, &answer), 0);
      ComPrivateKey_Dispose(&pk);
    }
    RunUntil(s_Now + 1500, [&] { return answer.done; });
    return answer.json;
  }

  keytest::KeyFolder folder_;
  authtest::Table table_;  // the key table over the folder's system root
  int fdA_ = -1, fdB_ = -1;
  Stack peer_, device_;
  uuid deviceId_{};
  wComSession* core_ = nullptr;
  wComSession* plain_ = nullptr;
  wComSession* sealed_ = nullptr;
};

TEST_F(CoreStack, SignedRequestsOfTheOwnerPassAndOthersGet403) {
  struct Row {
    const char* method;
    const char* body;
    Signer signer;
    bool encrypted;
    const char* answer;  // a prefix of the compact answer
  } rows[] = {
      {"Read", "{}", Signer::Owner, false, R"({"code":0,"data":{"area":4,)"},
      {"Read", "{}", Signer::Stranger, true, R"({"code":-403})"},
      {"Read", "{}", Signer::None, true, R"({"code":-403})"},
      {"Write", R"({"name": "Lab", "index": 5})", Signer::Owner, true, R"({"code":0,"data":{"area":4,)"},
      {"Write", R"({"name": "Other"})", Signer::Stranger, true, R"({"code":-403})"},
      {"GetRights", "{}", Signer::Owner, true, R"({"code":0,"data":{"chain":[""],"object":"root")"},
      {"GetRights", "{}", Signer::Stranger, true, R"({"code":-403})"},
      {"SetRights", R"({"rights": ""})", Signer::Stranger, false, R"({"code":-403})"},
      {"Discover", "{}", Signer::Stranger, false, R"({"code":0,"data":{"location":"","name":"Lab",)"},
      {"Frobnicate", "{}", Signer::Owner, true, R"({"code":-1,"data":"Unknown method"})"},
  };
  for (const Row& r : rows) {
    std::string answer = Request(r.method, r.body, r.signer, r.encrypted);
    EXPECT_EQ(answer.rfind(r.answer, 0), 0u) << r.method << " " << (int)r.signer << ": " << answer;
  }
  EXPECT_STREQ(JSON_getString(g_OvexCore.config, "name", "", nullptr), "Lab");
  EXPECT_EQ(json_object_get(g_OvexCore.config, "index"), nullptr);
}

TEST_F(CoreStack, DiscoverGivesOwnerMailOnlyOverAnEncryptedSessionToTheOwner) {
  struct Row {
    Signer signer;
    bool encrypted;
    const char* mail;
  } rows[] = {
      {Signer::Owner, true, "\"mail\":\"owner@example.org\""},
      {Signer::Owner, false, "\"mail\":\"\""},
      {Signer::Stranger, true, "\"mail\":\"\""},
      {Signer::None, true, "\"mail\":\"\""},
  };
  for (const Row& r : rows) {
    std::string answer = Request("Discover", "{}", r.signer, r.encrypted);
    EXPECT_NE(answer.find(r.mail), std::string::npos) << (int)r.signer << r.encrypted << ": " << answer;
    EXPECT_NE(answer.find("\"state\":\"verified\""), std::string::npos) << answer;
  }
}

// Components hang their sessions under the core session and get their channel's messages.
TEST_F(CoreStack, SpawnedSessionsTakeTheirChannel) {
  ComValue channel;
  ComValue_SetString(&channel, "OLog", false);
  wComSession* spawned = nullptr;
  ASSERT_EQ(OvexCore_SpawnSession(&channel, "2e52ee94-b3e4-409e-9985-c25f4537de63", &spawned), 0);
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(spawned->parent, core_);
  EXPECT_EQ(ComValue_Compare(&spawned->function, &core_->function), 0);
  EXPECT_EQ(ComValue_Compare(&spawned->channel, &channel), 0);
  OvexCore_UnSpawnSession(spawned);
  EXPECT_EQ(core_->spawned.count, 0);
}

// The home network's session answers "Network" itself, through the requester's
// encrypted child; what is not encrypted gets no answer at all.
class HomeStack : public CoreStack {
 protected:
  bool Home() const override { return true; }
};

TEST_F(HomeStack, NetworkIsAnsweredOnlyOverTheRequestersEncryptedChild) {
  std::string network = ComValue_ToString(&g_OvexCore.networkId);
  struct Row {
    const char* method;
    Signer signer;
    bool encrypted;
    std::string answer;
  } rows[] = {
      {"Network", Signer::Owner, true, R"({"code":0,"data":{"network":")" + network + "\"}}"},
      {"Network", Signer::Owner, false, ""},
      {"Network", Signer::Stranger, true, R"({"code":-403})"},
      {"Network", Signer::None, true, R"({"code":-403})"},
      {"Discover", Signer::Owner, true, R"({"code":-1,"data":"Unknown method"})"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Request(r.method, "{}", r.signer, r.encrypted), r.answer) << r.method << " " << (int)r.signer
                                                                          << r.encrypted;
  }
}

}  // namespace
