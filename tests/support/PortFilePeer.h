// A peer program that writes its ephemeral port to a file once it listens:
// started by pid with its output in a file, stopped by pid; and the JSON-lines
// request logs such peers keep.
#pragma once

#include <jansson.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace ovextest {

class PortFilePeer {
 public:
  ~PortFilePeer() { Stop(); }
  // "" once portFile holds the port (10 s at most), else what failed.
  std::string Start(const std::vector<std::string>& args, const std::string& output, const std::string& portFile) {
    output_ = output;
    pid_ = SpawnProcess(args, output);
    if (pid_ < 0) return "posix_spawn failed";
    for (int i = 0; i < 500 && !FileExists(portFile); i++) usleep(20000);
    if (!FileExists(portFile)) return "no port: " + ReadFile(output);
    port_ = std::stoi(ReadFile(portFile));
    return "";
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string Output() const { return FileExists(output_) ? ReadFile(output_) : ""; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string output_;
};

// The JSON lines of a log file (absent: none), new references the caller releases.
inline std::vector<json_t*> JsonLines(const std::string& path) {
  std::vector<json_t*> out;
  std::string log = FileExists(path) ? ReadFile(path) : "";
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    json_t* line = json_loads(log.substr(start, end - start).c_str(), 0, nullptr);
    if (line) out.push_back(line);
  }
  return out;
}

inline size_t JsonLineCount(const std::string& path) {
  std::vector<json_t*> lines = JsonLines(path);
  for (json_t* j : lines) json_decref(j);
  return lines.size();
}

}  // namespace ovextest
