// The controller program as a process of the test (console mode, keys through a
// pipe, its output in a file), found by pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "CloudTest.h"
#include "TestSupport.h"
#include "portability.h"

namespace controllertest {

using cloudtest::SleepMs;

// Polls until done() holds or the time passes.
inline bool Poll(const std::function<bool()>& done, int timeoutMs) {
  uint64_t end = SystemMonotonicMS(nullptr) + (uint64_t)timeoutMs;
  for (;;) {
    if (done()) return true;
    if (SystemMonotonicMS(nullptr) >= end) return false;
    SleepMs(50);
  }
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The controller in console mode: working directory the data folder, keys
// written to a pipe, output into a file.
class Controller {
 public:
  ~Controller() { Kill(); }
  bool Start(const std::string& data, const std::string& root, const std::vector<std::string>& options,
             const std::string& outputPath) {
    int keys[2];
    if (pipe2(keys, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {ovextest::BinaryDir() + "/src/OvexController"};
    args.insert(args.end(), options.begin(), options.end());
    args = ovextest::WithEmulator(args);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      close(keys[0]);
      close(keys[1]);
      return false;
    }
    if (pid == 0) {
      int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(keys[0], STDIN_FILENO);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      if (chdir(data.c_str()) != 0) _exit(126);
      setenv("OVEX_SYSTEM_ROOT", root.c_str(), 1);
      setenv("OVEX_MAC_INTERFACE", "lo", 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(keys[0]);
    keys_ = keys[1];
    pid_ = pid;
    return true;
  }
  // 'q', then the exit status (-1 when it did not end in time).
  int Quit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (keys_ >= 0 && write(keys_, "q", 1) != 1) return -1;
    int status = 0;
    bool ended = Poll([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    if (keys_ >= 0) close(keys_);
    keys_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
};

// The device id from the cloud's first heartbeat line ("" before one).
inline std::string DeviceId(const std::string& cloudOutput) {
  size_t at = cloudOutput.find("\nheartbeat ");
  if (at == std::string::npos) return "";
  at += 11;
  size_t end = cloudOutput.find(' ', at);
  return end == std::string::npos ? "" : cloudOutput.substr(at, end - at);
}

}  // namespace controllertest
