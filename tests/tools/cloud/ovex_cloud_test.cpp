// ovex-cloud and ovex-owner as real processes on loopback, with client stacks
// of our own in the test process: routing, full frames and segmented
// transfers through the router, the auth server's certificate, key store and
// records, the central server, encrypted requests, the mute mode and a cloud
// killed under a connected client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CloudKeys.h"
#include "CloudTest.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "uuid.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/md5.h"

namespace {

using cloudtest::Cloud;
using cloudtest::IdOf;
using cloudtest::Process;
using cloudtest::Pump;
using cloudtest::RandomId;
using cloudtest::Stack;
using cloudtest::Text;

const char* kAuthId = Auth_Client_CONFIG_SERVERID;

std::string MasterKeyPath() { return ovextest::SourceDir() + "/tests/Libs/wCom/Encryption/keys/master.private.der"; }

class CloudTools : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    ovextest::WriteFile(dir_ / "root/.keep", "");
    ASSERT_EQ(system(("mkdir -p '" + dir_.path() + "/root/etc/ovex/certs' '" + dir_.path() + "/keys'").c_str()), 0);
    ASSERT_EQ(CloudKeys_Initialize(), 0);
  }
  void TearDown() override {
    CloudKeys_Dispose();
    SystemRoot_Set("");
    OLog_Shutdown();
  }
  // ovex-cloud sharing one server key folder within the test (generated once).
  bool Launch(Cloud& cloud, const std::string& name, std::vector<std::string> options = {}) {
    options.push_back("--keys");
    options.push_back(dir_ / "keys");
    return cloud.Launch(dir_ / name, options);
  }
  // A new DER RSA private key made by openssl.
  std::string OpensslKey(const std::string& name) {
    std::string pem = dir_ / (name + ".pem"), der = dir_ / (name + ".der");
    ovextest::ProcessResult a = ovextest::RunProcess({"openssl", "genrsa", "-out", pem, "2048"}, true);
    ovextest::ProcessResult b =
        ovextest::RunProcess({"openssl", "rsa", "-in", pem, "-outform", "DER", "-traditional", "-out", der}, true);
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(b.status, 0) << b.out;
    return der;
  }
  int Owner(const std::vector<std::string>& args, std::string* out, const std::string& name = "owner.out") {
    Process owner;
    std::vector<std::string> full = {cloudtest::Tool("ovex-owner"), "--run", ""};  // no run folder's defaults
    full.insert(full.end(), args.begin(), args.end());
    if (!owner.Start(full, dir_ / name)) return -1;
    int status = owner.Wait(60000);
    *out = owner.Output();
    return status;
  }
  // The certificate record of a "PubKey" answer ([1][code][record]).
  static int ParsePubKey(const std::string& body, ComPublicKey* cert) {
    ComPublicKey_Initialize(cert, nullptr, 0);
    if (body.size() < 2 || body[0] != 1) return -1;
    if (body[1] != 0) return body[1];
    Buffer b;
    Buffer_Allocate(&b, (uint32_t)body.size(), 0);
    Buffer_AddBuffer(&b, body.data() + 2, (uint32_t)body.size() - 2);
    int rc = ComPublicKey_FromBuffer(cert, &b);
    Buffer_Free(&b);
    return rc == 0 ? 0 : -2;
  }

  ovextest::TempDir dir_;
};

// What the answer callback saw.
struct Answer {
  int responses = 0;
  int decryptionErrors = 0;
  int timeouts = 0;
  std::string body;
};
int Record(void* user, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
  Answer* a = static_cast<Answer*>(user);
  if (event == ComMessage_Event_TIMEOUT) a->timeouts++;
  if (event == ComMessage_Event_DECRYPTION_ERROR) a->decryptionErrors++;
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  a->responses++;
  const uint8_t* p = Buffer_GetReadPtr(&reply->body);
  a->body.assign(p ? reinterpret_cast<const char*>(p) : "", p ? reply->body.unread : 0);
  return 4;  // ends the request
}

size_t Count(const std::vector<cloudtest::Received>& got, const std::string& method) {
  size_t n = 0;
  for (const auto& r : got) n += r.method == method;
  return n;
}

