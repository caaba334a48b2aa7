// The factory console: line handling and replies as a table, the help list, the
// device certificate signed by the test master, the verifier written from a
// python-derived setup code and proved against the python SPAKE2+ prover, and
// the wipe with and without the module's consent.
#include "OwnerTrust/OwnerTrust_Factory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "../wCom/Encryption/CertBuilder.h"
#include "../wCom/Encryption/KeyTestUtil.h"
#include "DeviceType.h"
#include "MatterCrypto.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Store.h"
#include "Spake2pPeer.h"
#include "base64.h"

namespace {

using keytest::Bytes;
using ovextest::Hex;
using ovextest::Unhex;
using spake2ptest::Peer;

const char* kDevice = "6f766578-0001-0102-0003-aabbccddeeff";  // a device id the context hash takes
const char* kOtherDevice = "6f766578-0001-4000-8000-000000000002";
const char* DeviceId() { return kDevice; }
const char* kCode = "7K3M9QZXR2TV0WHA";
const char* kSalt = "00112233445566778899aabbccddeeff";
const char* kAudit =
    "OK audit secure_boot=0 secure_boot_release=0 flash_enc=0 flash_enc_mode=HOST flash_enc_release=0";

// The device key, made once per program.
const keytest::OpensslKey& DeviceKey() {
  static ovextest::TempDir* dir = new ovextest::TempDir(false);
  static keytest::OpensslKey key = keytest::MakeOpensslKey(dir->path(), "device", 2048);
  return key;
}

std::string B64(const Bytes& bytes) {
  std::string text(static_cast<size_t>(base64_length(static_cast<int>(bytes.size()))) + 1, '\0');
  text.resize(static_cast<size_t>(base64_encode_s(bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                                  static_cast<int>(text.size()))));
  return text;
}

Bytes UnB64(const std::string& text) {
  Bytes out(text.size());
  out.resize(static_cast<size_t>(base64_decode_s(text.c_str(), static_cast<int>(text.size()), out.data(), 0)));
  return out;
}

// The verifier argument: kind, salt length, iterations (LE), w0, L, salt.
Bytes VerifierArgument(const std::string& w0, const std::string& L, const Bytes& salt, uint32_t iterations = 10000,
                       uint8_t kind = 1) {
  Bytes b = {kind, static_cast<uint8_t>(salt.size()), static_cast<uint8_t>(iterations),
             static_cast<uint8_t>(iterations >> 8), static_cast<uint8_t>(iterations >> 16),
             static_cast<uint8_t>(iterations >> 24)};
  for (const std::string& part : {w0, L}) {
    Bytes v = Unhex(part);
    b.insert(b.end(), v.begin(), v.end());
  }
  b.insert(b.end(), salt.begin(), salt.end());
  return b;
}

int s_ResetAnswer = 1;
int ResetAllowed(void*) { return s_ResetAnswer; }
int Admit(void*) { return 1; }

int FailRename(const char*, const char*) {
  errno = EIO;
  return -1;
}

struct FactoryTest : ::testing::Test {
  keytest::KeyFolder folder;
  std::string verifierFile = folder.certs("commissioning.verifier");
  char reply[OWNERTRUST_FACTORY_MAX_REPLY];

