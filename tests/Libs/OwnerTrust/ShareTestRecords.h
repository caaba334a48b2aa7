// Share records for the tests, made by tools/share/share_records.py from the
// record tables alone and signed by openssl pkeyutl with the owners' PEM keys;
// a device with verified owners whose certificates the test master signed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "ProcessRun.h"
#include "portability.h"

namespace sharetest {

using keytest::Bytes;

// The texts of the WRN and ERR lines since CaptureWarnings (OLog started with this sink).
inline std::vector<std::string> g_Lines;
inline void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->level >= OLOG_LEVEL_WRN) g_Lines.push_back(r->text);
}
inline OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};
inline void CaptureWarnings() {
  OLog_Initialize();
  OLog_AddSink(&g_Sink);
  g_Lines.clear();
}

inline const char* kDevice = "6f766578-0001-4000-8000-aabbccddeeff";
inline const char* DeviceIdText() { return kDevice; }

// A 2048-bit key for the 256-byte signatures.
inline const keytest::OpensslKey& LongKey() {
  static ovextest::TempDir* dir = new ovextest::TempDir(false);
  static keytest::OpensslKey key = keytest::MakeOpensslKey(dir->path(), "long", 2048);
  return key;
}

inline std::string Tool() { return ovextest::SourceDir() + "/tools/share/share_records.py"; }

// Runs the tool with the arguments and reads what it wrote.
inline Bytes Make(const std::string& what, std::vector<std::string> args) {
  static ovextest::TempDir* dir = new ovextest::TempDir(false);
  static int n = 0;
  std::string out = dir->path() + "/r" + std::to_string(n++);
  std::vector<std::string> argv{"/usr/bin/python3", Tool(), what, "--out", out};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult r = ovextest::RunProcess(argv, true);
  EXPECT_EQ(r.status, 0) << r.out;
  return keytest::ReadBytes(out);
}

inline std::string DecodeRegion(const Bytes& region) {
  ovextest::TempDir dir(false);
  keytest::WriteBytes(dir / "region", region);
  return ovextest::RunProcess({"/usr/bin/python3", Tool(), "decode", "--input", dir / "region"}, true).out;
}

inline std::string Id(int n, const char* group = "0b00") {
  char text[40];
  snprintf(text, sizeof text, "6f766578-%s-4000-8000-%012d", group, n);
  return text;
}
inline uuid Uuid(const std::string& text) {
  uuid u;
  uuid_Parse(&u, text.c_str());
  return u;
}

// A certificate record of id signed by the test master (owner class unless told).
inline Bytes MasterCert(const std::string& id, const Bytes& der, int bits, const std::string& mail, uint8_t type = 2) {
  keytest::CertFields f;
  uuid u = Uuid(id);
  memcpy(f.id, u.bytes, 16);
  f.keyType = type;
  f.keyBits = (uint16_t)bits;
  f.mail = mail;
  f.der = der;
  return keytest::MasterSigned(keytest::BuildCert(f));
}

inline std::string Hex16(const uint8_t* b) { return ovextest::Hex(b, 16); }

// The wall clock, set, at a fixed second.
inline uint64_t g_WallMs = 1800000000000ull;
inline uint64_t WallMs() { return g_WallMs - (uint64_t)Portability_WallOffsetMs(); }
inline void SetClock(uint64_t seconds) {
  static PortabilityClockHooks hooks = {nullptr, WallMs, nullptr};
  g_WallMs = seconds * 1000;
  Portability_SetClockHooks(&hooks);
  g_SystemTimeMS_IsSet = 1;
}
inline void UnsetClock() {
  Portability_SetClockHooks(nullptr);
  g_SystemTimeMS_IsSet = 0;
}

}  // namespace sharetest

namespace sharetest {

// URL-safe Base64 of bytes (python's urlsafe_b64encode).
inline std::string UrlB64(const Bytes& b) {
  ovextest::TempDir dir(false);
  keytest::WriteBytes(dir / "in", b);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import base64,sys; sys.stdout.write(base64.urlsafe_b64encode(open(sys.argv[1],'rb').read()).decode())", dir / "in"});
  return r.out;
}

// The possession proof: the key's PKCS#1 v1.5 signature over SHA-256(recipient uuid || its public DER).
inline Bytes SelfSig(const std::string& recipient, const keytest::OpensslKey& key) {
  ovextest::TempDir dir(false);
  uuid u = Uuid(recipient);
  Bytes message(u.bytes, u.bytes + 16);
  message.insert(message.end(), key.publicBytes.begin(), key.publicBytes.end());
  keytest::WriteBytes(dir / "m", message);
  keytest::Openssl({"dgst", "-sha256", "-binary", "-out", dir / "d", dir / "m"});
  keytest::Openssl({"pkeyutl", "-sign", "-inkey", key.pem, "-in", dir / "d", "-out", dir / "s"});
  return keytest::ReadBytes(dir / "s");
}

// An unsigned certificate record of a bare key.
inline Bytes BareKey(const std::string& id, const keytest::OpensslKey& key, int bits = 1024) {
  keytest::CertFields f;
  uuid u = Uuid(id);
  memcpy(f.id, u.bytes, 16);
  f.keyType = 4;
  f.keyBits = (uint16_t)bits;
  f.mail = "";
  f.der = key.publicBytes;
  return keytest::BuildCert(f);
}

}  // namespace sharetest
