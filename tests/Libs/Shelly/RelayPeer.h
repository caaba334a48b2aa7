// The relay stand-in (tools/relays/relays.py) started by pid for one test, with
// its configuration and request log in the test's folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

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
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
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

}  // namespace relaytest
