// Share records for the tests, made by tools/share/share_records.py from the
// record tables alone and signed by openssl pkeyutl with the owners' PEM keys;
// a device with verified owners whose certificates the test master signed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "ProcessRun.h"
#include "portability.h"

namespace sharetest {

using keytest::Bytes;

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
