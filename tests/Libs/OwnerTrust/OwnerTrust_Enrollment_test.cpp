// The enrolment protocol in one process: an app built from the SPAKE2+ prover role,
// with w0, w1 and the context from the python peer, drives the engine from
// "OtParams" through the sealed requests; the back-off on the injected clock.
#include "OwnerTrust/OwnerTrust_Enrollment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "../wCom/Encryption/CertBuilder.h"
#include "../../support/ProcessRun.h"
#include "Spake2pPeer.h"
#include "CoreCalls.h"
#include "MatterCrypto.h"
#include "OwnerTestKeys.h"
#include "OwnerTestModule.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Spake2p.h"
#include "portability.h"
#include "wCom/Communication/ComMessage.h"

namespace {

using ovextest::Hex;
using ovextest::Unhex;

const char* kDevice = "6f766578-0001-0102-0003-aabbccddeeff";
const char* DeviceId() { return kDevice; }
const char* kCode = "7K3M9QZXR2TV0WHA";
uint64_t g_Now = 1000;
uint64_t Now() { return g_Now; }

using spake2ptest::Peer;

struct Reply {
  std::string name;
  std::vector<uint8_t> payload;  // after the version byte
};

struct EnrollmentTest : ::testing::Test {
  keytest::KeyFolder folder;
  // The app's side.
  uint8_t inKey[16] = {}, outKey[16] = {};  // the device's inbound and outbound keys
  uint64_t appCounter = 0;
  std::vector<Reply> last;  // every reply to the last "OtPake3"

  void SetUp() override {
    static PortabilityClockHooks hooks = {Now, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Now = 1000;
    g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    Register(true);
    ASSERT_EQ(OwnerTrust_Enrollment_Init(), 0);
    OwnerTrust_Enrollment_Reset();
    ASSERT_EQ(OwnerTrust_Enrollment_SetMtu(2048), 0);  // the enrolment session's
    OwnerTrust_Enrollment_ResetBackoff();
    ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kCode, 10000), 0);
  }
  // The module (multi-owner as the controller's, or single-owner) with its window open.
  void Register(bool multiOwner) {
    ASSERT_EQ(ownertest::RegisterModule(multiOwner), 0);
    ASSERT_EQ(OwnerTrust_UM_OnButton(1, 100), 1);
  }
  void TearDown() override {
    OwnerTrust_Enrollment_Reset();
    OwnerTrust_Enrollment_ResetBackoff();
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OwnerTrust_Module_ResetForTest();
    OwnerTrust_Dispose();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    Portability_SetClockHooks(nullptr);
  }

  int Send(const char* name, const std::vector<uint8_t>& payload, int version = 1) {
    ComMessage m;
    ComMessage_Initialize(&m, 0, -1);
    ComMessage_SetMethodString(&m, name);
    if (version >= 0) Buffer_AddUInt8(&m.body, static_cast<uint8_t>(version));
    if (!payload.empty()) Buffer_AddBuffer(&m.body, payload.data(), static_cast<uint32_t>(payload.size()));
    int rc = OwnerTrust_Enrollment_MessageReceived(&m, g_Now);
    ComMessage_Dispose(&m);
    return rc;
  }
  std::vector<Reply> Drain() {
    std::vector<Reply> out;
    for (int i = 0; i < 8; ++i) {
      ComMessage m;
      ComMessage_Initialize(&m, 0, -1);
      if (OwnerTrust_Enrollment_NextMessage(&m, g_Now) != 1) {
        ComMessage_Dispose(&m);
        break;
      }
      Reply r;
      r.name = reinterpret_cast<const char*>(m.method.value);
      std::vector<uint8_t> body(m.body.data, m.body.data + m.body.length);
      EXPECT_FALSE(body.empty());
      EXPECT_EQ(body[0], 1);
      r.payload.assign(body.begin() + 1, body.end());
      out.push_back(r);
      ComMessage_Dispose(&m);
    }
    return out;
  }

