// Share binding, mail certificates and the ownership channel: JSON bodies with
// python's URL-safe Base64, python-made grants signed by the owner's openssl key,
// possession proofs signed by openssl-made recipient keys.
#include "OwnerTrust/OwnerTrust_ShareBind.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Store.h"
#include "ShareTestRecords.h"

namespace {

using namespace sharetest;
using keytest::Bytes;


const uint64_t kNow = 1800000000;
ComValue g_Network;
const ComValue* NetworkId() { return &g_Network; }
std::vector<std::string> g_Calls;
int SetNetwork(const uint8_t* id) {
  g_Calls.push_back("set " + ovextest::Hex(id, 16));
  return 0;
}
void Reboot(uint64_t ms, int reason) { g_Calls.push_back("reboot " + std::to_string(ms) + " " + std::to_string(reason)); }

int g_RenameFails = 0;
int FailingRename(const char* a, const char* b) { return g_RenameFails ? (errno = EIO, -1) : rename(a, b); }

struct BindTest : ::testing::Test {
  keytest::KeyFolder folder;
  std::string owner1 = Id(1, "0a00");
  const keytest::OpensslKey& deviceKey = ownertest::Key(1);
  void SetUp() override {
    CaptureWarnings();
    g_Calls.clear();
    g_OwnerTrustAttestHooks.deviceIdText = DeviceIdText;
    ComValue_Parse(("UUID(" + Id(7, "0e00") + ")").c_str(), &g_Network);
    g_OwnerTrustShareCoreHooks = {nullptr, nullptr, SetNetwork, NetworkId, Reboot, nullptr};
    SetClock(kNow);
    StoreDeviceKey();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ownertest::Cert pending = ownertest::Parse(keytest::BuildCert(Fields(owner1, ownertest::Key(0))));
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::Parse(MasterCert(owner1, ownertest::Key(0).publicBytes, 1024, "one@example.org"));
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
  }
  void TearDown() override {
    g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
    OwnerTrust_Dispose();
    OwnerTrust_Attest_Dispose();
    OwnerTrust_Share_Invalidate();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    g_OwnerTrustShareCoreHooks = {};
    UnsetClock();
    OLog_Shutdown();
  }
  static keytest::CertFields Fields(const std::string& id, const keytest::OpensslKey& key) {
    keytest::CertFields f;
    uuid u = Uuid(id);
    memcpy(f.id, u.bytes, 16);
    f.keyBits = 1024;
    f.der = key.publicBytes;
    f.mail = "one@example.org";
    return f;
  }
  // The device key pair: the private key locked with a wrap key, the public certificate beside it.
  void StoreDeviceKey() {
    ASSERT_TRUE(ownertest::StoreDevicePrivateKey(kDevice, deviceKey, 1));
    keytest::CertFields f;
    uuid u = Uuid(kDevice);
    memcpy(f.id, u.bytes, 16);
    f.keyType = 1;
    f.keyBits = 1024;
    f.mail = "";
    f.der = deviceKey.publicBytes;
    keytest::WriteBytes(folder.certs(std::string(kDevice) + ".public"), keytest::BuildCert(f));
  }
  Bytes Grant(int n, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"--grant-id", Id(n, "0c00"), "--device", kDevice, "--recipient", Id(n), "--mail",
                               "guest" + std::to_string(n) + "@example.org", "--issued", std::to_string(kNow - 10),
                               "--expires", std::to_string(kNow + 86400), "--key", ownertest::Key(0).pem};
    a.insert(a.end(), extra.begin(), extra.end());
    return Make("grant", a);
  }
  ComMessage Message(const char* method, const std::string& signer, bool encrypted = true) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    if (!signer.empty()) {
      uuid u = Uuid(signer);
      memcpy(m.signer, u.bytes, 16);
      m.cryptography.RSA_Validated = 1;
    }
    m.cryptography.AES_Decrypted = encrypted ? 1 : 0;
    return m;
  }
  // The channel's answer: "code" and the reply as text.
  std::string Call(const char* method, const std::string& body, const std::string& signer = "", bool encrypted = true) {
    ComMessage m = Message(method, signer.empty() ? owner1 : signer, encrypted);
    json_t* request = json_loads(body.c_str(), 0, nullptr);
    json_t* reply = nullptr;
    int code = OwnerTrust_Share_JSON_Received(nullptr, &m, request, &reply, 0);
    json_decref(request);
    char* text = reply ? json_dumps(reply, JSON_SORT_KEYS | JSON_COMPACT) : nullptr;
    std::string out = std::to_string(code) + (text ? std::string(" ") + text : "");
    free(text);
    json_decref(reply);
    ComMessage_Dispose(&m);
    return out;
  }
  std::string Enroll(const std::string& recipient, const Bytes& key, const Bytes& sig) {
    return Call("share", "{\"cmd\":\"enroll\",\"uuid\":\"" + recipient + "\",\"pubkey\":\"" + UrlB64(key) +
                             "\",\"selfSig\":\"" + UrlB64(sig) + "\"}");
  }
  std::string Register(const Bytes& grant, const Bytes& key, const Bytes& sig) {
    return Call("share", "{\"cmd\":\"registershare\",\"grant\":\"" + UrlB64(grant) + "\",\"pubkey\":\"" +
                             UrlB64(key) + "\",\"selfSig\":\"" + UrlB64(sig) + "\"}");
  }
  std::string Install(const Bytes& grant) {
    return Call("share", "{\"cmd\":\"install\",\"grant\":\"" + UrlB64(grant) + "\"}");
  }
};

