// The board's peers as processes of a test: the firmware download host
// (tools/firmware/firmware_host.py over HTTPS with a test CA, images built by
// tools/firmware/make_tfw.py) and the board simulator program ovex-board with
// its control socket.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestCertificates.h"
#include "TestSupport.h"

namespace boardtest {

inline const char* const kStable = "/OVX-IO/v3/production/stable";

// "" or what failed.
inline std::string MakeImage(const std::string& path, unsigned version, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"/usr/bin/python3", ovextest::SourceDir() + "/tools/firmware/make_tfw.py", "--out",
                                   path, "--version", std::to_string(version)};
  args.insert(args.end(), extra.begin(), extra.end());
  ovextest::ProcessResult r = ovextest::RunProcess(args, true);
  return r.status == 0 ? "" : r.out;
}

// The download host in a folder of its own: images 7, 9 and 12 under
// OVX-IO/v3/production/stable, with a text file and a folder named 13.tfw beside them.
struct Host {
  ovextest::TempDir dir{false};
  pid_t pid = -1;
  int port = 0;
  std::string Start() {
    std::string made = ovextest::MakeLocalhostCertificates(dir.path());
    if (!made.empty()) return made;
    std::string root = dir.path() + "/images" + kStable;
    if (system(("mkdir -p " + root + "/13.tfw").c_str()) != 0) return "mkdir";
    for (unsigned v : {7u, 9u, 12u}) {
      std::string e = MakeImage(root + "/" + std::to_string(v) + ".tfw", v);
      if (!e.empty()) return e;
    }
    ovextest::WriteFile(root + "/notes.txt", "not an image");
    std::vector<std::string> args = {"/usr/bin/python3", ovextest::SourceDir() + "/tools/firmware/firmware_host.py",
                                     "--folder", dir.path() + "/images", "--cert", dir.path() + "/srv.pem", "--key",
                                     dir.path() + "/srv.key", "--port-file", dir.path() + "/port", "--log",
                                     dir.path() + "/requests.jsonl"};
    pid = ovextest::SpawnProcess(args, dir.path() + "/host.out");
    if (pid < 0) return "posix_spawn failed";
    for (int i = 0; i < 500 && !ovextest::FileExists(dir.path() + "/port"); i++) usleep(20000);
    if (!ovextest::FileExists(dir.path() + "/port")) return "no port: " + ovextest::ReadFile(dir.path() + "/host.out");
    port = std::stoi(ovextest::ReadFile(dir.path() + "/port"));
    return "";
  }
  ~Host() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }
  std::string Name() const { return "localhost:" + std::to_string(port); }
  std::string CaBundle() const { return dir.path() + "/ca.pem"; }
  std::string Image(unsigned v) const { return dir.path() + "/images" + kStable + "/" + std::to_string(v) + ".tfw"; }
  std::string Requests() const {
    std::string p = dir.path() + "/requests.jsonl";
    return ovextest::FileExists(p) ? ovextest::ReadFile(p) : "";
  }
  size_t RequestCount() const {
    std::string r = Requests();
    return (size_t)std::count(r.begin(), r.end(), '\n');
  }
};

// ovex-board (under the build's emulator) on a pseudo-terminal linked at
// linkPath, its control socket at control, found by pid.
class BoardProgram {
 public:
  ~BoardProgram() { Stop(); }
  bool Start(const std::string& program, const std::string& linkPath, const std::string& control,
             const std::vector<std::string>& extra, const std::string& output) {
    control_ = control;
    std::vector<std::string> args = {program, "--link", linkPath, "--control", control};
    args.insert(args.end(), extra.begin(), extra.end());
    args = ovextest::WithEmulator(args);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      if (in >= 0) dup2(in, STDIN_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 3000 && access(control.c_str(), F_OK) != 0; i++) usleep(10000);
    return access(control.c_str(), F_OK) == 0;
  }
  // One control line and its one-line answer ("<no control>" when unreachable).
  std::string Ask(const std::string& line) const {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", control_.c_str());
    if (c < 0 || connect(c, (sockaddr*)&a, sizeof a) != 0) {
      if (c >= 0) close(c);
      return "<no control>";
    }
    std::string l = line + "\n";
    if (write(c, l.data(), l.size()) != (ssize_t)l.size()) {
      close(c);
      return "<no control>";
    }
    std::string out;
    char ch;
    while (read(c, &ch, 1) == 1 && ch != '\n') out += ch;
    close(c);
    return out;
  }
  // "quit", then its exit status (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = Ask("quit") == "ok";
    for (int i = 0; ended && i < 1000; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::string control_;
};

}  // namespace boardtest
