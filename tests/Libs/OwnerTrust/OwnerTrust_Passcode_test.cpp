// The setup code, the commissioning verifier file and the passcode session:
// normalisation, (w0, L) and verifier files made by python, the refused write,
// and the session's steps against the python prover.
#include "OwnerTrust/OwnerTrust_Passcode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "../../support/ProcessRun.h"
#include "Spake2pPeer.h"
#include "MatterCrypto.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"

namespace {

using ovextest::Hex;
using ovextest::Unhex;

const char* kDevice = "6f766578-0001-0102-0003-aabbccddeeff";
const char* DeviceId() { return kDevice; }
const char* kCode = "7K3M9QZXR2TV0WHA";
const char* kSalt = "00112233445566778899aabbccddeeff";

using spake2ptest::Peer;

struct PasscodeTest : ::testing::Test {
  keytest::KeyFolder folder;
  std::string file = folder.certs("commissioning.verifier");
  void SetUp() override {
    g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
  }
  void TearDown() override {
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OwnerTrust_Dispose();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  }
  void MakeFile(const std::vector<std::string>& changes = {}) {
    std::vector<std::string> args = {"vfile", file, kCode, kSalt, "10000"};
    args.insert(args.end(), changes.begin(), changes.end());
    Peer(args);
  }
};

TEST(Passcode, NormalisationTable) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"7K3M9QZXR2TV0WHA", "7K3M9QZXR2TV0WHA"},
      {"7k3m9qzxr2tv0wha", "7K3M9QZXR2TV0WHA"},
      {"7K3M-9QZX-R2TV-0WHA", "7K3M9QZXR2TV0WHA"},
      {" 7k3m 9qzx\tr2tv\r\n0wha ", "7K3M9QZXR2TV0WHA"},
      {"7K3M9QZXR2TVOWHA", "7K3M9QZXR2TV0WHA"},   // O reads as zero
      {"iIlL000000000000", "1111000000000000"},   // i, I, l, L read as one
      {"7K3M9QZXR2TV0WHU", nullptr},              // U is not in the alphabet
      {"7K3M9QZXR2TV0WH", nullptr},               // 15
      {"7K3M9QZXR2TV0WHAB", nullptr},             // 17
      {"7K3M9QZXR2TV0WH!", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[17];
    int rc = OwnerTrust_Passcode_Normalize(c.text, out);
    if (c.canonical == nullptr) {
      EXPECT_EQ(rc, -1) << c.text;
      EXPECT_EQ(std::string(out, 17), std::string(17, '\0')) << "wiped: " << c.text;
    } else {
      ASSERT_EQ(rc, 0) << c.text;
      EXPECT_STREQ(out, c.canonical);
      EXPECT_EQ(OwnerTrust_Passcode_IsCanonical(out), 1);
    }
  }
  EXPECT_EQ(OwnerTrust_Passcode_IsCanonical("7k3m9qzxr2tv0wha"), 0);
  EXPECT_EQ(OwnerTrust_Passcode_IsCanonical(nullptr), 0);
  EXPECT_EQ(OwnerTrust_Passcode_Normalize(nullptr, nullptr), -1);
}

TEST(Passcode, DeriveAgainstPythonPbkdf2) {
  std::vector<uint8_t> salt = Unhex(kSalt);
  uint8_t w0[32], L[65];
  ASSERT_EQ(OwnerTrust_Passcode_Derive(kCode, salt.data(), salt.size(), 10000, w0, L), 0);
  std::vector<std::string> py = Peer({"w0l", kCode, kSalt, "10000"});
  ASSERT_EQ(py.size(), 3u);
  EXPECT_EQ(Hex(w0, 32), py[0]);
  EXPECT_EQ(Hex(L, 65), py[2]);
  EXPECT_EQ(OwnerTrust_Passcode_Derive(kCode, salt.data(), 15, 10000, w0, L), -1);
  EXPECT_EQ(OwnerTrust_Passcode_Derive(kCode, salt.data(), 16, 9999, w0, L), -1);
  EXPECT_EQ(OwnerTrust_Passcode_Derive("7k3m9qzxr2tv0wha", salt.data(), 16, 10000, w0, L), -1);
}