  void SetUp() override {
    g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
    OwnerTrust_Module_ResetForTest();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    OwnerTrust_Factory_Initialize();
  }
  void TearDown() override {
    OwnerTrust_Passcode_EndSession(&g_FactoryPake);
    OwnerTrust_Passcode_DisarmSessionVerifier();
    OwnerTrust_Module_ResetForTest();
    OwnerTrust_Attest_Dispose();
    OwnerTrust_Dispose();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  }
  int Run(const std::string& line) { return OwnerTrust_Factory_Execute(line.c_str(), reply, sizeof reply); }
  std::string Reply() const { return reply; }
  void RegisterModule(int resetAnswer) {
    s_ResetAnswer = resetAnswer;
    OwnerTrustModule m{};
    uuid_Parse(&m.deviceType, OVEXCORE_DEVICE_TYPE);
    m.permissive = 1;
    m.admit = Admit;
    m.resetAllowed = ResetAllowed;
    testing::internal::CaptureStdout();  // the registration notice
    ASSERT_EQ(OwnerTrust_RegisterModule(&m), 0);
    testing::internal::GetCapturedStdout();
  }
  void MakeOwned() {
    OwnerTrust_Reset();
    ownertest::Cert claim = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
    ASSERT_EQ(OwnerTrust_OwnerCount(), 1);
  }
  void MakeVerifierFile() { Peer({"vfile", verifierFile, kCode, kSalt, "10000"}); }
};

TEST_F(FactoryTest, LinesAndArgumentsTable) {
  std::vector<std::string> w = Peer({"w0l", kCode, kSalt, "10000"});
  ASSERT_EQ(w.size(), 3u);
  const Bytes salt = Unhex(kSalt);
  Bytes good = VerifierArgument(w[0], w[2], salt);
  ASSERT_EQ(good.size(), 119u);
  Bytes saltMismatch = good;
  saltMismatch[1] = 17;  // 119 bytes announcing a 17-byte salt
  Bytes shortSalt = good;
  shortSalt.pop_back();
  shortSalt[1] = 15;  // 118 bytes, consistent but below the minimum salt
  Bytes longest = VerifierArgument(w[0], w[2], Bytes(33, 0x5A));
  longest[1] = 32;  // 136 bytes
  const std::string longAudit = "factory.audit" + std::string(OWNERTRUST_FACTORY_MAX_LINE - 13, ' ');
  const std::string cert1024 = "factory.cert " + B64(Bytes(1024, 0x42));
  const std::string cert1025 = "factory.cert " + B64(Bytes(1025, 0x42));

  struct Row {
    std::string line;
    int code;
    const char* reply;  // nullptr: "ERR <code>"
  };
  const Row rows[] = {
      {"factory.audit\r\n", 0, kAudit},
      {" \t factory.audit \t \r\n", 0, kAudit},
      {"factory.audit\textra words", 0, kAudit},
      {longAudit, 0, kAudit},
      {longAudit + " ", -1, nullptr},
      {"factory.auditx", -2, nullptr},
      {"Factory.audit", -2, nullptr},
      {"factory.audit\rx", -2, nullptr},
      {"factory", -2, nullptr},
      {"", -1, nullptr},
      {" \t\r\n", -1, nullptr},
      {"factory.root", 0, "OK 6f766578-7e57-4d00-8000-6d6173746572"},
      {"factory.pubkey", -5, nullptr},  // no device certificate yet
      {"factory.cert", -1, nullptr},
      {"factory.cert \t ", -1, nullptr},
      {"factory.cert QUJD!", -4, nullptr},
      {"factory.cert QUJD DEFG", -4, nullptr},
      {"factory.cert QUJDR", -4, nullptr},
      {"factory.cert QUI=x", -4, nullptr},
      {"factory.cert ====", -4, nullptr},
      {"factory.cert QUJD", -5, nullptr},
      {cert1024, -5, nullptr},
      {cert1025, -4, nullptr},
      {"factory.verifier", -1, nullptr},
      {"factory.verifier " + B64(Bytes(good.begin(), good.end() - 1)), -4, nullptr},
      {"factory.verifier " + B64(shortSalt), -4, nullptr},
      {"factory.verifier " + B64(saltMismatch), -4, nullptr},
      {"factory.verifier " + B64(longest), -4, nullptr},
      {"factory.verifier *", -4, nullptr},
      {"factory.verifier " + B64(VerifierArgument(w[0], w[2], salt, 10000, 2)), -5, nullptr},
      {"factory.verifier " + B64(VerifierArgument(w[0], w[2], salt, 9999)), -5, nullptr},
      {"factory.pake.begin", -5, nullptr},  // nothing to prove yet
      {"factory.pake.step", -1, nullptr},
      {"factory.pake.step =", -4, nullptr},
      {"factory.pake.step AAAA", -5, nullptr},  // no session
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Run(row.line), row.code) << row.line.substr(0, 60);
    EXPECT_EQ(Reply(), row.reply ? std::string(row.reply) : "ERR " + std::to_string(row.code))
        << row.line.substr(0, 60);
  }
  EXPECT_FALSE(ovextest::FileExists(verifierFile));
  EXPECT_EQ(OwnerTrust_Factory_Execute(nullptr, reply, sizeof reply), -1);
  EXPECT_EQ(Reply(), "ERR -1");
  EXPECT_EQ(OwnerTrust_Factory_Execute("factory.audit", nullptr, 0), 0);
  // A short buffer gets the reply cut and terminated.
  char small[6];
  EXPECT_EQ(OwnerTrust_Factory_Execute("factory.audit", small, sizeof small), 0);
  EXPECT_STREQ(small, "OK au");
}