TEST_F(CloudTools, RouterCarriesMessagesByDestinationAndToEveryoneOnItsNetwork) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ComValue n = RandomId(), m = RandomId();
  Stack a(cloud.port, RandomId(), n), b(cloud.port, RandomId(), n), c(cloud.port, RandomId(), m);
  a.Announce();
  b.Announce();
  c.Announce();
  ASSERT_TRUE(Pump({&a, &b, &c}, [&] {
    std::string out = cloud.Output();
    return out.find(Text(a.id)) != std::string::npos && out.find(Text(b.id)) != std::string::npos &&
           out.find(Text(c.id)) != std::string::npos;
  }, 20000)) << cloud.Output();

  ASSERT_EQ(a.Send(ComMessage_Type_UnAck, &b.id, "direct", "to b"), 0);
  ASSERT_EQ(a.Send(ComMessage_Type_UnAck, nullptr, "everyone", "to all of n"), 0);
  ASSERT_EQ(c.Send(ComMessage_Type_UnAck, nullptr, "lonely", "to all of m"), 0);
  ASSERT_EQ(c.Send(ComMessage_Type_UnAck, &b.id, "wrong-network", "b is not on m"), 0);
  ASSERT_TRUE(Pump({&a, &b, &c}, [&] { return Count(b.got, "direct") == 1 && Count(b.got, "everyone") == 1; }, 20000));
  Pump({&a, &b, &c}, [] { return false; }, 500);  // room for anything that should not come

  EXPECT_EQ(Count(b.got, "direct"), 1u);
  EXPECT_EQ(Count(b.got, "everyone"), 1u);
  for (const auto& r : b.got) {
    if (r.method != "direct") continue;
    EXPECT_EQ(r.body, "to b");
    EXPECT_EQ(Text(r.src), Text(a.id));
  }
  EXPECT_EQ(Count(a.got, "everyone"), 0u) << "never back to the sender";
  EXPECT_EQ(Count(c.got, "everyone"), 0u) << "another network";
  EXPECT_EQ(Count(a.got, "lonely") + Count(b.got, "lonely"), 0u);
  EXPECT_EQ(Count(b.got, "wrong-network"), 0u) << "b owns its address on n only";
}

TEST_F(CloudTools, RouterCarriesAFullFrameAndASegmentedTransfer) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ComValue n = RandomId();
  Stack a(cloud.port, RandomId(), n), b(cloud.port, RandomId(), n);
  a.Announce();
  b.Announce();
  ASSERT_TRUE(Pump({&a, &b}, [&] {
    std::string out = cloud.Output();
    return out.find(Text(a.id)) != std::string::npos && out.find(Text(b.id)) != std::string::npos;
  }, 20000));

  // A frame body of exactly 500 bytes, handed to the transport directly (the
  // device would keep room for a segment header and send it in segments).
  ComMessage* m = nullptr;
  ASSERT_EQ(wComTransport_CreateMessage(&a.peer.transport, ComMessage_Type_UnAck, 500, &m), 0);
  ComMessage_SetMethodString(m, "full");
  m->proto = ComMessage_ProtoType_WCOM;
  m->src = a.id;
  m->dst = b.id;
  m->network = n;
  int32_t room = wComTransport_GetMaxSize(&a.peer.transport, m);
  ASSERT_EQ(room + wComNetwork_GetHeaderSize(m), 500);
  std::string full((size_t)room, '\0');
  for (size_t i = 0; i < full.size(); i++) full[i] = (char)('a' + i % 26);
  Buffer_AddBuffer(&m->body, full.data(), (uint32_t)full.size());
  ASSERT_EQ(wComTransport_SendMessage(&a.peer.transport, m, 5000, 0), 0);

  std::string big(3000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + 3);
  ASSERT_EQ(a.Send(ComMessage_Type_Ack, &b.id, "big", big, 20000, 0), 0);
  EXPECT_EQ(a.device->senders.count, 1) << "sent as a segmented transfer";

  ASSERT_TRUE(Pump({&a, &b}, [&] { return Count(b.got, "full") == 1 && Count(b.got, "big") == 1; }, 30000));
  for (const auto& r : b.got) {
    if (r.method == "full") {
      EXPECT_EQ(r.body, full);
    } else if (r.method == "big") {
      EXPECT_EQ(r.body, big);
    }
  }
}