TEST_F(PasscodeTest, VerifierFilesMadeByPython) {
  struct Case {
    std::vector<std::string> changes;
    int load;    // LoadVerifier
    int detail;  // the logged detail, 0 none
  } cases[] = {
      {{}, 0, 0},
      {{"reserved=5a"}, 0, 0},  // the reserved byte is not checked
      {{"size=122"}, -3, 0},    // impossible sizes
      {{"size=140"}, -3, 0},
      {{"saltlen=0f"}, -3, -3},
      {{"saltlen=11", "size=123"}, -3, -4},  // 17 announced, 123 bytes
      {{"crc=0001"}, -3, -5},
      {{"version=02"}, -3, -12},
      {{"kind=02"}, -3, -13},
  };
  for (const Case& c : cases) {
    MakeFile(c.changes);
    ovextest::LogCapture log;
    PasscodeVerifier v;
    EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(&v), c.load) << c.changes.size();
    if (c.detail != 0) {
      EXPECT_TRUE(log.has("Commissioning verifier is invalid (" + std::to_string(c.detail) + ")"))
         ;
    }
    if (c.load == 0) {
      EXPECT_EQ(v.iterations, 10000u);
      EXPECT_EQ(Hex(v.salt, v.saltLength), kSalt);
      EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 1);
    } else {
      EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0);
    }
  }
  // 9999 iterations: -5 from validation, -15 in the load detail.
  Peer({"vfile", file, kCode, kSalt, "9999"});
  ovextest::LogCapture log;
  PasscodeVerifier v;
  EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(&v), -3);
  EXPECT_TRUE(log.has("Commissioning verifier is invalid (-15)"));
  unlink(file.c_str());
  EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(&v), -2);
}

TEST_F(PasscodeTest, WriteRoundTripAndRefusalOnAnOwnedDevice) {
  MakeFile();
  PasscodeVerifier v;
  ASSERT_EQ(OwnerTrust_Passcode_LoadVerifier(&v), 0);
  std::string made = ovextest::ReadFile(file);
  unlink(file.c_str());
  ASSERT_EQ(OwnerTrust_Passcode_WriteVerifier(&v), 0);
  EXPECT_EQ(ovextest::ReadFile(file), made) << "our bytes equal python's";
  PasscodeVerifier bad = v;
  bad.iterations = 9999;
  EXPECT_EQ(OwnerTrust_Passcode_WriteVerifier(&bad), -1);

  ownertest::Cert claim = ownertest::OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
  ASSERT_NE(OwnerTrust_GetState(), 0);
  PasscodeVerifier other = v;
  other.salt[0] ^= 1;
  ovextest::LogCapture log;
  EXPECT_EQ(OwnerTrust_Passcode_WriteVerifier(&other), -7);
  EXPECT_TRUE(log.has("Refusing to replace the commissioning verifier: the device is owned"));
  EXPECT_EQ(ovextest::ReadFile(file), made);
}

TEST_F(PasscodeTest, ArmedVerifierGoesAheadOfADamagedFile) {
  MakeFile({"crc=0100"});
  EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0);
  PasscodeSession session;
  EXPECT_EQ(OwnerTrust_Passcode_BeginSession(&session), -3);
  ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode("7k3m-9qzx-r2tv-0wha", 10000), 0);
  EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 1);
  EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 1);
  EXPECT_EQ(OwnerTrust_Passcode_ArmFromCode(kCode, 9999), -1);
  EXPECT_EQ(OwnerTrust_Passcode_ArmFromCode("7K3M9QZXR2TV0WHU", 10000), -1);
  OwnerTrust_Passcode_DisarmSessionVerifier();
  EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0);
}

