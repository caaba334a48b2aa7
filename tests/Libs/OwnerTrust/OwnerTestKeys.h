// Owner keys for the owner-record and gate tests: OpenSSL-made RSA keys (made
// once per program), certificate records unsigned or signed by the test master.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "../wCom/Encryption/CertBuilder.h"
#include "../wCom/Encryption/KeyTestUtil.h"
#include "OwnerTrust/OwnerTrust.h"
#include "TestSupport.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/wrap_key.h"
#include "wCom/Encryption/ComPublicKey.h"

namespace ownertest {

using keytest::Bytes;

// The keys live in a folder of their own for the whole program.
inline const keytest::OpensslKey& Key(int which) {
  static ovextest::TempDir* dir = new ovextest::TempDir(false);
  static keytest::OpensslKey keys[3] = {keytest::MakeOpensslKey(dir->path(), "k0", 1024),
                                        keytest::MakeOpensslKey(dir->path(), "k1", 1024),
                                        keytest::MakeOpensslKey(dir->path(), "k2", 1024)};
  return keys[which % 3];
}

// Owner ids: 6f766578-0a00-4000-8000-0000000000NN.
inline uuid OwnerId(int n) {
  uuid u;
  char text[40];
  snprintf(text, sizeof(text), "6f766578-0a00-4000-8000-%012d", n);
  uuid_Parse(&u, text);
  return u;
}

// A certificate record for owner n with key k; signed by the master key when asked.
inline Bytes OwnerRecord(int n, int k, bool masterSigned, uint8_t keyType = 2) {
  keytest::CertFields f;
  uuid id = OwnerId(n);
  memcpy(f.id, id.bytes, 16);
  f.keyType = keyType;
  f.keyBits = 1024;
  f.der = Key(k).publicBytes;
  Bytes unsignedBytes = keytest::BuildCert(f);
  return masterSigned ? keytest::MasterSigned(unsignedBytes) : unsignedBytes;
}

struct CertDeleter {
  void operator()(ComPublicKey* c) const { ComPublicKey_DisposePtr(&c); }
};
using Cert = std::unique_ptr<ComPublicKey, CertDeleter>;

inline Cert Parse(const Bytes& bytes) {
  ComPublicKey* c = nullptr;
  ComPublicKey_InitializePtr(nullptr, 0, &c);
  size_t n = bytes.size();
  ComPublicKey_FromBytes(c, bytes.data(), &n);
  return Cert(c);
}

inline Cert OwnerCert(int n, int k, bool masterSigned, uint8_t keyType = 2) {
  return Parse(OwnerRecord(n, k, masterSigned, keyType));
}

// The device's private key file under a new wrap key; true when written.
inline bool StoreDevicePrivateKey(const char* idText, const keytest::OpensslKey& k, uint8_t sizeIndex) {
  uint8_t wrap[32];
  if (wrap_key_generate(idText, wrap) != 1 || wrap_key_write(idText, wrap) != 0) return false;
  ComPrivateKey key{};
  ComPrivateKey_Initialize(&key, nullptr, 1);
  bool ok = uuid_Parse(&key.id, idText) == 0;
  key.keyType = 1;
  key.keySize = sizeIndex;
  key.keyLength = (uint16_t)k.privateBytes.size();
  memcpy(key.key, k.privateBytes.data(), key.keyLength);
  ok = ok && ComPrivateKey_SoftUnlock(&key) != nullptr && ComPrivateKey_Lock(&key) == 0 && ComPrivateKey_Save(&key) == 0;
  ComPrivateKey_Dispose(&key);
  return ok;
}

}  // namespace ownertest
