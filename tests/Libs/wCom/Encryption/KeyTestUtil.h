// Helpers of the key tests: a data folder with its own system root, OpenSSL-made
// key fixtures, and the test master key's private half with a signer of records.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Linux/SystemRoot.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

namespace keytest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes ReadBytes(const std::string& path) { return ToBytes(ovextest::ReadFile(path)); }
inline void WriteBytes(const std::string& path, const Bytes& b) { ovextest::WriteFile(path, ToString(b)); }

// The working directory (the data folder) is a temporary folder; root/ below it
// is the system root with root/etc/ovex/certs.
class KeyFolder {
 public:
  KeyFolder() {
    root_ = dir_ / "root";
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/etc").c_str(), 0755);
    mkdir((root_ + "/etc/ovex").c_str(), 0755);
    mkdir((root_ + "/etc/ovex/certs").c_str(), 0755);
    SystemRoot_Set(root_.c_str());
  }
  ~KeyFolder() { SystemRoot_Set(""); }
  std::string data(const std::string& name) const { return dir_ / name; }
  std::string sys(const std::string& path) const { return root_ + path; }
  std::string certs(const std::string& name) const { return root_ + "/etc/ovex/certs/" + name; }

 private:
  ovextest::TempDir dir_;
  std::string root_;
};

inline int Openssl(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult r = ovextest::RunProcess(argv, true);
  if (out) *out = r.out;
  return r.status;
}

// An RSA key made by OpenSSL in folder: PEM, PKCS#1 DER private and public.
struct OpensslKey {
  std::string pem, privateDer, publicDer;
  Bytes privateBytes, publicBytes;
};

inline OpensslKey MakeOpensslKey(const std::string& folder, const std::string& name, int bits) {
  OpensslKey k;
  k.pem = folder + "/" + name + ".pem";
  k.privateDer = folder + "/" + name + ".der";
  k.publicDer = folder + "/" + name + ".pub.der";
  Openssl({"genrsa", "-out", k.pem, std::to_string(bits)});
  Openssl({"rsa", "-in", k.pem, "-traditional", "-outform", "DER", "-out", k.privateDer});
  Openssl({"rsa", "-in", k.pem, "-RSAPublicKey_out", "-outform", "DER", "-out", k.publicDer});
  k.privateBytes = ReadBytes(k.privateDer);
  k.publicBytes = ReadBytes(k.publicDer);
  return k;
}

inline std::string MasterPrivateDerPath() {
  return ovextest::SourceDir() + "/tests/Libs/wCom/Encryption/keys/master.private.der";
}
inline std::string MasterRecordPath() {
  return ovextest::SourceDir() + "/tests/Libs/wCom/Encryption/keys/master.public";
}
inline const char* kMasterId = "6f766578-7e57-4d00-8000-6d6173746572";

// The certificate record re-signed by the private key signerDer under signerId.
inline Bytes SignedBy(const Bytes& record, const uint8_t signerId[16], const Bytes& signerDer) {
  ComPublicKey c{};
  ComPublicKey_Initialize(&c, nullptr, 0);
  size_t n = record.size();
  ComPublicKey_FromBytes(&c, record.data(), &n);
  ComKey k{};
  ComKey_Initialize(&k);
  ComKey_FromBytes(&k, signerDer.data(), signerDer.size());
  ComPublicKey_Sign(&c, 0, signerId, &k);
  Bytes out(COMPUBLICKEY_RECORD_MAX);
  size_t size = out.size();
  int len = ComPublicKey_ToBytes(&c, out.data(), &size);
  out.resize(len > 0 ? (size_t)len : 0);
  ComPublicKey_Dispose(&c);
  ComKey_Dispose(&k);
  return out;
}

// The certificate record signed by the test master key.
inline Bytes MasterSigned(const Bytes& record) {
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  return SignedBy(record, masterId, ReadBytes(MasterPrivateDerPath()));
}

}  // namespace keytest
