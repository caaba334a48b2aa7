// The relay stand-in (tools/relays/relays.py) started by pid for one test, with
// its configuration and request log in the test's folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Encryption/md5.h"

extern char** environ;

namespace relaytest {

inline uint64_t RealMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Ends the process by its pid and reaps it.
inline void StopPid(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status;
  waitpid(*pid, &status, 0);
  *pid = -1;
}

class Process {
 public:
  // Spawns args with output to logPath; waits until readyPath exists (when given).
  bool Start(const std::vector<std::string>& args, const std::string& logPath, const std::string& readyPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    if (readyPath.empty()) return true;
    for (uint64_t start = RealMs(); RealMs() - start < 15000; usleep(20000)) {
      if (ovextest::FileExists(readyPath)) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }
  void Stop() { StopPid(&pid_); }
  ~Process() { Stop(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// relays.py with the configuration text; its request log is Log().
struct Relays {
  std::string folder;
  Process process;
  std::string Config() const { return folder + "/relays.json"; }
  std::string LogPath() const { return folder + "/relays.log"; }
  std::string Log() const { return ovextest::FileExists(LogPath()) ? ovextest::ReadFile(LogPath()) : ""; }
  void Rewrite(const std::string& config) const {
    ovextest::WriteFile(Config() + ".new", config);
    rename((Config() + ".new").c_str(), Config().c_str());
  }
  bool Start(const std::string& dir, const std::string& config) {
    folder = dir;
    ovextest::WriteFile(Config(), config);
    return process.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/relays/relays.py", "--config", Config(),
                          "--log", LogPath(), "--ready", folder + "/relays.ready"},
                         folder + "/relays.out", folder + "/relays.ready");
  }
};

inline std::string Md5Hex(const std::string& data) {
  MD5_CTX ctx;
  uint8_t d[16];
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), data.size());
  MD5_Final(d, &ctx);
  return ovextest::Hex(d, 16);
}

// A network namespace of its own for the peers, joined to ours by the veth pair
// shA (10.38.0.1/24, here) and shB (the given addresses, there), with multicast
// routes on both sides; its first process is relays.py on the folder's files.
class PeerNamespace {
 public:
  // An empty text on success, else what failed.
  std::string Start(const std::string& folder, const std::vector<std::string>& addresses) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return "pipe";
    pid_ = fork();
    if (pid_ < 0) return "fork";
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      char c = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      std::string script = ovextest::SourceDir() + "/tools/relays/relays.py";
      execl("/usr/bin/python3", "python3", script.c_str(), "--config", (folder + "/relays.json").c_str(), "--log",
            (folder + "/relays.log").c_str(), "--ready", (folder + "/relays.ready").c_str(), (char*)nullptr);
      _exit(127);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    bool entered = read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
    if (!entered) return "unshare";
    std::string pid = std::to_string(pid_);
    std::vector<std::vector<std::string>> steps = {
        {"/usr/sbin/ip", "link", "add", "shA", "type", "veth", "peer", "name", "shB", "netns", pid},
        {"/usr/sbin/ip", "addr", "add", "10.38.0.1/24", "dev", "shA"},
        {"/usr/sbin/ip", "link", "set", "shA", "up"},
        {"/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "shA"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "lo", "up"}};
    for (const std::string& a : addresses)
      steps.push_back({"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "addr", "add", a, "dev", "shB"});
    steps.push_back({"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "shB", "up"});
    steps.push_back({"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "shB"});
    for (const auto& step : steps) {
      ovextest::ProcessResult r = ovextest::RunProcess(step, true);
      if (r.status != 0) return step[0] + " " + step[1] + " " + step[2] + ": " + r.out;
    }
    if (write(go[1], "g", 1) != 1) return "go";
    close(go[1]);
    for (uint64_t start = RealMs(); !ovextest::FileExists(folder + "/relays.ready"); usleep(20000))
      if (RealMs() - start > 15000) return "relays.py did not start";
    return "";
  }
  void Stop() { StopPid(&pid_); }
  ~PeerNamespace() { Stop(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace relaytest
