// The cloud sync on an injected clock against a scripted auth server: a second
// stack on a socketpair whose session records every "GetPublicKey" and answers
// from a script; the auth client's encrypted session is a session toward it.
#include "OwnerTrust/OwnerTrust_CloudSync.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../wCom/Communication/StackPair.h"
#include "Buffer.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "ShareTestRecords.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComSession.h"

namespace {

using namespace sharetest;
using keytest::Bytes;

uint64_t s_Mono = 0;
uint64_t Mono() { return s_Mono; }

ComValue Str(const char* s) {
  ComValue v;
  ComValue_SetString(&v, s, false);
  return v;
}

struct Asked {
  std::string id;
  uint64_t at;
};

struct CloudSyncTest : ::testing::Test {
  keytest::KeyFolder folder;
  int fds[2] = {-1, -1};
  stacktest::Stack a, b;
  wComSession* server = nullptr;
  wComSession* sealed = nullptr;
  wComSession* authSession = nullptr;
  CloudClientSession cloudSession{};
  std::vector<Asked> asked;
  std::function<Bytes(const std::string&)> answer;
  std::string owner1 = Id(1, "0a00"), owner2 = Id(2, "0a00");

  static int Received(void* u, ComMessage* m, uint64_t now) {
    CloudSyncTest* t = static_cast<CloudSyncTest*>(u);
    if (m->type != ComMessage_Type_Request || m->method.type != ComValue_Type_STRING ||
        strcmp(ComValue_ToString_ex(&m->method), "GetPublicKey") != 0)
      return 1;
    EXPECT_EQ(m->body.unread, 17u);
    EXPECT_EQ(m->body.read[0], 1);
    char text[37];
    uuid_ToString(m->body.read + 1, text);
    t->asked.push_back({text, now});
    Bytes reply = t->answer ? t->answer(text) : Bytes{};
    if (!reply.empty()) {
      ComMessage* r = nullptr;
      EXPECT_EQ(wComSession_CreateResponseMessage(t->server, -1, m, &r), 0);
      Buffer_AddBuffer(&r->body, reply.data(), (uint32_t)reply.size());
      EXPECT_EQ(wComSession_SendMessage(t->server, r, 3000, 0, nullptr, nullptr), 0);
    }
    return 1;
  }