  // "OtParams" to "OtPake3" with the given code; the last reply.
  Reply Pake(const char* code) {
    EXPECT_EQ(Send("OtParams", {}), 1);
    std::vector<Reply> r = Drain();
    EXPECT_EQ(r.size(), 1u);
    if (r.empty() || r[0].name != "OtParamsRsp") return r.empty() ? Reply{} : r[0];
    const std::vector<uint8_t>& p = r[0].payload;
    int s = p[0];
    EXPECT_EQ(p.size(), 1u + s + 4);
    std::string salt = Hex(p.data() + 1, s);
    uint32_t iterations = (p[1 + s] << 24) | (p[2 + s] << 16) | (p[3 + s] << 8) | p[4 + s];
    EXPECT_EQ(iterations, 10000u) << "big-endian on the wire";
    std::vector<std::string> w = Peer({"w0l", code, salt, std::to_string(iterations)});
    std::vector<std::string> ctx = Peer({"context", kDevice, OWNERTRUST_PAKE_CONTEXT_LABEL, salt, std::to_string(iterations)});
    Spake2pProverState prover;
    Spake2p_Prover_Begin(&prover, Unhex(ctx[0]).data(), Unhex(w[0]).data(), Unhex(w[1]).data());
    uint8_t X[65];
    Spake2p_Prover_MakeShare(&prover, nullptr, X);
    EXPECT_EQ(Send("OtPake1", std::vector<uint8_t>(X, X + 65)), 1);
    r = Drain();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "OtPake2");
    EXPECT_EQ(r[0].payload.size(), 97u);
    uint8_t cA[32];
    int rc = Spake2p_Prover_Process(&prover, r[0].payload.data(), r[0].payload.data() + 65, cA);
    if (rc == -3) {
      // A wrong code: the device's cB fails; send a cA anyway to draw "OtStatus" 1.
      memset(cA, 0x5a, sizeof cA);
    } else {
      EXPECT_EQ(rc, 0);
      uint8_t keys[32];
      MatterCrypto_HKDF_SHA256(prover.Ke, 16, Unhex(ctx[0]).data(), 32,
                               reinterpret_cast<const uint8_t*>(OWNERTRUST_SESSION_KEY_LABEL), 34, keys, 32);
      memcpy(inKey, keys, 16);
      memcpy(outKey, keys + 16, 16);
      appCounter = 0;
    }
    Send("OtPake3", std::vector<uint8_t>(cA, cA + 32));
    r = Drain();
    last = r;
    EXPECT_GE(r.size(), 1u);
    return r.empty() ? Reply{} : r[0];
  }

  std::vector<uint8_t> Sealed(const char* name, const std::vector<uint8_t>& plain, uint64_t counter) {
    uint8_t nonce[13] = {1};
    for (int i = 0; i < 8; ++i) nonce[1 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    std::vector<uint8_t> out(8 + plain.size() + 16);
    memcpy(out.data(), nonce + 1, 8);
    MatterCrypto_AES128CCM_Encrypt(inKey, nonce, 13, reinterpret_cast<const uint8_t*>(name), strlen(name),
                                   plain.data(), plain.size(), out.data() + 8, out.data() + 8 + plain.size(), 16);
    return out;
  }
  // Opens a device reply with python's AESCCM.
  std::vector<uint8_t> OpenInPython(const Reply& r) {
    ovextest::ProcessResult p = ovextest::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys;from cryptography.hazmat.primitives.ciphers.aead import AESCCM;"
         "b=bytes.fromhex(sys.argv[2]);n=b'\\x02'+b[:8]+bytes(4);"
         "print(AESCCM(bytes.fromhex(sys.argv[1]),16).decrypt(n,b[8:],sys.argv[3].encode()).hex())",
         Hex(outKey, 16), Hex(r.payload.data(), r.payload.size()), r.name});
    EXPECT_EQ(p.status, 0) << r.name;
    std::string text = p.out.substr(0, p.out.find('\n'));
    return Unhex(text);
  }
  Reply Request(const char* name, const std::vector<uint8_t>& plain) {
    EXPECT_EQ(Send(name, Sealed(name, plain, appCounter++)), 1) << name;
    std::vector<Reply> r = Drain();
    EXPECT_EQ(r.size(), 1u) << name;
    return r.empty() ? Reply{} : r[0];
  }
};