TEST_F(FactoryTest, HelpListsEveryCommandInOrder) {
  const char* expected =
      "OK factory console commands:\n"
      "  factory.pubkey           emit the device public key\n"
      "  factory.root             emit the baked masterkey (root) uuid\n"
      "  factory.cert <b64>       store masterkey-signed key -> certs/<uuid>.public\n"
      "  factory.verifier <b64>   write the commissioning verifier\n"
      "  factory.pake.begin       begin a SPAKE2+ prove-the-loop session\n"
      "  factory.pake.step <b64>  advance / confirm the handshake\n"
      "  factory.wipe             erase the ENTIRE filesystem (incl. keys) and reboot\n"
      "  factory.audit            report secure-boot/flash-encryption eFuse state\n"
      "  help                     this list";
  for (const char* line : {"help", "?", "  help\r\n"}) {
    EXPECT_EQ(Run(line), 0) << line;
    EXPECT_EQ(Reply(), expected) << line;
  }
  EXPECT_EQ(Run("helpme"), -2);
}

TEST_F(FactoryTest, VerifierProvedAgainstThePythonProver) {
  std::vector<std::string> w = Peer({"w0l", kCode, kSalt, "10000"});
  ASSERT_EQ(w.size(), 3u);
  const std::string argument = B64(VerifierArgument(w[0], w[2], Unhex(kSalt)));
  ovextest::LogCapture log;
  ASSERT_EQ(Run("factory.verifier " + argument), 0) << Reply();
  EXPECT_EQ(Reply(), "OK");
  ASSERT_TRUE(ovextest::FileExists(verifierFile));
  PasscodeVerifier stored;
  ASSERT_EQ(OwnerTrust_Passcode_LoadVerifier(&stored), 0);
  EXPECT_EQ(Hex(stored.w0, 32), w[0]);
  EXPECT_EQ(Hex(stored.L, 65), w[2]);
  EXPECT_EQ(stored.iterations, 10000u);

  std::vector<std::string> ctx = Peer({"context", kDevice, OWNERTRUST_PAKE_CONTEXT_LABEL, kSalt, "10000"});
  ASSERT_EQ(ctx.size(), 1u);
  auto prove = [&](bool rightConfirmation) {
    ASSERT_EQ(Run("factory.pake.begin"), 0) << Reply();
    uint8_t x[32];
    ASSERT_EQ(MatterCrypto_P256_RandomScalar(x), 0);
    std::vector<std::string> X = Peer({"share", w[0], Hex(x, 32)});
    ASSERT_EQ(X.size(), 1u);
    ASSERT_EQ(Run("factory.pake.step " + B64(Unhex(X[0]))), 0) << Reply();
    ASSERT_EQ(Reply().substr(0, 3), "OK ");
    Bytes out = UnB64(Reply().substr(3));
    ASSERT_EQ(out.size(), 97u);
    std::vector<std::string> py = Peer({"prover", ctx[0], w[0], w[1], Hex(x, 32), Hex(out.data(), 65)});
    ASSERT_EQ(py.size(), 4u);
    EXPECT_EQ(py[2], Hex(out.data() + 65, 32)) << "the device's confirmation";
    Bytes cA = Unhex(py[1]);
    if (!rightConfirmation) cA[0] ^= 1;
    EXPECT_EQ(Run("factory.pake.step " + B64(cA)), rightConfirmation ? 0 : -5);
    EXPECT_EQ(Reply(), rightConfirmation ? "OK" : "ERR -5");
    EXPECT_EQ(g_FactoryPake.state, PasscodeState::None);  // ended either way
  };
  prove(true);
  prove(false);
  // After the end another step has no session.
  EXPECT_EQ(Run("factory.pake.step AAAA"), -5);
  // A second begin in the middle of a session starts over.
  ASSERT_EQ(Run("factory.pake.begin"), 0);
  ASSERT_EQ(Run("factory.pake.begin"), 0);
  EXPECT_EQ(g_FactoryPake.state, PasscodeState::Begun);
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find(argument.substr(0, 16)), std::string::npos) << line;
    EXPECT_EQ(line.find(w[0].substr(0, 16)), std::string::npos) << line;
  }
}

