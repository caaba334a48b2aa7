// tools/webapi/webapi.py as a test's peer: started by pid in the test's folder
// with a certificate for localhost, its port read from its port file, its
// request log read back as JSON lines.
#pragma once

#include <fcntl.h>
#include <jansson.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestCertificates.h"
#include "TestSupport.h"

extern char** environ;

namespace webapitest {

class WebApi {
 public:
  ~WebApi() { Stop(); }
  // Certificates (ca.pem trusts it), the scenario file and the process: "" or what failed.
  // A plain one serves http:// and needs no certificate.
  std::string Start(const std::string& dir, const std::string& scenario, bool plain = false) {
    dir_ = dir;
    std::string made = plain ? "" : ovextest::MakeLocalhostCertificates(dir);
    if (!made.empty()) return made;
    WriteScenario(scenario);
    std::vector<std::string> args = {"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/webapi.py"};
    if (plain) args.push_back("--plain");
    else args.insert(args.end(), {"--cert", dir + "/srv.pem", "--key", dir + "/srv.key"});
    args.insert(args.end(), {"--scenario",
                             dir + "/scenario.json",
                             "--log",
                             dir + "/requests.jsonl",
                             "--port-file",
                             dir + "/port"});
    pid_ = ovextest::SpawnProcess(args, dir + "/webapi.out");
    if (pid_ < 0) return "posix_spawn failed";
    for (int i = 0; i < 500 && !ovextest::FileExists(dir + "/port"); i++) usleep(20000);
    if (!ovextest::FileExists(dir + "/port")) return "no port: " + ovextest::ReadFile(dir + "/webapi.out");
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
  void WriteScenario(const std::string& scenario) { ovextest::WriteFile(dir_ + "/scenario.json", scenario); }
  std::string Host() const { return "localhost:" + std::to_string(port_); }
  std::string CaBundle() const { return dir_ + "/ca.pem"; }
  std::string Output() const { return ovextest::ReadFile(dir_ + "/webapi.out"); }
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

}  // namespace webapitest