TEST_F(CloudTools, AuthServerCertificateIsSignedByTheTestMaster) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ComValue auth = IdOf(kAuthId), network = IdOf(CLOUDCLIENT_CENTRAL_NETWORK);
  Stack a(cloud.port, RandomId(), network);
  Answer answer;
  ASSERT_EQ(a.Send(ComMessage_Type_ServiceRequest, &auth, "PubKey", std::string(1, '\1'), 4000, 4, Record, &answer), 0);
  ASSERT_TRUE(Pump({&a}, [&] { return answer.responses > 0; }, 20000)) << cloud.Output();

  ComPublicKey cert, *master = nullptr;
  ASSERT_EQ(ParsePubKey(answer.body, &cert), 0);
  EXPECT_STREQ(cert.id.text, kAuthId);
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  uuid m;
  uuid_Set(&m, masterId);
  ASSERT_EQ(ComPublicKey_InitializePtr(m.text, 0, &master), 1);
  EXPECT_TRUE(cert.isSigned);
  EXPECT_EQ(memcmp(cert.signerId.bytes, masterId, 16), 0);
  EXPECT_EQ(ComPublicKey_Verify(&cert, master->key), 0);
  EXPECT_FALSE(cert.isSelfSigned);
  ComPublicKey_DisposePtr(&master);
  ComPublicKey_Dispose(&cert);
}

TEST_F(CloudTools, OwnerChecksTheAuthServerCertificateInEveryFaultMode) {
  struct Row {
    const char* mode;
    int status;
    const char* expect;
  } rows[] = {
      {"normal", 0, "\"masterSigned\":true"},
      {"none", 1, "{\"code\":1}"},
      {"self-signed", 1, "\"selfSigned\":true"},
      {"wrong-id", 1, "the certificate is not the target's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    Cloud cloud;
    ASSERT_TRUE(Launch(cloud, std::string("cloud-") + row.mode + ".out", {"--pubkey", row.mode}));
    std::string out;
    EXPECT_EQ(Owner({"pubkey", "--port", std::to_string(cloud.port), "--to", kAuthId}, &out), row.status) << out;
    EXPECT_NE(out.find(row.expect), std::string::npos) << out;
  }
}

// The auth server signs and keeps device keys only: an owner's upload of its own
// key is refused, and its signed "Encrypt" stays declined.
TEST_F(CloudTools, AuthServerStoresNoOwnerKeyAndDeclinesItsSignedEncrypt) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  std::string key = OpensslKey("owner");
  uuid id;
  uuid_Generate(&id);
  std::vector<std::string> args = {"encrypt", "--port", std::to_string(cloud.port), "--to", kAuthId, "--channel",
                                   "STRING(Auth)", "--id", id.text, "--key", key};
  std::string out;
  EXPECT_EQ(Owner(args, &out, "declined.out"), 1) << out;
  EXPECT_NE(out.find("declined"), std::string::npos) << out;

  args.push_back("--upload");
  EXPECT_EQ(Owner(args, &out, "uploaded.out"), 1) << out;
  EXPECT_NE(out.find("declined"), std::string::npos) << out;
  EXPECT_TRUE(cloud.WaitFor(std::string("setpublickey {\"from\":\"") + id.text + "\",\"id\":\"" + id.text +
                                "\",\"result\":\"refused: not a device key\"}",
                            5000))
      << cloud.Output();
  EXPECT_EQ(cloud.Output().find(std::string("encrypt ") + id.text + " child "), std::string::npos);
}