TEST_F(EnrollmentTest, FromParamsThroughClaimInfoAttestAndProof) {
  ovextest::LogCapture log;
  Reply status = Pake(kCode);
  ASSERT_EQ(status.name, "OtStatus");
  ASSERT_EQ(status.payload, std::vector<uint8_t>{0});
  EXPECT_EQ(OwnerTrust_Enrollment_SessionActive(), 1);
  // The unprompted "OtAttest" leaves right after, the device's first sealed message.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].name, "OtAttest");
  EXPECT_EQ(Hex(last[1].payload.data(), 8), "0000000000000000");
  EXPECT_EQ(OpenInPython(last[1]), std::vector<uint8_t>(4, 0));

  // A 2048-bit unsigned owner key.
  keytest::OpensslKey key = keytest::MakeOpensslKey(folder.data(""), "owner", 2048);
  keytest::CertFields f;
  uuid owner = ownertest::OwnerId(7);
  memcpy(f.id, owner.bytes, 16);
  f.der = key.publicBytes;
  Reply ack = Request("OtClaim", keytest::BuildCert(f));
  ASSERT_EQ(ack.name, "OtClaimAck");
  std::vector<uint8_t> plain = OpenInPython(ack);
  ASSERT_EQ(plain.size(), 17u);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(Hex(plain.data() + 1, 16), Hex(owner.bytes, 16));
  // One claim per session.
  plain = OpenInPython(Request("OtClaim", {1, 2, 3}));
  std::vector<uint8_t> refused(17, 0);
  refused[0] = 2;
  EXPECT_EQ(plain, refused);

  plain = OpenInPython(Request("OtInfo", {}));
  ASSERT_GE(plain.size(), 16u + 16 + 1 + 1 + 1);
  EXPECT_EQ(Hex(plain.data(), 16), "6f766578000101020003aabbccddeeff");
  size_t at = 33;
  EXPECT_EQ(plain[at], 0);  // no name
  at += 1;
  ASSERT_EQ(plain[at], 1);  // one owner
  at += 1;
  EXPECT_EQ(Hex(plain.data() + at, 16), Hex(owner.bytes, 16));
  EXPECT_EQ(plain[at + 17], 1) << "pending";
  size_t mail = plain[at + 18];
  EXPECT_EQ(std::string(plain.begin() + at + 19, plain.begin() + at + 19 + mail), "owner@example.org");
  EXPECT_EQ(plain.back(), 0x33);
  EXPECT_EQ(plain.size(), at + 19 + mail + 1);

  plain = OpenInPython(Request("OtAttestReq", {}));
  ASSERT_GE(plain.size(), 4u);

  // The owner proof: signed by openssl over label, device id, owner, session MAC.
  std::vector<uint8_t> text(OWNERTRUST_OWNER_PROOF_LABEL, OWNERTRUST_OWNER_PROOF_LABEL + 34);
  std::vector<uint8_t> dev = Unhex("6f766578000101020003aabbccddeeff");
  text.insert(text.end(), dev.begin(), dev.end());
  text.insert(text.end(), owner.bytes, owner.bytes + 16);
  uint8_t keys[32], mac[32];
  memcpy(keys, inKey, 16);
  memcpy(keys + 16, outKey, 16);
  MatterCrypto_HMAC_SHA256(keys, 32, reinterpret_cast<const uint8_t*>(OWNERTRUST_OWNER_PROOF_LABEL), 34, mac);
  text.insert(text.end(), mac, mac + 32);
  ASSERT_EQ(text.size(), 98u);
  uint8_t digest[32];
  MatterCrypto_SHA256(text.data(), text.size(), digest);
  std::string digestFile = folder.data("digest.bin"), sigFile = folder.data("sig.bin");
  ovextest::WriteFile(digestFile, std::string(reinterpret_cast<char*>(digest), 32));
  ASSERT_EQ(keytest::Openssl({"pkeyutl", "-sign", "-inkey", key.pem, "-in", digestFile, "-out", sigFile}), 0);
  std::string sig = ovextest::ReadFile(sigFile);
  ASSERT_EQ(sig.size(), 256u);
  std::vector<uint8_t> proof(owner.bytes, owner.bytes + 16);
  proof.push_back(1);
  proof.push_back(0);
  proof.insert(proof.end(), sig.begin(), sig.end());
  EXPECT_EQ(OpenInPython(Request("OtOwnerProof", proof)), std::vector<uint8_t>{0});
  EXPECT_EQ(OpenInPython(Request("OtOwnerProof", proof)), std::vector<uint8_t>{4}) << "one try per session";

  // A replayed counter fails the session.
  EXPECT_EQ(Send("OtInfo", Sealed("OtInfo", {}, appCounter - 1)), -1);
  EXPECT_EQ(OwnerTrust_Enrollment_State(), 5);
  EXPECT_TRUE(Drain().empty());
  // No line holds the code or a session key.
  for (const std::string& secret : {std::string(kCode), Hex(inKey, 16), Hex(outKey, 16)}) EXPECT_FALSE(log.has(secret));
}

