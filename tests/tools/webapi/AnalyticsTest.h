// tools/webapi/analytics.py as a test's peer: started by pid in the test's folder
// with a certificate for localhost (ca.pem trusts it) and the device's public
// key, its answers from script.json, its request log read back as JSON lines.
#pragma once

#include <jansson.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PortFilePeer.h"
#include "TestCertificates.h"
#include "TestSupport.h"

namespace analyticstest {

class Analytics {
 public:
  // "" or what failed; devicePublicDer: the device's DER RSAPublicKey.
  std::string Start(const std::string& dir, const std::string& devicePublicDer, const std::string& label = "OVX1") {
    dir_ = dir;
    std::string made = ovextest::MakeLocalhostCertificates(dir);
    if (!made.empty()) return made;
    Script(R"({"default": {"status": 200, "body": "{}"}, "queue": []})");
    return peer_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/analytics.py",
                                   "--device-key", devicePublicDer, "--script", dir + "/script.json", "--label", label,
                                   "--cert", dir + "/srv.pem", "--key", dir + "/srv.key", "--log",
                                   dir + "/requests.jsonl", "--port-file", dir + "/port"},
                       dir + "/analytics.out", dir + "/port");
  }
  void Stop() { peer_.Stop(); }
  void Script(const std::string& json) { ovextest::WriteFile(dir_ + "/script.json", json); }
  // Queues one answer for the next request whose path holds match ("" any).
  void Queue(int status, const std::string& body, const std::string& match = "", bool silent = false) {
    json_t* script = json_load_file((dir_ + "/script.json").c_str(), 0, nullptr);
    json_t* entry = json_pack("{s:i, s:s, s:s, s:b}", "status", status, "body", body.c_str(), "match", match.c_str(),
                              "silent", silent);
    json_array_append_new(json_object_get(script, "queue"), entry);
    json_dump_file(script, (dir_ + "/script.json").c_str(), 0);
    json_decref(script);
  }
  std::string Url() const { return "https://localhost:" + std::to_string(peer_.port()); }
  std::string CaBundle() const { return dir_ + "/ca.pem"; }
  std::string Output() const { return peer_.Output(); }
  // The logged requests, new references the caller releases.
  std::vector<json_t*> Requests() const { return ovextest::JsonLines(dir_ + "/requests.jsonl"); }
  size_t RequestCount() const { return ovextest::JsonLineCount(dir_ + "/requests.jsonl"); }

 private:
  std::string dir_;
  ovextest::PortFilePeer peer_;
};

}  // namespace analyticstest