TEST_F(FactoryTest, AProvisionedUnitRefusesEveryVerifier) {
  std::vector<std::string> w = Peer({"w0l", kCode, kSalt, "10000"});
  const std::string good = B64(VerifierArgument(w[0], w[2], Unhex(kSalt)));
  MakeVerifierFile();
  const std::string before = ovextest::ReadFile(verifierFile);
  ovextest::LogCapture log;
  for (const std::string& argument : {good, B64(Bytes(118, 1)), std::string("*")}) {
    EXPECT_EQ(Run("factory.verifier " + argument), -3) << argument;
    EXPECT_EQ(Reply(), "ERR -3");
  }
  EXPECT_TRUE(log.has("factory.verifier: refused — this unit is already provisioned (run factory.wipe first; "
                      "re-commissioning is re-manufacture)"));
  EXPECT_EQ(ovextest::ReadFile(verifierFile), before);
  // A damaged file or something else at the path is no licence to write over it.
  ovextest::WriteFile(verifierFile, "damaged");
  EXPECT_EQ(Run("factory.verifier " + good), -3);
  EXPECT_EQ(ovextest::ReadFile(verifierFile), "damaged");
  ASSERT_EQ(unlink(verifierFile.c_str()), 0);
  ASSERT_EQ(mkdir(verifierFile.c_str(), 0700), 0);
  EXPECT_EQ(Run("factory.verifier " + good), -3);
  ASSERT_EQ(rmdir(verifierFile.c_str()), 0);
  // An armed session verifier counts as provisioned too.
  ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kCode, 10000), 0);
  EXPECT_EQ(Run("factory.verifier " + good), -3);
  OwnerTrust_Passcode_DisarmSessionVerifier();
  EXPECT_EQ(Run("factory.verifier " + good), 0);
}