TEST_F(EnrollmentTest, WrongCodeBacksOffInDoublingSteps) {
  const uint64_t expected[] = {10, 20, 40, 80, 160, 300, 300};
  for (uint64_t seconds : expected) {
    Reply status = Pake("0000000000000000");
    ASSERT_EQ(status.name, "OtStatus");
    EXPECT_EQ(status.payload, std::vector<uint8_t>{1});
    EXPECT_EQ(OwnerTrust_Enrollment_BackoffTill(), g_Now + seconds * 1000);
    // During the back-off: "OtStatus" 2, the back-off time unchanged.
    g_Now += seconds * 1000 - 1;
    EXPECT_EQ(Send("OtParams", {}), 1);
    std::vector<Reply> r = Drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload, std::vector<uint8_t>{2});
    g_Now += 1;
  }
  // One success clears the count.
  EXPECT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  EXPECT_EQ(OwnerTrust_Enrollment_PakeFails(), 0u);
  EXPECT_EQ(OwnerTrust_Enrollment_BackoffTill(), 0u);
}

TEST_F(EnrollmentTest, MisstepsFailSilently) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    int version;
  } cases[] = {
      {"OtPake1", std::vector<uint8_t>(65, 4), 1},  // state 0
      {"OtInfo", std::vector<uint8_t>(24, 0), 1},   // sealed before the channel is secure
      {"OtParams", {}, 2},                          // wrong version
      {"OtParams", {}, -1},                         // no version byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.name, c.payload, c.version), -1) << c.name;
    EXPECT_TRUE(Drain().empty()) << c.name;
    EXPECT_EQ(OwnerTrust_Enrollment_State(), 5);
  }
  EXPECT_EQ(Send("Discover", {}), 0);
  // "OtPake3" of 31 bytes.
  EXPECT_EQ(Send("OtParams", {}), 1);
  Drain();
  EXPECT_EQ(Send("OtPake3", std::vector<uint8_t>(31, 0)), -1);
  // Idle for more than 60 s: the session is reset.
  EXPECT_EQ(Send("OtParams", {}), 1);
  Drain();
  g_Now += 60001;
  EXPECT_EQ(Send("OtPake1", std::vector<uint8_t>(65, 4)), -1);
  EXPECT_EQ(OwnerTrust_Enrollment_PakeFails(), 0u) << "no back-off for missteps";
}

std::vector<std::vector<uint8_t>> g_Freed;
void FreeHook(const uint8_t* b, size_t n) { g_Freed.emplace_back(b, b + n); }