const std::string kOk = "0 {\"result\":0}";

TEST_F(BindTest, ChannelDecodesUrlSafeBlobsAndAnswersWithTexts) {
  Bytes grant = Grant(1);
  std::string text = UrlB64(grant);
  ASSERT_NE(text.find_first_of("-_"), std::string::npos) << "the fixture must hold URL-safe characters";
  struct Case {
    const char* method;
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {"share", "{\"cmd\":\"install\",\"grant\":\"" + text + "\"}", kOk},
      {"share", "{\"cmd\":\"install\",\"grant\":\"not base64!\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"install\",\"grant\":\"\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"install\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"install\",\"grant\":\"" + std::string(1893, 'A') + "\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"revoke\",\"instruction\":\"AAAA\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"enroll\",\"uuid\":\"nope\",\"pubkey\":\"AAAA\",\"selfSig\":\"AAAA\"}",
       "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"share", "{\"cmd\":\"bogus\"}", "-1"},
      {"share", "{}", "-1"},
      {"transfer", "{\"grant\":\"AAAA\"}", "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"other", "{}", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.body), c.reply) << c.body.substr(0, 60);
  std::string standard = text;
  for (char& ch : standard) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  uint8_t a[416], b[416];
  EXPECT_EQ(OwnerTrust_Share_DecodeBlob(text.c_str(), a, sizeof a), 416);
  EXPECT_EQ(OwnerTrust_Share_DecodeBlob(standard.c_str(), b, sizeof b), 416);
  EXPECT_EQ(memcmp(a, b, 416), 0);

  // "list": a verified owner only; every stored grant.
  std::string list = Call("share", "{\"cmd\":\"list\"}");
  EXPECT_EQ(list, "0 {\"epoch\":0,\"grants\":[{\"enrolled\":false,\"expiresAt\":" + std::to_string(kNow + 86400) +
                      ",\"grantId\":\"" + Id(1, "0c00") + "\",\"issuedAt\":" + std::to_string(kNow - 10) +
                      ",\"mail\":\"guest1@example.org\",\"mailVerified\":false,\"recipient\":\"" + Id(1) +
                      "\",\"scope\":1}],\"result\":0}");
  EXPECT_EQ(Call("share", "{\"cmd\":\"list\"}", Id(1)), "-403");
  ComMessage notString;
  ComMessage_Clear(&notString);
  json_t* reply = nullptr;
  EXPECT_EQ(OwnerTrust_Share_JSON_Received(nullptr, &notString, nullptr, &reply, 0), -1);
}

TEST_F(BindTest, EnrollBindsADeviceSignedCertificateWithinTheInvite) {
  const keytest::OpensslKey& k = ownertest::Key(2);
  const keytest::OpensslKey& other = ownertest::Key(1);
  ASSERT_EQ(Install(Grant(1, {"--issued", std::to_string(kNow - 604800)})), kOk);
  ASSERT_EQ(Install(Grant(2, {"--issued", std::to_string(kNow - 604799)})), kOk);
  ASSERT_EQ(Install(Grant(3, {"--pin", "00112233445566778899aabbccddeeff"})), kOk);
  ASSERT_EQ(Install(Grant(4, {"--recipient", owner1})), kOk);
  struct Case {
    const char* what;
    std::string recipient;
    Bytes key, sig;
    std::string reply;
  };
  const Case cases[] = {
      {"issued 604800 s ago", Id(1), BareKey(Id(1), k), SelfSig(Id(1), k), "0 {\"error\":\"invite expired\",\"result\":-18}"},
      {"signed by another key", Id(2), BareKey(Id(2), k), SelfSig(Id(2), other), "0 {\"error\":\"bad signature\",\"result\":-4}"},
      {"an identity certificate of another uuid", Id(2), MasterCert(Id(9), k.publicBytes, 1024, "x@y", 3),
       SelfSig(Id(2), k), "0 {\"error\":\"bad format\",\"result\":-1}"},
      {"no grant", Id(5), BareKey(Id(5), k), SelfSig(Id(5), k), "0 {\"error\":\"no invite\",\"result\":-17}"},
      {"pinned to another certificate", Id(3), BareKey(Id(3), k), SelfSig(Id(3), k),
       "0 {\"error\":\"bad signature\",\"result\":-4}"},
      {"an owner", owner1, BareKey(owner1, k), SelfSig(owner1, k), "0 {\"error\":\"is owner\",\"result\":-21}"},
      {"issued 604799 s ago", Id(2), BareKey(Id(2), k), SelfSig(Id(2), k), kOk},
      {"again", Id(2), BareKey(Id(2), other), SelfSig(Id(2), other), "0 {\"error\":\"already enrolled\",\"result\":-19}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Enroll(c.recipient, c.key, c.sig), c.reply) << c.what;
  EXPECT_FALSE(ovextest::FileExists(folder.certs(Id(3) + ".public")));  // a refused pin saves nothing
  // The bound certificate: the grant's mail and expiry, signed by the device.
  ownertest::Cert bound = ownertest::Parse(keytest::ReadBytes(folder.certs(Id(2) + ".public")));
  ASSERT_TRUE(ComPublicKey_IsValid(bound.get()));
  EXPECT_STREQ(bound->mail, "guest2@example.org");
  EXPECT_EQ(bound->keyType, 4);
  EXPECT_EQ(bound->time, kNow + 86400);
  EXPECT_STREQ(bound->signerId.text, kDevice);
  // The recipient now reads by its share.
  uuid two = Uuid(Id(2));
  EXPECT_EQ(OwnerTrust_Share_ResolveForAuthorize(&two, 0), 1);
  ShareGrant g;
  ASSERT_EQ(OwnerTrust_Share_GetByIndex(1, &g), 0);
  EXPECT_STREQ(g.recipientId.text, Id(2).c_str());
  EXPECT_EQ(OwnerTrust_Share_IsEnrolled(&g), 1);
}

TEST_F(BindTest, RegisterShareInstallsAndBindsOrRollsBack) {
  const keytest::OpensslKey& k = ownertest::Key(2);
  // An identity certificate binds as it is; a stored grant is not stored twice.
  Bytes identity = MasterCert(Id(1), k.publicBytes, 1024, "guest1@example.org", 3);
  ASSERT_EQ(Register(Grant(1), identity, SelfSig(Id(1), k)), kOk);
  ASSERT_EQ(Register(Grant(1), identity, SelfSig(Id(1), k)), kOk);
  EXPECT_EQ(OwnerTrust_Share_Count(), 1);
  EXPECT_EQ(keytest::ReadBytes(folder.certs(Id(1) + ".public")), identity);
  EXPECT_EQ(Register(Grant(2, {"--recipient", owner1}), BareKey(owner1, k), SelfSig(owner1, k)),
            "0 {\"error\":\"is owner\",\"result\":-21}");
  // A grant commit that fails removes the certificate it saved.
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, FailingRename};
  g_RenameFails = 1;
  EXPECT_EQ(Register(Grant(3), BareKey(Id(3), k), SelfSig(Id(3), k)), "0 {\"error\":\"persist failed\",\"result\":-15}");
  EXPECT_FALSE(ovextest::FileExists(folder.certs(Id(3) + ".public")));
  EXPECT_EQ(OwnerTrust_Share_Count(), 1);
  g_RenameFails = 0;
  EXPECT_EQ(Register(Grant(3), BareKey(Id(3), k), SelfSig(Id(3), k)), kOk);
  EXPECT_EQ(OwnerTrust_Share_Count(), 2);
  // A certificate file that cannot be read is not "no file": nothing replaces it.
  ASSERT_EQ(mkdir(folder.certs(Id(4) + ".public").c_str(), 0700), 0);
  EXPECT_EQ(Register(Grant(4), BareKey(Id(4), k), SelfSig(Id(4), k)), "0 {\"error\":\"persist failed\",\"result\":-15}");
  EXPECT_EQ(OwnerTrust_Share_Count(), 2);
  std::string loop = folder.certs(Id(5) + ".public");  // a link to itself: ELOOP
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(Register(Grant(5), BareKey(Id(5), k), SelfSig(Id(5), k)), "0 {\"error\":\"persist failed\",\"result\":-15}");
  EXPECT_EQ(OwnerTrust_Share_Count(), 2);
  struct stat st;
  ASSERT_EQ(lstat(loop.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Enroll(Id(3), BareKey(Id(3), k), SelfSig(Id(3), k)), "0 {\"error\":\"already enrolled\",\"result\":-19}");
}

TEST_F(BindTest, MailCertificatesVerifyTheMailsOfDeviceSignedRecipients) {
  const keytest::OpensslKey& k = ownertest::Key(2);
  ASSERT_EQ(Install(Grant(1)), kOk);
  ASSERT_EQ(Install(Grant(2)), kOk);
  ASSERT_EQ(Enroll(Id(1), BareKey(Id(1), k), SelfSig(Id(1), k)), kOk);
  ASSERT_EQ(Register(Grant(2), MasterCert(Id(2), k.publicBytes, 1024, "id2@example.org", 3), SelfSig(Id(2), k)), kOk);
  char list[200];
  ASSERT_EQ(OwnerTrust_Share_GetVerifiedMailList(list, sizeof list), 0);
  EXPECT_STREQ(list, "id2@example.org");  // the identity certificate vouches for its mail
  // Recipient 1 still needs a mail certificate; recipient 2 does not.
  int cursor = 0;
  uuid next;
  ASSERT_EQ(OwnerTrust_Share_NextUnverifiedMail(&cursor, &next), 1);
  EXPECT_STREQ(next.text, Id(1).c_str());
  EXPECT_EQ(OwnerTrust_Share_NextUnverifiedMail(&cursor, &next), 0);

  struct Case {
    const char* what;
    Bytes cert;
    int code;
  };
  const Case cases[] = {
      {"another key", MasterCert(Id(1), ownertest::Key(0).publicBytes, 1024, "m1@example.org", 4), -4},
      {"not master-signed", BareKey(Id(1), k), -4},
      {"no grant", MasterCert(Id(5), k.publicBytes, 1024, "m5@example.org", 4), -17},
      {"for an identity-bound recipient", MasterCert(Id(2), k.publicBytes, 1024, "m2@example.org", 4), 0},
      {"the right one", MasterCert(Id(1), k.publicBytes, 1024, "m1@example.org", 4), 0},
  };
  for (const Case& c : cases) {
    ownertest::Cert cert = ownertest::Parse(c.cert);
    EXPECT_EQ(OwnerTrust_Share_StoreMailCert(cert.get()), c.code) << c.what;
  }
  EXPECT_FALSE(ovextest::FileExists(folder.certs(Id(2) + ".mail")));
  EXPECT_TRUE(ovextest::FileExists(folder.certs(Id(1) + ".mail")));
  ASSERT_EQ(OwnerTrust_Share_GetVerifiedMailList(list, sizeof list), 0);
  EXPECT_STREQ(list, "m1@example.org;id2@example.org");
  EXPECT_EQ(OwnerTrust_Share_GetVerifiedMailList(list, 20), -2);
  EXPECT_STREQ(list, "");
  cursor = 0;
  EXPECT_EQ(OwnerTrust_Share_NextUnverifiedMail(&cursor, &next), 0);
  EXPECT_NE(Call("share", "{\"cmd\":\"list\"}").find("\"mail\":\"guest1@example.org\",\"mailVerified\":true"),
            std::string::npos);
}

TEST_F(BindTest, SetNetworkNeedsAnEncryptedOwnerOrRootRight) {
  const keytest::OpensslKey& k = ownertest::Key(2);
  ASSERT_EQ(Install(Grant(1)), kOk);
  ASSERT_EQ(Enroll(Id(1), BareKey(Id(1), k), SelfSig(Id(1), k)), kOk);
  std::string next = Id(8, "0e00");
  auto body = [](const std::string& n) { return "{\"cmd\":\"setnetwork\",\"network\":\"" + n + "\"}"; };
  EXPECT_EQ(Call("share", body(next), owner1, false), "-403");
  EXPECT_EQ(Call("share", body(next), Id(1)), "-403");  // a read-only share holder
  EXPECT_EQ(Call("share", body(Id(7, "0e00"))), "0 {\"error\":\"same network\",\"result\":-22}");
  EXPECT_EQ(Call("share", body("00000000-0000-0000-0000-000000000000")), "0 {\"error\":\"bad format\",\"result\":-1}");
  EXPECT_TRUE(g_Calls.empty());
  EXPECT_EQ(Call("share", body("UUID(" + next + ")")), kOk);
  uuid n = Uuid(next);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"set " + ovextest::Hex(n.bytes, 16), "reboot 3000 6"}));
}

}  // namespace