  void SetUp() override {
    s_Mono = 100000;
    static PortabilityClockHooks hooks = {Mono, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 0;
    CaptureWarnings();
    g_OwnerTrustAttestHooks.deviceIdText = DeviceIdText;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    a.Build(fds[0], stacktest::Uuid(0xA1), s_Mono, 60000000);
    b.Build(fds[1], stacktest::Uuid(0xB2), s_Mono, 60000000);
    ComValue core = Str("Core"), auth = Str("Auth");
    ASSERT_EQ(wComDevice_CreateSession(b.device, nullptr, &core, &auth, nullptr, &server), 0);
    server->handlers.user = this;
    server->handlers.MessageReceived = Received;
    ASSERT_EQ(wComDevice_CreateSession(a.device, nullptr, &core, &auth, &b.device->id, &sealed), 0);
    ASSERT_EQ(wComDevice_CreateSession(a.device, nullptr, &core, nullptr, &b.device->id, &authSession), 0);
    authSession->encryption = wComSession_Encryption_Negotiated;
    ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
    cloudSession.session = authSession;
    g_AuthClient->session = &cloudSession;
    g_AuthClient->encrypted = sealed;
    OwnerTrust_CloudSync_Dispose();
    OwnerTrust_CloudSync_SetTiming(nullptr);
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
  }
  void TearDown() override {
    OwnerTrust_CloudSync_Dispose();
    OwnerTrust_CloudSync_SetTiming(nullptr);
    g_AuthClient->session = nullptr;
    g_AuthClient->encrypted = nullptr;
    Auth_Client_DisposeGlobal();
    wComDevice_DestroySession(a.device, sealed);
    wComDevice_DestroySession(a.device, authSession);
    wComDevice_DestroySession(b.device, server);
    a.Dispose();
    b.Dispose();
    close(fds[0]);
    close(fds[1]);
    OwnerTrust_Dispose();
    OwnerTrust_Share_Invalidate();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    UnsetClock();
    OLog_Shutdown();
  }
  static keytest::CertFields Fields(const std::string& id, const keytest::OpensslKey& key, const std::string& mail) {
    keytest::CertFields f;
    uuid u = Uuid(id);
    memcpy(f.id, u.bytes, 16);
    f.keyBits = 1024;
    f.der = key.publicBytes;
    f.mail = mail;
    return f;
  }
  void Pending(const std::string& id, const keytest::OpensslKey& key, const std::string& mail, bool first) {
    ownertest::Cert c = ownertest::Parse(keytest::BuildCert(Fields(id, key, mail)));
    ASSERT_EQ(first ? OwnerTrust_SetPendingOwner(c.get()) : OwnerTrust_AddOwner(c.get()), 0);
  }
  void Run(uint64_t until, uint64_t step = 50) {
    for (; s_Mono <= until; s_Mono += step) {
      a.Step(s_Mono);
      b.Step(s_Mono);
      OwnerTrust_CloudSync_Work(s_Mono);
    }
  }
  int Status(const std::string& id) {
    uuid u = Uuid(id);
    OwnerInfo info;
    return OwnerTrust_GetOwner(OwnerTrust_FindOwner(&u), &info) == 0 ? (int)info.status : -1;
  }
};

TEST_F(CloudSyncTest, TwoPendingOwnersFollowTheThirtyTenAndNineHundredSecondSchedule) {
  Pending(owner1, ownertest::Key(0), "one@example.org", true);
  Pending(owner2, ownertest::Key(1), "two@example.org", false);
  answer = [](const std::string&) { return Bytes{1, 1}; };  // not found: nothing staged
  uint64_t start = s_Mono;
  Run(start + 30000 + 10000 + 900000 + 1000, 100);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0].id, owner1);
  EXPECT_EQ(asked[1].id, owner2);
  EXPECT_EQ(asked[2].id, owner1);
  // Each within a few passes of its due time (transport steps).
  EXPECT_NEAR((double)(asked[0].at - start), 30000, 400);
  EXPECT_NEAR((double)(asked[1].at - asked[0].at), 10000, 400);
  EXPECT_NEAR((double)(asked[2].at - asked[1].at), 900000, 400);
  EXPECT_EQ(Status(owner1), 1);

  // Without an encrypted session nothing is sent and the schedule starts over.
  authSession->encryption = wComSession_Encryption_Plain;
  size_t before = asked.size();
  Run(s_Mono + 60000, 100);
  EXPECT_EQ(asked.size(), before);
  authSession->encryption = wComSession_Encryption_Negotiated;
  uint64_t back = s_Mono;
  Run(back + 31000, 100);
  ASSERT_EQ(asked.size(), before + 1);
  EXPECT_NEAR((double)(asked.back().at - back), 30000, 400);
}

