// tools/webapi/download_host.py as a test's peer: started by pid in the test's
// folder with a certificate for localhost (ca.pem trusts it), one folder per
// channel below host/, its fault file faults.json; and images signed as the
// maker signs them: a master-signed certificate of the signer followed by its
// PKCS#1 v1.5 signature (openssl pkeyutl) over the image's SHA-256.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PortFilePeer.h"
#include "TestCertificates.h"
#include "TestSupport.h"

namespace downloadtest {

class DownloadHost {
 public:
  // "" or what failed. The folder dir exists.
  std::string Start(const std::string& dir) {
    dir_ = dir;
    std::string made = ovextest::MakeLocalhostCertificates(dir);
    if (!made.empty()) return made;
    mkdir((dir + "/host").c_str(), 0700);
    mkdir((dir + "/host/stable").c_str(), 0700);
    return peer_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/download_host.py",
                                   "--folder", dir + "/host", "--cert", dir + "/srv.pem", "--key", dir + "/srv.key",
                                   "--faults", dir + "/faults.json", "--log", dir + "/requests.jsonl", "--port-file",
                                   dir + "/port"},
                       dir + "/host.out", dir + "/port");
  }
  void Stop() { peer_.Stop(); }
  std::string Host() const { return "localhost:" + std::to_string(peer_.port()); }
  std::string CaBundle() const { return dir_ + "/ca.pem"; }
  std::string File(const std::string& name, const std::string& channel = "stable") const {
    return dir_ + "/host/" + channel + "/" + name;
  }
  void Put(const std::string& name, const std::string& bytes, const std::string& channel = "stable") {
    mkdir((dir_ + "/host/" + channel).c_str(), 0700);
    ovextest::WriteFile(File(name, channel), bytes);
  }
  void Faults(const std::string& json) { ovextest::WriteFile(dir_ + "/faults.json", json); }
  size_t RequestCount() const {
    std::string path = dir_ + "/requests.jsonl";
    std::string log = ovextest::FileExists(path) ? ovextest::ReadFile(path) : "";
    size_t n = 0;
    for (char c : log) n += c == '\n';
    return n;
  }
  std::string Log() const {
    std::string path = dir_ + "/requests.jsonl";
    return ovextest::FileExists(path) ? ovextest::ReadFile(path) : "";
  }
  std::string Output() const { return peer_.Output(); }

 private:
  std::string dir_;
  ovextest::PortFilePeer peer_;
};

// md5sum's digest of a file (32 hex digits), "" when it fails.
inline std::string Md5(const std::string& path) {
  ovextest::ProcessResult r = ovextest::RunProcess({"md5sum", "--", path});
  return r.status == 0 && r.out.size() >= 32 ? r.out.substr(0, 32) : "";
}

// Writes image + ".sig": the certificate record bytes, then the signature of the
// signer's private key (PKCS#1 DER file) over the SHA-256 of the image's SHA-256
// (the system signs a digest of its data). true when openssl succeeded.
inline bool SignImage(const std::string& image, const std::vector<uint8_t>& cert, const std::string& keyDer) {
  const std::string digest = image + ".d1", inner = image + ".d2", sig = image + ".s";
  bool ok = ovextest::RunProcess({"openssl", "dgst", "-sha256", "-binary", "-out", digest, image}).status == 0 &&
            ovextest::RunProcess({"openssl", "dgst", "-sha256", "-binary", "-out", inner, digest}).status == 0 &&
            ovextest::RunProcess({"openssl", "pkeyutl", "-sign", "-inkey", keyDer, "-keyform", "DER", "-pkeyopt",
                                  "rsa_padding_mode:pkcs1", "-in", inner, "-out", sig})
                    .status == 0;
  if (!ok) return false;
  ovextest::WriteFile(image + ".sig", std::string(cert.begin(), cert.end()) + ovextest::ReadFile(sig));
  unlink(digest.c_str());
  unlink(inner.c_str());
  unlink(sig.c_str());
  return true;
}

}  // namespace downloadtest