// One session from the file against the python prover: context, shares, keys.
TEST_F(PasscodeTest, SessionAgainstThePythonProver) {
  MakeFile();
  PasscodeSession session;
  ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
  std::vector<std::string> ctx =
      Peer({"context", kDevice, OWNERTRUST_PAKE_CONTEXT_LABEL, kSalt, "10000"});
  ASSERT_EQ(ctx.size(), 1u);
  EXPECT_EQ(Hex(session.context, 32), ctx[0]);

  std::vector<std::string> w = Peer({"w0l", kCode, kSalt, "10000"});
  uint8_t x[32];
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(x), 0);
  std::vector<uint8_t> X = Unhex(Peer({"share", w[0], Hex(x, 32)})[0]);
  uint8_t out[97];
  int n = -1;
  ASSERT_EQ(OwnerTrust_Passcode_Step(&session, X.data(), 65, out, &n), 0);
  ASSERT_EQ(n, 97);
  std::vector<std::string> py = Peer({"prover", ctx[0], w[0], w[1], Hex(x, 32), Hex(out, 65)});
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[2], Hex(out + 65, 32)) << "cB";
  uint8_t key[32];
  EXPECT_EQ(OwnerTrust_Passcode_SessionKey(&session, key), -4);
  ASSERT_EQ(OwnerTrust_Passcode_Step(&session, Unhex(py[1]).data(), 32, out, &n), 0);
  EXPECT_EQ(session.state, PasscodeState::Confirmed);
  ASSERT_EQ(OwnerTrust_Passcode_SessionKey(&session, key), 0);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys;from cryptography.hazmat.primitives import hashes;"
       "from cryptography.hazmat.primitives.kdf.hkdf import HKDF;"
       "print(HKDF(hashes.SHA256(),32,bytes.fromhex(sys.argv[1]),sys.argv[2].encode()).derive(bytes.fromhex(sys.argv[3])).hex())",
       ctx[0], OWNERTRUST_SESSION_KEY_LABEL, py[3]});
  EXPECT_EQ(r.out, Hex(key, 32) + "\n");
  OwnerTrust_Passcode_EndSession(&session);
  EXPECT_EQ(session.state, PasscodeState::None);
  std::vector<uint8_t> zero(sizeof session, 0);
  EXPECT_EQ(memcmp(&session, zero.data(), sizeof session), 0);
}

TEST_F(PasscodeTest, StepMisstepsPoisonTheSession) {
  ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kCode, 10000), 0);
  uint8_t in[65] = {}, out[97];
  int n;
  PasscodeSession s;
  ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&s), 0);
  EXPECT_EQ(OwnerTrust_Passcode_Step(&s, in, 64, out, &n), -4);
  EXPECT_EQ(s.state, PasscodeState::Poisoned);
  EXPECT_EQ(OwnerTrust_Passcode_Step(&s, in, 32, out, &n), -4);
  ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&s), 0);
  in[0] = 4;
  ovextest::LogCapture log;
  EXPECT_EQ(OwnerTrust_Passcode_Step(&s, in, 65, out, &n), -5);
  EXPECT_TRUE(log.has("PAKE: the prover share was rejected"));
  EXPECT_EQ(OwnerTrust_Passcode_Step(&s, in, -1, out, &n), -1);
  // A wrong confirmation: -6 and poisoned.
  ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&s), 0);
  uint8_t kp[97];
  ASSERT_EQ(MatterCrypto_P256_GenerateKeypair(kp), 0);
  ASSERT_EQ(OwnerTrust_Passcode_Step(&s, kp + 32, 65, out, &n), 0);
  uint8_t cA[32] = {};
  EXPECT_EQ(OwnerTrust_Passcode_Step(&s, cA, 32, out, &n), -6);
  EXPECT_EQ(s.state, PasscodeState::Poisoned);
  uint8_t zero[32] = {};
  EXPECT_EQ(memcmp(s.verifier.w0, zero, 32), 0);
}

}  // namespace