// The sealed channel at the smallest MTU: a large reply leaves as "OtSeg" chunks
// of 445 bytes, joined segments open, and the "OtSeg" misshapes fail the session.
TEST_F(EnrollmentTest, SegmentsCountersAndWipedBuffers) {
  OwnerTrust_Enrollment_Reset();
  ASSERT_EQ(OwnerTrust_Enrollment_SetMtu(448), 0);
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  g_Freed.clear();
  g_OwnerTrustEnrollFreeHook = FreeHook;
  // "OtAttestReq" sets the large-carrier flag; a 1000-byte reply would be cut.
  // Here: a joined "OtInfo" request from five segments of 2048 bytes.
  std::vector<uint8_t> sealed = Sealed("OtInfo", std::vector<uint8_t>(2048 - 1 - 6 - 24, 0x41), appCounter++);
  std::vector<uint8_t> joined = {6, 'O', 't', 'I', 'n', 'f', 'o'};
  joined.insert(joined.end(), sealed.begin(), sealed.end());
  ASSERT_EQ(joined.size(), 2048u);
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> seg = {static_cast<uint8_t>(i), 5};
    size_t from = static_cast<size_t>(i) * 445, to = std::min<size_t>(from + 445, joined.size());
    seg.insert(seg.end(), joined.begin() + from, joined.begin() + to);
    ASSERT_EQ(Send("OtSeg", seg), 1) << i;
  }
  std::vector<Reply> r = Drain();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "OtInfoRsp") << "a short reply fits one message";
  bool sawJoin = false;
  for (const auto& f : g_Freed) {
    if (f.size() == 2048) sawJoin = true;
    EXPECT_EQ(f, std::vector<uint8_t>(f.size(), 0)) << "freed unwiped, " << f.size() << " bytes";
  }
  EXPECT_TRUE(sawJoin);
  // A 1000-byte reply after "OtAttestReq" at MTU 448: three segments.
  ASSERT_EQ(OwnerTrust_Enrollment_QueueSealed("OtAttest", std::vector<uint8_t>(1000, 7).data(), 1000), 0);
  r = Drain();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "OtSeg");
  EXPECT_EQ(r[0].payload.size(), 2u + 445);
  EXPECT_EQ(r[1].payload.size(), 2u + 445);
  EXPECT_EQ(r[2].payload.size(), 2u + (1 + 8 + 1000 + 24 - 890));
  EXPECT_EQ(r[2].payload[0], 2);
  EXPECT_EQ(r[2].payload[1], 3);
  g_OwnerTrustEnrollFreeHook = nullptr;

  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> segments;  // the last one fails
  } cases[] = {
      {"count 1", {{0, 1, 1}}},
      {"count 6", {{0, 6, 1}}},
      {"first index 1", {{1, 2, 1}}},
      {"middle chunk of 444", {[] { std::vector<uint8_t> v(2 + 444, 0); v[1] = 3; return v; }()}},
  };
  for (const Case& c : cases) {
    OwnerTrust_Enrollment_Reset();
    ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0}) << c.what;
    for (size_t i = 0; i + 1 < c.segments.size(); ++i) ASSERT_EQ(Send("OtSeg", c.segments[i]), 1) << c.what;
    EXPECT_EQ(Send("OtSeg", c.segments.back()), -1) << c.what;
    EXPECT_EQ(OwnerTrust_Enrollment_State(), 5) << c.what;
  }
  // A counter that skips ahead is accepted; the same one again fails.
  OwnerTrust_Enrollment_Reset();
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  EXPECT_EQ(Send("OtInfo", Sealed("OtInfo", {}, 5)), 1);
  Drain();
  EXPECT_EQ(Send("OtInfo", Sealed("OtInfo", {}, 5)), -1);
  // A flipped bit in the name (associated data) fails to open.
  OwnerTrust_Enrollment_Reset();
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  EXPECT_EQ(Send("OtInfo", Sealed("OtInfp", {}, 0)), -1);
  OwnerTrust_Enrollment_Reset();
  EXPECT_EQ(OwnerTrust_Enrollment_SetMtu(2048), 0);
}

// An owner key record of 2048 bits for owner n, unsigned or signed by the test master.
keytest::Bytes Record2048(keytest::KeyFolder& folder, int n, bool masterSigned) {
  static keytest::OpensslKey key = keytest::MakeOpensslKey(folder.data(""), "owner2048", 2048);
  keytest::CertFields f;
  uuid id = ownertest::OwnerId(n);
  memcpy(f.id, id.bytes, 16);
  f.der = key.publicBytes;
  keytest::Bytes bytes = keytest::BuildCert(f);
  return masterSigned ? keytest::MasterSigned(bytes) : bytes;
}

