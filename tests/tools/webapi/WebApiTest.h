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

#include "PortFilePeer.h"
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
    return peer_.Start(args, dir + "/webapi.out", dir + "/port");
  }
  void Stop() { peer_.Stop(); }
  void WriteScenario(const std::string& scenario) { ovextest::WriteFile(dir_ + "/scenario.json", scenario); }
  std::string Host() const { return "localhost:" + std::to_string(peer_.port()); }
  std::string CaBundle() const { return dir_ + "/ca.pem"; }
  std::string Output() const { return ovextest::ReadFile(dir_ + "/webapi.out"); }
  // The logged requests, new references the caller releases.
  std::vector<json_t*> Requests() const { return ovextest::JsonLines(dir_ + "/requests.jsonl"); }
  size_t RequestCount() const { return ovextest::JsonLineCount(dir_ + "/requests.jsonl"); }

 private:
  std::string dir_;
  ovextest::PortFilePeer peer_;
};

}  // namespace webapitest