// A device of our own against the auth server: upload, signed Encrypt, then
// encrypted requests whose answers only count when they arrive encrypted.
TEST_F(CloudTools, AuthServerKeyStoreMailAndNotificationsOverTheEncryptedSession) {
  Cloud cloud;
  std::string mails = dir_ / "mails.jsonl";
  ASSERT_TRUE(Launch(cloud, "cloud.out", {"--mail-file", mails}));
  ComValue auth = IdOf(kAuthId), network = IdOf(CLOUDCLIENT_CENTRAL_NETWORK);
  ComKey* key = nullptr;
  ASSERT_EQ(CloudKeys_LoadPrivate(OpensslKey("device").c_str(), &key), 0);
  ComValue deviceId = RandomId();
  ComPublicKey own;
  ASSERT_EQ(CloudKeys_MakeCert(key, deviceId.value, ComKey_KeyType_Device, &own), 0);
  ASSERT_EQ(CloudKeys_SetOwnKey(deviceId.value, key), 0);
  Stack d(cloud.port, deviceId, network);

  Answer pub;
  ASSERT_EQ(d.Send(ComMessage_Type_ServiceRequest, &auth, "PubKey", std::string(1, '\1'), 4000, 4, Record, &pub), 0);
  ASSERT_TRUE(Pump({&d}, [&] { return pub.responses > 0; }, 20000));
  ComPublicKey server;
  ASSERT_EQ(ParsePubKey(pub.body, &server), 0);
  ASSERT_EQ(CloudKeys_AddKnownCert(&server), 0);

  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Auth", false);
  wComSession* session = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(d.device, nullptr, &function, &channel, &auth, &session), 0);
  // An upload names the sender's own id, or it is not stored.
  ComValue otherId = RandomId();
  ComPublicKey other;
  ASSERT_EQ(CloudKeys_MakeCert(key, otherId.value, ComKey_KeyType_Device, &other), 0);
  for (ComPublicKey* cert : {&other, &own}) {
    ComMessage* upload = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Ack, "SetPublicKey", -1, &upload), 0);
    Buffer_AddUInt8(&upload->body, 3);
    ASSERT_EQ(ComPublicKey_ToBuffer(cert, &upload->body, nullptr), 0);
    ASSERT_EQ(wComSession_SendMessage(session, upload, 4000, 4, nullptr, nullptr), 0);
  }
  ASSERT_TRUE(Pump({&d}, [&] {
    return cloud.Output().find("\"id\":\"" + Text(otherId) + "\",\"result\":\"refused: not the sender's id\"") !=
           std::string::npos;
  }, 20000)) << cloud.Output();
  ComPublicKey_Dispose(&other);
  ASSERT_TRUE(Pump({&d}, [&] {
    return cloud.Output().find("\"result\":\"stored\"") != std::string::npos;
  }, 20000)) << cloud.Output();
  // Once an id has a key, an upload of another key for it is refused.
  ComKey* second = nullptr;
  ASSERT_EQ(CloudKeys_LoadPrivate(OpensslKey("second").c_str(), &second), 0);
  ComPublicKey swapped;
  ASSERT_EQ(CloudKeys_MakeCert(second, deviceId.value, ComKey_KeyType_Device, &swapped), 0);
  ComMessage* swap = nullptr;
  ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Ack, "SetPublicKey", -1, &swap), 0);
  Buffer_AddUInt8(&swap->body, 3);
  ASSERT_EQ(ComPublicKey_ToBuffer(&swapped, &swap->body, nullptr), 0);
  ASSERT_EQ(wComSession_SendMessage(session, swap, 4000, 4, nullptr, nullptr), 0);
  ASSERT_TRUE(Pump({&d}, [&] {
    return cloud.Output().find("\"result\":\"refused: another key is held for this id\"") != std::string::npos;
  }, 20000)) << cloud.Output();
  ComPublicKey_Dispose(&swapped);
  ComKey_DisposePtr(&second);
  ASSERT_EQ(wComSession_Encrypt(session), 0);
  ASSERT_TRUE(Pump({&d}, [&] { return session->encryption == wComSession_Encryption_Negotiated; }, 30000))
      << cloud.Output();

  auto Request = [&](const char* method, const std::string& body, Answer* answer) {
    ComMessage* m = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, method, -1, &m), 0);
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    ASSERT_EQ(wComSession_SendMessage(session, m, 8000, 2, Record, answer), 0);
    ASSERT_TRUE(Pump({&d}, [&] { return answer->responses + answer->decryptionErrors + answer->timeouts > 0; },
                     30000));
    EXPECT_EQ(answer->responses, 1) << method << ": only an encrypted answer is a response";
  };
  auto GetKeyBody = [](const uint8_t id[16]) {
    std::string b(1, '\2');
    b.append(reinterpret_cast<const char*>(id), 16);
    b.push_back('\0');  // nothing known here
    return b;
  };

  // Its own id: the uploaded key, now signed by the master key, never a private key.
  Answer mine;
  Request("GetKey", GetKeyBody(deviceId.value), &mine);
  ASSERT_GE(mine.body.size(), 4u);
  EXPECT_EQ(mine.body.substr(0, 4), std::string("\x02\x00\x00\x01", 4));
  ComPublicKey got;
  ComPublicKey_Initialize(&got, nullptr, 0);
  Buffer b;
  Buffer_Allocate(&b, (uint32_t)mine.body.size(), 0);
  Buffer_AddBuffer(&b, mine.body.data() + 4, (uint32_t)mine.body.size() - 4);
  ASSERT_EQ(ComPublicKey_FromBuffer(&got, &b), 0);
  Buffer_Free(&b);
  EXPECT_EQ(CloudKeys_IsMasterSigned(&got), 1);
  uint8_t derGot[600], derOwn[600];
  size_t lengthGot = 0, lengthOwn = 0;
  ComKey_ToBytes(got.key, 1, derGot, sizeof(derGot), &lengthGot);
  ComKey_ToBytes(own.key, 1, derOwn, sizeof(derOwn), &lengthOwn);
  EXPECT_EQ(std::string((char*)derGot, lengthGot), std::string((char*)derOwn, lengthOwn)) << "the same RSA key";

  Answer unknown;
  ComValue nobody = RandomId();
  Request("GetKey", GetKeyBody(nobody.value), &unknown);
  EXPECT_EQ(unknown.body, std::string("\x02\x01", 2));

  // "GetPublicKey": the certificate the server holds for the id, or [1][1].
  Answer pub1, pub2;
  std::string ask(1, '\1');
  Request("GetPublicKey", ask + std::string(reinterpret_cast<const char*>(deviceId.value), 16), &pub1);
  ASSERT_GE(pub1.body.size(), 3u);
  EXPECT_EQ(pub1.body.substr(0, 2), std::string("\x01\x00", 2));
  ComPublicKey fetched;
  ComPublicKey_Initialize(&fetched, nullptr, 0);
  size_t fetchedLength = pub1.body.size() - 2;
  EXPECT_GT(ComPublicKey_FromBytes(&fetched, reinterpret_cast<const uint8_t*>(pub1.body.data()) + 2, &fetchedLength), 0);
  EXPECT_EQ(CloudKeys_IsMasterSigned(&fetched), 1);
  ComPublicKey_Dispose(&fetched);
  Request("GetPublicKey", ask + std::string(reinterpret_cast<const char*>(nobody.value), 16), &pub2);
  EXPECT_EQ(pub2.body, std::string("\x01\x01", 2));

  Answer mail;
  Request("SendMail", std::string("\1a@example.org\0Hi\0line one\nline two\0", 37), &mail);
  EXPECT_EQ(mail.body, std::string("\x01\x00", 2));
  std::string note("\2", 1);
  note.append(reinterpret_cast<const char*>(deviceId.value), 16);
  note.append(std::string("Alarm\0Boiler hot\0\2x\0\0", 22));
  Answer notification;
  Request("SendNotification", note, &notification);
  EXPECT_EQ(notification.body, std::string("\x02\x00", 2));

  EXPECT_TRUE(cloud.WaitFor("\"subject\":\"Hi\",\"text\":\"line one\\nline two\"", 5000)) << cloud.Output();
  EXPECT_TRUE(cloud.WaitFor("\"title\":\"Alarm\",\"text\":\"Boiler hot\",\"strings\":[\"x\",\"\"]", 5000))
      << cloud.Output();
  std::string file = ovextest::ReadFile(mails);
  EXPECT_NE(file.find("\"to\":\"a@example.org\""), std::string::npos) << file;
  uuid recipient;
  uuid_Set(&recipient, deviceId.value);
  EXPECT_NE(file.find(std::string("{\"to\":\"") + recipient.text + "\",\"title\":\"Alarm\",\"text\":\"Boiler hot\"}"),
            std::string::npos)
      << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << "one line per mail and per notification";

  wComDevice_DestroySession(d.device, session);
  CloudKeys_ForgetKnownCert(&server);
  CloudKeys_SetOwnKey(deviceId.value, nullptr);
  ComPublicKey_Dispose(&server);
  ComPublicKey_Dispose(&got);
  ComPublicKey_Dispose(&own);
  ComKey_DisposePtr(&key);
}

