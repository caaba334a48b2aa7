// The device key at start-up: what is kept, what is set aside and regenerated,
// and what starts without a key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "File.h"
#include "Libs/wCom/Encryption/KeyTestUtil.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "TestSupport.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/wrap_key.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<std::string> g_Lines;
void Capture(OLogSink*, const OLogRecord* r) { g_Lines.push_back(r->text ? r->text : ""); }
OLogSink g_Sink = {"capture", 0, Capture, nullptr, nullptr};

class DeviceKey : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(SystemRoot_Set(root_.c_str()), 0);
    mkdir((root_ + "/etc").c_str(), 0755);
    mkdir((root_ + "/etc/ovex").c_str(), 0755);
    mkdir((root_ + "/etc/ovex/certs").c_str(), 0755);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
    OvexCore_FormDeviceId(&g_OvexCore.deviceId, kMac, 0);
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    priv_ = ComPrivateKey_GetPath(id_.c_str());
    pub_ = ComPublicKey_GetPath(id_.c_str());
  }
  void TearDown() override {
    OLog_Shutdown();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    SystemRoot_Set("");
  }
  int Lines(const char* part) const {
    int n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // The stored private key's modulus bits once unlocked with the stored wrap key; 0 when it does not.
  int StoredBits() {
    ComPrivateKey key;
    int bits = 0;
    if (ComPrivateKey_Initialize(&key, id_.c_str(), 1) == 1 && key.lockType == ComPrivateKey_Lock_Md5) {
      ComKey* open = ComPrivateKey_SoftUnlock(&key);
      if (open) bits = ComKey_ModulusBits(open);
    }
    ComPrivateKey_Dispose(&key);
    return bits;
  }
  // A 1024-bit device key locked with the stored wrap key.
  void StoreSmallKey() {
    uint8_t wrap[WRAP_KEY_SIZE];
    ASSERT_EQ(wrap_key_generate(id_.c_str(), wrap), 1);
    ASSERT_EQ(wrap_key_write(id_.c_str(), wrap), 0);
    ComPrivateKey key;
    ComPrivateKey_Initialize(&key, nullptr, 1);
    ASSERT_EQ(ComPrivateKey_Generate(&key, 1, id_.c_str(), 1), 0);
    ASSERT_EQ(ComPrivateKey_Lock(&key), 0);
    ASSERT_EQ(ComPrivateKey_Save(&key), 0);
    ComPrivateKey_Dispose(&key);
  }

  ovextest::TempDir dir_;
  std::string root_, id_, priv_, pub_;
};

enum class Given { Nothing, GoodKey, SmallKey, WrongWrapKey, DamagedRecord, EmptyFile, DirectoryInPlace };