std::vector<uint8_t> Ack(uint8_t code, const uint8_t* id) {
  std::vector<uint8_t> v(17, 0);
  v[0] = code;
  if (id) memcpy(v.data() + 1, id, 16);
  return v;
}

TEST_F(EnrollmentTest, OwnersAddedAndRemovedOverTheChannel) {
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  uuid signedOwner = ownertest::OwnerId(20), pendingOwner = ownertest::OwnerId(21);
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 20, true))), Ack(0, signedOwner.bytes))
      << "verified at once";
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 21, false))), Ack(1, pendingOwner.bytes))
      << "pending";
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 21, false))), Ack(3, pendingOwner.bytes));
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", {1, 2, 3})), Ack(2, nullptr)) << "refused intake: zero uuid";
  keytest::OpensslKey small = keytest::MakeOpensslKey(folder.data(""), "small", 1024);
  keytest::CertFields f;
  uuid smallOwner = ownertest::OwnerId(22);
  memcpy(f.id, smallOwner.bytes, 16);
  f.der = small.publicBytes;
  f.keyBits = 1024;
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", keytest::BuildCert(f))), Ack(2, nullptr)) << "below 2048 bits";
  // Up to eight owners; the ninth is refused.
  for (int n = 23; n < 29; ++n) {
    uuid id = ownertest::OwnerId(n);
    EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, n, false))), Ack(1, id.bytes)) << n;
  }
  ASSERT_EQ(OwnerTrust_OwnerCount(), 8);
  uuid ninth = ownertest::OwnerId(29);
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 29, false))), Ack(6, ninth.bytes));

  uuid unknown = ownertest::OwnerId(30);
  EXPECT_EQ(OpenInPython(Request("OtOwnerRemove", std::vector<uint8_t>(unknown.bytes, unknown.bytes + 16))),
            Ack(8, unknown.bytes));
  EXPECT_EQ(OpenInPython(Request("OtOwnerRemove", std::vector<uint8_t>(pendingOwner.bytes, pendingOwner.bytes + 16))),
            Ack(0, pendingOwner.bytes));
  EXPECT_LT(OwnerTrust_FindOwner(&pendingOwner), 0);

  // A closed window refuses both.
  OwnerTrust_UM_Close(1);
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 21, false))), Ack(5, nullptr));
  EXPECT_EQ(OpenInPython(Request("OtOwnerRemove", std::vector<uint8_t>(signedOwner.bytes, signedOwner.bytes + 16))),
            Ack(5, signedOwner.bytes));
  EXPECT_EQ(OwnerTrust_OwnerCount(), 7);

  // Malformed payloads fail the session silently.
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"OtOwnerAdd", {}},
      {"OtOwnerAdd", std::vector<uint8_t>(1025, 1)},
      {"OtOwnerRemove", std::vector<uint8_t>(15, 1)},
      {"OtWifiConnect", {33, 0}},                       // SSID longer than 32
      {"OtWifiConnect", {1, 'a', 65}},                  // key longer than 64
      {"OtWifiConnect", {1, 'a', 1, 'k', 0}},           // a byte too many
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OwnerTrust_UM_OnButton(1, 100), 1);
    OwnerTrust_Enrollment_Reset();
    ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0}) << c.name;
    EXPECT_EQ(Send(c.name, Sealed(c.name, c.payload, appCounter++)), -1) << c.name << " " << c.payload.size();
    EXPECT_TRUE(Drain().empty()) << c.name;
    EXPECT_EQ(OwnerTrust_Enrollment_State(), 5) << c.name;
  }
}

struct CoreStub {
  std::vector<std::vector<uint8_t>> networks;
  std::vector<std::pair<uint64_t, int>> reboots;
  int answer = 0;
} g_Core;
int SetNetwork(const uint8_t* id) {
  g_Core.networks.emplace_back(id, id + 16);
  return g_Core.answer;
}
void Reboot(uint64_t delayMs, int reason) { g_Core.reboots.emplace_back(delayMs, reason); }

