// Runs a peer program (python3, openssl, wabt, node) with an argument vector, no
// shell, and collects its standard output (and its standard error with withStderr).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace ovextest {

struct ProcessResult {
  int status = -1;  // exit status, -1 when it could not be started or did not exit
  std::string out;
};

inline ProcessResult RunProcess(const std::vector<std::string>& args, bool withStderr = false) {
  ProcessResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.out.append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Starts a peer in the background, standard input from /dev/null, standard
// output and error into the file output: its pid, or -1.
inline pid_t SpawnProcess(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);  // the emulator by name
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Starts one of our programs (under the emulator where the tests run under one),
// inheriting standard input and output: its pid, or -1.
inline pid_t StartProgram(const std::vector<std::string>& program) {
  std::vector<std::string> args = WithEmulator(program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// One command line to a simulator's control socket and its one-line answer
// ("<no control>" when nobody listens there).
inline std::string AskLine(const std::string& socketPath, const std::string& line) {
  int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
  if (c < 0 || connect(c, (sockaddr*)&a, sizeof a) != 0) {
    if (c >= 0) close(c);
    return "<no control>";
  }
  std::string l = line + "\n", out;
  if (write(c, l.data(), l.size()) == (ssize_t)l.size()) {
    char ch;
    while (read(c, &ch, 1) == 1 && ch != '\n') out += ch;
  }
  close(c);
  return out;
}

}  // namespace ovextest