// The owner tool against a device of our own: PubKey, signed Encrypt, an
// encrypted JSON request to a spawned channel and its answer.
struct Handled {
  int calls = 0;
  uint8_t decrypted = 0;
  uint8_t validated = 0;  // a signature checked against the signer's certificate
  std::string signer;
  std::string method;
};
int Echo(void* user, ComMessage* m, json_t* request, json_t** reply, uint64_t) {
  Handled* h = static_cast<Handled*>(user);
  h->calls++;
  h->decrypted = m->cryptography.AES_Decrypted;
  h->validated = m->cryptography.RSA_Validated;
  uuid signer;
  uuid_Set(&signer, m->signer);
  h->signer = signer.text;
  h->method = m->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(m->method.value) : "";
  *reply = json_pack("{s:s,s:O}", "method", h->method.c_str(), "request", request);
  return 0;
}

TEST_F(CloudTools, OwnerRequestIsAnsweredThroughAnEncryptedSession) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ComValue network = RandomId(), deviceId = RandomId();
  // The device: its key, its certificate signed by the test master (answered to
  // "PubKey" from its certs folder), and the owner's certificate it knows.
  ComKey *deviceKey = nullptr, *ownerKey = nullptr, *master = nullptr;
  ASSERT_EQ(CloudKeys_LoadPrivate(OpensslKey("device").c_str(), &deviceKey), 0);
  std::string ownerKeyPath = OpensslKey("owner");
  ASSERT_EQ(CloudKeys_LoadPrivate(ownerKeyPath.c_str(), &ownerKey), 0);
  ASSERT_EQ(CloudKeys_LoadPrivate(MasterKeyPath().c_str(), &master), 0);
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  ComPublicKey deviceCert, ownerCert;
  ASSERT_EQ(CloudKeys_MakeCert(deviceKey, deviceId.value, ComKey_KeyType_Device, &deviceCert), 0);
  ASSERT_EQ(CloudKeys_SignByMaster(&deviceCert, masterId, master), 0);
  ASSERT_EQ(ComPublicKey_Save(&deviceCert), 0);
  uuid ownerId;
  uuid_Generate(&ownerId);
  ASSERT_EQ(CloudKeys_MakeCert(ownerKey, ownerId.bytes, ComKey_KeyType_Owner, &ownerCert), 0);
  ASSERT_EQ(CloudKeys_SetOwnKey(deviceId.value, deviceKey), 0);

  Stack d(cloud.port, deviceId, network);
  ComValue function, channel, spawnedChannel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetUInt8(&channel, 0);
  ComValue_SetString(&spawnedChannel, "Echo", false);
  wComSession *core = nullptr, *echo = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(d.device, nullptr, &function, &channel, nullptr, &core), 0);
  ASSERT_EQ(wComSession_Spawn(core, nullptr, nullptr, &spawnedChannel, nullptr, &echo), 0);
  Handled handled;
  echo->handlers.user = &handled;
  echo->handlers.JSONReceived = Echo;
  d.Announce();
  ASSERT_TRUE(Pump({&d}, [&] { return cloud.Output().find(Text(deviceId)) != std::string::npos; }, 20000));

  // The port, the network and the target come from a run folder as scripts/run leaves it.
  std::string run = dir_ / "run";
  for (const std::string& folder : {run, run + "/cloud", run + "/data"}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ovextest::WriteFile(run + "/cloud/cloud.log", "port " + std::to_string(cloud.port) + "\nconnect 1 127.0.0.1\n");
  ovextest::WriteFile(run + "/data/config.json", "{\"version\": 1, \"id\": \"" + Text(deviceId) +
                                                     "\", \"network\": \"UUID(" + Text(network) + ")\"}");
  std::vector<std::string> args = {"request", "--run", run, "--id", ownerId.text, "--key", ownerKeyPath,
                                   "--channel", "STRING(Echo)", "--request", "{\"method\":\"ping\",\"n\":7}"};
  struct Row {
    bool known;
    int status;
    const char* expect;
  } rows[] = {{false, 1, "declined"}, {true, 0, "{\"code\":0,\"data\":{\"method\":\"ping\",\"request\":{\"n\":7}}}"}};  // the method is no body key
  for (const Row& row : rows) {
    SCOPED_TRACE(row.known ? "owner known" : "owner unknown");
    if (row.known) {
      ASSERT_EQ(CloudKeys_AddKnownCert(&ownerCert), 0);
    }
    Process owner;
    std::vector<std::string> full = {cloudtest::Tool("ovex-owner")};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_TRUE(owner.Start(full, dir_ / (row.known ? "known.out" : "unknown.out")));
    int status = -1;
    Pump({&d}, [&] { return (status = owner.Wait(0)) >= 0; }, 60000);
    EXPECT_EQ(status, row.status) << owner.Output() << cloud.Output();
    EXPECT_NE(owner.Output().find(row.expect), std::string::npos) << owner.Output();
  }
  EXPECT_EQ(handled.calls, 1);
  EXPECT_EQ(handled.decrypted, 1);
  EXPECT_EQ(handled.validated, 1);  // the request itself is signed by the owner
  EXPECT_EQ(handled.signer, ownerId.text);
  EXPECT_EQ(handled.method, "ping");
  // The release ends the child on the device.
  EXPECT_TRUE(Pump({&d}, [&] { return core->encryptedChildren.count == 0; }, 10000));
  // The next session pass frees the released children (core and echo remain).
  EXPECT_TRUE(Pump({&d}, [&] { return d.device->sessions.count == 2; }, 10000));

  wComSession_Unspawn(core, echo);
  wComDevice_DestroySession(d.device, core);
  CloudKeys_ForgetKnownCert(&ownerCert);
  CloudKeys_SetOwnKey(deviceId.value, nullptr);
  ComPublicKey_Dispose(&deviceCert);
  ComPublicKey_Dispose(&ownerCert);
  ComKey_DisposePtr(&deviceKey);
  ComKey_DisposePtr(&ownerKey);
  ComKey_DisposePtr(&master);
}