TEST_F(CloudSyncTest, AnswersPromoteOnlyAMatchingMasterSignedCertificate) {
  OwnerTrustCloudSyncTiming quick = {300, 100, 5000};
  OwnerTrust_CloudSync_SetTiming(&quick);
  SetClock(1800000000);
  Pending(owner1, ownertest::Key(0), "one@example.org", true);
  Bytes good = MasterCert(owner1, ownertest::Key(0).publicBytes, 1024, "one@example.org");
  Bytes otherKey = MasterCert(owner1, ownertest::Key(1).publicBytes, 1024, "one@example.org");
  Bytes stranger = MasterCert(Id(9, "0a00"), ownertest::Key(0).publicBytes, 1024, "nine@example.org");
  auto body = [](std::initializer_list<uint8_t> head, const Bytes& cert) {
    Bytes b(head);
    b.insert(b.end(), cert.begin(), cert.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes reply;
    const char* line;  // the last WRN line, or NULL
    uint32_t denied;
  };
  const Case cases[] = {
      {"result 1", {1, 1}, nullptr, 0},
      {"version 2", body({2, 0}, good), "GetPublicKey: unknown response version 2", 0},
      {"1025 bytes", body({1, 0}, Bytes(1025, 7)), "GetPublicKey: refusing a 1025 byte payload", 0},
      {"no certificate", {1, 0}, "GetPublicKey: refusing a 0 byte payload", 0},
      {"garbage", body({1, 0}, Bytes(40, 7)), "GetPublicKey: could not parse the returned key (-2)", 0},
      {"an unknown owner", body({1, 0}, stranger), nullptr, 1},
      {"another key", body({1, 0}, otherKey), nullptr, 2},
      {"the matching certificate", body({1, 0}, good), nullptr, 2},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    answer = [&](const std::string&) { return c.reply; };
    size_t n = asked.size();
    uint64_t limit = s_Mono + 6000;
    while (asked.size() == n && s_Mono < limit) Run(s_Mono + 50);
    ASSERT_GT(asked.size(), n) << c.what;
    Run(s_Mono + 3000);  // the answer comes (in segments when long) and is applied in a later step
    if (c.line) {
      ASSERT_FALSE(g_Lines.empty()) << c.what;
      EXPECT_EQ(g_Lines.back(), c.line) << c.what;
    }
    EXPECT_EQ(OwnerTrust_CloudSync_GetDeniedCerts(), c.denied) << c.what;
  }
  EXPECT_EQ(Status(owner1), 2);
  EXPECT_EQ(OwnerTrust_GetState(), 2);
  // A share answer that names another recipient than the one asked for is dropped.
  g_Lines.clear();
  ComMessage* reply = nullptr;
  ComMessage_InitializePtr(ComMessage_Type_Response, -1, &reply);
  Bytes b = body({1, 0}, stranger);
  Buffer_AddBuffer(&reply->body, b.data(), (uint32_t)b.size());
  static int marker;
  OwnerTrust_CloudSync_Answer(&marker, ComMessage_Event_RESPONSE, nullptr, reply, 0);
  ComMessage_DisposePtr(&reply);
  OwnerTrust_CloudSync_Work(s_Mono);
  ASSERT_FALSE(g_Lines.empty());
  EXPECT_EQ(g_Lines[0].rfind("GetPublicKey: share reply names " + Id(9, "0a00") + ", asked for ", 0), 0u) << g_Lines[0];
}

TEST_F(CloudSyncTest, BootCheckWaitsForTheWallClockAndDowngradesAFailingOwner) {
  // A verified owner whose certificate expires (ms since 1970).
  keytest::CertFields f = Fields(owner1, ownertest::Key(0), "one@example.org");
  f.time = 1800000000000ull + 3600000;
  Pending(owner1, ownertest::Key(0), "one@example.org", true);
  ownertest::Cert cert = ownertest::Parse(keytest::BuildCert(f));
  ComKey master{};
  ComKey_Initialize(&master);
  Bytes der = keytest::ReadBytes(keytest::MasterPrivateDerPath());
  ASSERT_EQ(ComKey_FromBytes(&master, der.data(), der.size()), 0);
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  ASSERT_EQ(ComPublicKey_Sign(cert.get(), f.time, masterId, &master), 0);
  ComKey_Dispose(&master);
  SetClock(1800000000);
  ASSERT_EQ(OwnerTrust_SetVerifiedOwner(cert.get()), 0);
  UnsetClock();
  s_Mono = 100000;
  static PortabilityClockHooks hooks = {Mono, nullptr, nullptr};
  Portability_SetClockHooks(&hooks);
  EXPECT_EQ(OwnerTrust_CloudSync_BootVerify(), -2);
  EXPECT_EQ(Status(owner1), 2);
  // The clock comes, and it is past the expiry: the deferred check downgrades.
  g_WallMs = 1800000000000ull + 7200000;
  static PortabilityClockHooks both = {Mono, WallMs, nullptr};
  Portability_SetClockHooks(&both);
  g_SystemTimeMS_IsSet = 1;
  OwnerTrust_CloudSync_Work(s_Mono);
  EXPECT_EQ(Status(owner1), 1);
  bool line = false;
  for (const std::string& l : g_Lines) line |= l.find("FAILED RE-VERIFICATION AGAINST THE MASTERKEY") != std::string::npos;
  EXPECT_TRUE(line);
  EXPECT_EQ(OwnerTrust_CloudSync_BootVerify(), 1);  // no verified owner left to check
}

}  // namespace
