// The auth client's key table in a test: g_AuthClient (without a cloud link)
// over the test's system root, and key files written as the device keeps them:
// certificates under /etc/ovex/certs and private keys locked with /etc/wrap.key.
#pragma once

#include <cstring>
#include <string>

#include "../Encryption/CertBuilder.h"
#include "../Encryption/KeyTestUtil.h"
#include "StateMachineWorker.h"
#include "uuid.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/wrap_key.h"

namespace authtest {

using keytest::Bytes;

// g_AuthClient for the scope. The system root must be in force.
class Table {
 public:
  Table() {
    StateMachineWorker_Initialize();
    Auth_Client_InitializePtr(&client_);
    g_AuthClient = client_;
  }
  ~Table() {
    Auth_Client_DisposePtr(&client_);
    g_AuthClient = nullptr;
    StateMachineWorker_Dispose();
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  Auth_Client* client() const { return client_; }

 private:
  Auth_Client* client_ = nullptr;
};

inline std::string CertPath(const char* id) { return ComPublicKey_GetPath(id); }
inline std::string PrivatePath(const char* id) { return ComPrivateKey_GetPath(id); }

// The private-key file of id holding the DER private key, locked with the wrap
// key (made on first use). true when written.
inline bool WritePrivateKey(const char* id, const Bytes& der, uint8_t keyType = 1) {
  uint8_t wrap[WRAP_KEY_SIZE];
  int made = wrap_key_generate(id, wrap);
  if (made == 1 && wrap_key_write(id, wrap) != 0) return false;
  if (made < 0) return false;
  ComKey probe;
  ComKey_Initialize(&probe);
  bool ok = ComKey_FromBytes(&probe, der.data(), der.size()) == 0;
  int bits = ComKey_ModulusBits(&probe);
  ComKey_Dispose(&probe);
  if (!ok) return false;
  ComPrivateKey key{};
  ComPrivateKey_Initialize(&key, nullptr, keyType);
  ok = uuid_Parse(&key.id, id) == 0;
  key.keyType = keyType;
  key.keySize = bits > 1024 ? 2 : 1;
  key.keyLength = (uint16_t)der.size();
  memcpy(key.key, der.data(), der.size());
  ok = ok && ComPrivateKey_SoftUnlock(&key) != nullptr && ComPrivateKey_Lock(&key) == 0 && ComPrivateKey_Save(&key) == 0;
  ComPrivateKey_Dispose(&key);
  return ok;
}

// A certificate record of id over the public DER; signed by the test master key
// when asked, else unsigned.
inline Bytes CertRecord(const uuid& id, const Bytes& publicDer, uint8_t keyType, bool masterSigned,
                        const char* mail = "", int bits = 1024) {
  keytest::CertFields f;
  memcpy(f.id, id.bytes, 16);
  f.mail = mail;
  f.keyType = keyType;
  f.keyBits = (uint16_t)bits;
  f.der = publicDer;
  Bytes plain = keytest::BuildCert(f);
  return masterSigned ? keytest::MasterSigned(plain) : plain;
}

inline void WriteCert(const char* id, const Bytes& record) { keytest::WriteBytes(CertPath(id), record); }

// Both key files of id (a device key: key type 1, no mail).
inline bool WriteDeviceKey(const uuid& id, const keytest::OpensslKey& k, int bits = 1024) {
  WriteCert(id.text, CertRecord(id, k.publicBytes, 1, false, "", bits));
  return WritePrivateKey(id.text, k.privateBytes, 1);
}

}  // namespace authtest