TEST_F(CloudTools, CentralServerAsksForDataUntilItHoldsTheDigestItWasSent) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  ComValue central = IdOf(CLOUDCLIENT_CENTRAL_SERVER), network = IdOf(CLOUDCLIENT_CENTRAL_NETWORK);
  ComValue deviceId = RandomId();
  Stack d(cloud.port, deviceId, network);
  ComValue function, channel;
  ComValue_SetString(&function, "Central", false);
  ComValue_SetUInt8(&channel, 0);
  wComSession* session = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(d.device, nullptr, &function, &channel, &central, &session), 0);

  auto Heartbeat = [&](const uint8_t digest[16]) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "Heartbeat", 17, &m), 0);
    Buffer_AddUInt8(&m->body, 1);
    Buffer_AddBuffer(&m->body, digest, 16);
    Answer a;
    EXPECT_EQ(wComSession_SendMessage(session, m, 5000, 1, Record, &a), 0);
    EXPECT_TRUE(Pump({&d}, [&] { return a.responses > 0; }, 20000));
    return a.body;
  };
  auto Data = [&](const uint8_t digest[16], const std::string& text) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Ack, "Data", -1, &m), 0);
    Buffer_AddUInt8(&m->body, 1);
    Buffer_AddBuffer(&m->body, digest, 16);
    Buffer_AddString(&m->body, text.c_str());
    EXPECT_EQ(wComSession_SendMessage(session, m, 10000, 1, nullptr, nullptr), 0);
  };
  std::string text = "{\"name\":\"TZQ05\",\"owners\":[],\"pad\":\"" + std::string(700, 'x') + "\"}";  // segmented
  uint8_t zero[16] = {}, digest[16];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text.data(), text.size());
  MD5_Final(digest, &ctx);
  std::string digestText = ovextest::Hex(digest, 16);

  EXPECT_EQ(Heartbeat(zero), std::string("\x01\x00\x01", 3)) << "no data yet";
  uint8_t wrong[16];
  memcpy(wrong, digest, 16);
  wrong[0] ^= 1;
  Data(wrong, text);
  ASSERT_TRUE(Pump({&d}, [&] { return cloud.Output().find("digest-mismatch") != std::string::npos; }, 20000));
  EXPECT_EQ(Heartbeat(digest), std::string("\x01\x00\x01", 3)) << "a mismatching record is not taken";
  Data(digest, text);
  ASSERT_TRUE(Pump({&d}, [&] {
    return cloud.Output().find("accepted digest " + digestText + " bytes " + std::to_string(text.size())) !=
           std::string::npos;
  }, 20000)) << cloud.Output();
  EXPECT_EQ(Heartbeat(digest), std::string("\x01\x00\x00", 3));
  EXPECT_EQ(Heartbeat(zero), std::string("\x01\x00\x01", 3)) << "a changed digest asks again";
  EXPECT_NE(cloud.Output().find("heartbeat " + Text(deviceId) + " digest " + digestText + " ask 0"),
            std::string::npos);
  wComDevice_DestroySession(d.device, session);
}