TEST_F(FactoryTest, DeviceCertificateSignedByTheMaster) {
  ASSERT_TRUE(ownertest::StoreDevicePrivateKey(kDevice, DeviceKey(), 2));
  ASSERT_EQ(OwnerTrust_Attest_Initialize(), -2);  // the key, no certificate yet
  keytest::CertFields f;
  uuid id;
  uuid_Parse(&id, kDevice);
  memcpy(f.id, id.bytes, 16);
  f.mail = "";
  f.keyType = 1;
  f.der = DeviceKey().publicBytes;
  const Bytes cert = keytest::MasterSigned(keytest::BuildCert(f));
  keytest::CertFields other = f;
  uuid_Parse(&id, kOtherDevice);
  memcpy(other.id, id.bytes, 16);
  uint8_t signer[16] = {0x6f, 0x76, 0x65, 0x78, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes refused[] = {
      keytest::SignedBy(keytest::BuildCert(f), signer, ownertest::Key(1).privateBytes),  // not the master
      keytest::MasterSigned(keytest::BuildCert(other)),                                  // another device
      keytest::BuildCert(f),                                                             // unsigned
  };
  for (const Bytes& bytes : refused) {
    EXPECT_EQ(Run("factory.cert " + B64(bytes)), -5);
    EXPECT_EQ(Reply(), "ERR -5");
  }
  EXPECT_FALSE(OwnerTrust_Attest_IsValid());
  ASSERT_EQ(Run("factory.cert " + B64(cert)), 0) << Reply();
  EXPECT_EQ(Reply(), "OK");
  EXPECT_TRUE(OwnerTrust_Attest_IsValid());
  EXPECT_EQ(keytest::ReadBytes(folder.certs(std::string(kDevice) + ".public")), cert);
  ASSERT_EQ(Run("factory.pubkey"), 0);
  EXPECT_EQ(Reply(), "OK " + B64(cert));
  // A refused one afterwards keeps the installed certificate.
  EXPECT_EQ(Run("factory.cert " + B64(refused[0])), -5);
  EXPECT_EQ(keytest::ReadBytes(folder.certs(std::string(kDevice) + ".public")), cert);
}

TEST_F(FactoryTest, WipeTable) {
  struct Row {
    const char* what;
    bool owned;
    int module;  // -1 none, else the resetAllowed answer
    int code;
  };
  const Row rows[] = {
      {"unowned, no module", false, -1, 0},   {"unowned, module refuses", false, 0, 0},
      {"owned, no module", true, -1, -3},     {"owned, module refuses", true, 0, -3},
      {"owned, module answers 2", true, 2, -3}, {"owned, module allows", true, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OwnerTrust_Module_ResetForTest();
    OwnerTrust_Factory_Initialize();
    if (row.module >= 0) RegisterModule(row.module);
    if (row.owned) MakeOwned();
    else ASSERT_EQ(OwnerTrust_Reset(), 0);
    MakeVerifierFile();
    ovextest::WriteFile(verifierFile + ".tmp", "scratch");
    const std::string record = ovextest::ReadFile(folder.sys(OWNERTRUST_STORE_PATH));
    ovextest::LogCapture log;
    EXPECT_EQ(Run("factory.wipe"), row.code);
    if (row.code == 0) {
      EXPECT_EQ(Reply(), "OK");
      EXPECT_EQ(OwnerTrust_OwnerCount(), 0);
      EXPECT_EQ(OwnerTrust_Factory_WipedThisBoot(), 1);
      EXPECT_FALSE(ovextest::FileExists(verifierFile));
      EXPECT_FALSE(ovextest::FileExists(verifierFile + ".tmp"));
      EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0);
    } else {
      EXPECT_EQ(Reply(), "ERR -3");
      EXPECT_TRUE(log.has("factory.wipe: refused — the module's reset conditions are not met"));
      EXPECT_EQ(OwnerTrust_OwnerCount(), 1);
      EXPECT_EQ(OwnerTrust_Factory_WipedThisBoot(), 0);
      EXPECT_TRUE(ovextest::FileExists(verifierFile));
      EXPECT_TRUE(ovextest::FileExists(verifierFile + ".tmp"));
      EXPECT_EQ(ovextest::ReadFile(folder.sys(OWNERTRUST_STORE_PATH)), record);
    }
  }
  // A wipe without verifier files still succeeds; Initialize clears the flag.
  EXPECT_EQ(Run("factory.wipe"), 0);
  EXPECT_EQ(OwnerTrust_Factory_WipedThisBoot(), 1);
  OwnerTrust_Factory_Initialize();
  EXPECT_EQ(OwnerTrust_Factory_WipedThisBoot(), 0);
}

TEST_F(FactoryTest, AFailedWipeIsReportedAndSetsNoFlag) {
  MakeOwned();
  RegisterModule(1);
  MakeVerifierFile();
  // The owner record cannot be written: OwnerTrust_Reset fails.
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, FailRename};
  {
    ovextest::LogCapture log;
    EXPECT_EQ(Run("factory.wipe"), -5);
    EXPECT_TRUE(log.has("factory.wipe: OwnerTrust_Reset failed ("));
  }
  g_OwnerTrustStoreHooks = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(Reply(), "ERR -5");
  EXPECT_EQ(OwnerTrust_Factory_WipedThisBoot(), 0);
  EXPECT_TRUE(ovextest::FileExists(verifierFile));
  // The reset went through but a verifier copy would not go: not reported as done.
  const std::string scratch = verifierFile + ".tmp";
  ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
  ovextest::WriteFile(scratch + "/x", "x");
  {
    ovextest::LogCapture log;
    EXPECT_EQ(Run("factory.wipe"), -5);
    EXPECT_TRUE(log.has("factory.wipe: could not remove"));
  }
  EXPECT_EQ(OwnerTrust_OwnerCount(), 0);
  EXPECT_FALSE(ovextest::FileExists(verifierFile));
}

}  // namespace
