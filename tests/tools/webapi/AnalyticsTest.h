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

#include "ProcessRun.h"
#include "TestCertificates.h"
#include "TestSupport.h"

namespace analyticstest {

class Analytics {
 public:
  ~Analytics() { Stop(); }
  // "" or what failed; devicePublicDer: the device's DER RSAPublicKey.
  std::string Start(const std::string& dir, const std::string& devicePublicDer, const std::string& label = "OVX1") {
    dir_ = dir;
    std::string made = ovextest::MakeLocalhostCertificates(dir);
    if (!made.empty()) return made;
    Script(R"({"default": {"status": 200, "body": "{}"}, "queue": []})");
    pid_ = ovextest::SpawnProcess({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/analytics.py",
                                   "--device-key", devicePublicDer, "--script", dir + "/script.json", "--label", label,
                                   "--cert", dir + "/srv.pem", "--key", dir + "/srv.key", "--log",
                                   dir + "/requests.jsonl", "--port-file", dir + "/port"},
                                  dir + "/analytics.out");
    if (pid_ < 0) return "posix_spawn failed";
    for (int i = 0; i < 500 && !ovextest::FileExists(dir + "/port"); i++) usleep(20000);
    if (!ovextest::FileExists(dir + "/port")) return "no port: " + ovextest::ReadFile(dir + "/analytics.out");
    port_ = std::stoi(ovextest::ReadFile(dir + "/port"));
    return "";
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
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
  std::string Url() const { return "https://localhost:" + std::to_string(port_); }
  std::string CaBundle() const { return dir_ + "/ca.pem"; }
  std::string Output() const { return ovextest::ReadFile(dir_ + "/analytics.out"); }
  // The logged requests, new references the caller releases.
  std::vector<json_t*> Requests() const {
    std::vector<json_t*> out;
    std::string path = dir_ + "/requests.jsonl";
    std::string log = ovextest::FileExists(path) ? ovextest::ReadFile(path) : "";
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      json_t* line = json_loads(log.substr(start, end - start).c_str(), 0, nullptr);
      if (line) out.push_back(line);
    }
    return out;
  }
  size_t RequestCount() const {
    std::vector<json_t*> r = Requests();
    for (json_t* j : r) json_decref(j);
    return r.size();
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace analyticstest