TEST_F(CloudTools, MuteCloudKeepsTheLinkAliveButNeverAnswers) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out", {"--mute"}));
  ComValue auth = IdOf(kAuthId), network = IdOf(CLOUDCLIENT_CENTRAL_NETWORK);
  Stack a(cloud.port, RandomId(), network);
  Answer answer;
  ASSERT_EQ(a.Send(ComMessage_Type_ServiceRequest, &auth, "PubKey", std::string(1, '\1'), 8000, 4, Record, &answer), 0);
  ASSERT_TRUE(Pump({&a}, [&] { return CloudPeer_IsUp(&a.peer) && cloud.Output().find("connect 1") != std::string::npos; },
                   20000));
  // Longer than the link's 6 s silence limit: only the router's keep-alives hold it.
  bool dropped = false;
  Pump({&a}, [&] {
    dropped = dropped || !CloudPeer_IsUp(&a.peer);
    return false;
  }, 9000);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(answer.responses, 0);
  EXPECT_EQ(answer.timeouts, 1);
  EXPECT_EQ(cloud.Output().find("disconnect"), std::string::npos);
  EXPECT_EQ(cloud.Output().find("pubkey"), std::string::npos);
}

TEST_F(CloudTools, ClientLinkReturnsWhenTheKilledCloudStartsAgainOnItsPort) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "first.out", cloudtest::PortOptionOutsideEphemeralRange()));
  uint16_t port = cloud.port;
  ComValue auth = IdOf(kAuthId), network = IdOf(CLOUDCLIENT_CENTRAL_NETWORK);
  Stack a(cloud.port, RandomId(), network);
  auto PubKey = [&] {
    Answer answer;
    if (a.Send(ComMessage_Type_ServiceRequest, &auth, "PubKey", std::string(1, '\1'), 4000, 4, Record, &answer) != 0)
      return false;
    return Pump({&a}, [&] { return answer.responses > 0 || answer.timeouts > 0; }, 20000) && answer.responses > 0;
  };
  ASSERT_TRUE(PubKey());

  cloud.Kill(SIGKILL);
  ASSERT_TRUE(Pump({&a}, [&] { return !CloudPeer_IsUp(&a.peer); }, 20000)) << "the link notices the silence";
  Cloud again;
  ASSERT_TRUE(Launch(again, "second.out", {"--port", std::to_string(port)})) << again.Output();
  ASSERT_EQ(again.port, port);
  ASSERT_TRUE(Pump({&a}, [&] { return again.Output().find("connect 1") != std::string::npos; }, 30000))
      << again.Output();
  EXPECT_TRUE(PubKey()) << again.Output();
}

}  // namespace