TEST_F(DeviceKey, StartUpKeepsRegeneratesOrStartsWithoutAKey) {
  struct Row {
    const char* what;
    Given setup;
    int result;
    bool regenerated;  // a new 2048-bit pair replaces what was there
    bool setAside;     // the old private key is "<path>.bad.1"
    const char* line;  // a log line that must appear once
  } rows[] = {
      {"no wrap key: a first boot", Given::Nothing, 0, true, false, nullptr},
      {"a good key is kept", Given::GoodKey, 0, false, false, nullptr},
      {"a key that is not 2048 bits", Given::SmallKey, 0, true, true, "Private key is not 2048 bits. Regenerating key pair."},
      {"a wrap key that unlocks nothing, three times", Given::WrongWrapKey, 0, true, true,
       "Failed to unlock private key. Wrong wrap key or corrupted key file."},
      {"a record with a bad CRC", Given::DamagedRecord, 0, true, true, "ComPrivateKey_InitializePtr failed with error code: -5"},
      {"an empty key file", Given::EmptyFile, 0, true, true, "ComPrivateKey_InitializePtr failed with error code: -2"},
      {"a directory in the key file's place", Given::DirectoryInPlace, -2, false, false,
       "Device key could not be read (-6) - starting without a device key, none is generated"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ovextest::RemoveTree(root_ + "/etc");
    ovextest::RemoveTree(dir_ / (id_ + ".key"));
    mkdir((root_ + "/etc").c_str(), 0755);
    mkdir((root_ + "/etc/ovex").c_str(), 0755);
    mkdir((root_ + "/etc/ovex/certs").c_str(), 0755);
    std::string before;
    switch (r.setup) {
      case Given::Nothing:
        break;
      case Given::GoodKey:
      case Given::WrongWrapKey:
      case Given::DamagedRecord:
        ASSERT_EQ(OvexCore_InitializeKey(), 0);
        if (r.setup == Given::WrongWrapKey) {
          std::string other(WRAP_KEY_SIZE, '\x5a');
          ovextest::WriteFile(root_ + WRAP_KEY_GLOBAL_PATH, other);
        }
        if (r.setup == Given::DamagedRecord) {
          std::string bytes = ovextest::ReadFile(priv_);
          bytes[bytes.size() / 2] ^= 0x01;
          ovextest::WriteFile(priv_, bytes);
        }
        break;
      case Given::SmallKey:
        StoreSmallKey();
        break;
      case Given::EmptyFile:
        ASSERT_EQ(OvexCore_InitializeKey(), 0);
        ovextest::WriteFile(priv_, "");
        break;
      case Given::DirectoryInPlace: {
        uint8_t wrap[WRAP_KEY_SIZE];
        ASSERT_EQ(wrap_key_generate(id_.c_str(), wrap), 1);
        ASSERT_EQ(wrap_key_write(id_.c_str(), wrap), 0);
        ASSERT_EQ(mkdir(priv_.c_str(), 0755), 0);
        break;
      }
    }
    if (ovextest::FileExists(priv_)) before = ovextest::ReadFile(priv_);
    g_Lines.clear();
    EXPECT_EQ(OvexCore_InitializeKey(), r.result);
    if (r.line) {
      EXPECT_EQ(Lines(r.line), 1);
    }
    if (r.setup == Given::WrongWrapKey) {
      EXPECT_EQ(Lines("attempt 2 of 3"), 1);
      EXPECT_EQ(Lines("attempt 3 of 3"), 1);
    }
    EXPECT_EQ(ovextest::FileExists(priv_ + ".bad.1"), r.setAside);
    if (r.setAside) {
      EXPECT_EQ(ovextest::ReadFile(priv_ + ".bad.1"), before);
      EXPECT_TRUE(ovextest::FileExists(pub_ + ".bad.1") || r.setup == Given::SmallKey);
    }
    if (r.result == 0) {
      EXPECT_EQ(StoredBits(), 2048);
      struct stat st;
      ASSERT_EQ(stat(priv_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(ovextest::FileExists(pub_));
      EXPECT_EQ(ovextest::ReadFile(priv_) != before, r.regenerated);
    } else {
      struct stat st;
      ASSERT_EQ(stat(priv_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));  // left where it was
      EXPECT_FALSE(ovextest::FileExists(pub_));
    }
  }
}

// File steps that fail once the stream is open or at its opening: the open of
// the file whose path ends in g_FailSuffix, or its reads, from the g_FailFrom-th
// such call on.
std::string g_FailSuffix;
int g_FailFrom = 0;
bool g_FailOpen = false;
int g_Calls = 0;
FILE* g_Target = nullptr;

bool Matches(const char* path) {
  std::string p = path;
  return !g_FailSuffix.empty() && p.size() >= g_FailSuffix.size() &&
         p.compare(p.size() - g_FailSuffix.size(), g_FailSuffix.size(), g_FailSuffix) == 0;
}
FILE* FailingOpen(const char* path, const char* mode) {
  if (Matches(path) && mode[0] == 'r') {
    if (g_FailOpen && ++g_Calls >= g_FailFrom) {
      errno = EIO;
      return nullptr;
    }
    FILE* file = fopen(path, mode);
    g_Target = file;
    return file;
  }
  return fopen(path, mode);
}
size_t FailingRead(void* buffer, size_t size, size_t count, FILE* file) {
  if (file == g_Target && !g_FailOpen && ++g_Calls >= g_FailFrom) {
    errno = EIO;
    return 0;
  }
  return fread(buffer, size, count, file);
}
int ForgetClose(FILE* file) {
  if (file == g_Target) g_Target = nullptr;
  return fclose(file);
}

// A read that fails at any step keeps every file and generates nothing; a
// certificate that is missing, cut or refused is made again from the key.
TEST_F(DeviceKey, ReadErrorsKeepTheKeyAndALostCertificateIsMadeAgain) {
  struct Row {
    const char* what;
    const char* suffix;  // the file whose step fails; NULL: the certificate is changed on disk
    bool open;           // the open fails, else a read
    int from;            // the first failing call
    const char* cert;    // "missing", "cut", "damaged" (suffix NULL)
    int result;
  } rows[] = {
      {"the wrap key does not open", "/wrap.key", true, 1, nullptr, -1},
      {"the wrap key does not read", "/wrap.key", false, 1, nullptr, -1},
      {"the wrap key reads once, then fails", "/wrap.key", false, 2, nullptr, 0},
      {"the private key does not open", ".private", true, 1, nullptr, -2},
      {"the private key does not read", ".private", false, 1, nullptr, -2},
      {"the certificate does not open", ".public", true, 1, nullptr, -7},
      {"the certificate does not read", ".public", false, 1, nullptr, -7},
      {"the certificate is missing", nullptr, false, 0, "missing", 0},
      {"the certificate is cut", nullptr, false, 0, "cut", 0},
      {"the certificate fails its CRC", nullptr, false, 0, "damaged", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ovextest::RemoveTree(root_ + "/etc");
    mkdir((root_ + "/etc").c_str(), 0755);
    mkdir((root_ + "/etc/ovex").c_str(), 0755);
    mkdir((root_ + "/etc/ovex/certs").c_str(), 0755);
    ASSERT_EQ(OvexCore_InitializeKey(), 0);
    std::string wrap = ovextest::ReadFile(root_ + WRAP_KEY_GLOBAL_PATH);
    std::string priv = ovextest::ReadFile(priv_);
    std::string pub = ovextest::ReadFile(pub_);
    ASSERT_FALSE(pub.empty());
    if (r.cert && std::string(r.cert) == "missing") {
      ASSERT_EQ(remove(pub_.c_str()), 0);
    }
    if (r.cert && std::string(r.cert) == "cut") ovextest::WriteFile(pub_, pub.substr(0, pub.size() / 2));
    if (r.cert && std::string(r.cert) == "damaged") {
      std::string bytes = pub;
      bytes[bytes.size() / 2] ^= 0x01;
      ovextest::WriteFile(pub_, bytes);
    }
    g_FailSuffix = r.suffix ? r.suffix : "";
    g_FailOpen = r.open;
    g_FailFrom = r.from;
    g_Calls = 0;
    g_Target = nullptr;
    FileHooks hooks = {};
    hooks.open = FailingOpen;
    hooks.read = FailingRead;
    hooks.close = ForgetClose;
    File_SetHooks(&hooks);
    int result = OvexCore_InitializeKey();
    File_SetHooks(nullptr);
    g_FailSuffix.clear();
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(ovextest::ReadFile(root_ + WRAP_KEY_GLOBAL_PATH), wrap);
    EXPECT_EQ(ovextest::ReadFile(priv_), priv);
    EXPECT_FALSE(ovextest::FileExists(priv_ + ".bad.1"));
    EXPECT_FALSE(ovextest::FileExists(pub_ + ".bad.1"));
    // Every row ends with the certificate it began with: kept, or exported again.
    EXPECT_EQ(ovextest::ReadFile(pub_), pub);
  }
}

// A first boot has only its own certificate; the master-signed one comes later
// by "GetKey", and attestation holds from the moment it is saved.
std::string g_DeviceIdText;
const char* DeviceIdText() { return g_DeviceIdText.c_str(); }

TEST_F(DeviceKey, AttestationIsCheckedAgainWhenTheSignedCertificateArrives) {
  ASSERT_EQ(OvexCore_InitializeKey(), 0);
  g_DeviceIdText = id_;
  g_OwnerTrustAttestHooks.deviceIdText = DeviceIdText;
  EXPECT_NE(OwnerTrust_Attest_Initialize(), 0);
  EXPECT_FALSE(OwnerTrust_Attest_IsValid());
  keytest::Bytes own = keytest::ReadBytes(pub_);
  keytest::WriteBytes(pub_, keytest::MasterSigned(own));
  uuid other;
  ASSERT_EQ(uuid_Parse(&other, "6f766578-0a00-4000-8000-000000000099"), 0);
  OvexCore_OnCertSaved(&other);  // another party's certificate changes nothing
  EXPECT_FALSE(OwnerTrust_Attest_IsValid());
  uuid device;
  ASSERT_EQ(uuid_Parse(&device, id_.c_str()), 0);
  OvexCore_OnCertSaved(&device);
  EXPECT_TRUE(OwnerTrust_Attest_IsValid());
  OwnerTrust_Attest_Dispose();
  g_OwnerTrustAttestHooks.deviceIdText = nullptr;
}

// The files of the wrap key's and the key pair's folders (the data folder is the working folder).
std::map<std::string, std::string> KeyFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const std::string& folder : {root + "/etc", root + "/etc/ovex/certs", std::string(".")}) {
    for (const std::string& name : ovextest::Listing(folder)) {
      struct stat st;
      std::string path = folder + "/" + name;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[path] = ovextest::ReadFile(path);
    }
  }
  return files;
}

// While an old copy of the wrap key or of the device key could not be moved
// in, a missing file is no first start: nothing is generated in its place. A
// stored key known to be bad is replaced as always.
TEST_F(DeviceKey, AHeldKeyIsNotGeneratedInItsPlace) {
  enum class Has { Nothing, WrapKeyOnly, KeyFilesOnly, SmallKey };
  struct Row {
    const char* what;
    unsigned held;
    Has has;
    int result;  // 0: a new 2048-bit pair; -2: the files are as they were
  } rows[] = {
      {"wrap key held, nothing in place", OvexCoreIdentity_WrapKey, Has::Nothing, -2},
      {"device key held, nothing in place", OvexCoreIdentity_DeviceKey, Has::Nothing, -2},
      {"device key held, the wrap key in place", OvexCoreIdentity_DeviceKey, Has::WrapKeyOnly, -2},
      {"wrap key held, the key files in place", OvexCoreIdentity_WrapKey, Has::KeyFilesOnly, -2},
      {"only the owner record held", OvexCoreIdentity_OwnerRecord, Has::Nothing, 0},
      {"nothing held: a first boot", 0, Has::Nothing, 0},
      {"device key held, a stored key that is not 2048 bits", OvexCoreIdentity_DeviceKey, Has::SmallKey, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OvexCore_HoldIdentity(0);
    ovextest::RemoveTree(root_ + "/etc");
    for (const char* folder : {"/etc", "/etc/ovex", "/etc/ovex/certs"}) mkdir((root_ + folder).c_str(), 0755);
    if (r.has == Has::WrapKeyOnly) {
      uint8_t wrap[WRAP_KEY_SIZE];
      ASSERT_EQ(wrap_key_generate(id_.c_str(), wrap), 1);
      ASSERT_EQ(wrap_key_write(id_.c_str(), wrap), 0);
    }
    if (r.has == Has::KeyFilesOnly) {
      ASSERT_EQ(OvexCore_InitializeKey(), 0);
      ASSERT_EQ(remove((root_ + WRAP_KEY_GLOBAL_PATH).c_str()), 0);
    }
    if (r.has == Has::SmallKey) StoreSmallKey();
    std::map<std::string, std::string> before = KeyFiles(root_);
    g_Lines.clear();
    OvexCore_HoldIdentity(r.held);
    EXPECT_EQ(OvexCore_InitializeKey(), r.result);
    if (r.result == -2) {
      EXPECT_EQ(KeyFiles(root_), before);
      EXPECT_EQ(Lines("none is generated"), 1);
    } else {
      EXPECT_EQ(StoredBits(), 2048);
      EXPECT_TRUE(ovextest::FileExists(pub_));
    }
  }
  OvexCore_HoldIdentity(0);
}

// Set-aside copies rotate: ".bad.1" is the newest, no more than three stay.
TEST_F(DeviceKey, SetAsideKeepsTheThreeNewestCopies) {
  std::string path = dir_ / "k.private";
  for (int i = 1; i <= 5; i++) {
    ovextest::WriteFile(path, std::to_string(i));
    ovextest::WriteFile(path + ".tmp", "scratch");
    OvexCore_SetAsideKeyFile(path.c_str());
    EXPECT_FALSE(ovextest::FileExists(path));
    EXPECT_FALSE(ovextest::FileExists(path + ".tmp"));
  }
  EXPECT_EQ(ovextest::ReadFile(path + ".bad.1"), "5");
  EXPECT_EQ(ovextest::ReadFile(path + ".bad.2"), "4");
  EXPECT_EQ(ovextest::ReadFile(path + ".bad.3"), "3");
  EXPECT_FALSE(ovextest::FileExists(path + ".bad.4"));
  EXPECT_FALSE(ovextest::FileExists(path + ".bad"));
  std::string tooLong(300, 'a');
  ovextest::WriteFile(path, "6");
  OvexCore_SetAsideKeyFile((std::string(dir_.path()) + "/" + tooLong.substr(0, 256 - dir_.path().size())).c_str());
  OvexCore_SetAsideKeyFile(nullptr);
  EXPECT_EQ(ovextest::ReadFile(path), "6");
}

}  // namespace