TEST_F(EnrollmentTest, SetNetworkRestartsAndWifiIsAnsweredTwo) {
  CoreCalls saved = g_CoreCalls;
  g_CoreCalls.setNetworkId = SetNetwork;
  g_CoreCalls.reboot = Reboot;
  g_Core = CoreStub{};
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  std::vector<uint8_t> id = Unhex("6f7665780000400080000000000000aa");
  struct Case {
    std::vector<uint8_t> payload;
    int answer;  // of the core
    uint8_t code;
  } cases[] = {
      {std::vector<uint8_t>(15, 1), 0, 1},
      {std::vector<uint8_t>(16, 0), 0, 1},  // all zero
      {id, -3, 3},                          // the core refuses
      {id, 0, 0},
  };
  for (const Case& c : cases) {
    g_Core.answer = c.answer;
    EXPECT_EQ(OpenInPython(Request("OtSetNetwork", c.payload)), std::vector<uint8_t>{c.code}) << int(c.code);
  }
  ASSERT_EQ(g_Core.networks.size(), 2u) << "only well-formed ids reach the core";
  EXPECT_EQ(g_Core.networks[1], id);
  ASSERT_EQ(g_Core.reboots.size(), 1u) << "a restart only after a set network";
  EXPECT_EQ(g_Core.reboots[0], std::make_pair(uint64_t{3000}, 6));

  // Wi-Fi: checked for form, always 2.
  std::vector<uint8_t> wifi = {4, 'h', 'o', 'm', 'e', 8};
  for (char k : std::string("secret12")) wifi.push_back(static_cast<uint8_t>(k));
  EXPECT_EQ(OpenInPython(Request("OtWifiConnect", wifi)), std::vector<uint8_t>{2});
  EXPECT_EQ(OpenInPython(Request("OtWifiConnect", {0, 0})), std::vector<uint8_t>{2}) << "empty SSID and key";

  // A closed window and nothing claimed, added or proven in this session: 2.
  OwnerTrust_UM_Close(1);
  EXPECT_EQ(OpenInPython(Request("OtSetNetwork", id)), std::vector<uint8_t>{2});
  EXPECT_EQ(g_Core.networks.size(), 2u);
  g_CoreCalls = saved;
}

TEST_F(EnrollmentTest, SingleOwnerDeviceClaimsOnceAndClosesTheWindow) {
  OwnerTrust_Enrollment_Reset();
  Register(false);
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  // No segments, no owner additions or removals on a single-owner device.
  uuid owner = ownertest::OwnerId(40);
  EXPECT_EQ(OpenInPython(Request("OtOwnerAdd", Record2048(folder, 41, false))), Ack(4, nullptr));
  EXPECT_EQ(OpenInPython(Request("OtOwnerRemove", std::vector<uint8_t>(owner.bytes, owner.bytes + 16))),
            Ack(4, owner.bytes));
  std::vector<uint8_t> info = OpenInPython(Request("OtInfo", {}));
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), 0x34);
  // A signed key is refused for a first claim.
  EXPECT_EQ(OpenInPython(Request("OtClaim", Record2048(folder, 40, true))), Ack(3, nullptr));
  EXPECT_EQ(OwnerTrust_Enrollment_State(), 4);
  // A new session: the unsigned key is claimed, pending, and the window closes.
  OwnerTrust_Enrollment_Reset();
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  EXPECT_EQ(OpenInPython(Request("OtClaim", Record2048(folder, 40, false))), Ack(0, owner.bytes));
  EXPECT_EQ(OwnerTrust_Enrollment_State(), 4);
  EXPECT_EQ(OwnerTrust_GetState(), 1);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  // An owned single-owner device refuses any further claim.
  OwnerTrust_Enrollment_Reset();
  ASSERT_EQ(Pake(kCode).payload, std::vector<uint8_t>{0});
  EXPECT_EQ(OpenInPython(Request("OtClaim", Record2048(folder, 42, false))), Ack(2, nullptr));
  // Every "OtSeg" fails the session.
  EXPECT_EQ(Send("OtSeg", {0, 2, 1}), -1);
  EXPECT_EQ(OwnerTrust_Enrollment_State(), 5);
}

}  // namespace
